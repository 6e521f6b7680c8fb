// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiBridge.h"

#include <atspi/atspi-constants.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <optional>

namespace
{
constexpr const char* objectPrefix = "/org/a11y/atspi/accessible";
constexpr const char* rootPath = "/org/a11y/atspi/accessible/root";
constexpr const char* nullPath = "/org/a11y/atspi/null";

// A screen reader needs no more of a value that runs, such as a progress bar's.
constexpr juce::uint32 valueIntervalMs = 250;

using Role = juce::AccessibilityRole;
using Event = AccessibilityHooks::Event;

juce::AccessibilityHandler* handlerOf (juce::Component* component)
{
    return component != nullptr ? component->getAccessibilityHandler() : nullptr;
}

// Containers that JUCE gives no role of their own: their children are their parent's.
bool isFlattened (Role role)
{
    return role == Role::unspecified || role == Role::ignored || role == Role::group;
}

bool isWindow (Role role)
{
    return role == Role::window || role == Role::dialogWindow;
}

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

const char* roleName (AtspiRole role)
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

struct ActionName
{
    juce::AccessibilityActionType type;
    const char* name;
};

// AT-SPI2's usual names, "click" first as toolkits give it.
const ActionName actionNames[] = { { juce::AccessibilityActionType::press, "click" },
                                   { juce::AccessibilityActionType::toggle, "toggle" },
                                   { juce::AccessibilityActionType::showMenu, "show menu" } };

std::vector<juce::AccessibilityActionType> actionsOf (const AtspiBridge::Node& node)
{
    if (node.item >= 0)
        return { juce::AccessibilityActionType::press };

    std::vector<juce::AccessibilityActionType> actions;

    if (auto* handler = handlerOf (node.component))
        for (const auto& action : actionNames)
            if (handler->getActions().contains (action.type))
                actions.push_back (action.type);

    return actions;
}

const char* actionName (juce::AccessibilityActionType type)
{
    for (const auto& action : actionNames)
        if (action.type == type)
            return action.name;

    return "";
}

juce::ComboBox* comboOf (const AtspiBridge::Node& node)
{
    return dynamic_cast<juce::ComboBox*> (node.component.getComponent());
}

// A ranged value, such as a progress bar's; a progress bar's goes from 0 to 100 %.
struct RangedValue
{
    double current = 0.0, minimum = 0.0, maximum = 0.0, step = 0.0;
};

std::optional<RangedValue> valueOf (const AtspiBridge::Node& node)
{
    auto* handler = node.item < 0 ? handlerOf (node.component) : nullptr;
    auto* value = handler != nullptr ? handler->getValueInterface() : nullptr;

    if (value == nullptr || ! value->getRange().isValid())
        return std::nullopt;

    const auto range = value->getRange();
    RangedValue result{ value->getCurrentValue(), range.getMinimumValue(), range.getMaximumValue(),
                        range.getInterval() };

    if (handler->getRole() == Role::progressBar && result.maximum > result.minimum)
        result = { 100.0 * (result.current - result.minimum) / (result.maximum - result.minimum), 0.0, 100.0, 0.0 };

    return result;
}

int invoke (juce::Component* component, std::function<void (juce::Component&)> action)
{
    // After the reply: what the action does (a view's change, a quit) never runs inside a call.
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<juce::Component> (component), action]
        {
            if (safe != nullptr)
                action (*safe);
        });
    return 1;
}
} // namespace

//==============================================================================
// The D-Bus side: one fallback vtable per interface under the objects' prefix, each object found by
// its path.
struct AtspiObjects
{
    using Node = AtspiBridge::Node;

    static AtspiBridge& bridgeOf (void* userdata)
    {
        return *static_cast<Node*> (userdata)->bridge;
    }

    static Node& nodeOf (void* userdata)
    {
        return *static_cast<Node*> (userdata);
    }

    static bool isRoot (const Node& node)
    {
        return node.id == 0;
    }

    static AtspiRole roleOf (const Node& node)
    {
        if (isRoot (node))
            return ATSPI_ROLE_APPLICATION;

        if (node.item >= 0)
            return ATSPI_ROLE_MENU_ITEM;

        auto* handler = handlerOf (node.component);
        return handler != nullptr ? toAtspi (handler->getRole()) : ATSPI_ROLE_UNKNOWN;
    }

    static juce::String nameOf (const Node& node)
    {
        if (isRoot (node))
            return juce::JUCEApplicationBase::getInstance() != nullptr
                       ? juce::JUCEApplicationBase::getInstance()->getApplicationName()
                       : juce::String();

        if (node.item >= 0)
            return comboOf (node) != nullptr ? comboOf (node)->getItemText (node.item) : juce::String();

        auto* handler = handlerOf (node.component);

        if (handler == nullptr)
            return {};

        // A window is named by its title.
        if (isWindow (handler->getRole()))
            return node.component->getName();

        // JUCE names a combo box by its text, which is its value here: its title says what it chooses.
        if (handler->getRole() == Role::comboBox && node.component->getTitle().isNotEmpty())
            return node.component->getTitle();

        return handler->getTitle();
    }

    static juce::String descriptionOf (const Node& node)
    {
        auto* handler = node.item < 0 && ! isRoot (node) ? handlerOf (node.component) : nullptr;
        return handler != nullptr ? handler->getDescription() : juce::String();
    }

