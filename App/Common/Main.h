// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

class AtspiBridge;
class MainComponent;
class InstanceLock;
class InstanceNotifier;
class QueuedInputWatch;
class QuitSignals;

/** The one window: always on top, not resizable, with the main panel as its only content. The
    window manager may close it (Alt+F4, its window menu or taskbar, a close button if it draws one):
    that is the desktop's quit command, and it quits the program in order. Its title goes to the
    desktop under the EWMH name too. */
class MainWindow : public juce::ResizableWindow, private juce::Timer
{
public:
    /** startupId: the launcher's id for this launch (DESKTOP_STARTUP_ID), or empty. */
    explicit MainWindow (const std::string& startupId = {});
    ~MainWindow() override;

    /** Brings the window to the front with the keyboard's focus, for the launch whose startup id
        is given (empty when there is none). */
    void activate (const std::string& startupId);

    void userTriedToCloseWindow() override;
    void setName (const juce::String& newName) override;
    int getDesktopWindowStyleFlags() const override;

    MainComponent* getMainComponent() const noexcept
    {
        return m_content;
    }

private:
    // Keeps the window where it was put while the window manager places it.
    void timerCallback() override;

    MainComponent* m_content = nullptr; // owned by the window as its content component
    juce::Point<int> m_place;           // where it was put, before it showed
    juce::uint32 m_shownAt = 0;         // when it showed (Time::getMillisecondCounter)

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainWindow)
};

/** The application object. Everything it does runs on the message thread. */
class Application final : public juce::JUCEApplication
{
public:
    Application();
    ~Application() override;

    const juce::String getApplicationName() override;
    const juce::String getApplicationVersion() override;
    bool moreThanOneInstanceAllowed() override;
    void initialise (const juce::String& commandLine) override;
    void shutdown() override;
    void anotherInstanceStarted (const juce::String& commandLine) override;

    /** Another launch of this user's, with its startup id (empty when it had none). */
    void anotherLaunch (const std::string& startupId);

    /** The end of a run whose X display has gone, from the X connection's error: ends what needs
        no X server in order, and gives the exit status. The process ends right after it. */
    int endWithoutDisplay();

    MainWindow* getMainWindow() const noexcept
    {
        return m_mainWindow.get();
    }

private:
    std::unique_ptr<InstanceLock> m_instanceLock;
    std::unique_ptr<MainWindow> m_mainWindow;
    std::unique_ptr<InstanceNotifier> m_instanceNotifier;
    std::unique_ptr<QuitSignals> m_quitSignals;
    std::unique_ptr<QueuedInputWatch> m_queuedInputWatch;
    std::unique_ptr<AtspiBridge> m_accessibility; // the window on the accessibility bus

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
