// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccessibilityHooks.h"
#include "AtspiBus.h"

#include <map>
#include <memory>
#include <vector>

/**
    The program's windows on the accessibility bus (AT-SPI2), served directly with sd-bus: the
    application, its frames, and the accessible components in them, from JUCE's accessibility
    handlers. Its objects follow the components, not their handlers, which JUCE makes again at will.
    A combo box's items are its children, named by their texts and chosen through Selection or their
    Action, as the arrow keys choose them. JUCE's events become AT-SPI2's: focus, the frame's
    activation, names, values (at most a few a second), children coming and going with their
    components' visibility.

    Live only while AtspiBus is connected: until then JUCE's events end here at once.
    All calls run on the message thread.
*/
class AtspiBridge : public AccessibilityHooks::Sink, private juce::ComponentListener, private juce::Timer
{
public:
    AtspiBridge();
    ~AtspiBridge() override;

    void initialize();
    void finalize();

    void accessibilityEvent (const juce::AccessibilityHandler& handler, AccessibilityHooks::Event event) override;
    bool hasClients() const override;

    /** One accessible object: a component, or an item of a combo box (item >= 0). */
    struct Node
    {
        int id = 0;
        juce::Component::SafePointer<juce::Component> component;
        int item = -1;
        AtspiBridge* bridge = nullptr;
    };

private:
    void connected (sd_bus* bus);
    void disconnected();

    Node* findNode (const char* path);
    const Node* nodeFor (juce::Component& component, int item = -1);
    std::string pathOf (const Node* node) const;
    const Node* parentOf (const Node& node);
    std::vector<const Node*> childrenOf (const Node& node);
    void collectChildren (juce::Component& container, std::vector<juce::Component*>& children);
    juce::Component* exportedAncestor (juce::Component& component);

    void emit (const Node& node, const char* interface, const char* member, const char* detail, int detail1,
               int detail2);
    void emitName (const Node& node);
    void emitValue (const Node& node);
    void emitChildrenChanged (juce::Component& component, bool added);
    void updateActiveWindow();

    void componentVisibilityChanged (juce::Component& component) override;
    void componentNameChanged (juce::Component& component) override;
    void componentBeingDeleted (juce::Component& component) override;
    void timerCallback() override;

    friend struct AtspiObjects;

    AtspiBus m_bus;
    sd_bus* m_connection = nullptr; // m_bus's, while connected
    std::vector<sd_bus_slot*> m_slots;
    std::string m_uniqueName, m_desktopName, m_desktopPath;
    sd_bus_slot* m_embedCall = nullptr;
    Node m_root;
    std::map<int, Node> m_nodes;
    std::map<std::pair<juce::Component*, int>, int> m_ids;
    int m_nextId = 1;
    juce::Component::SafePointer<juce::Component> m_focused;
    juce::Component::SafePointer<juce::Component> m_activeWindow;
    std::map<juce::Component*, juce::uint32> m_valueSentAt;                 // when each value was last told
    std::vector<juce::Component::SafePointer<juce::Component>> m_valuesDue; // changes told later

    JUCE_DECLARE_NON_COPYABLE (AtspiBridge)
};