    static std::vector<std::string> interfacesOf (const Node& node)
    {
        if (isRoot (node))
            return { "org.a11y.atspi.Accessible", "org.a11y.atspi.Application" };

        std::vector<std::string> interfaces{ "org.a11y.atspi.Accessible", "org.a11y.atspi.Component" };

        if (! actionsOf (node).empty())
            interfaces.push_back ("org.a11y.atspi.Action");

        if (valueOf (node))
            interfaces.push_back ("org.a11y.atspi.Value");

        if (node.item < 0 && comboOf (node) != nullptr)
            interfaces.push_back ("org.a11y.atspi.Selection");

        return interfaces;
    }

    static uint64_t stateOf (const Node& node)
    {
        const auto bit = [] (AtspiStateType state) { return uint64_t (1) << state; };

        if (isRoot (node))
            return 0;

        auto* component = node.component.getComponent();

        if (component == nullptr)
            return bit (ATSPI_STATE_DEFUNCT);

        uint64_t state = 0;

        if (component->isEnabled())
            state |= bit (ATSPI_STATE_ENABLED) | bit (ATSPI_STATE_SENSITIVE);

        if (node.item >= 0)
        {
            state |= bit (ATSPI_STATE_SELECTABLE) | bit (ATSPI_STATE_VISIBLE);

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

        if (handler->hasFocus (false))
            state |= bit (ATSPI_STATE_FOCUSED);

        if (isWindow (handler->getRole()))
        {
            if (auto* peer = component->getPeer(); peer != nullptr && peer->isFocused())
                state |= bit (ATSPI_STATE_ACTIVE);
        }

        if (handler->getRole() == Role::comboBox)
            state |= bit (ATSPI_STATE_EXPANDABLE) | bit (ATSPI_STATE_COLLAPSED);

        if (handler->getRole() == Role::label || handler->getRole() == Role::staticText)
            state &= ~bit (ATSPI_STATE_FOCUSABLE);

        return state;
    }

    static int appendReference (sd_bus_message* message, AtspiBridge& bridge, const Node* node)
    {
        if (node == nullptr)
            return sd_bus_message_append (message, "(so)", bridge.m_uniqueName.c_str(), nullPath);

        return sd_bus_message_append (message, "(so)", bridge.m_uniqueName.c_str(), bridge.pathOf (node).c_str());
    }

    static int replyReference (sd_bus_message* call, AtspiBridge& bridge, const Node* node)
    {
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return (call, &reply);

        if (result >= 0 && (result = appendReference (reply, bridge, node)) >= 0)
            result = sd_bus_send (nullptr, reply, nullptr);

        sd_bus_message_unref (reply);
        return result;
    }

    static int find (sd_bus*, const char* path, const char* interface, void* userdata, void** found, sd_bus_error*)
    {
        auto& bridge = *static_cast<AtspiBridge*> (userdata);
        auto* node = bridge.findNode (path);

        if (node == nullptr)
            return 0;

        const auto interfaces = interfacesOf (*node);

        if (std::find (interfaces.begin(), interfaces.end(), interface) == interfaces.end())
            return 0;

        *found = node;
        return 1;
    }

    static int enumerate (sd_bus*, const char*, void* userdata, char*** nodes, sd_bus_error*)
    {
        auto& bridge = *static_cast<AtspiBridge*> (userdata);
        auto** paths = static_cast<char**> (calloc (bridge.m_nodes.size() + 2, sizeof (char*)));

        if (paths == nullptr)
            return -ENOMEM;

        size_t index = 0;
        paths[index++] = strdup (rootPath);

        for (const auto& entry : bridge.m_nodes)
            if (entry.second.component != nullptr)
                paths[index++] = strdup (bridge.pathOf (&entry.second).c_str());

        *nodes = paths;
        return 0;
    }

    // org.a11y.atspi.Accessible
    static int getName (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                        sd_bus_error*)
    {
        return sd_bus_message_append (reply, "s", nameOf (nodeOf (userdata)).toRawUTF8());
    }

    static int getDescription (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                               sd_bus_error*)
    {
        return sd_bus_message_append (reply, "s", descriptionOf (nodeOf (userdata)).toRawUTF8());
    }

    static int getEmpty (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append (reply, "s", "");
    }

    static int getLocale (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append (reply, "s", "");
    }

    static int getParent (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                          sd_bus_error*)
    {
        auto& node = nodeOf (userdata);
        auto& bridge = bridgeOf (userdata);

        if (isRoot (node))
            return sd_bus_message_append (reply, "(so)", bridge.m_desktopName.c_str(), bridge.m_desktopPath.c_str());

        return appendReference (reply, bridge, bridge.parentOf (node));
    }

    static int getChildCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                              sd_bus_error*)
    {
        return sd_bus_message_append (reply, "i", (int) bridgeOf (userdata).childrenOf (nodeOf (userdata)).size());
    }

    static int getChildAtIndex (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);

        if (result < 0)
            return result;

