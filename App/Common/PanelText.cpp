// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelText.h"

namespace
{
// A text to read, never a stop for the focus.
class TextHandler : public juce::AccessibilityHandler
{
public:
    explicit TextHandler (juce::Component& component)
        : juce::AccessibilityHandler (component, juce::AccessibilityRole::staticText)
    {
    }

    juce::AccessibleState getCurrentState() const override
    {
        return {};
    }
};
} // namespace

PanelText::PanelText()
{
    setInterceptsMouseClicks (false, false);
    setWantsKeyboardFocus (false);
}

void PanelText::setText (const juce::String& text, juce::Rectangle<int> bounds)
{
    setBounds (bounds);

    if (text == getTitle())
        return;

    setTitle (text);

    if (auto* handler = getAccessibilityHandler())
        handler->notifyAccessibilityEvent (juce::AccessibilityEvent::titleChanged);
}

std::unique_ptr<juce::AccessibilityHandler> PanelText::createAccessibilityHandler()
{
    return std::make_unique<TextHandler> (*this);
}
