// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiTree.h"

#include "AtspiRoles.h"

#include <algorithm>
#include <cstring>

// The root keeps the id 0, by which isRoot knows it; m_nextId starts at 1, so no other object gets
// that id.
AtspiTree::AtspiTree()
{
    m_root.tree = this;
}

AtspiTree::~AtspiTree()
{
    finalize();
}

// Must come before the first nodeFor, which adds the watcher to each component. The watcher is
// kept as a pointer, so it must live until finalize. Until setDesktop is called, the root's parent
// is the null object under this connection's own name.
void AtspiTree::initialize (const std::string& uniqueName, juce::ComponentListener& watcher)
{
    m_watcher = &watcher;
    m_uniqueName = uniqueName;
    m_desktopName = uniqueName;
    m_desktopPath = nullPath;
}

void AtspiTree::finalize()
{
    // The nodes are the only record of which components are listened to, so the listeners come off
    // before the maps are cleared. Item nodes are passed over, as nodeFor adds no listeners for
    // them. A second call finds no nodes and does nothing.
    for (auto& entry : m_nodes)
        if (auto* component = entry.second.component.getComponent(); component != nullptr && entry.second.item < 0)
        {
            component->removeComponentListener (this);
            component->removeComponentListener (m_watcher);
        }

    m_nodes.clear();
    m_ids.clear();
    m_watcher = nullptr;
}

void AtspiTree::setDesktop (const std::string& name, const std::string& path)
{
    m_desktopName = name;
    m_desktopPath = path;
}

AtspiTree::Node* AtspiTree::findNode (const char* path)
{
    // The root's path begins with the same prefix as the others, so it is compared first; read as
    // a number, "root" would give 0, which is not in m_nodes.
    if (std::strcmp (path, rootPath) == 0)
        return &m_root;

    const auto prefixLength = std::strlen (objectPrefix);

    // The character after the prefix must be a slash. The prefix alone ends there and is refused,
    // as is a longer word that merely begins with it.
    if (std::strncmp (path, objectPrefix, prefixLength) != 0 || path[prefixLength] != '/')
        return nullptr;

    const auto id = juce::String (path + prefixLength + 1).getIntValue();
    const auto found = m_nodes.find (id);

    if (found == m_nodes.end() || found->second.component == nullptr)
        return nullptr;

    return &found->second;
}

// The pointer returned stays valid while other nodes come and go, as a std::map does not move its
// elements. It ends with the component or with finalize.
const AtspiTree::Node* AtspiTree::nodeFor (juce::Component& component, int item)
{
    const auto key = std::make_pair (&component, item);

    if (const auto found = m_ids.find (key); found != m_ids.end())
    {
        const auto& node = m_nodes[found->second];

        // The key holds a bare address, which a new component may be given after an old one is
        // gone. The SafePointer tells them apart, and a stale entry is replaced below under a new
        // id.
        if (node.component == &component)
            return &node;
    }

    const int id = m_nextId++;
    auto& node = m_nodes[id];
    node.id = id;
    node.component = &component;
    node.item = item;
    node.tree = this;
    m_ids[key] = id;

    // Only the component's own node adds the listeners. Items need none, because
    // componentBeingDeleted drops all the nodes of a component together.
    if (item < 0)
    {
        component.addComponentListener (this);
        component.addComponentListener (m_watcher);
    }

    return &node;
}

// The id 7 gives "/org/a11y/atspi/accessible/7", which findNode reads back. The node must not be
// null; appendReference sees to that case itself.
std::string AtspiTree::pathOf (const Node* node) const
{
    if (node == &m_root)
        return rootPath;

    return std::string (objectPrefix) + "/" + std::to_string (node->id);
}

// Lists only the objects made so far; it does not walk the components to make more.
std::vector<std::string> AtspiTree::paths() const
{
    std::vector<std::string> result{ rootPath };

    for (const auto& entry : m_nodes)
        if (entry.second.component != nullptr)
            result.push_back (pathOf (&entry.second));

    return result;
}

juce::Component* AtspiTree::exportedAncestor (juce::Component& component)
{
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* handler = parent->getAccessibilityHandler();
            handler != nullptr && ! AtspiRoles::isFlattened (handler->getRole()))
            return parent;

    return nullptr;
}

