// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <memory>

namespace juce
{
class Component;
class VBlankAttachment;
} // namespace juce

/**
    Keeps a click or a key from waiting for the next event before anything answers it.

    JUCE reads its X connection when the connection's socket turns readable. Some of its own requests
    on the message thread read the socket as well, outside that reader: a timer that asks whether the
    window is minimised, a paint that waits for the server to finish. Whatever input has arrived by
    then goes to Xlib's queue, the socket is drained, and the input waits there until some other
    event comes, which on a still desktop may be never: the button looks dead.

    The watch looks at Xlib's queue on each of the window's vertical blanks, which JUCE runs for every
    window anyway, so it adds no wake-up of its own. Finding input there while JUCE's reader is idle,
    it sends the connection an event of its own, to a window of its own, so that the reader runs and
    takes everything in the queue. JUCE drops the event itself.

    One per process; initialize and finalize run on the message thread.
*/
class QueuedInputWatch
{
public:
    QueuedInputWatch();
    ~QueuedInputWatch();

    /** Starts watching on the ticks of a window on the desktop, which must outlive the watch (or its
        finalize); false when JUCE has no X display (nothing is then watched). */
    bool initialize (juce::Component& window);

    /** Stops watching and lets go of the watch's window. */
    void finalize();

private:
    void check();

    std::unique_ptr<juce::VBlankAttachment> m_vBlank;
    unsigned long m_window = 0;   // an unmapped input-only window of JUCE's connection
    unsigned long m_wakeAtom = 0; // the type of the watch's event

    QueuedInputWatch (const QueuedInputWatch&) = delete;
    QueuedInputWatch& operator= (const QueuedInputWatch&) = delete;
};
