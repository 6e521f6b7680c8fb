// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiRoles.h"

namespace
{
using Role = juce::AccessibilityRole;

// A gone component arrives here as null, since callers pass a node's SafePointer, and a component
// may also have no handler. Both give nullptr, so callers test once.
juce::AccessibilityHandler* handlerOf (juce::Component* component)
{
    return component != nullptr ? component->getAccessibilityHandler() : nullptr;
}

// Several JUCE roles share one AT-SPI2 role, and a role without a case here becomes
// ATSPI_ROLE_UNKNOWN. A role newly returned from here also needs its case in roleName, or it is
// told as "unknown".
AtspiRole toAtspi (Role role)
{
    switch (role)
    {
        case Role::button:
            return ATSPI_ROLE_PUSH_BUTTON;
        case Role::toggleButton:
            return ATSPI_ROLE_TOGGLE_BUTTON;
        case Role::radioButton:
            return ATSPI_ROLE_RADIO_BUTTON;
        case Role::comboBox:
            return ATSPI_ROLE_COMBO_BOX;
        case Role::image:
            return ATSPI_ROLE_IMAGE;
        case Role::slider:
            return ATSPI_ROLE_SLIDER;
        case Role::label:
        case Role::staticText:
            return ATSPI_ROLE_LABEL;
        case Role::editableText:
            return ATSPI_ROLE_TEXT;
        case Role::menuItem:
            return ATSPI_ROLE_MENU_ITEM;
        case Role::popupMenu:
            return ATSPI_ROLE_MENU;
        case Role::list:
            return ATSPI_ROLE_LIST;
        case Role::listItem:
            return ATSPI_ROLE_LIST_ITEM;
        case Role::progressBar:
            return ATSPI_ROLE_PROGRESS_BAR;
        case Role::tooltip:
            return ATSPI_ROLE_TOOL_TIP;
        case Role::window:
        case Role::dialogWindow:
            return ATSPI_ROLE_FRAME;
        case Role::group:
            return ATSPI_ROLE_PANEL;
        default:
            return ATSPI_ROLE_UNKNOWN;
    }
}

struct ActionName
{
    juce::AccessibilityActionType type;
    const char* name;
};

// The order of this table is the order in which actionsOf lists the actions, whatever the handler
// holds. An action type that is not in it is neither offered nor named.
const ActionName actionNames[] = { { juce::AccessibilityActionType::press, "click" },
                                   { juce::AccessibilityActionType::toggle, "toggle" },
                                   { juce::AccessibilityActionType::showMenu, "show menu" } };
} // namespace

// AtspiTree asks this both when it collects children and when it looks for a parent. The two must
// agree, or an object's parent would not list it as a child.
bool AtspiRoles::isFlattened (Role role)
{
    return role == Role::unspecified || role == Role::ignored || role == Role::group;
}

bool AtspiRoles::isWindow (Role role)
{
    return role == Role::window || role == Role::dialogWindow;
}

AtspiRole AtspiRoles::roleOf (const Node& node)
{
    // The root has no component, so it must be told apart before the handler is looked up, or it
    // would come out as unknown.
    if (AtspiTree::isRoot (node))
        return ATSPI_ROLE_APPLICATION;

    // An item shares its combo box's component, so without this test it would take the combo box's
    // role.
    if (node.item >= 0)
        return ATSPI_ROLE_MENU_ITEM;

    auto* handler = handlerOf (node.component);
    return handler != nullptr ? toAtspi (handler->getRole()) : ATSPI_ROLE_UNKNOWN;
}

