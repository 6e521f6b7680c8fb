// SPDX-License-Identifier: GPL-3.0-or-later
#include "FuzzTargets.h"

// One libFuzzer program per target, chosen by QRX_FUZZ_TARGET at build time.
extern "C" int LLVMFuzzerTestOneInput (const uint8_t* data, size_t size)
{
    QRX_FUZZ_TARGET (data, size);
    return 0;
}
