// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "HidHandler.h"
#include "PanelKeys.h"
#include "PanelView.h"
#include "TransferProtocol.h"
#include "UpdateFiles.h"
#include "includes.h"

class AlineButton;
class HidCtrl;
class LangLookAndFeel;
class PanelText;
class ProgressLookAndFeel;
class SleepInhibitor;
class UpdateAttempt;
class WorkerTransport;

/**
    The main panel and the controller of the whole update.

    It owns the widgets, validates the update files and chooses the model, owns the HID controller
    and hears its notifications, keeps the sequence state that decides what is shown, and runs the
    firmware transfer on its worker thread "MainComponent".

    Threads: everything runs on the message thread (construction, clicks, keys, painting, the HID
    notifications, handleAsyncUpdate), except run(), which is the worker. The worker talks to the
    message thread only through m_transport, which works on m_lock, m_event and m_response, and
    through m_pendingSequence.
*/
class MainComponent : public juce::Component,
                      public juce::AsyncUpdater,
                      public juce::Thread,
                      public HidHandler,
                      public juce::ComboBox::Listener,
                      public juce::Button::Listener
{
public:
    /** How long the worker waits for the controller's reply, in milliseconds. */
    using Timeouts = TransferProtocol::Timeouts;

    MainComponent();
    ~MainComponent() override;

    void paint (juce::Graphics& g) override;
    void resized() override;
    void parentHierarchyChanged() override;
    bool keyPressed (const juce::KeyPress& key) override;
    bool keyStateChanged (bool isKeyDown) override;
    void focusGained (FocusChangeType cause) override;
    void focusLost (FocusChangeType cause) override;
    void handleAsyncUpdate() override;
    void run() override;
    void comboBoxChanged (juce::ComboBox* box) override;
    void buttonClicked (juce::Button* button) override;
    void removalCallBack() override;
    void matchingCallBack() override;
    void inputCallBack() override;

    /** Rebuilds the view from the current state: texts, widgets, captions and the window title. */
    void updateCtrl();

    /** Applies a new state unless the sequence is frozen, then refreshes the view. */
    void updateSequence (SequenceState state);

    /** Stops the worker, then asks the application to quit. */
    void quitSequence();

    /** The end of a run whose X display has gone: stops the worker and everything else that needs
        no X server, records the attempt, and gives the exit status, EXIT_NO_DISPLAY when no update
        was started. The process must end right after it. */
    int endWithoutDisplay();

    /** CRC-16/XMODEM of length bytes; 0 for a length of 0 or less. */
    static juce::uint16 calcCRC (const unsigned char* data, int length);

    /** Validates one update file beside the executable and returns its record count, 0 when it is
        missing, unreadable, too short, foreign or damaged. When version is given it receives the
        file's version number once the magic has matched, and -1 otherwise. A magic must be 19 bytes. */
    static int checkUPD (const char* fileName, const char* magic, int* version = nullptr);

    ModelId getModel() const noexcept
    {
        return m_model;
    }
    int getUpdateVersion() const noexcept
    {
        return m_updateVersion;
    }
    int getRecordCount (int componentIndex) const noexcept
    {
        return m_recordCount[componentIndex];
    }
    int getDeviceVersion() const noexcept
    {
        return m_deviceVersion;
    }
    SequenceState getSequence() const noexcept
    {
        return m_sequence;
    }
    const juce::GlyphArrangement& getTextLayout() const noexcept
    {
        return m_textLayout;
    }

    /** The process's exit status for what this run did: 0 when the update completed or none was
        started, EXIT_UPDATE_FAILED when it failed or was interrupted, EXIT_FILES_NOT_VALID when
        there was nothing valid to send. */
    int getExitStatus() const;

    /** Shorter waits for tests; set before the transfer starts. */
    void setTimeouts (const Timeouts& timeouts) noexcept
    {
        m_timeouts = timeouts;
    }

    /** How long the controller has, after a complete update, to come back with its new firmware
        before the history says it did not; a shorter wait for tests. */
    void setAfterUpdateWait (int milliseconds) noexcept;

private:
    friend class PanelHarness; // the tests' stand-in for a slow worker holds m_lock

    using Wait = TransferProtocol::Transport::Wait;

    void postSequence (SequenceState state);
    /** Ends the transfer and waits for the worker (timeoutMs -1: for as long as it takes), then
        records its outcome; false when it had not ended in time, and the attempt is recorded where
        the worker last said it was. */
    bool stopWorker (bool displayLost = false, int timeoutMs = -1);
    /** The end of a run, whether the panel goes or the display has gone: stops the worker as
        stopWorker does, releases the sleep inhibitor and records what is left of the attempt
        without waiting for the controller's return; false when the worker had not ended in time. */
    bool endRun (bool displayLost, int timeoutMs);
    bool isTransferring() const;
    PanelView getView() const noexcept;
    void placeButtons();
    /** The view's texts as accessible texts, and described by the view's control (describeFocus). */
    void describeView (const std::vector<PanelView::Text>& texts);
    /** The view's texts, and the language chosen on it, as the description of the control that takes
        the accessible focus: the right-hand button, or the progress bar when there is none. A change
        gives it the focus again, so that it is heard. */
    void describeFocus();
    juce::Component* getViewFocus() const;
    /** Gives the view's control the accessible focus, which a screen reader follows and reads; again
        when it has it already, so that a new view is heard even where its control stays the same. */
    void focusView (bool again);

    juce::GlyphArrangement m_textLayout;
    LangLookAndFeel* m_langLook = nullptr;
    juce::ComboBox* m_langBox = nullptr;
    ProgressLookAndFeel* m_progressLook = nullptr;
    double m_progress = 0.0; // the bar reads it on the message thread, its copy of the worker's
    juce::ProgressBar* m_progressBar = nullptr;
    AlineButton* m_okButton = nullptr;
    AlineButton* m_cancelButton = nullptr;
    std::vector<std::unique_ptr<PanelText>> m_texts; // the drawn texts, for screen readers
    juce::StringArray m_viewTexts;                   // the view's texts, in reading order
    juce::String m_describedView;                    // what the view's control last said
    PanelKeys m_keys;
    juce::CriticalSection m_lock;
    juce::WaitableEvent m_event;
    ModelId m_model = MODEL_NONE;
    int m_recordCount[2] = { 0, 0 };
    int m_updateVersion = -1;
    int m_deviceVersion = -1;
    SequenceState m_sequence = SEQ_SELECT_LANGUAGE;
    int m_pendingSequence = -1;
    HidCtrl* m_hidCtrl = nullptr;
    unsigned char m_response[256] = {};
    Timeouts m_timeouts;
    bool m_transferStarted = false;                   // from the Start click on: a transfer is under way or over
    UpdateFileSet m_files;                            // the records that were validated, and only those, are sent
    std::unique_ptr<WorkerTransport> m_transport;     // the worker's way to the controller, over m_hidCtrl
    std::unique_ptr<UpdateAttempt> m_attempt;         // its lines in the history
    std::unique_ptr<SleepInhibitor> m_sleepInhibitor; // held while the firmware is being sent

    JUCE_DECLARE_NON_COPYABLE_WITH_LEAK_DETECTOR (MainComponent)
};
