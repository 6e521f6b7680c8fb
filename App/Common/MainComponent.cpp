// SPDX-License-Identifier: GPL-3.0-or-later
#include "MainComponent.h"

#include "AlineButton.h"
#include "CustomLookAndFeel.h"
#include "ExitStatus.h"
#include "HidCtrl.h"
#include "Linux/Fonts/SystemFonts.h"
#include "Linux/SleepInhibitor.h"
#include "Loader/ImageLoader.h"
#include "Loader/TxtLoader.h"
#include "PanelText.h"
#include "PanelView.h"
#include "UpdateAttempt.h"
#include "WorkerTransport.h"

#include <cstdio>

namespace
{

const juce::Colour BackgroundColour (234, 234, 234);
} // namespace

//==============================================================================
MainComponent::MainComponent()
    : juce::Thread ("MainComponent")
{
    m_sleepInhibitor = std::make_unique<SleepInhibitor>();
    TxtLoader::createInstance();
    ImageLoader::createInstance();
    auto* texts = TxtLoader::getInstance();

    // The resources name macOS fonts; each is drawn with an installed font that covers its language.
    std::vector<std::pair<juce::String, juce::String>> fontLanguages;
    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
        fontLanguages.emplace_back (texts->getFont (i), plangList[i].code);
    SystemFonts::install (fontLanguages);

    m_langLook = new LangLookAndFeel();
    m_langBox = new juce::ComboBox ("langs");
    addAndMakeVisible (m_langBox);
    m_langBox->setLookAndFeel (m_langLook);
    m_langBox->addListener (this);
    m_langBox->setWantsKeyboardFocus (false);

    for (unsigned int i = 0; i < LANGUAGE_COUNT; ++i)
        if (texts->isLocale (i))
            m_langBox->addItem (texts->getLang (i), (int) i + 1);

    m_langBox->setSelectedId ((int) texts->getLocale() + 1, juce::dontSendNotification);

    m_progressLook = new ProgressLookAndFeel();
    m_progressBar = new juce::ProgressBar (m_progress);
    addAndMakeVisible (m_progressBar);
    m_progressBar->setLookAndFeel (m_progressLook);
    m_progressBar->setColour (juce::ProgressBar::foregroundColourId, juce::Colour (61, 61, 61));
    m_progressBar->setColour (juce::ProgressBar::backgroundColourId, juce::Colour (8, 8, 8));

    for (auto** button : { &m_okButton, &m_cancelButton })
    {
        *button = new AlineButton (button == &m_okButton ? "OK" : "Cancel");
        addAndMakeVisible (*button);
        (*button)->addListener (this);
        (*button)->setStyle (1);
        (*button)->setColour (juce::TextButton::buttonColourId, BackgroundColour);
        (*button)->setColour (juce::TextButton::buttonOnColourId, BackgroundColour);

        // A click leaves the keyboard with the panel, which decides what each key presses.
        (*button)->setWantsKeyboardFocus (false);
    }

    m_files = UpdateFileSet::choose (UpdateFileSet::getDirectory());
    m_model = m_files.model;
    m_updateVersion = m_files.version;
    m_recordCount[0] = m_files.recordCount[0];
    m_recordCount[1] = m_files.recordCount[1];

    std::memset (m_response, 0, sizeof (m_response));

    m_attempt = std::make_unique<UpdateAttempt> (m_lock);
    m_attempt->initialize();

    m_hidCtrl = new HidCtrl();
    m_transport = std::make_unique<WorkerTransport> (*m_hidCtrl, m_lock, m_event, m_response, *this);
    m_hidCtrl->initialize (this, m_model);

    // The panel takes the keys; it draws no sign of the focus, so no view looks any different.
    setWantsKeyboardFocus (true);
    setSize (400, 150);
}

MainComponent::~MainComponent()
{
    endRun (false, -1);

    // The widgets go before the looks they use.
    m_texts.clear();
    delete m_langBox;
    m_langBox = nullptr;
    delete m_progressBar;
    m_progressBar = nullptr;
    delete m_okButton;
    m_okButton = nullptr;
    delete m_cancelButton;
    m_cancelButton = nullptr;
    delete m_langLook;
    m_langLook = nullptr;
    delete m_progressLook;
    m_progressLook = nullptr;

    // No HID notification arrives after this.
    m_hidCtrl->finalize();
    delete m_hidCtrl;
    m_hidCtrl = nullptr;
    m_transport.reset();
    m_attempt.reset();
    m_sleepInhibitor.reset();

    ImageLoader::releaseInstance();
    TxtLoader::releaseInstance();
    SystemFonts::uninstall();
}

