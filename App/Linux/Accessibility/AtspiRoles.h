// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AtspiTree.h"

#include <atspi/atspi-constants.h>

#include <optional>
#include <string>
#include <vector>

/**
    What each accessible object is, in AT-SPI2's terms, from its component's JUCE handler: its role,
    name, description, states, interfaces, actions and value. A window is a frame named by its title; a
    combo box is named by its title, not its text, and its items are menu items named by their texts.

    All calls run on the message thread.
*/
namespace AtspiRoles
{
using Node = AtspiTree::Node;

/** Containers that JUCE gives no role of their own: their children are their parent's. */
bool isFlattened (juce::AccessibilityRole role);
bool isWindow (juce::AccessibilityRole role);

AtspiRole roleOf (const Node& node);
const char* roleName (AtspiRole role);
juce::String nameOf (const Node& node);
juce::String descriptionOf (const Node& node);
uint64_t stateOf (const Node& node);
std::vector<std::string> interfacesOf (const Node& node);

juce::ComboBox* comboOf (const Node& node);

/** The JUCE actions offered, "click" first as toolkits give it, and their AT-SPI2 names. */
std::vector<juce::AccessibilityActionType> actionsOf (const Node& node);
const char* actionName (juce::AccessibilityActionType type);

/** A ranged value, such as a progress bar's; a progress bar's goes from 0 to 100 %. */
struct RangedValue
{
    double current = 0.0, minimum = 0.0, maximum = 0.0, step = 0.0;
};

std::optional<RangedValue> valueOf (const Node& node);
} // namespace AtspiRoles
