// SPDX-License-Identifier: GPL-3.0-or-later
#include "Main.h"

#include "Linux/InstanceNotifier.h"
#include "MainComponent.h"

namespace
{
const char* const applicationName = "QRXUpdateProgram";
}

//==============================================================================
MainWindow::MainWindow()
    : juce::ResizableWindow (applicationName, true)
{
    m_content = new MainComponent();
    const auto panelWidth = m_content->getWidth();
    const auto panelHeight = m_content->getHeight();

    setContentOwned (m_content, true);
    centreWithSize (getWidth(), getHeight());
    setAlwaysOnTop (true);
    setVisible (true);
    setUsingNativeTitleBar (true);

    // The switch to the native title bar drops JUCE's own one-pixel border but keeps the window's
    // size, which would stretch the panel by two pixels each way.
    setContentComponentSize (panelWidth, panelHeight);
}

MainWindow::~MainWindow() = default;

//==============================================================================
Application::Application() = default;
Application::~Application() = default;

const juce::String Application::getApplicationName()
{
    return applicationName;
}

const juce::String Application::getApplicationVersion()
{
    return "1.0.1.0";
}

bool Application::moreThanOneInstanceAllowed()
{
    return false;
}

void Application::initialise (const juce::String&)
{
    m_initialised = true;
    m_mainWindow = std::make_unique<MainWindow>();

    m_instanceNotifier = std::make_unique<InstanceNotifier> (applicationName);
    m_instanceNotifier->listen ([this] { anotherInstanceStarted ({}); });
}

void Application::shutdown()
{
    // JUCE calls shutdown without initialise in a launch that it refused because another instance
    // runs; that one's only job is to bring the running window to the front.
    if (! m_initialised)
    {
        InstanceNotifier (applicationName).notifyRunningInstance();
        return;
    }

    m_instanceNotifier.reset();
    m_mainWindow.reset();
}

void Application::anotherInstanceStarted (const juce::String&)
{
    if (m_mainWindow != nullptr && m_mainWindow->isVisible())
        m_mainWindow->toFront (true);
}