//==============================================================================
void MainComponent::updateSequence (SequenceState state)
{
    if ((m_sequence != SEQ_SELECT_LANGUAGE && m_model == MODEL_NONE) || m_sequence == SEQ_COMPLETE
        || m_sequence == SEQ_FAILED)
        return;

    m_sequence = state;

    if (m_sequence == SEQ_COMPLETE || m_sequence == SEQ_FAILED)
        m_sleepInhibitor->release();

    updateCtrl();
}

void MainComponent::postSequence (SequenceState state)
{
    const juce::ScopedLock lock (m_lock);
    m_pendingSequence = state;
    triggerAsyncUpdate();
}

void MainComponent::handleAsyncUpdate()
{
    // The language screen decides from the controller's presence when OK is clicked.
    if (m_sequence == SEQ_SELECT_LANGUAGE)
        return;

    m_progress = m_transport->getProgress();

    // Taken under the lock and applied outside it: rebuilding the view talks to the X server, and
    // a server that has gone then ends the program from inside that call, which must be able to
    // wait for the worker, and the worker may need the lock to end.
    int pending = -1;

    {
        const juce::ScopedLock lock (m_lock);
        pending = m_pendingSequence;
        m_pendingSequence = -1;
    }

    if (pending != -1)
        updateSequence (pending);

    if (m_sequence == SEQ_COMPLETE || m_sequence == SEQ_FAILED)
        m_attempt->record();
}

void MainComponent::buttonClicked (juce::Button* button)
{
    if (button == m_okButton)
    {
        if (m_sequence == SEQ_SELECT_LANGUAGE)
        {
            auto* texts = TxtLoader::getInstance();
            const auto id = (unsigned int) (m_langBox->getSelectedId() - 1);

            if (id != texts->getLocale())
                texts->setLocale (id);

            if (m_hidCtrl->getState() != 0)
            {
                m_deviceVersion = m_hidCtrl->getVersion();
                updateSequence (SEQ_READY);
            }
            else
            {
                m_deviceVersion = -1;
                updateSequence (SEQ_NOT_CONNECTED);
            }
        }
        else if (m_sequence == SEQ_READY && m_model != MODEL_NONE)
        {
            // One update per run: a click that comes after the worker has already ended (its final
            // state not yet shown) starts nothing either.
            if (! m_transferStarted)
            {
                m_transferStarted = true;
                UpdateRecord attempt;
                attempt.model = m_model;
                attempt.deviceVersion = m_deviceVersion;
                attempt.updateVersion = m_updateVersion;
                attempt.recordCount[0] = m_recordCount[0];
                attempt.recordCount[1] = m_recordCount[1];
                m_attempt->start (attempt, m_hidCtrl->getLocation());
                m_event.reset();

                // A machine that sleeps or shuts down mid-transfer leaves the controller half-written.
                m_sleepInhibitor->acquire();

                if (! startThread())
                    updateSequence (SEQ_FAILED);
            }
        }
        else
        {
            quitSequence();
        }
    }
    else if (button == m_cancelButton)
    {
        quitSequence();
    }
}

bool MainComponent::keyPressed (const juce::KeyPress& key)
{
    // A key ignored during the transfer counts as held too.
    if (m_keys.isRepeat (key))
        return true;

    // From Start on, only the final view's button answers a key: none may interrupt the transfer.
    if (m_transferStarted && m_sequence != SEQ_COMPLETE && m_sequence != SEQ_FAILED)
        return false;

    if (m_sequence == SEQ_SELECT_LANGUAGE && (key == juce::KeyPress::upKey || key == juce::KeyPress::downKey))
        return m_langBox->keyPressed (key);

    auto* button = m_keys.getButton (key);

    if (button == nullptr)
        return false;

    // The click's own listener, at once rather than through the button's asynchronous triggerClick:
    // a key that follows then meets the state that this one left.
    buttonClicked (button);
    return true;
}

bool MainComponent::keyStateChanged (bool isKeyDown)
{
    if (! isKeyDown)
        m_keys.keyReleased();

    return false;
}

void MainComponent::focusGained (FocusChangeType)
{
    // JUCE gives the accessible focus to the panel that takes the keys, after this call: it goes on
    // to the view's control once that is done.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<MainComponent> (this)]
        {
            if (safe != nullptr)
                safe->focusView (false);
        });
}

void MainComponent::focusLost (FocusChangeType)
{
    m_keys.focusLost();
}

void MainComponent::comboBoxChanged (juce::ComboBox* box)
{
    if (box == m_langBox)
    {
        m_langBox->resized();
        describeFocus();
    }
}

