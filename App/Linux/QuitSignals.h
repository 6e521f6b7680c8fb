// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

/**
    Turns SIGTERM and SIGHUP (logout, shutdown, kill) and SIGINT (Ctrl+C) into a quit request on
    the message thread, so that they end the program through its orderly quit instead of ending it
    on the spot (SIGTERM, SIGHUP) or bypassing the application's quit request (JUCE's SIGINT).

    The handler only writes a byte to a pipe; the message loop reads it and calls onQuit. One per
    process. initialize and finalize run on the message thread, with the message loop running.
*/
class QuitSignals
{
public:
    QuitSignals() = default;
    ~QuitSignals();

    /** Installs the handlers; false when the pipe cannot be made (the signals then keep their
        earlier actions). */
    bool initialize (std::function<void()> onQuit);

    /** Gives the signals back the actions they had before. */
    void finalize();

private:
    void handlePipe();

    int m_readEnd = -1;
    std::function<void()> m_onQuit;

    QuitSignals (const QuitSignals&) = delete;
    QuitSignals& operator= (const QuitSignals&) = delete;
};