const char* AtspiRoles::roleName (AtspiRole role)
{
    switch (role)
    {
        case ATSPI_ROLE_APPLICATION:
            return "application";
        case ATSPI_ROLE_FRAME:
            return "frame";
        case ATSPI_ROLE_PUSH_BUTTON:
            return "push button";
        case ATSPI_ROLE_TOGGLE_BUTTON:
            return "toggle button";
        case ATSPI_ROLE_RADIO_BUTTON:
            return "radio button";
        case ATSPI_ROLE_COMBO_BOX:
            return "combo box";
        case ATSPI_ROLE_IMAGE:
            return "image";
        case ATSPI_ROLE_SLIDER:
            return "slider";
        case ATSPI_ROLE_LABEL:
            return "label";
        case ATSPI_ROLE_TEXT:
            return "text";
        case ATSPI_ROLE_MENU_ITEM:
            return "menu item";
        case ATSPI_ROLE_MENU:
            return "menu";
        case ATSPI_ROLE_LIST:
            return "list";
        case ATSPI_ROLE_LIST_ITEM:
            return "list item";
        case ATSPI_ROLE_PROGRESS_BAR:
            return "progress bar";
        case ATSPI_ROLE_TOOL_TIP:
            return "tool tip";
        case ATSPI_ROLE_PANEL:
            return "panel";
        default:
            return "unknown";
    }
}

juce::String AtspiRoles::nameOf (const Node& node)
{
    if (AtspiTree::isRoot (node))
        return juce::JUCEApplicationBase::getInstance() != nullptr
                   ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                   : juce::String();

    // The item is an index into the combo box, and its text is read anew at each call, so a
    // changed text needs no update here.
    if (node.item >= 0)
        return comboOf (node) != nullptr ? comboOf (node)->getItemText (node.item) : juce::String();

    auto* handler = handlerOf (node.component);

    // Past this point node.component is known to be alive, as only a live component gives a
    // handler.
    if (handler == nullptr)
        return {};

    // A window is named by its title.
    if (isWindow (handler->getRole()))
        return node.component->getName();

    // JUCE names a combo box by its text, which is its value here: its title says what it chooses.
    if (handler->getRole() == Role::comboBox && node.component->getTitle().isNotEmpty())
        return node.component->getTitle();

    // A combo box with an empty title also ends here, and is named by whatever its handler gives.
    return handler->getTitle();
}

juce::String AtspiRoles::descriptionOf (const Node& node)
{
    // Items are left out because their component is the combo box, whose description would
    // otherwise be repeated on each of them.
    auto* handler = node.item < 0 && ! AtspiTree::isRoot (node) ? handlerOf (node.component) : nullptr;
    return handler != nullptr ? handler->getDescription() : juce::String();
}

std::vector<std::string> AtspiRoles::interfacesOf (const Node& node)
{
    if (AtspiTree::isRoot (node))
        return { "org.a11y.atspi.Accessible", "org.a11y.atspi.Application" };

    std::vector<std::string> interfaces{ "org.a11y.atspi.Accessible", "org.a11y.atspi.Component" };

    if (! actionsOf (node).empty())
        interfaces.push_back ("org.a11y.atspi.Action");

    // This asks whether there is a value at all, not what it is: a slider at 0 still has the
    // interface.
    if (valueOf (node))
        interfaces.push_back ("org.a11y.atspi.Value");

    // comboOf also finds the combo box for its items, so the item test keeps Selection to the box
    // itself.
    if (node.item < 0 && comboOf (node) != nullptr)
        interfaces.push_back ("org.a11y.atspi.Selection");

    return interfaces;
}