bool MainComponent::stopWorker (bool displayLost, int timeoutMs)
{
    m_transport->endWait (Wait::stopped);
    signalThreadShouldExit();
    const bool ended = waitForThreadToExit (timeoutMs);

    if (! ended)
        m_attempt->stopAt (m_transport->getPosition());

    // A transfer that ends with the program: its final state will never be shown.
    m_attempt->record (displayLost);
    return ended;
}

int MainComponent::getExitStatus() const
{
    if (m_model == MODEL_NONE)
        return EXIT_FILES_NOT_VALID;

    if (! m_transferStarted)
        return EXIT_DONE;

    return m_attempt->isComplete() ? EXIT_DONE : EXIT_UPDATE_FAILED;
}

bool MainComponent::endRun (bool displayLost, int timeoutMs)
{
    const bool stopped = stopWorker (displayLost, timeoutMs);

    if (! stopped)
        std::fprintf (stderr, "QRXUpdateProgram: the update did not stop in time; it is recorded where it was\n");

    m_sleepInhibitor->release();

    // Quitting is never held up for the controller's return, and only briefly for the disk.
    m_attempt->finalize();
    return stopped;
}

int MainComponent::endWithoutDisplay()
{
    // Called from inside any X call on the message thread, whatever it holds: the wait for the
    // worker has a limit, and a worker that has not ended by then is left to the process's end.
    const bool stopped = endRun (true, 2000);

    if (stopped)
        m_hidCtrl->finalize();

    return m_transferStarted ? getExitStatus() : EXIT_NO_DISPLAY;
}

void MainComponent::setAfterUpdateWait (int milliseconds) noexcept
{
    m_attempt->setAfterUpdateWait (milliseconds);
}

void MainComponent::quitSequence()
{
    stopWorker();

    if (auto* app = juce::JUCEApplication::getInstance())
        app->systemRequestedQuit();
}

//==============================================================================
bool MainComponent::isTransferring() const
{
    // From the Start click on, the worker's own posts decide the state: a notification that came
    // after the worker had ended, but before its final state was applied, must not replace it.
    return m_transferStarted;
}

void MainComponent::removalCallBack()
{
    m_deviceVersion = -1;

    if (isTransferring())
    {
        m_attempt->controllerLeft();
        m_transport->endWait (Wait::removed);
    }
    else
    {
        postSequence (SEQ_NOT_CONNECTED);
    }
}

void MainComponent::matchingCallBack()
{
    m_deviceVersion = m_hidCtrl->getVersion();

    if (isTransferring())
    {
        // A controller that comes back during a transfer has restarted: the transfer has failed.
        // After a complete one, it restarts into its new firmware: its version is the proof.
        m_transport->endWait (Wait::removed);

        // It may be back before the worker has even taken its last reply: the version waits for
        // the attempt's line.
        m_attempt->controllerArrived (m_deviceVersion, m_hidCtrl->getLocation());
    }
    else
    {
        postSequence (SEQ_READY);
    }
}

void MainComponent::inputCallBack()
{
    if (isTransferring())
        m_transport->handOver (m_hidCtrl->getData(), m_hidCtrl->getLength());
}

void MainComponent::run()
{
    postSequence (SEQ_UPDATING);

    const auto outcome = TransferProtocol::run (m_files, *m_transport, m_timeouts);

    const juce::ScopedLock lock (m_lock);

    // The program that gave up waiting for it has recorded the attempt already.
    if (! m_attempt->setOutcome (outcome))
        return;

    postSequence (outcome.result == TransferProtocol::Outcome::complete ? SEQ_COMPLETE : SEQ_FAILED);
}

//==============================================================================
PanelView MainComponent::getView() const noexcept
{
    return { m_sequence, m_model, m_deviceVersion, m_updateVersion };
}

