// SPDX-License-Identifier: GPL-3.0-or-later
#include "Linux/Display.h"
#include "Main.h"

#include <cstdio>

static juce::JUCEApplicationBase* createApplication()
{
    return new Application();
}

int main (int argc, char* argv[])
{
    if (! canOpenDisplay())
    {
        std::fprintf (stderr, "QRXUpdateProgram: cannot open the X display; it needs a graphical desktop "
                              "(check that DISPLAY is set).\n");
        return 1;
    }

    juce::JUCEApplicationBase::createInstance = &createApplication;
    return juce::JUCEApplicationBase::main (argc, const_cast<const char**> (argv));
}
