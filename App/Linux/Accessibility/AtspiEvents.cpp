// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiEvents.h"

#include "AtspiBus.h"
#include "AtspiRoles.h"

#include <algorithm>

namespace
{
// A screen reader needs no more of a value that runs, such as a progress bar's.
constexpr juce::uint32 valueIntervalMs = 250;

// Turns the program's focus, value, name, window and visibility changes into AT-SPI signals under
// these two interfaces, sent from the path of the object's node. initialize() must come first, as
// it supplies the connection, the bus and the tree that the emitting methods use without a test.
// Focus and window changes are compared with the last ones told, so that repeats stay silent, and
// values that run are thinned out by a timer.
constexpr const char* objectEvents = "org.a11y.atspi.Event.Object";
constexpr const char* windowEvents = "org.a11y.atspi.Event.Window";

using Event = AccessibilityHooks::Event;
using Node = AtspiTree::Node;

// Depth first, and the first match wins. hasFocus (false) asks about the component itself, not its
// children. A flattened component that has the focus is passed over, but its children are still
// searched.
juce::Component* findFocused (juce::Component& component)
{
    if (auto* handler = component.getAccessibilityHandler();
        handler != nullptr && handler->hasFocus (false) && ! AtspiRoles::isFlattened (handler->getRole()))
        return &component;

    for (auto* child : component.getChildren())
        if (auto* focused = findFocused (*child))
            return focused;

    return nullptr;
}
} // namespace

AtspiEvents::~AtspiEvents()
{
    finalize();
}

// The pointers are borrowed; finalize() drops them without releasing anything. Forgetting the
// active window makes updateActiveWindow() tell a new connection about a window that was active
// all along.
void AtspiEvents::initialize (sd_bus* connection, AtspiBus& bus, AtspiTree& tree)
{
    m_connection = connection;
    m_bus = &bus;
    m_tree = &tree;
    m_activeWindow = nullptr;
    updateActiveWindow();
}

// Can run twice, as the destructor calls it too. The timer stops first, since its callback uses
// the tree and the bus; the null connection makes accessibilityEvent() return early until the next
// initialize().
void AtspiEvents::finalize()
{
    stopTimer();
    m_valuesDue.clear();
    m_valueSentAt.clear();
    m_focused = nullptr;
    m_lastFocused = nullptr;
    m_lastFocusedName.clear();
    m_lastFocusedDescription.clear();
    m_connection = nullptr;
    m_bus = nullptr;
    m_tree = nullptr;
}

// The signature stands for a string, two integers, a variant and a dictionary. After detail and
// detail1, the arguments are the second integer 0, the variant's type "i" with its value 0, and
// the dictionary's entry count 0. Dropping one would shift those that follow.
void AtspiEvents::emit (const Node& node, const char* interface, const char* member, const char* detail, int detail1)
{
    sd_bus_emit_signal (m_connection, m_tree->pathOf (&node).c_str(), interface, member, "siiva{sv}", detail, detail1,
                        0, "i", 0, 0);
}

void AtspiEvents::emitWindowEvent (const Node& node, const char* member)
{
    // The title goes in the event's data, as Qt sends it: a title in the detail, which names the
    // event's type, stalls Orca 43's event queue when it is not ASCII.
    sd_bus_emit_signal (m_connection, m_tree->pathOf (&node).c_str(), windowEvents, member, "siiva{sv}", "", 0, 0, "s",
                        AtspiRoles::nameOf (node).toRawUTF8(), 0);
}

void AtspiEvents::emitName (const Node& node)
{
    emitText (node, "accessible-name", AtspiRoles::nameOf (node));
}

void AtspiEvents::emitText (const Node& node, const char* property, const juce::String& text)
{
    // The new text goes in the event's data, where Orca and AT-SPI2's own ATK bridge have it.
    sd_bus_emit_signal (m_connection, m_tree->pathOf (&node).c_str(), objectEvents, "PropertyChange", "siiva{sv}",
                        property, 0, 0, "s", text.toRawUTF8(), 0);
}

void AtspiEvents::emitValue (const Node& node)
{
    // The value is read now, not when the change was noticed, so a delayed event carries the
    // latest one. A node without a value sends nothing.
    if (const auto value = AtspiRoles::valueOf (node))
        sd_bus_emit_signal (m_connection, m_tree->pathOf (&node).c_str(), objectEvents, "PropertyChange", "siiva{sv}",
                            "accessible-value", 0, 0, "d", value->current, 0);
}

