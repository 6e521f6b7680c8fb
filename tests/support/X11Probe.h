// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

/** Looks at top-level windows through the X server and the window manager (EWMH), as a user's
    desktop sees them. Needs a display with a window manager (the test command runs openbox). */
class X11Probe
{
public:
    X11Probe();
    ~X11Probe();

    bool isOpen() const noexcept
    {
        return m_display != nullptr;
    }

    /** The managed top-level window whose title is name; waits up to timeoutMs for it. */
    std::optional<unsigned long> waitForWindow (const std::string& name, int timeoutMs);

    /** The same, among the windows of one process (_NET_WM_PID): for two programs that share a title. */
    std::optional<unsigned long> waitForWindow (const std::string& name, int pid, int timeoutMs);

    /** From now on, notes each top-level window that the window manager takes in (reparents into
        a frame of its own), however briefly it lives, and each request to activate a window that a
        program sends the window manager (_NET_ACTIVE_WINDOW). */
    void watchManagedWindows();

    /** The windows taken in since watchManagedWindows, in order. */
    std::vector<unsigned long> getManagedWindows();

    /** A request for the focus: the window and the X server time it gave (0: none). */
    struct ActivationRequest
    {
        unsigned long window;
        unsigned long time;
    };

    /** The requests sent since watchManagedWindows, in order. */
    std::vector<ActivationRequest> getActivationRequests();

    /** The startup notification messages sent to the desktop since watchManagedWindows, whole
        ("remove: ID=..."), in order. */
    std::vector<std::string> getStartupMessages();

    /** A 32-bit property's first value (CARDINAL, WINDOW, ...), if the window has it. */
    std::optional<unsigned long> getCardinal (unsigned long window, const std::string& name);

    /** Asks the window manager to close the window, as Alt+F4 or its close button do: it sends the
        program WM_DELETE_WINDOW (_NET_CLOSE_WINDOW). */
    void requestClose (unsigned long window);

    /** A left click at a point of the window, through xdotool as a user's mouse would. */
    bool click (unsigned long window, int x, int y);

    std::optional<unsigned long> getActiveWindow();
    bool waitForActiveWindow (unsigned long window, int timeoutMs);

    /** Opens a plain window of our own, 300 x 200 at the top left unless an area is given, and asks
        the window manager to activate it. */
    unsigned long openOtherWindow (const std::string& title);
    unsigned long openOtherWindow (const std::string& title, int x, int y, int width, int height);

    /** Where the window's own area lies on the screen, frame left out: x, y, width, height. */
    std::optional<std::array<int, 4>> getGeometry (unsigned long window);

    /** True once the window manager has put the window into a frame of its own (its parent is no
        longer the root window). */
    bool isFramed (unsigned long window);

    /** Asks the window manager to put the window's frame with its outer top-left corner at x, y
        (_NET_MOVERESIZE_WINDOW), as a window manager that places a new window itself moves it, or
        a user who drags it. */
    void moveFrame (unsigned long window, int x, int y);

    /** The screen's size: width, height. */
    std::array<int, 2> getScreenSize();

    /** True when the window's own area, frame left out, has its middle within 2 pixels of the
        screen's, as JUCE centres a window. */
    bool isCentred (unsigned long window);

    /** The managed windows from the bottom of the stack to its top (_NET_CLIENT_LIST_STACKING). */
    std::vector<unsigned long> getStackingOrder();
    void activate (unsigned long window);

    bool hasState (unsigned long window, const std::string& stateAtom);
    std::string getTitle (unsigned long window);

    /** A text property of the window as stored: its type's name and its bytes. */
    struct TextProperty
    {
        std::string type;
        std::string bytes;
    };
    std::optional<TextProperty> getTextProperty (unsigned long window, const std::string& name);

    /** Presses and releases keys (X keysym names, separated by spaces) through the XTEST extension,
        as a user's keyboard would, in one burst, once the window has the keyboard's focus (up to
        20 s): the window manager names a window active before the focus reaches it. The last key
        is held for holdMs: held past the X server's repeat delay, it repeats as a held key does.
        strayReleaseAtMs into the hold, the window also gets a release of that key that the X
        server never made (XSendEvent), as a remote desktop's or an input method's can be: the
        server still has the key down. */
    bool pressKeys (unsigned long window, const std::string& keys, int holdMs = 50, int strayReleaseAtMs = -1);

    /** The actions that the window manager lets the user take on the window (_NET_WM_ALLOWED_ACTIONS). */
    std::vector<std::string> getAllowedActions (unsigned long window);

    /** The raw XSETTINGS of screen 0 (the _XSETTINGS_SETTINGS bytes of the _XSETTINGS_S0 owner), in
        which each setting's name stands in plain text; empty without a settings manager. */
    std::string getDesktopSettings();

    /** The functions the window allows in its Motif hints (resize is bit 1, close bit 5), if it sets them. */
    std::optional<unsigned long> getMotifFunctions (unsigned long window);

private:
    unsigned long fetchServerTime();

    struct _XDisplay* m_display = nullptr;
    void takeRootEvents();

    std::vector<unsigned long> m_managedWindows;
    std::vector<ActivationRequest> m_activationRequests;
    std::vector<std::string> m_startupMessages;
    std::string m_startupMessagePart;
};
