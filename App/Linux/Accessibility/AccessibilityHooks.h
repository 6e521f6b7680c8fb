// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>

/**
    Where JUCE's accessibility reaches the program's own implementation. JUCE has no accessibility
    on Linux: its handlers exist, but their events go nowhere. The JUCE module's translation unit
    (JuceGuiBasics.cpp) is compiled with the platform's part supplied from here, and hands every
    handler's event to the one sink set, JUCE 7's and JUCE 8's alike.

    All calls, and the sink's, run on the message thread.
*/
namespace AccessibilityHooks
{
enum class Event
{
    elementCreated,
    elementDestroyed,
    elementMovedOrResized,
    focusChanged,
    windowOpened,
    windowClosed,
    valueChanged,
    titleChanged,
    structureChanged,
    textChanged,
    other
};

class Sink
{
public:
    virtual ~Sink() = default;

    virtual void accessibilityEvent (const juce::AccessibilityHandler& handler, Event event) = 0;

    /** Whether a client (a screen reader) listens now. */
    virtual bool hasClients() const = 0;
};

/** The sink that takes the events from now on; nullptr for none. */
void setSink (Sink* sink);
} // namespace AccessibilityHooks
