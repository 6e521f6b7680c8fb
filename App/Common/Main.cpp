// SPDX-License-Identifier: GPL-3.0-or-later
#include "Main.h"

#include "ExitStatus.h"
#include "Linux/Accessibility/AtspiBridge.h"
#include "Linux/Display.h"
#include "Linux/InstanceLock.h"
#include "Linux/InstanceNotifier.h"
#include "Linux/ProgramProcess.h"
#include "Linux/QueuedInputWatch.h"
#include "Linux/QuitSignals.h"
#include "MainComponent.h"
#include "ProgramVersion.h"

#include <cstdio>
#include <cstdlib>

namespace
{
const char* const applicationName = programName;

// Long enough for a window manager to place a new window on a busy machine.
constexpr juce::uint32 placementSettlingMs = 3000;

// How often the window's place is looked at while it settles.
constexpr int placementCheckMs = 10;

// The exit status that shutdown has decided, for a display that goes while the window is taken
// down, or after the application has gone; -1 before.
int decidedExitStatus = -1;
} // namespace

//==============================================================================
MainWindow::MainWindow (const std::string& startupId)
    : juce::ResizableWindow (applicationName, false)
{
    // Off the desktop until it is complete: on the desktop, the switch to the native title bar
    // makes a new native window and maps the old one on the way, and the desktop would see a
    // window come and go. Before the content, which then sizes the window without JUCE's border.
    setUsingNativeTitleBar (true);

    m_content = new MainComponent();
    setContentOwned (m_content, true);

    // Keys go to the focused component and then up to its parents, never down: the window hands
    // the focus it is given (when it shows, when it is raised) on to the panel.
    setWantsKeyboardFocus (false);

    centreWithSize (getWidth(), getHeight());

    m_place = getPosition();
    setAlwaysOnTop (true);
    addToDesktop();

    // Showing the window asks for the focus, with the time that the launch gives it.
    setWindowEwmhName (getPeer()->getNativeHandle(), getName().toRawUTF8());
    prepareActivation (getPeer()->getNativeHandle(), startupId);
    m_shownAt = juce::Time::getMillisecondCounter();
    setVisible (true);
    startTimer (placementCheckMs);
}

MainWindow::~MainWindow()
{
    stopTimer();

    // The panel goes while the window is still whole: its end sets the default look back, and a
    // look change re-adds a window to the desktop with the style flags of whatever is left of it.
    // Without this window's close function that would be a new native window, made for a panel
    // being destroyed.
    m_content = nullptr;
    clearContentComponent();
}

void MainWindow::activate (const std::string& startupId)
{
    if (auto* peer = getPeer(); peer != nullptr && isVisible())
    {
        prepareActivation (peer->getNativeHandle(), startupId);
        toFront (true);
    }
}

void MainWindow::userTriedToCloseWindow()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void MainWindow::setName (const juce::String& newName)
{
    const bool changed = newName != getName();
    juce::ResizableWindow::setName (newName);

    if (auto* peer = getPeer(); changed && peer != nullptr)
        setWindowEwmhName (peer->getNativeHandle(), newName.toRawUTF8());
}

void MainWindow::timerCallback()
{
    // JUCE takes the window's place from what the X server reports, and places a new window before
    // it knows its frame. The window manager then puts the frame where the window was to go (ICCCM's
    // default gravity), which leaves the window a title bar's height lower; KWin answers no request
    // for the frame's size beforehand. A busy KWin also reports the frame that it has just made at
    // the screen's corner, before placing it, and a busy GNOME 48 at the corner of the work area,
    // below its top bar; JUCE then moves the window there for good. For a while after the window
    // shows, each of these moves is put right: JUCE, knowing the frame by then, puts the frame
    // around the window's place. The place is looked at on a timer, not when JUCE tells of a move:
    // GNOME 48 gives the frame's size after its last move, and JUCE 8 sends no move to the X server
    // while it takes in the server's report of one.
    if (juce::Time::getMillisecondCounter() - m_shownAt >= placementSettlingMs)
    {
        stopTimer();
        return;
    }

    const auto frame =
        getPeer() != nullptr ? getPeer()->getFrameSizeIfPresent() : juce::ComponentPeer::OptionalBorderSize();

    if (! isShowing() || ! frame || m_place == getPosition())
        return;

    const juce::Point<int> frameCorner ((*frame).getLeft(), (*frame).getTop());
    const auto* display = juce::Desktop::getInstance().getDisplays().getDisplayForPoint (getPosition());
    const auto screen = display != nullptr ? display->totalArea : juce::Rectangle<int>();
    const auto workArea = [&]
    {
        const auto area = getWorkArea();
        const auto scale = display != nullptr ? display->scale : 1.0;

        return area.has_value() ? juce::Rectangle<int> ((*area)[0], (*area)[1], (*area)[2], (*area)[3])
                                      .toDouble()
                                      .transformedBy (juce::AffineTransform::scale ((float) (1.0 / scale)))
                                      .toNearestInt()
                                : screen;
    }();
    const auto isAtCorner = [&] (juce::Rectangle<int> area)
    { return getPosition() == area.getPosition() + frameCorner; };

    if (getPosition() == m_place + frameCorner || isAtCorner (screen) || isAtCorner (workArea))
        setTopLeftPosition (m_place);
}

