// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "includes.h"

class MainComponent;
class InstanceLock;
class InstanceNotifier;
class QueuedInputWatch;
class QuitSignals;

/** The one window: always on top, not resizable, with the main panel as its only content. The
    window manager's close request (Alt+F4, a close button it draws anyway) quits the program. Its
    title goes to the desktop under the EWMH name too. */
class MainWindow : public juce::ResizableWindow
{
public:
    MainWindow();
    ~MainWindow() override;

    void userTriedToCloseWindow() override;
    void setName (const juce::String& newName) override;
    void broughtToFront() override;

    MainComponent* getMainComponent() const noexcept
    {
        return m_content;
    }

private:
    MainComponent* m_content = nullptr; // owned by the window as its content component
    void* m_knownWindow = nullptr;      // the native window that the X server is known to hold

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

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (Application)
};
