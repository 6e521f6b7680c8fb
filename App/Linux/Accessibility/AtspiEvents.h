// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccessibilityHooks.h"
#include "AtspiTree.h"

#include <map>
#include <vector>

class AtspiBus;

/**
    JUCE's accessibility events and the components' changes, told to the accessibility bus as AT-SPI2's
    events: the focus, the frame's activation, names, the focused object's changed name and
    description when it takes the focus again, values (at most a few a second, a change that
    comes too soon told later), and children coming and going with their components' visibility.
    It watches each component that has an object in the tree.

    Live between initialize and finalize, while the accessibility bus is connected.
    All calls run on the message thread.
*/
class AtspiEvents : public juce::ComponentListener, private juce::Timer
{
public:
    AtspiEvents() = default;
    ~AtspiEvents() override;

    /** Tells the frame that is active now, and later changes. bus is told of the messages sent. */
    void initialize (sd_bus* connection, AtspiBus& bus, AtspiTree& tree);
    void finalize();

    void accessibilityEvent (const juce::AccessibilityHandler& handler, AccessibilityHooks::Event event);

private:
    void emit (const AtspiTree::Node& node, const char* interface, const char* member, const char* detail, int detail1);
    void emitWindowEvent (const AtspiTree::Node& node, const char* member);
    void emitName (const AtspiTree::Node& node);
    void emitText (const AtspiTree::Node& node, const char* property, const juce::String& text);
    void emitValue (const AtspiTree::Node& node);
    void emitChildrenChanged (const AtspiTree::Node& parent, const char* change, int index,
                              const AtspiTree::Node& child);
    void focusChanged (const juce::AccessibilityHandler& handler, juce::Component& component);
    void tellFocus (juce::Component& component);
    void valueChanged (const juce::AccessibilityHandler& handler, juce::Component& component);
    void updateActiveWindow();

    void componentVisibilityChanged (juce::Component& component) override;
    void componentNameChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void timerCallback() override;

    sd_bus* m_connection = nullptr;
    AtspiBus* m_bus = nullptr;
    AtspiTree* m_tree = nullptr;
    juce::Component::SafePointer<juce::Component> m_focused;
    juce::Component::SafePointer<juce::Component> m_activeWindow;
    juce::Component::SafePointer<juce::Component> m_lastFocused;            // kept while the focus is away
    juce::String m_lastFocusedName, m_lastFocusedDescription;               // as told when it took the focus
    std::map<juce::Component*, juce::uint32> m_valueSentAt;                 // when each value was last told
    std::vector<juce::Component::SafePointer<juce::Component>> m_valuesDue; // changes told later

    JUCE_DECLARE_NON_COPYABLE (AtspiEvents)
};
