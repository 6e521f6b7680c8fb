// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

/**
    The interfaces through which a client finds and works the window's controls, as sd-bus fallback
    tables under AtspiTree::objectPrefix whose userdata is the AtspiTree::Node found for the path:
    Component (where it is, the focus), Action (a button's press, an item's choice), Value (a progress
    bar's, from 0 to 100 %) and Selection (a combo box's items, chosen as with the arrow keys).

    What an action does runs after its reply, from the message loop: a view's change or a quit never
    runs inside a call. An object that the window does not show then takes no action. The tables' callbacks run on the message thread, from the accessibility bus's
    processing.
*/
namespace AtspiControls
{
extern const sd_bus_vtable componentTable[];
extern const sd_bus_vtable actionTable[];
extern const sd_bus_vtable valueTable[];
extern const sd_bus_vtable selectionTable[];
} // namespace AtspiControls