        const auto children = bridgeOf (userdata).childrenOf (nodeOf (userdata));
        return replyReference (call, bridgeOf (userdata),
                               index >= 0 && index < (int) children.size() ? children[(size_t) index] : nullptr);
    }

    static int getChildren (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        auto& bridge = bridgeOf (userdata);
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return (call, &reply);

        if (result >= 0)
            result = sd_bus_message_open_container (reply, 'a', "(so)");

        for (const auto* child : bridge.childrenOf (nodeOf (userdata)))
            if (result >= 0)
                result = appendReference (reply, bridge, child);

        if (result >= 0 && (result = sd_bus_message_close_container (reply)) >= 0)
            result = sd_bus_send (nullptr, reply, nullptr);

        sd_bus_message_unref (reply);
        return result;
    }

    static int getIndexInParent (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        auto& bridge = bridgeOf (userdata);
        auto& node = nodeOf (userdata);
        int index = -1;

        if (! isRoot (node))
        {
            const auto siblings = bridge.childrenOf (*bridge.parentOf (node));
            const auto found = std::find (siblings.begin(), siblings.end(), &node);

            if (found != siblings.end())
                index = (int) std::distance (siblings.begin(), found);
        }

        return sd_bus_reply_method_return (call, "i", index);
    }

    static int getRelationSet (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "a(ua(so))", 0);
    }

    static int getRole (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "u", (uint32_t) roleOf (nodeOf (userdata)));
    }

    static int getRoleName (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "s", roleName (roleOf (nodeOf (userdata))));
    }

    static int getState (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        const auto state = stateOf (nodeOf (userdata));
        return sd_bus_reply_method_return (call, "au", 2, (uint32_t) state, (uint32_t) (state >> 32));
    }

    static int getAttributes (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "a{ss}", 1, "toolkit", "JUCE");
    }

    static int getApplication (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        return replyReference (call, bridgeOf (userdata), &bridgeOf (userdata).m_root);
    }

    static int getInterfaces (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return (call, &reply);

        if (result >= 0)
            result = sd_bus_message_open_container (reply, 'a', "s");

        for (const auto& interface : interfacesOf (nodeOf (userdata)))
            if (result >= 0)
                result = sd_bus_message_append (reply, "s", interface.c_str());

        if (result >= 0 && (result = sd_bus_message_close_container (reply)) >= 0)
            result = sd_bus_send (nullptr, reply, nullptr);

        sd_bus_message_unref (reply);
        return result;
    }

    // org.a11y.atspi.Application
    static int getToolkitName (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                               sd_bus_error*)
    {
        return sd_bus_message_append (reply, "s", "JUCE");
    }

    static int getToolkitVersion (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                  sd_bus_error*)
    {
        return sd_bus_message_append (reply, "s", juce::SystemStats::getJUCEVersion().toRawUTF8());
    }

    static int getAtspiVersion (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*,
                                sd_bus_error*)
    {
        return sd_bus_message_append (reply, "s", "2.1");
    }

    static int getId (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
    {
        return sd_bus_message_append (reply, "i", 0);
    }

    static int setId (sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error*)
    {
        int id = 0;
        return sd_bus_message_read (value, "i", &id);
    }

    static int getApplicationLocale (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "s", "");
    }

    // org.a11y.atspi.Component
    static juce::Rectangle<int> extentsOf (const Node& node, uint32_t coordinates)
    {
        auto* component = node.component.getComponent();

        if (component == nullptr)
            return {};

        auto bounds = component->getScreenBounds();

        if (node.item >= 0)
            bounds = {};
        else if (coordinates == ATSPI_COORD_TYPE_WINDOW)
            bounds -= component->getTopLevelComponent()->getScreenPosition();
        else if (coordinates == ATSPI_COORD_TYPE_PARENT && component->getParentComponent() != nullptr)
            bounds -= component->getParentComponent()->getScreenPosition();

        return bounds;
    }

    static int getExtents (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        uint32_t coordinates = 0;
        const int result = sd_bus_message_read (call, "u", &coordinates);

        if (result < 0)
            return result;

        const auto bounds = extentsOf (nodeOf (userdata), coordinates);
        return sd_bus_reply_method_return (call, "(iiii)", bounds.getX(), bounds.getY(), bounds.getWidth(),
                                           bounds.getHeight());
    }

    static int getPosition (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        uint32_t coordinates = 0;
        const int result = sd_bus_message_read (call, "u", &coordinates);

        if (result < 0)
            return result;

        const auto bounds = extentsOf (nodeOf (userdata), coordinates);
        return sd_bus_reply_method_return (call, "ii", bounds.getX(), bounds.getY());
    }

    static int getSize (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        const auto bounds = extentsOf (nodeOf (userdata), ATSPI_COORD_TYPE_SCREEN);
        return sd_bus_reply_method_return (call, "ii", bounds.getWidth(), bounds.getHeight());
    }

    static int contains (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int x = 0, y = 0;
        uint32_t coordinates = 0;
        const int result = sd_bus_message_read (call, "iiu", &x, &y, &coordinates);

        if (result < 0)
            return result;

        return sd_bus_reply_method_return (call, "b", extentsOf (nodeOf (userdata), coordinates).contains (x, y));
    }

    static int getLayer (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        return sd_bus_reply_method_return (
            call, "u",
            (uint32_t) (roleOf (nodeOf (userdata)) == ATSPI_ROLE_FRAME ? ATSPI_LAYER_WINDOW : ATSPI_LAYER_WIDGET));
    }

    static int getAlpha (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "d", 1.0);
    }

    static int grabFocus (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        auto& node = nodeOf (userdata);

        if (node.item >= 0)
            return sd_bus_reply_method_return (call, "b", 0);

        invoke (node.component,
                [] (juce::Component& component)
                {
                    if (auto* handler = component.getAccessibilityHandler())
                        handler->grabFocus();
                });
        return sd_bus_reply_method_return (call, "b", 1);
    }

    // org.a11y.atspi.Action
    static int getActionCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                               sd_bus_error*)
    {
        return sd_bus_message_append (reply, "i", (int) actionsOf (nodeOf (userdata)).size());
    }

    static const char* actionAt (const Node& node, int index)
    {
        const auto actions = actionsOf (node);
        return index >= 0 && index < (int) actions.size() ? actionName (actions[(size_t) index]) : "";
    }

    static int getActionName (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);
        return result < 0 ? result : sd_bus_reply_method_return (call, "s", actionAt (nodeOf (userdata), index));
    }

    static int getActionEmpty (sd_bus_message* call, void*, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);
        return result < 0 ? result : sd_bus_reply_method_return (call, "s", "");
    }

    static int getActions (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        sd_bus_message* reply = nullptr;
        int result = sd_bus_message_new_method_return (call, &reply);

        if (result >= 0)
            result = sd_bus_message_open_container (reply, 'a', "(sss)");

        for (const auto type : actionsOf (nodeOf (userdata)))
            if (result >= 0)
                result = sd_bus_message_append (reply, "(sss)", actionName (type), "", "");

        if (result >= 0 && (result = sd_bus_message_close_container (reply)) >= 0)
            result = sd_bus_send (nullptr, reply, nullptr);

        sd_bus_message_unref (reply);
        return result;
    }

    static void choose (juce::Component* combo, int item)
    {
        invoke (combo,
                [item] (juce::Component& component)
                {
                    if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
                        box->setSelectedItemIndex (item, juce::sendNotificationAsync);
                });
    }

    static int doAction (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);

        if (result < 0)
            return result;

        auto& node = nodeOf (userdata);
        const auto actions = actionsOf (node);

        if (index < 0 || index >= (int) actions.size())
            return sd_bus_reply_method_return (call, "b", 0);

        if (node.item >= 0)
            choose (node.component, node.item);
        else
            invoke (node.component,
                    [type = actions[(size_t) index]] (juce::Component& component)
                    {
                        if (auto* handler = component.getAccessibilityHandler())
                            handler->getActions().invoke (type);
                    });

        return sd_bus_reply_method_return (call, "b", 1);
    }

    // org.a11y.atspi.Value
    static int getValue (sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
                         sd_bus_error*)
    {
        const auto value = valueOf (nodeOf (userdata)).value_or (RangedValue{});
        const double number = std::strcmp (property, "MinimumValue") == 0       ? value.minimum
                              : std::strcmp (property, "MaximumValue") == 0     ? value.maximum
                              : std::strcmp (property, "MinimumIncrement") == 0 ? value.step
                                                                                : value.current;
        return sd_bus_message_append (reply, "d", number);
    }

    static int setValue (sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata,
                         sd_bus_error*)
    {
        double number = 0.0;
        const int result = sd_bus_message_read (value, "d", &number);

        if (result < 0)
            return result;

        invoke (nodeOf (userdata).component,
                [number] (juce::Component& component)
                {
                    auto* handler = component.getAccessibilityHandler();

                    if (auto* interface = handler != nullptr ? handler->getValueInterface() : nullptr;
                        interface != nullptr && ! interface->isReadOnly())
                        interface->setValue (number);
                });
        return 0;
    }

    // org.a11y.atspi.Selection, on a combo box: its items
    static int getSelectedCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                                 sd_bus_error*)
    {
        auto* combo = comboOf (nodeOf (userdata));
        return sd_bus_message_append (reply, "i", combo != nullptr && combo->getSelectedItemIndex() >= 0 ? 1 : 0);
    }

    static int getSelectedChild (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);

        if (result < 0)
            return result;

        auto& bridge = bridgeOf (userdata);
        auto* combo = comboOf (nodeOf (userdata));
        const Node* child = nullptr;

        if (combo != nullptr && index == 0 && combo->getSelectedItemIndex() >= 0)
            child = bridge.nodeFor (*combo, combo->getSelectedItemIndex());

        return replyReference (call, bridge, child);
    }

    static int selectChild (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);

        if (result < 0)
            return result;

        auto* combo = comboOf (nodeOf (userdata));
        const bool valid = combo != nullptr && index >= 0 && index < combo->getNumItems();

        if (valid)
            choose (combo, index);

        return sd_bus_reply_method_return (call, "b", valid);
    }

    static int isChildSelected (sd_bus_message* call, void* userdata, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);

        if (result < 0)
            return result;

        auto* combo = comboOf (nodeOf (userdata));
        return sd_bus_reply_method_return (call, "b", combo != nullptr && combo->getSelectedItemIndex() == index);
    }

    // One item is always chosen: nothing to take away.
    static int refuse (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "b", 0);
    }

    static int refuseIndex (sd_bus_message* call, void*, sd_bus_error*)
    {
        int index = 0;
        const int result = sd_bus_message_read (call, "i", &index);
        return result < 0 ? result : sd_bus_reply_method_return (call, "b", 0);
    }

    // org.a11y.atspi.Cache: empty, so that clients ask each object.
    static int getItems (sd_bus_message* call, void*, sd_bus_error*)
    {
        return sd_bus_reply_method_return (call, "a((so)(so)(so)iiassusau)", 0);
    }
};

