// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiBridge.h"

#include "AtspiAccessible.h"
#include "AtspiControls.h"
#include "AtspiRoles.h"

#include <algorithm>
#include <cstring>

// Serves the program's objects on the accessibility bus for as long as a connection to it lasts.
// AtspiBus calls connected, which fills the tree, registers the interface tables and starts the
// events, and later disconnected, which undoes this. In between, sd-bus resolves each call below
// the object prefix through find, whose node becomes the userdata of the table's callbacks. JUCE's
// events go the other way, straight to m_events.
AtspiBridge::~AtspiBridge()
{
    finalize();
}

void AtspiBridge::initialize()
{
    AccessibilityHooks::setSink (this);
    m_bus.initialize ([this] (sd_bus* bus) { connected (bus); }, [this] { disconnected(); });
}

void AtspiBridge::finalize()
{
    // The bus goes first: if it is connected, it calls disconnected from here, which still needs
    // the events and the tree. Running this a second time, from the destructor, finds no
    // connection left.
    m_bus.finalize();
    AccessibilityHooks::setSink (nullptr);
}

bool AtspiBridge::hasClients() const
{
    // Listeners are not counted: being connected stands for having them.
    return m_connection != nullptr;
}

void AtspiBridge::accessibilityEvent (const juce::AccessibilityHandler& handler, AccessibilityHooks::Event event)
{
    m_events.accessibilityEvent (handler, event);
}

void AtspiBridge::connected (sd_bus* bus)
{
    m_connection = bus;
    const char* uniqueName = nullptr;
    sd_bus_get_unique_name (bus, &uniqueName);
    // Comes before the tables, because find looks paths up in this tree.
    m_tree.initialize (uniqueName != nullptr ? uniqueName : "", m_events);

    const struct
    {
        const char* interface;
        const sd_bus_vtable* table;
    } tables[] = { { "org.a11y.atspi.Accessible", AtspiAccessible::accessibleTable },
                   { "org.a11y.atspi.Application", AtspiAccessible::applicationTable },
                   { "org.a11y.atspi.Component", AtspiControls::componentTable },
                   { "org.a11y.atspi.Action", AtspiControls::actionTable },
                   { "org.a11y.atspi.Value", AtspiControls::valueTable },
                   { "org.a11y.atspi.Selection", AtspiControls::selectionTable } };

    // A fallback table covers every path below the prefix, so nodes can come and go without being
    // registered. An interface that fails to register is left out and the others still go on.
    for (const auto& table : tables)
    {
        sd_bus_slot* slot = nullptr;

        if (sd_bus_add_fallback_vtable (bus, &slot, AtspiTree::objectPrefix, table.interface, table.table, find, this)
            >= 0)
            m_slots.push_back (slot);
    }

    sd_bus_slot* slot = nullptr;

    // Fallback tables do not tell sd-bus which paths exist; the enumerator supplies them for
    // introspection.
    if (sd_bus_add_node_enumerator (bus, &slot, AtspiTree::objectPrefix, enumerate, this) >= 0)
        m_slots.push_back (slot);

    if (sd_bus_add_object_vtable (bus, &slot, AtspiAccessible::cachePath, "org.a11y.atspi.Cache",
                                  AtspiAccessible::cacheTable, this)
        >= 0)
        m_slots.push_back (slot);

    // Sends the root's reference to the registry without waiting. The answer arrives in
    // onEmbedded, unless disconnected drops the call first.
    sd_bus_call_method_async (bus, &m_embedCall, "org.a11y.atspi.Registry", AtspiTree::rootPath,
                              "org.a11y.atspi.Socket", "Embed", onEmbedded, this, "(so)",
                              m_tree.getUniqueName().c_str(), AtspiTree::rootPath);
    m_events.initialize (bus, m_bus, m_tree);
}

void AtspiBridge::disconnected()
{
    // The events stop first, as they use both the bus and the tree. The slots go before the tree
    // is emptied, so that no call can still be looked up in it.
    m_events.finalize();
    m_embedCall = sd_bus_slot_unref (m_embedCall);

    for (auto* slot : m_slots)
        sd_bus_slot_unref (slot);

    m_slots.clear();
    m_tree.finalize();
    m_connection = nullptr;
}

int AtspiBridge::onEmbedded (sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& self = *static_cast<AtspiBridge*> (userdata);
    // Clearing the slot here keeps disconnected from releasing it again.
    self.m_embedCall = sd_bus_slot_unref (self.m_embedCall);
    const char *name = nullptr, *path = nullptr;

    if (! sd_bus_message_is_method_error (reply, nullptr) && sd_bus_message_read (reply, "(so)", &name, &path) >= 0)
        self.m_tree.setDesktop (name, path);

    return 0;
}

// Each object found by its path, for the interfaces that it serves.
int AtspiBridge::find (sd_bus*, const char* path, const char* interface, void* userdata, void** found, sd_bus_error*)
{
    auto* node = static_cast<AtspiBridge*> (userdata)->m_tree.findNode (path);

    if (node == nullptr)
        return 0;

    // sd-bus asks once for each interface. Returning 0 hides an interface that this node lacks,
    // although its table covers the path.
    const auto interfaces = AtspiRoles::interfacesOf (*node);

    if (std::find (interfaces.begin(), interfaces.end(), interface) == interfaces.end())
        return 0;

    *found = node;
    return 1;
}

int AtspiBridge::enumerate (sd_bus*, const char*, void* userdata, char*** nodes, sd_bus_error*)
{
    const auto paths = static_cast<AtspiBridge*> (userdata)->m_tree.paths();
    // sd-bus takes over the array and its strings and frees them, hence calloc and strdup. Three
    // paths need four entries: the zeroed last one ends the list.
    auto** result = static_cast<char**> (calloc (paths.size() + 1, sizeof (char*)));

    if (result == nullptr)
        return -ENOMEM;

    for (size_t i = 0; i < paths.size(); ++i)
        result[i] = strdup (paths[i].c_str());

    *nodes = result;
    return 0;
}
