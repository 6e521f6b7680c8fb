// SPDX-License-Identifier: GPL-3.0-or-later
#include "Main.h"

#include "ExitStatus.h"
#include "Linux/Display.h"
#include "Linux/InstanceLock.h"
#include "Linux/InstanceNotifier.h"
#include "Linux/QueuedInputWatch.h"
#include "Linux/QuitSignals.h"
#include "MainComponent.h"
#include "ProgramVersion.h"

namespace
{
const char* const applicationName = programName;
}

//==============================================================================
MainWindow::MainWindow()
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
    setAlwaysOnTop (true);
    addToDesktop();
    setVisible (true);
}

MainWindow::~MainWindow() = default;

void MainWindow::userTriedToCloseWindow()
{
    juce::JUCEApplication::getInstance()->systemRequestedQuit();
}

void MainWindow::setName (const juce::String& newName)
{
    const bool changed = newName != getName();
    juce::ResizableWindow::setName (newName);

    if (auto* peer = getPeer(); changed && peer != nullptr && peer->getNativeHandle() == m_knownWindow)
        setWindowEwmhName (m_knownWindow, newName.toRawUTF8());
}

void MainWindow::broughtToFront()
{
    juce::ResizableWindow::broughtToFront();

    // JUCE creates its windows through a connection of its own that it may not have flushed yet; it
    // has by the time a window comes to the front (a sync, or the server's own report), so only then
    // can the new window be named through ours.
    if (auto* peer = getPeer(); peer != nullptr && peer->getNativeHandle() != m_knownWindow)
    {
        m_knownWindow = peer->getNativeHandle();
        setWindowEwmhName (m_knownWindow, getName().toRawUTF8());
    }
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
    m_instanceLock = std::make_unique<InstanceLock> (applicationName);
    const auto lock = m_instanceLock->initialize();

    // The second launch's only job is to bring the running window to the front.
    if (lock == InstanceLock::LOCK_HELD)
    {
        InstanceNotifier (m_instanceLock->getSocketFile()).notifyRunningInstance();
        quit();
        return;
    }

    // Caught before the window shows: a logout that comes as soon as it is there still quits in order.
    m_quitSignals = std::make_unique<QuitSignals>();
    m_quitSignals->initialize ([this] { systemRequestedQuit(); });

    // Before the window: its first click may already be read ahead by JUCE.
    m_queuedInputWatch = std::make_unique<QueuedInputWatch>();
    m_queuedInputWatch->initialize();

    m_mainWindow = std::make_unique<MainWindow>();

    if (lock == InstanceLock::LOCK_ACQUIRED)
    {
        m_instanceNotifier = std::make_unique<InstanceNotifier> (m_instanceLock->getSocketFile());
        m_instanceNotifier->listen ([this] { anotherInstanceStarted ({}); });
    }
}

void Application::shutdown()
{
    // What this run did is the process's exit status; a quit while the firmware is being sent
    // interrupts the update.
    if (m_mainWindow != nullptr && m_mainWindow->getMainComponent() != nullptr)
        setApplicationReturnValue (m_mainWindow->getMainComponent()->getExitStatus());

    // The window goes first: the panel stops its worker and lets go of the controller. The quit
    // signals stay caught until then, so a second one cannot cut that short.
    m_instanceNotifier.reset();
    m_mainWindow.reset();
    m_queuedInputWatch.reset();
    m_quitSignals.reset();
    m_instanceLock.reset();
}

void Application::anotherInstanceStarted (const juce::String&)
{
    if (m_mainWindow != nullptr && m_mainWindow->isVisible())
        m_mainWindow->toFront (true);
}
