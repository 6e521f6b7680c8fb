// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

/**
    The interfaces that every accessible object serves, as sd-bus tables: Accessible (its name, role,
    states, parent and children), Application on the root, and an empty Cache, so that clients ask each
    object. The Accessible and Application tables are fallback tables under AtspiTree::objectPrefix
    whose userdata is the AtspiTree::Node found for the path.

    The tables' callbacks run on the message thread, from the accessibility bus's processing.
*/
namespace AtspiAccessible
{
extern const sd_bus_vtable accessibleTable[];
extern const sd_bus_vtable applicationTable[];

/** At cachePath; its userdata is unused. */
extern const sd_bus_vtable cacheTable[];
constexpr const char* cachePath = "/org/a11y/atspi/cache";
} // namespace AtspiAccessible