void MainComponent::updateCtrl()
{
    auto* texts = TxtLoader::getInstance();
    SystemFonts::setFallbackFamily (texts->getFont());

    if (auto* parent = getParentComponent())
        parent->setName (texts->getString (IDS_TITLE));

    const auto view = getView();
    const auto viewTexts = view.layOutTexts (m_textLayout, (float) getWidth(), (float) getHeight());
    m_langBox->setTitle (texts->getString (IDS_LANGUAGE_TITLE));

    if (m_sequence == SEQ_SELECT_LANGUAGE)
    {
        m_langBox->setVisible (true);
        m_langBox->setSelectedId ((int) texts->getLocale() + 1, juce::dontSendNotification);
        m_langBox->resized();
    }
    else
    {
        m_langBox->setVisible (false);
    }

    m_progressBar->setVisible (m_sequence == SEQ_UPDATING);

    m_okButton->setFont (texts->getFont());
    m_cancelButton->setFont (texts->getFont());

    const auto buttons = view.getButtons();
    m_okButton->setVisible (buttons.ok != 0);
    m_cancelButton->setVisible (buttons.cancel != 0);

    if (buttons.ok != 0)
    {
        m_keys.setButtons (m_okButton, m_cancelButton);
        m_okButton->setButtonText (texts->getString (buttons.ok));
        m_cancelButton->setButtonText (texts->getString (buttons.cancel));
    }
    else if (buttons.cancel != 0)
    {
        // The one button is in the right-hand place, and Escape presses it only as Close.
        m_keys.setButtons (m_cancelButton, buttons.cancel == IDS_CLOSE ? m_cancelButton : nullptr);
        m_cancelButton->setButtonText (texts->getString (buttons.cancel));
    }
    else
    {
        m_keys.setButtons (nullptr, nullptr);
    }

    placeButtons();
    describeView (viewTexts);
    repaint();
}

void MainComponent::describeView (const std::vector<PanelView::Text>& viewTexts)
{
    while (m_texts.size() < viewTexts.size())
    {
        m_texts.push_back (std::make_unique<PanelText>());
        addChildComponent (*m_texts.back());
    }

    m_viewTexts.clear();

    for (size_t i = 0; i < m_texts.size(); ++i)
    {
        const bool shown = i < viewTexts.size();

        if (shown)
        {
            m_texts[i]->setText (viewTexts[i].text, viewTexts[i].bounds.getSmallestIntegerContainer());
            m_viewTexts.add (viewTexts[i].text);
        }

        m_texts[i]->setVisible (shown);
    }

    describeFocus();
}

void MainComponent::describeFocus()
{
    auto description = m_viewTexts;

    // The language list, below the texts, shows the language that an arrow key has chosen.
    if (m_langBox->isVisible())
        description.add (m_langBox->getText());

    auto* focus = getViewFocus();

    for (auto* control : std::initializer_list<juce::Component*>{ m_okButton, m_cancelButton, m_progressBar })
        control->setDescription (control == focus ? description.joinIntoString ("\n") : juce::String());

    const auto described = focus != nullptr ? focus->getTitle() + focus->getDescription() : juce::String();

    if (described != m_describedView)
    {
        m_describedView = described;
        focusView (true);
    }
}

juce::Component* MainComponent::getViewFocus() const
{
    if (m_okButton->isVisible())
        return m_okButton;

    if (m_cancelButton->isVisible())
        return m_cancelButton;

    return m_progressBar->isVisible() ? m_progressBar : nullptr;
}

void MainComponent::focusView (bool again)
{
    auto* focus = getViewFocus();
    auto* handler = focus != nullptr ? focus->getAccessibilityHandler() : nullptr;

    if (handler == nullptr)
        return;

    if (again && handler->hasFocus (false))
        handler->giveAwayFocus();

    handler->grabFocus();
}

void MainComponent::placeButtons()
{
    const juce::Rectangle<int> rightSlot (getWidth() - 120, getHeight() - 40, 100, 20);
    const juce::Rectangle<int> leftSlot (getWidth() - 230, getHeight() - 40, 100, 20);

    if (m_okButton->isVisible())
    {
        m_okButton->setBounds (rightSlot);
        m_cancelButton->setBounds (leftSlot);
    }
    else
    {
        m_cancelButton->setBounds (rightSlot);
    }
}

void MainComponent::paint (juce::Graphics& g)
{
    g.fillAll (BackgroundColour);

    if (getView().hasWarningIcon())
    {
        if (auto* image = ImageLoader::getInstance()->getImage (IMG_WARNING))
            g.drawImage (*image, 20, 15, 64, 64, 0, 0, image->getWidth(), image->getHeight(), false);
    }

    g.setColour (juce::Colours::black);
    m_textLayout.draw (g);
}

void MainComponent::parentHierarchyChanged()
{
    // Placed in its window, the panel gives it its title.
    if (getParentComponent() != nullptr)
        updateCtrl();
}

void MainComponent::resized()
{
    updateCtrl();

    const juce::Rectangle<int> row (20, getHeight() - 80, getWidth() - 40, 20);
    m_langBox->setBounds (row);
    m_progressBar->setBounds (row);
}

//==============================================================================
juce::uint16 MainComponent::calcCRC (const unsigned char* data, int length)
{
    return UpdateFileSet::calcCRC (data, length);
}

int MainComponent::checkUPD (const char* fileName, const char* magic, int* version)
{
    return UpdateFileSet::checkUPD (UpdateFileSet::getDirectory(), fileName, magic, version);
}