const AtspiTree::Node* AtspiTree::parentOf (const Node& node)
{
    // An item's parent is its combo box's own node, which nodeFor gives when no item is named.
    if (node.item >= 0)
        return node.component != nullptr ? nodeFor (*node.component) : &m_root;

    // A window on the desktop has no parent component, so its parent is the application.
    if (node.component == nullptr || node.component->getParentComponent() == nullptr)
        return &m_root;

    auto* ancestor = exportedAncestor (*node.component);
    return ancestor != nullptr ? nodeFor (*ancestor) : &m_root;
}

void AtspiTree::collectChildren (juce::Component& container, std::vector<juce::Component*>& children)
{
    for (auto* child : container.getChildren())
    {
        auto* handler = child->getAccessibilityHandler();

        // A child without a handler is left out with everything inside it.
        if (handler == nullptr)
            continue;

        // A hidden view's widgets are no part of the window, until they show.
        if (! child->isVisible())
        {
            // The node is made although the child is not listed: nodeFor adds the watcher, which
            // can then hear when the child is shown.
            if (! AtspiRoles::isFlattened (handler->getRole()))
                nodeFor (*child);

            continue;
        }

        // A flattened container adds its children to the same list in its own place, and is not
        // listed itself.
        if (AtspiRoles::isFlattened (handler->getRole()))
            collectChildren (*child, children);
        else
            children.push_back (child);
    }
}

std::vector<const AtspiTree::Node*> AtspiTree::childrenOf (const Node& node)
{
    std::vector<const Node*> children;

    if (&node == &m_root)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); window != nullptr && window->isVisible())
                if (auto* handler = window->getAccessibilityHandler();
                    handler != nullptr && AtspiRoles::isWindow (handler->getRole()))
                    children.push_back (nodeFor (*window));

        return children;
    }

    auto* component = node.component.getComponent();
    // Items and gone components get no handler here, and so have no children.
    auto* handler = node.item < 0 && component != nullptr ? component->getAccessibilityHandler() : nullptr;

    if (handler == nullptr)
        return children;

    // Must come before the window test below, which would return a combo box without its items.
    if (auto* combo = AtspiRoles::comboOf (node))
    {
        for (int i = 0; i < combo->getNumItems(); ++i)
            children.push_back (nodeFor (*combo, i));

        return children;
    }

    // Only windows hold others: JUCE's widgets draw their parts with components of their own.
    if (! AtspiRoles::isWindow (handler->getRole()))
        return children;

    std::vector<juce::Component*> components;
    collectChildren (*component, components);

    // Positions (200, 10), (10, 40) and (20, 10) come out as (20, 10), (200, 10), (10, 40).
    // Components are on one line only if their tops are equal to the pixel; those at the same
    // position keep their order in the parent.
    std::stable_sort (components.begin(), components.end(),
                      [] (juce::Component* a, juce::Component* b)
                      {
                          const auto pa = a->getScreenPosition(), pb = b->getScreenPosition();
                          return pa.y != pb.y ? pa.y < pb.y : pa.x < pb.x;
                      });

    for (auto* child : components)
        children.push_back (nodeFor (*child));

    return children;
}

int AtspiTree::appendReference (sd_bus_message* message, const Node* node) const
{
    return sd_bus_message_append (message, "(so)", m_uniqueName.c_str(),
                                  node != nullptr ? pathOf (node).c_str() : nullPath);
}

// The desktop belongs to another connection once setDesktop has named it, so it cannot go through
// appendReference, which always writes this connection's name.
int AtspiTree::appendDesktop (sd_bus_message* message) const
{
    return sd_bus_message_append (message, "(so)", m_desktopName.c_str(), m_desktopPath.c_str());
}

int AtspiTree::replyReference (sd_bus_message* call, const Node* node) const
{
    // Stays null if the reply cannot be made, which sd_bus_message_unref accepts, so the one call
    // below serves success and failure alike.
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return (call, &reply);

    if (result >= 0 && (result = appendReference (reply, node)) >= 0)
        result = sd_bus_send (nullptr, reply, nullptr);

    sd_bus_message_unref (reply);
    return result;
}

void AtspiTree::componentBeingDeleted (juce::Component& component)
{
    component.removeComponentListener (this);

    // One component may have many entries, its own and one for each item, so the whole map is
    // searched. Node pointers to any of them are invalid afterwards.
    for (auto entry = m_ids.begin(); entry != m_ids.end();)
    {
        if (entry->first.first == &component)
        {
            m_nodes.erase (entry->second);
            entry = m_ids.erase (entry);
        }
        else
            ++entry;
    }
}