namespace
{
const sd_bus_vtable accessibleTable[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_PROPERTY ("Name", "s", AtspiObjects::getName, 0, 0),
    SD_BUS_PROPERTY ("Description", "s", AtspiObjects::getDescription, 0, 0),
    SD_BUS_PROPERTY ("Parent", "(so)", AtspiObjects::getParent, 0, 0),
    SD_BUS_PROPERTY ("ChildCount", "i", AtspiObjects::getChildCount, 0, 0),
    SD_BUS_PROPERTY ("Locale", "s", AtspiObjects::getLocale, 0, 0),
    SD_BUS_PROPERTY ("AccessibleId", "s", AtspiObjects::getEmpty, 0, 0),
    SD_BUS_PROPERTY ("HelpText", "s", AtspiObjects::getEmpty, 0, 0),
    SD_BUS_METHOD ("GetChildAtIndex", "i", "(so)", AtspiObjects::getChildAtIndex, 0),
    SD_BUS_METHOD ("GetChildren", "", "a(so)", AtspiObjects::getChildren, 0),
    SD_BUS_METHOD ("GetIndexInParent", "", "i", AtspiObjects::getIndexInParent, 0),
    SD_BUS_METHOD ("GetRelationSet", "", "a(ua(so))", AtspiObjects::getRelationSet, 0),
    SD_BUS_METHOD ("GetRole", "", "u", AtspiObjects::getRole, 0),
    SD_BUS_METHOD ("GetRoleName", "", "s", AtspiObjects::getRoleName, 0),
    SD_BUS_METHOD ("GetLocalizedRoleName", "", "s", AtspiObjects::getRoleName, 0),
    SD_BUS_METHOD ("GetState", "", "au", AtspiObjects::getState, 0),
    SD_BUS_METHOD ("GetAttributes", "", "a{ss}", AtspiObjects::getAttributes, 0),
    SD_BUS_METHOD ("GetApplication", "", "(so)", AtspiObjects::getApplication, 0),
    SD_BUS_METHOD ("GetInterfaces", "", "as", AtspiObjects::getInterfaces, 0),
    SD_BUS_VTABLE_END
};

const sd_bus_vtable applicationTable[] = { SD_BUS_VTABLE_START (0),
                                           SD_BUS_PROPERTY ("ToolkitName", "s", AtspiObjects::getToolkitName, 0, 0),
                                           SD_BUS_PROPERTY ("Version", "s", AtspiObjects::getToolkitVersion, 0, 0),
                                           SD_BUS_PROPERTY ("AtspiVersion", "s", AtspiObjects::getAtspiVersion, 0, 0),
                                           SD_BUS_WRITABLE_PROPERTY ("Id", "i", AtspiObjects::getId,
                                                                     AtspiObjects::setId, 0, 0),
                                           SD_BUS_METHOD ("GetLocale", "u", "s", AtspiObjects::getApplicationLocale, 0),
                                           SD_BUS_VTABLE_END };

const sd_bus_vtable componentTable[] = { SD_BUS_VTABLE_START (0),
                                         SD_BUS_METHOD ("Contains", "iiu", "b", AtspiObjects::contains, 0),
                                         SD_BUS_METHOD ("GetExtents", "u", "(iiii)", AtspiObjects::getExtents, 0),
                                         SD_BUS_METHOD ("GetPosition", "u", "ii", AtspiObjects::getPosition, 0),
                                         SD_BUS_METHOD ("GetSize", "", "ii", AtspiObjects::getSize, 0),
                                         SD_BUS_METHOD ("GetLayer", "", "u", AtspiObjects::getLayer, 0),
                                         SD_BUS_METHOD ("GetAlpha", "", "d", AtspiObjects::getAlpha, 0),
                                         SD_BUS_METHOD ("GrabFocus", "", "b", AtspiObjects::grabFocus, 0),
                                         SD_BUS_VTABLE_END };

const sd_bus_vtable actionTable[] = { SD_BUS_VTABLE_START (0),
                                      SD_BUS_PROPERTY ("NActions", "i", AtspiObjects::getActionCount, 0, 0),
                                      SD_BUS_METHOD ("GetDescription", "i", "s", AtspiObjects::getActionEmpty, 0),
                                      SD_BUS_METHOD ("GetName", "i", "s", AtspiObjects::getActionName, 0),
                                      SD_BUS_METHOD ("GetLocalizedName", "i", "s", AtspiObjects::getActionName, 0),
                                      SD_BUS_METHOD ("GetKeyBinding", "i", "s", AtspiObjects::getActionEmpty, 0),
                                      SD_BUS_METHOD ("GetActions", "", "a(sss)", AtspiObjects::getActions, 0),
                                      SD_BUS_METHOD ("DoAction", "i", "b", AtspiObjects::doAction, 0),
                                      SD_BUS_VTABLE_END };

const sd_bus_vtable valueTable[] = { SD_BUS_VTABLE_START (0),
                                     SD_BUS_PROPERTY ("MinimumValue", "d", AtspiObjects::getValue, 0, 0),
                                     SD_BUS_PROPERTY ("MaximumValue", "d", AtspiObjects::getValue, 0, 0),
                                     SD_BUS_PROPERTY ("MinimumIncrement", "d", AtspiObjects::getValue, 0, 0),
                                     SD_BUS_WRITABLE_PROPERTY ("CurrentValue", "d", AtspiObjects::getValue,
                                                               AtspiObjects::setValue, 0, 0),
                                     SD_BUS_VTABLE_END };

const sd_bus_vtable selectionTable[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_PROPERTY ("NSelectedChildren", "i", AtspiObjects::getSelectedCount, 0, 0),
    SD_BUS_METHOD ("GetSelectedChild", "i", "(so)", AtspiObjects::getSelectedChild, 0),
    SD_BUS_METHOD ("SelectChild", "i", "b", AtspiObjects::selectChild, 0),
    SD_BUS_METHOD ("DeselectSelectedChild", "i", "b", AtspiObjects::refuseIndex, 0),
    SD_BUS_METHOD ("IsChildSelected", "i", "b", AtspiObjects::isChildSelected, 0),
    SD_BUS_METHOD ("SelectAll", "", "b", AtspiObjects::refuse, 0),
    SD_BUS_METHOD ("ClearSelection", "", "b", AtspiObjects::refuse, 0),
    SD_BUS_METHOD ("DeselectChild", "i", "b", AtspiObjects::refuseIndex, 0),
    SD_BUS_VTABLE_END
};

const sd_bus_vtable cacheTable[] = {
    SD_BUS_VTABLE_START (0), SD_BUS_METHOD ("GetItems", "", "a((so)(so)(so)iiassusau)", AtspiObjects::getItems, 0),
    SD_BUS_VTABLE_END
};
} // namespace

