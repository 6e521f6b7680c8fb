// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <cstddef>
#include <cstdint>

/**
    What the fuzzers run over arbitrary bytes, shared by the libFuzzer programs (FuzzMain.cpp)
    and by the regression test that replays every input that once failed. Each returns normally
    or aborts when a result breaks what its caller relies on; the sanitizers catch the rest.
*/

/** The first byte picks the model and component; the rest is the update file, validated. */
void fuzzUpdateFile (const uint8_t* data, size_t size);

/** The first byte picks the section; the rest is a text resource, parsed. */
void fuzzTextResource (const uint8_t* data, size_t size);

/** The bytes as an embedded image, with "BM" in front so that only the BMP decoder reads them. */
void fuzzBmp (const uint8_t* data, size_t size);

/** Two bytes give the record counts of a small update set (MAIN, USB); the rest is a script of
    the controller's answers, run through the transfer's protocol. Aborts when the transfer ends
    "complete" without every record having arrived as checked, sends after a failed send or a
    removal, or reports a progress that goes back or past 1. */
void fuzzTransfer (const uint8_t* data, size_t size);