uint64_t AtspiRoles::stateOf (const Node& node)
{
    // AT-SPI2 numbers its states, and each number is a bit's position: ATSPI_STATE_ACTIVE is 1, so
    // its bit is 2. The shift is made in 64 bits because some states are numbered above 31.
    const auto bit = [] (AtspiStateType state) { return uint64_t (1) << state; };

    // The root never has a component, so without this it would be told as defunct below.
    if (AtspiTree::isRoot (node))
        return 0;

    auto* component = node.component.getComponent();

    // The component was deleted while a caller still held its node; no other state has a meaning
    // then.
    if (component == nullptr)
        return bit (ATSPI_STATE_DEFUNCT);

    uint64_t state = 0;

    if (component->isEnabled())
        state |= bit (ATSPI_STATE_ENABLED) | bit (ATSPI_STATE_SENSITIVE);

    // An item takes only its enabled state from the combo box. It returns before the rest, or each
    // item would also claim the box's focus and its expandable state.
    if (node.item >= 0)
    {
        state |= bit (ATSPI_STATE_SELECTABLE) | bit (ATSPI_STATE_VISIBLE);

        // With nothing selected the index is -1, which matches no item, as items count from 0.
        if (auto* combo = comboOf (node); combo != nullptr && combo->getSelectedItemIndex() == node.item)
            state |= bit (ATSPI_STATE_SELECTED);

        return state;
    }

    if (component->isVisible())
        state |= bit (ATSPI_STATE_VISIBLE);

    if (component->isShowing())
        state |= bit (ATSPI_STATE_SHOWING);

    auto* handler = component->getAccessibilityHandler();

    if (handler == nullptr)
        return state;

    const auto current = handler->getCurrentState();

    if (current.isFocusable())
        state |= bit (ATSPI_STATE_FOCUSABLE);

    // False asks for the handler's own focus, so a parent is not told as focused when the focus is
    // in one of its children.
    if (handler->hasFocus (false))
        state |= bit (ATSPI_STATE_FOCUSED);

    // A frame is active when its native window has the keyboard focus. A component that is not on
    // the desktop has no peer, and so is not active.
    if (isWindow (handler->getRole()))
    {
        if (auto* peer = component->getPeer(); peer != nullptr && peer->isFocused())
            state |= bit (ATSPI_STATE_ACTIVE);
    }

    if (handler->getRole() == Role::comboBox)
        state |= bit (ATSPI_STATE_EXPANDABLE) | bit (ATSPI_STATE_COLLAPSED);

    // This must come after the focusable bit is set above, since it takes that bit away again:
    // text that only labels something is never told as focusable.
    if (handler->getRole() == Role::label || handler->getRole() == Role::staticText)
        state &= ~bit (ATSPI_STATE_FOCUSABLE);

    return state;
}

// Gives nullptr for the root, for a gone component and for any other kind of component. For an
// item it gives the box that holds it, so callers that mean only the box check node.item too.
juce::ComboBox* AtspiRoles::comboOf (const Node& node)
{
    return dynamic_cast<juce::ComboBox*> (node.component.getComponent());
}

std::vector<juce::AccessibilityActionType> AtspiRoles::actionsOf (const Node& node)
{
    // An item has no handler of its own to ask, so its one action is fixed.
    if (node.item >= 0)
        return { juce::AccessibilityActionType::press };

    std::vector<juce::AccessibilityActionType> actions;

    if (auto* handler = handlerOf (node.component))
        for (const auto& action : actionNames)
            if (handler->getActions().contains (action.type))
                actions.push_back (action.type);

    return actions;
}

// Returns a string literal, which callers must not free; a type outside the table gives an empty
// string, not nullptr.
const char* AtspiRoles::actionName (juce::AccessibilityActionType type)
{
    for (const auto& action : actionNames)
        if (action.type == type)
            return action.name;

    return "";
}

std::optional<AtspiRoles::RangedValue> AtspiRoles::valueOf (const Node& node)
{
    // An item has no value of its own; without the test it could report its combo box's.
    auto* handler = node.item < 0 ? handlerOf (node.component) : nullptr;
    auto* value = handler != nullptr ? handler->getValueInterface() : nullptr;

    // A value interface without a valid range counts as no value, so interfacesOf leaves out the
    // Value interface as well.
    if (value == nullptr || ! value->getRange().isValid())
        return std::nullopt;

    const auto range = value->getRange();
    RangedValue result{ value->getCurrentValue(), range.getMinimumValue(), range.getMaximumValue(),
                        range.getInterval() };

    // Rescales to percent: 0.25 in a range of 0 to 1 becomes 25, and 0 in a range of -1 to 1
    // becomes 50. The test for maximum above minimum keeps the division from being by zero. The
    // step becomes 0, as the old one was in the old scale.
    if (handler->getRole() == Role::progressBar && result.maximum > result.minimum)
        result = { 100.0 * (result.current - result.minimum) / (result.maximum - result.minimum), 0.0, 100.0, 0.0 };

    return result;
}