//==============================================================================
AtspiBridge::AtspiBridge()
{
    m_root.bridge = this;
}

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
    m_bus.finalize();
    AccessibilityHooks::setSink (nullptr);
}

bool AtspiBridge::hasClients() const
{
    return m_connection != nullptr;
}

void AtspiBridge::connected (sd_bus* bus)
{
    m_connection = bus;
    const char* uniqueName = nullptr;
    sd_bus_get_unique_name (bus, &uniqueName);
    m_uniqueName = uniqueName != nullptr ? uniqueName : "";
    m_desktopName = m_uniqueName;
    m_desktopPath = nullPath;

    const struct
    {
        const char* interface;
        const sd_bus_vtable* table;
    } tables[] = { { "org.a11y.atspi.Accessible", accessibleTable }, { "org.a11y.atspi.Application", applicationTable },
                   { "org.a11y.atspi.Component", componentTable },   { "org.a11y.atspi.Action", actionTable },
                   { "org.a11y.atspi.Value", valueTable },           { "org.a11y.atspi.Selection", selectionTable } };

    for (const auto& table : tables)
    {
        sd_bus_slot* slot = nullptr;

        if (sd_bus_add_fallback_vtable (bus, &slot, objectPrefix, table.interface, table.table, AtspiObjects::find,
                                        this)
            >= 0)
            m_slots.push_back (slot);
    }

    sd_bus_slot* slot = nullptr;

    if (sd_bus_add_node_enumerator (bus, &slot, objectPrefix, AtspiObjects::enumerate, this) >= 0)
        m_slots.push_back (slot);

    if (sd_bus_add_object_vtable (bus, &slot, "/org/a11y/atspi/cache", "org.a11y.atspi.Cache", cacheTable, this) >= 0)
        m_slots.push_back (slot);

    sd_bus_call_method_async (
        bus, &m_embedCall, "org.a11y.atspi.Registry", rootPath, "org.a11y.atspi.Socket", "Embed",
        [] (sd_bus_message* reply, void* userdata, sd_bus_error*)
        {
            auto& self = *static_cast<AtspiBridge*> (userdata);
            self.m_embedCall = sd_bus_slot_unref (self.m_embedCall);
            const char *name = nullptr, *path = nullptr;

            if (! sd_bus_message_is_method_error (reply, nullptr)
                && sd_bus_message_read (reply, "(so)", &name, &path) >= 0)
            {
                self.m_desktopName = name;
                self.m_desktopPath = path;
            }

            return 0;
        },
        this, "(so)", m_uniqueName.c_str(), rootPath);
    m_activeWindow = nullptr;
    updateActiveWindow();
}