// The variant holds the child as a reference: the connection's unique name and the child's path.
// The index is the child's place in the parent, or -1 where the caller has none to give.
void AtspiEvents::emitChildrenChanged (const Node& parent, const char* change, int index, const Node& child)
{
    sd_bus_emit_signal (m_connection, m_tree->pathOf (&parent).c_str(), objectEvents, "ChildrenChanged", "siiva{sv}",
                        change, index, 0, "(so)", m_tree->getUniqueName().c_str(), m_tree->pathOf (&child).c_str(), 0);
}

void AtspiEvents::updateActiveWindow()
{
    juce::Component* active = nullptr;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i);
            window != nullptr && window->getPeer() != nullptr && window->getPeer()->isFocused())
            active = window;

    // Also ends here when the active window was deleted and no other has the focus: the pointer is
    // null then, and there is no object left to send "Deactivate" from.
    if (active == m_activeWindow.getComponent())
        return;

    // The old window is told as inactive before the new one as active, so a client does not see
    // two active windows at once.
    if (auto* previous = m_activeWindow.getComponent())
    {
        const auto* node = m_tree->nodeFor (*previous);
        emit (*node, objectEvents, "StateChanged", "active", 0);
        emitWindowEvent (*node, "Deactivate");
    }

    m_activeWindow = active;

    if (active != nullptr)
    {
        const auto* node = m_tree->nodeFor (*active);
        emit (*node, objectEvents, "StateChanged", "active", 1);
        emitWindowEvent (*node, "Activate");

        // The focus given before the bus was connected, or while the window was inactive, is heard too.
        if (auto* focused = findFocused (*active); focused != nullptr && focused != m_focused.getComponent())
            tellFocus (*focused);
    }
}

void AtspiEvents::accessibilityEvent (const juce::AccessibilityHandler& handler, AccessibilityHooks::Event event)
{
    if (m_connection == nullptr)
        return;

    // The handler is JUCE's, the component the program's own.
    auto& component = const_cast<juce::Component&> (handler.getComponent());

    switch (event)
    {
        case Event::focusChanged:
            focusChanged (handler, component);
            break;

        case Event::titleChanged:
            if (! AtspiRoles::isFlattened (handler.getRole()))
                emitName (*m_tree->nodeFor (component));
            break;

        case Event::valueChanged:
            valueChanged (handler, component);
            break;

        case Event::windowOpened:
            if (AtspiRoles::isWindow (handler.getRole()))
                emitChildrenChanged (m_tree->getRoot(), "add", 0, *m_tree->nodeFor (component));
            break;

        case Event::structureChanged:
            if (auto* node = m_tree->nodeFor (component); AtspiRoles::isWindow (handler.getRole()))
                emitChildrenChanged (*node, "add", -1, *node);
            break;

        case Event::elementCreated:
        case Event::elementDestroyed:
        case Event::elementMovedOrResized:
        case Event::windowClosed:
        case Event::textChanged:
        case Event::other:
            break;
    }

    m_bus->sent();
}

void AtspiEvents::focusChanged (const juce::AccessibilityHandler& handler, juce::Component& component)
{
    // Comes first, so that a client hears of the window before the focus inside it. It may tell
    // the focus of this same component; m_focused is then set, and the test below keeps it from
    // being told twice.
    updateActiveWindow();

    if (handler.hasFocus (false) && ! AtspiRoles::isFlattened (handler.getRole())
        && &component != m_focused.getComponent())
    {
        tellFocus (component);
    }
    else if (! handler.hasFocus (false) && &component == m_focused.getComponent())
    {
        // The component stays in m_lastFocused, which lets tellFocus() see that the focus has come
        // back to it.
        m_focused = nullptr;
        emit (*m_tree->nodeFor (component), objectEvents, "StateChanged", "focused", 0);
    }
}

