// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_events/juce_events.h>

/**
    Keeps a click or a key from waiting for the next event before anything answers it.

    JUCE reads its X connection when the connection's socket turns readable. Some of its own requests
    on the message thread read the socket as well, outside that reader: a timer that asks whether the
    window is minimised, a paint that waits for the server to finish. Whatever input has arrived by
    then goes to Xlib's queue, the socket is drained, and the input waits there until some other
    event comes, which on a still desktop may be never: the button looks dead.

    The watch looks at Xlib's queue a few times a tenth of a second. Finding input there while JUCE's
    reader is idle, it sends the connection an event of its own, to a window of its own, so that the
    reader runs and takes everything in the queue. JUCE drops the event itself.

    One per process; initialize and finalize run on the message thread, with JUCE's display open.
*/
class QueuedInputWatch : private juce::Timer
{
public:
    QueuedInputWatch() = default;
    ~QueuedInputWatch() override;

    /** Starts watching; false without an X display (nothing is then watched). */
    bool initialize();

    /** Stops watching and lets go of the watch's window. */
    void finalize();

private:
    void timerCallback() override;

    unsigned long m_window = 0;   // an unmapped input-only window of JUCE's connection
    unsigned long m_wakeAtom = 0; // the type of the watch's event

    QueuedInputWatch (const QueuedInputWatch&) = delete;
    QueuedInputWatch& operator= (const QueuedInputWatch&) = delete;
};