void AtspiBridge::disconnected()
{
    stopTimer();
    m_valuesDue.clear();
    m_valueSentAt.clear();
    m_embedCall = sd_bus_slot_unref (m_embedCall);

    for (auto* slot : m_slots)
        sd_bus_slot_unref (slot);

    m_slots.clear();

    for (auto& entry : m_nodes)
        if (auto* component = entry.second.component.getComponent(); component != nullptr && entry.second.item < 0)
            component->removeComponentListener (this);

    m_nodes.clear();
    m_ids.clear();
    m_connection = nullptr;
}

//==============================================================================
AtspiBridge::Node* AtspiBridge::findNode (const char* path)
{
    if (std::strcmp (path, rootPath) == 0)
        return &m_root;

    const auto prefixLength = std::strlen (objectPrefix);

    if (std::strncmp (path, objectPrefix, prefixLength) != 0 || path[prefixLength] != '/')
        return nullptr;

    const auto id = juce::String (path + prefixLength + 1).getIntValue();
    const auto found = m_nodes.find (id);

    if (found == m_nodes.end() || found->second.component == nullptr)
        return nullptr;

    return &found->second;
}

const AtspiBridge::Node* AtspiBridge::nodeFor (juce::Component& component, int item)
{
    const auto key = std::make_pair (&component, item);

    if (const auto found = m_ids.find (key); found != m_ids.end())
    {
        const auto& node = m_nodes[found->second];

        if (node.component == &component)
            return &node;
    }

    const int id = m_nextId++;
    auto& node = m_nodes[id];
    node.id = id;
    node.component = &component;
    node.item = item;
    node.bridge = this;
    m_ids[key] = id;

    if (item < 0)
        component.addComponentListener (this);

    return &node;
}