int MainWindow::getDesktopWindowStyleFlags() const
{
    // The close function lets every desktop offer its way out: Alt+F4, the window menu, the taskbar.
    // Without it GNOME ignores Alt+F4 and KDE every close request.
    return juce::ResizableWindow::getDesktopWindowStyleFlags() | juce::ComponentPeer::windowHasCloseButton;
}

//==============================================================================
Application::Application() = default;
Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    return applicationName;
}

const juce::String Application::getApplicationVersion()
{
    return programVersion;
}

bool Application::moreThanOneInstanceAllowed()
{
    // JUCE's own lock is one file for every user of the machine; the instance lock decides.
    return true;
}

void Application::initialise (const juce::String&)
{
    // The launcher's id for this launch goes to the window that it brings up, never to a child.
    const auto startupId = takeStartupId();

    m_instanceLock = std::make_unique<InstanceLock> (applicationName);
    const auto lock = m_instanceLock->initialize();

    // The second launch's only job is to bring the running window to the front.
    if (lock == InstanceLock::LOCK_HELD)
    {
        InstanceNotifier (m_instanceLock->getSocketFile()).notifyRunningInstance (startupId);
        quit();
        return;
    }

    // Caught before the window shows: a logout that comes as soon as it is there still quits in order.
    m_quitSignals = std::make_unique<QuitSignals>();
    m_quitSignals->initialize ([this] { systemRequestedQuit(); });

    m_mainWindow = std::make_unique<MainWindow> (startupId);

    // JUCE's X connection is open once there is a window.
    setDisplayLostHandler (
        []
        {
            auto* application = dynamic_cast<Application*> (juce::JUCEApplication::getInstance());
            endProcessNow (application != nullptr   ? application->endWithoutDisplay()
                           : decidedExitStatus >= 0 ? decidedExitStatus
                                                    : EXIT_NO_DISPLAY);
        });

    // On the window's own ticks, from the moment it is there: its first click may already be read
    // ahead by JUCE.
    m_queuedInputWatch = std::make_unique<QueuedInputWatch>();
    m_queuedInputWatch->initialize (*m_mainWindow);

#if QRX_ACCESSIBILITY
    // Screen readers find the window once it is there.
    m_accessibility = std::make_unique<AtspiBridge>();
    m_accessibility->initialize();
#endif

    if (lock == InstanceLock::LOCK_ACQUIRED)
    {
        m_instanceNotifier = std::make_unique<InstanceNotifier> (m_instanceLock->getSocketFile());
        m_instanceNotifier->listen ([this] (const std::string& id) { anotherLaunch (id); });
    }
}

void Application::shutdown()
{
    // What this run did is the process's exit status; a quit while the firmware is being sent
    // interrupts the update.
    if (m_mainWindow != nullptr && m_mainWindow->getMainComponent() != nullptr)
    {
        decidedExitStatus = m_mainWindow->getMainComponent()->getExitStatus();
        setApplicationReturnValue (decidedExitStatus);
    }

    // The window goes first: the panel stops its worker and lets go of the controller. The quit
    // signals stay caught until then, so a second one cannot cut that short.
    // The bridge lets go of the window's components while they are all there.
    if (m_accessibility != nullptr)
        m_accessibility->finalize();

    m_accessibility.reset();
    m_instanceNotifier.reset();
    m_queuedInputWatch.reset();
    m_mainWindow.reset();
    m_quitSignals.reset();
    m_instanceLock.reset();
}

int Application::endWithoutDisplay()
{
    // The window and its peer are left as they are: taking them down would talk to the X server.
    // Once shutdown has begun, the window may be half gone, and the status is the one it decided.
    int status = decidedExitStatus >= 0 ? decidedExitStatus : EXIT_NO_DISPLAY;

    if (m_mainWindow != nullptr && m_mainWindow->getMainComponent() != nullptr)
    {
        const auto panelStatus = m_mainWindow->getMainComponent()->endWithoutDisplay();

        if (decidedExitStatus < 0)
            status = panelStatus;
    }

    std::fprintf (stderr, "QRXUpdateProgram: the X display was lost (its server ended, or the session "
                          "closed); the program ends.\n");

    m_instanceNotifier.reset();
    m_quitSignals.reset();
    m_instanceLock.reset();
    std::fflush (nullptr);
    return status;
}

void Application::anotherInstanceStarted (const juce::String&)
{
    anotherLaunch ({});
}

void Application::anotherLaunch (const std::string& startupId)
{
    if (m_mainWindow != nullptr)
        m_mainWindow->activate (startupId);
}