void AtspiEvents::tellFocus (juce::Component& component)
{
    if (auto* previous = m_focused.getComponent())
        emit (*m_tree->nodeFor (*previous), objectEvents, "StateChanged", "focused", 0);

    const auto& node = *m_tree->nodeFor (component);
    const auto name = AtspiRoles::nameOf (node);
    const auto description = AtspiRoles::descriptionOf (node);
    // Must be worked out before m_lastFocused is overwritten below. If a view loses the focus,
    // changes its name from "Ready" to "Done" and gets the focus again, the name is sent as a
    // change after the focus.
    const bool again = &component == m_lastFocused.getComponent();

    m_focused = &component;
    emit (node, objectEvents, "StateChanged", "focused", 1);

    // A screen reader ignores the focus of the object that has it already: the view that
    // changed its texts is heard by their changes. The description goes first: Orca 48 reads the
    // object again for its new name, and takes the description it finds then as already heard.
    if (again && description != m_lastFocusedDescription)
        emitText (node, "accessible-description", description);

    if (again && name != m_lastFocusedName)
        emitText (node, "accessible-name", name);

    m_lastFocused = &component;
    m_lastFocusedName = name;
    m_lastFocusedDescription = description;
}

void AtspiEvents::valueChanged (const juce::AccessibilityHandler& handler, juce::Component& component)
{
    if (AtspiRoles::isFlattened (handler.getRole()))
        return;

    // A change that comes too soon after the last is told with the next turn of the timer.
    const auto now = juce::Time::getMillisecondCounter();
    auto& sentAt = m_valueSentAt[&component];

    // A combo box's change is told as a new name, at once and without the interval.
    if (handler.getRole() == juce::AccessibilityRole::comboBox)
        emitName (*m_tree->nodeFor (component));
    else if (now - sentAt >= valueIntervalMs)
    {
        sentAt = now;
        emitValue (*m_tree->nodeFor (component));
    }
    else if (std::find (m_valuesDue.begin(), m_valuesDue.end(), &component) == m_valuesDue.end())
    {
        // Each component waits in the list once, however often it changes: 10, 12 and 15 % within
        // one interval end as a single event with 15.
        m_valuesDue.emplace_back (&component);

        // Last told at 1000 ms and changed at 1100, a value waits the remaining 150 ms. One timer
        // serves all components: one that joins while it runs is told at the same turn, which can
        // be sooner than its own 250 ms.
        if (! isTimerRunning())
            startTimer ((int) (valueIntervalMs - (now - sentAt)));
    }
}

void AtspiEvents::timerCallback()
{
    // One turn is enough for all that wait; valueChanged() starts the timer again when needed.
    stopTimer();
    const auto now = juce::Time::getMillisecondCounter();

    // A component deleted while it waited has become null and is skipped.
    for (auto& component : m_valuesDue)
        if (component != nullptr)
        {
            m_valueSentAt[component.getComponent()] = now;
            emitValue (*m_tree->nodeFor (*component));
        }

    m_valuesDue.clear();
    m_bus->sent();
}

void AtspiEvents::componentVisibilityChanged (juce::Component& component)
{
    auto* ancestor = m_tree->exportedAncestor (component);
    auto* handler = component.getAccessibilityHandler();

    if (ancestor == nullptr || handler == nullptr || AtspiRoles::isFlattened (handler->getRole()))
        return;

    const auto* parent = m_tree->nodeFor (*ancestor);
    const auto* child = m_tree->nodeFor (component);
    const auto siblings = m_tree->childrenOf (*parent);
    const auto found = std::find (siblings.begin(), siblings.end(), child);
    // The index is -1 when the parent's list does not hold the component at this moment.
    const int index = found != siblings.end() ? (int) std::distance (siblings.begin(), found) : -1;

    emitChildrenChanged (*parent, component.isVisible() ? "add" : "remove", index, *child);
    // The two states can differ: a component that is visible itself inside a hidden parent has
    // "showing" 0 and "visible" 1.
    emit (*child, objectEvents, "StateChanged", "showing", component.isShowing() ? 1 : 0);
    emit (*child, objectEvents, "StateChanged", "visible", component.isVisible() ? 1 : 0);
    m_bus->sent();
}

void AtspiEvents::componentNameChanged (juce::Component& component)
{
    auto* handler = component.getAccessibilityHandler();

    // Only a window's component name is passed on from here; other names reach the client through
    // titleChanged.
    if (handler != nullptr && AtspiRoles::isWindow (handler->getRole()))
    {
        emitName (*m_tree->nodeFor (component));
        m_bus->sent();
    }
}

void AtspiEvents::componentBeingDeleted (juce::Component& component)
{
    component.removeComponentListener (this);
    // The map is keyed by address, so the entry has to go with the component: a later one at the
    // same address would inherit its time and could have its first value delayed.
    m_valueSentAt.erase (&component);
}
