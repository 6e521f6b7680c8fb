// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelKeys.h"

#include "Linux/Display.h"

void PanelKeys::setButtons (juce::Button* returnButton, juce::Button* escapeButton) noexcept
{
    m_returnButton = returnButton;
    m_escapeButton = escapeButton;
}

bool PanelKeys::isRepeat (const juce::KeyPress& key) noexcept
{
    if (key != juce::KeyPress::returnKey && key != juce::KeyPress::escapeKey)
        return false;

    if (key.getKeyCode() == m_heldKey)
        return true;

    m_heldKey = key.getKeyCode();
    return false;
}

juce::Button* PanelKeys::getButton (const juce::KeyPress& key) const noexcept
{
    return key == juce::KeyPress::returnKey   ? m_returnButton
           : key == juce::KeyPress::escapeKey ? m_escapeButton
                                              : nullptr;
}

void PanelKeys::keyReleased()
{
    // JUCE takes most of a held key's repeats for a release: only the X server knows it is still down.
    if (m_heldKey != 0
        && ! isKeyHeldDown (m_heldKey == juce::KeyPress::escapeKey ? HeldKey::escape : HeldKey::returnOrEnter))
        m_heldKey = 0;
}

void PanelKeys::focusLost() noexcept
{
    m_heldKey = 0;
}
