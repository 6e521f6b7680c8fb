// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_gui_basics/juce_gui_basics.h>
#include <systemd/sd-bus.h>

#include <map>
#include <string>
#include <vector>

/**
    The window's accessible objects, as AT-SPI2 sees them: the application at the root, its windows,
    their components, and a combo box's items. An object follows its component, not the component's
    handler, which JUCE makes again at will: its id, and so its path, stays while the component lives.
    Containers that JUCE gives no role of their own are flattened: their children are their parent's.

    Each component with an object is watched by the tree, which forgets its objects when it goes, and
    by the watcher given to initialize.

    All calls run on the message thread.
*/
class AtspiTree : private juce::ComponentListener
{
public:
    /** One accessible object: a component, or an item of a combo box (item >= 0). */
    struct Node
    {
        int id = 0;
        juce::Component::SafePointer<juce::Component> component;
        int item = -1;
        AtspiTree* tree = nullptr;
    };

    static constexpr const char* objectPrefix = "/org/a11y/atspi/accessible";
    static constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
    static constexpr const char* nullPath = "/org/a11y/atspi/null";

    AtspiTree();
    ~AtspiTree() override;

    /** Starts a tree whose references carry the bus's unique name; watcher hears of each component. */
    void initialize (const std::string& uniqueName, juce::ComponentListener& watcher);

    /** Forgets every object and stops watching their components. */
    void finalize();

    /** The root's parent: the desktop that the registry embedded the application in. */
    void setDesktop (const std::string& name, const std::string& path);

    const std::string& getUniqueName() const noexcept
    {
        return m_uniqueName;
    }

    const Node& getRoot() const noexcept
    {
        return m_root;
    }

    static bool isRoot (const Node& node) noexcept
    {
        return node.id == 0;
    }

    /** The object at a path, or nullptr. */
    Node* findNode (const char* path);

    /** The component's (or its item's) object, made now if it has none. */
    const Node* nodeFor (juce::Component& component, int item = -1);

    std::string pathOf (const Node* node) const;
    std::vector<std::string> paths() const;

    const Node* parentOf (const Node& node);

    /** In reading order: by line, then from left to right. */
    std::vector<const Node*> childrenOf (const Node& node);

    /** The nearest ancestor that is an object of its own, or nullptr. */
    juce::Component* exportedAncestor (juce::Component& component);

    /** A reference (so) to the node on the bus; nullptr for the null object. */
    int appendReference (sd_bus_message* message, const Node* node) const;
    int appendDesktop (sd_bus_message* message) const;

    /** A method's reply that is a reference. */
    int replyReference (sd_bus_message* call, const Node* node) const;

private:
    void collectChildren (juce::Component& container, std::vector<juce::Component*>& children);
    void componentBeingDeleted (juce::Component& component) override;

    juce::ComponentListener* m_watcher = nullptr;
    std::string m_uniqueName, m_desktopName, m_desktopPath;
    Node m_root;
    std::map<int, Node> m_nodes;
    std::map<std::pair<juce::Component*, int>, int> m_ids;
    int m_nextId = 1;

    JUCE_DECLARE_NON_COPYABLE (AtspiTree)
};