std::string AtspiBridge::pathOf (const Node* node) const
{
    if (node == &m_root)
        return rootPath;

    return std::string (objectPrefix) + "/" + std::to_string (node->id);
}

juce::Component* AtspiBridge::exportedAncestor (juce::Component& component)
{
    for (auto* parent = component.getParentComponent(); parent != nullptr; parent = parent->getParentComponent())
        if (auto* handler = parent->getAccessibilityHandler(); handler != nullptr && ! isFlattened (handler->getRole()))
            return parent;

    return nullptr;
}

const AtspiBridge::Node* AtspiBridge::parentOf (const Node& node)
{
    if (node.item >= 0)
        return node.component != nullptr ? nodeFor (*node.component) : &m_root;

    if (node.component == nullptr || node.component->getParentComponent() == nullptr)
        return &m_root;

    auto* ancestor = exportedAncestor (*node.component);
    return ancestor != nullptr ? nodeFor (*ancestor) : &m_root;
}

void AtspiBridge::collectChildren (juce::Component& container, std::vector<juce::Component*>& children)
{
    for (auto* child : container.getChildren())
    {
        auto* handler = child->getAccessibilityHandler();

        if (handler == nullptr)
            continue;

        // A hidden view's widgets are no part of the window, until they show.
        if (! child->isVisible())
        {
            if (! isFlattened (handler->getRole()))
                nodeFor (*child);

            continue;
        }

        if (isFlattened (handler->getRole()))
            collectChildren (*child, children);
        else
            children.push_back (child);
    }
}

