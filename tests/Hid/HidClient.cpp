// SPDX-License-Identifier: GPL-3.0-or-later
// qrx_hid_client MODEL MAIN_RECORDS USB_RECORDS: a host for the virtual controller's stand-alone
// program. It waits for the model's controller, prints its version, sends both components with
// HostSide's records and exits with 0 when the controller took all of them, 1 otherwise.

#include "HostSide.h"

#include <juce_gui_basics/juce_gui_basics.h>

#include <cstdio>
#include <cstdlib>

int main (int argc, char** argv)
{
    if (argc != 4)
    {
        std::fputs ("usage: qrx_hid_client MODEL MAIN_RECORDS USB_RECORDS\n", stderr);
        return 2;
    }

    juce::ScopedJuceInitialiser_GUI juce;
    HostSide host;

    if (! host.open (std::atoi (argv[1]), 20000))
    {
        std::puts ("no controller");
        return 1;
    }

    std::printf ("version %d\n", host.getCtrl().getVersion());
    bool complete = true;

    for (int component = 1; component <= 2 && complete; ++component)
    {
        const int count = std::atoi (argv[component + 1]);
        complete = count == 0 || host.sendComponent (component, HostSide::makeRecords (component, count));
    }

    std::puts (complete ? "transfer complete" : "transfer failed");
    std::fflush (stdout);
    return complete ? 0 : 1;
}