std::vector<const AtspiBridge::Node*> AtspiBridge::childrenOf (const Node& node)
{
    std::vector<const Node*> children;

    if (&node == &m_root)
    {
        auto& desktop = juce::Desktop::getInstance();

        for (int i = 0; i < desktop.getNumComponents(); ++i)
            if (auto* window = desktop.getComponent (i); window != nullptr && window->isVisible())
                if (auto* handler = window->getAccessibilityHandler();
                    handler != nullptr && isWindow (handler->getRole()))
                    children.push_back (nodeFor (*window));

        return children;
    }

    auto* component = node.component.getComponent();
    auto* handler = node.item < 0 ? handlerOf (component) : nullptr;

    if (handler == nullptr)
        return children;

    if (auto* combo = comboOf (node))
    {
        for (int i = 0; i < combo->getNumItems(); ++i)
            children.push_back (nodeFor (*combo, i));

        return children;
    }

    // Only windows hold others: JUCE's widgets draw their parts with components of their own.
    if (! isWindow (handler->getRole()))
        return children;

    std::vector<juce::Component*> components;
    collectChildren (*component, components);

    // In reading order: by line, then from left to right.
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

//==============================================================================
void AtspiBridge::emit (const Node& node, const char* interface, const char* member, const char* detail, int detail1,
                        int detail2)
{
    sd_bus_emit_signal (m_connection, pathOf (&node).c_str(), interface, member, "siiva{sv}", detail, detail1, detail2,
                        "i", 0, 0);
}

void AtspiBridge::emitName (const Node& node)
{
    sd_bus_emit_signal (m_connection, pathOf (&node).c_str(), "org.a11y.atspi.Event.Object", "PropertyChange",
                        "siiva{sv}", "accessible-name", 0, 0, "s", AtspiObjects::nameOf (node).toRawUTF8(), 0);
}

void AtspiBridge::emitValue (const Node& node)
{
    if (const auto value = valueOf (node))
        sd_bus_emit_signal (m_connection, pathOf (&node).c_str(), "org.a11y.atspi.Event.Object", "PropertyChange",
                            "siiva{sv}", "accessible-value", 0, 0, "d", value->current, 0);
}

void AtspiBridge::emitChildrenChanged (juce::Component& component, bool added)
{
    auto* ancestor = exportedAncestor (component);
    auto* handler = component.getAccessibilityHandler();

    if (ancestor == nullptr || handler == nullptr || isFlattened (handler->getRole()))
        return;

    const auto* parent = nodeFor (*ancestor);
    const auto* child = nodeFor (component);
    const auto siblings = childrenOf (*parent);
    const auto found = std::find (siblings.begin(), siblings.end(), child);
    const int index = found != siblings.end() ? (int) std::distance (siblings.begin(), found) : -1;

    sd_bus_emit_signal (m_connection, pathOf (parent).c_str(), "org.a11y.atspi.Event.Object", "ChildrenChanged",
                        "siiva{sv}", added ? "add" : "remove", index, 0, "(so)", m_uniqueName.c_str(),
                        pathOf (child).c_str(), 0);
    emit (*child, "org.a11y.atspi.Event.Object", "StateChanged", "showing", component.isShowing() ? 1 : 0, 0);
    emit (*child, "org.a11y.atspi.Event.Object", "StateChanged", "visible", component.isVisible() ? 1 : 0, 0);
}

void AtspiBridge::updateActiveWindow()
{
    juce::Component* active = nullptr;
    auto& desktop = juce::Desktop::getInstance();

    for (int i = 0; i < desktop.getNumComponents(); ++i)
        if (auto* window = desktop.getComponent (i);
            window != nullptr && window->getPeer() != nullptr && window->getPeer()->isFocused())
            active = window;

    if (active == m_activeWindow.getComponent())
        return;

    if (auto* previous = m_activeWindow.getComponent())
    {
        const auto* node = nodeFor (*previous);
        emit (*node, "org.a11y.atspi.Event.Object", "StateChanged", "active", 0, 0);
        emit (*node, "org.a11y.atspi.Event.Window", "Deactivate", "", 0, 0);
    }

    m_activeWindow = active;

    if (active != nullptr)
    {
        const auto* node = nodeFor (*active);
        emit (*node, "org.a11y.atspi.Event.Object", "StateChanged", "active", 1, 0);
        sd_bus_emit_signal (m_connection, pathOf (node).c_str(), "org.a11y.atspi.Event.Window", "Activate", "siiva{sv}",
                            AtspiObjects::nameOf (*node).toRawUTF8(), 0, 0, "i", 0, 0);
    }
}

void AtspiBridge::accessibilityEvent (const juce::AccessibilityHandler& handler, AccessibilityHooks::Event event)
{
    if (m_connection == nullptr)
        return;

    // The handler is JUCE's, the component the program's own.
    auto& component = const_cast<juce::Component&> (handler.getComponent());

    switch (event)
    {
        case Event::focusChanged:
        {
            updateActiveWindow();

            if (handler.hasFocus (false) && ! isFlattened (handler.getRole()) && &component != m_focused.getComponent())
            {
                if (auto* previous = m_focused.getComponent())
                    emit (*nodeFor (*previous), "org.a11y.atspi.Event.Object", "StateChanged", "focused", 0, 0);

                m_focused = &component;
                emit (*nodeFor (component), "org.a11y.atspi.Event.Object", "StateChanged", "focused", 1, 0);
            }
            else if (! handler.hasFocus (false) && &component == m_focused.getComponent())
            {
                m_focused = nullptr;
                emit (*nodeFor (component), "org.a11y.atspi.Event.Object", "StateChanged", "focused", 0, 0);
            }

            break;
        }

        case Event::titleChanged:
            if (! isFlattened (handler.getRole()))
                emitName (*nodeFor (component));
            break;

        case Event::valueChanged:
        {
            if (isFlattened (handler.getRole()))
                break;

            // A change that comes too soon after the last is told with the next turn of the timer.
            const auto now = juce::Time::getMillisecondCounter();
            auto& sentAt = m_valueSentAt[&component];

            if (handler.getRole() == Role::comboBox)
                emitName (*nodeFor (component));
            else if (now - sentAt >= valueIntervalMs)
            {
                sentAt = now;
                emitValue (*nodeFor (component));
            }
            else if (std::find (m_valuesDue.begin(), m_valuesDue.end(), &component) == m_valuesDue.end())
            {
                m_valuesDue.emplace_back (&component);

                if (! isTimerRunning())
                    startTimer ((int) (valueIntervalMs - (now - sentAt)));
            }

            break;
        }

        case Event::windowOpened:
            if (isWindow (handler.getRole()))
                sd_bus_emit_signal (m_connection, rootPath, "org.a11y.atspi.Event.Object", "ChildrenChanged",
                                    "siiva{sv}", "add", 0, 0, "(so)", m_uniqueName.c_str(),
                                    pathOf (nodeFor (component)).c_str(), 0);
            break;

        case Event::structureChanged:
            if (auto* node = nodeFor (component); isWindow (handler.getRole()))
                sd_bus_emit_signal (m_connection, pathOf (node).c_str(), "org.a11y.atspi.Event.Object",
                                    "ChildrenChanged", "siiva{sv}", "add", -1, 0, "(so)", m_uniqueName.c_str(),
                                    pathOf (node).c_str(), 0);
            break;

        case Event::elementCreated:
        case Event::elementDestroyed:
        case Event::elementMovedOrResized:
        case Event::windowClosed:
        case Event::textChanged:
        case Event::other:
            break;
    }

    m_bus.sent();
}

void AtspiBridge::timerCallback()
{
    stopTimer();
    const auto now = juce::Time::getMillisecondCounter();

    for (auto& component : m_valuesDue)
        if (component != nullptr)
        {
            m_valueSentAt[component.getComponent()] = now;
            emitValue (*nodeFor (*component));
        }

    m_valuesDue.clear();
    m_bus.sent();
}

void AtspiBridge::componentVisibilityChanged (juce::Component& component)
{
    if (m_connection == nullptr)
        return;

    emitChildrenChanged (component, component.isVisible());
    m_bus.sent();
}

void AtspiBridge::componentNameChanged (juce::Component& component)
{
    auto* handler = m_connection != nullptr ? component.getAccessibilityHandler() : nullptr;

    if (handler != nullptr && isWindow (handler->getRole()))
    {
        emitName (*nodeFor (component));
        m_bus.sent();
    }
}

void AtspiBridge::componentBeingDeleted (juce::Component& component)
{
    component.removeComponentListener (this);
    m_valueSentAt.erase (&component);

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
