// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiControls.h"

#include "AtspiReplies.h"
#include "AtspiRoles.h"

#include <cstring>
#include <functional>

namespace
{
using Node = AtspiTree::Node;

// Serves a client's calls on one object of the window: sd-bus picks a callback from the four
// tables at the end and passes the object's Node as userdata. The cast back is unchecked, so the
// tables may only be registered with a Node behind them. Callbacks that read answer from the node
// at once; those that change something queue the work through invoke() and reply before it runs.
// The component can be gone while its node is still asked about, hence the null tests.
Node& nodeOf (void* userdata)
{
    return *static_cast<Node*> (userdata);
}

// What the window does not show cannot be pressed, chosen or focused, as with the mouse: a client
// that kept an object of a view that has gone (the ready view's Close, during the update) does nothing.
bool isShown (const juce::Component* component)
{
    return component != nullptr && component->isShowing();
}

// On the message thread's next turn, for the component as it is then.
void invoke (juce::Component* component, std::function<void (juce::Component&)> action)
{
    juce::MessageManager::callAsync (
        [safe = juce::Component::SafePointer<juce::Component> (component), action]
        {
            if (isShown (safe.getComponent()))
                action (*safe);
        });
}

// org.a11y.atspi.Component
juce::Rectangle<int> extentsOf (const Node& node, uint32_t coordinates)
{
    auto* component = node.component.getComponent();

    // The node does not keep its component alive. For a deleted one the rectangle is empty, so
    // every reply built on it still has its full signature.
    if (component == nullptr)
        return {};

    // Screen coordinates are the start, and also the answer for a coordinate type not tested
    // below. With the window at (100, 50) and a button at (130, 90) on the screen, window
    // coordinates give (30, 40); the size does not change.
    auto bounds = component->getScreenBounds();

    // An item's node holds its combo box as the component, so without this first test each item
    // would claim the rectangle of the whole box. A component without a parent keeps its screen
    // position when parent coordinates are asked for.
    if (node.item >= 0)
        bounds = {};
    else if (coordinates == ATSPI_COORD_TYPE_WINDOW)
        bounds -= component->getTopLevelComponent()->getScreenPosition();
    else if (coordinates == ATSPI_COORD_TYPE_PARENT && component->getParentComponent() != nullptr)
        bounds -= component->getParentComponent()->getScreenPosition();

    return bounds;
}

// The reply made from the extents in the coordinates that the call asks for.
template <typename Reply>
int replyExtents (sd_bus_message* call, void* userdata, Reply reply)
{
    uint32_t coordinates = 0;
    // A negative result goes back to sd-bus, which answers the call with an error; the reply
    // function is then not run, so a call is never answered twice.
    const int result = sd_bus_message_read (call, "u", &coordinates);
    return result < 0 ? result : reply (extentsOf (nodeOf (userdata), coordinates));
}

// The four numbers go out as one struct, while getPosition() and getSize() send two separate
// integers: the brackets in the signature make the difference on the wire.
int getExtents (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyExtents (call, userdata,
                         [call] (juce::Rectangle<int> bounds)
                         {
                             return sd_bus_reply_method_return (call, "(iiii)", bounds.getX(), bounds.getY(),
                                                                bounds.getWidth(), bounds.getHeight());
                         });
}

int getPosition (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyExtents (call, userdata,
                         [call] (juce::Rectangle<int> bounds)
                         { return sd_bus_reply_method_return (call, "ii", bounds.getX(), bounds.getY()); });
}

int getSize (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    // The call carries no coordinate type. Screen is as good as another here, since the types move
    // the rectangle but leave its width and height alone.
    const auto bounds = extentsOf (nodeOf (userdata), ATSPI_COORD_TYPE_SCREEN);
    return sd_bus_reply_method_return (call, "ii", bounds.getWidth(), bounds.getHeight());
}

int contains (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    int x = 0, y = 0;
    uint32_t coordinates = 0;
    const int result = sd_bus_message_read (call, "iiu", &x, &y, &coordinates);

    if (result < 0)
        return result;

    // The point is taken in the same coordinates as the rectangle. The right and bottom edges are
    // outside: with x 10 and width 20, 10 to 29 are in and 30 is not. An empty rectangle, as for
    // an item, contains no point.
    return sd_bus_reply_method_return (call, "b", extentsOf (nodeOf (userdata), coordinates).contains (x, y));
}

int getLayer (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    const bool isFrame = AtspiRoles::roleOf (nodeOf (userdata)) == ATSPI_ROLE_FRAME;
    return sd_bus_reply_method_return (call, "u", (uint32_t) (isFrame ? ATSPI_LAYER_WINDOW : ATSPI_LAYER_WIDGET));
}

int getAlpha (sd_bus_message* call, void*, sd_bus_error*)
{
    // The "d" reads a double from the variable arguments, so this must stay 1.0: a plain 1 would
    // be passed as an int and misread.
    return sd_bus_reply_method_return (call, "d", 1.0);
}

// The reply says that the request was accepted, not that the focus has moved: that happens on a
// later turn, and may not if the component is hidden by then. Items are refused, as their node has
// only the box to focus.
int grabFocus (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto& node = nodeOf (userdata);

    if (node.item >= 0 || ! isShown (node.component))
        return sd_bus_reply_method_return (call, "b", 0);

    invoke (node.component,
            [] (juce::Component& component)
            {
                // The handler is fetched on the later turn and not captured, as a component can
                // replace or drop its handler in between.
                if (auto* handler = component.getAccessibilityHandler())
                    handler->grabFocus();
            });
    return sd_bus_reply_method_return (call, "b", 1);
}

// org.a11y.atspi.Action
int getActionCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                    sd_bus_error*)
{
    // A property getter only appends to the reply, which sd-bus sends itself. The cast matters:
    // "i" takes an int from the variable arguments, and size() is wider on 64-bit systems.
    return sd_bus_message_append (reply, "i", (int) AtspiRoles::actionsOf (nodeOf (userdata)).size());
}

int getActionName (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyWithIndex (call,
                           [call, userdata] (int index)
                           {
                               const auto actions = AtspiRoles::actionsOf (nodeOf (userdata));
                               // An index outside the list gets an empty name and not an error.
                               // With one action, 0 gives its name, 1 and -1 give "".
                               const bool inRange = index >= 0 && index < (int) actions.size();
                               return sd_bus_reply_method_return (
                                   call, "s", inRange ? AtspiRoles::actionName (actions[(size_t) index]) : "");
                           });
}

int getActionEmpty (sd_bus_message* call, void*, sd_bus_error*)
{
    return replyWithIndex (call, [call] (int) { return sd_bus_reply_method_return (call, "s", ""); });
}

int getActions (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    // One struct for each action, in the order that getActionName() and doAction() index. The
    // second and third strings are empty, in line with getActionEmpty().
    return replyArray (call, "(sss)", AtspiRoles::actionsOf (nodeOf (userdata)),
                       [] (sd_bus_message* reply, juce::AccessibilityActionType type)
                       { return sd_bus_message_append (reply, "(sss)", AtspiRoles::actionName (type), "", ""); });
}

// Shared by an item's own action and the box's SelectChild, so both take the same path. The index
// counts from 0 and is not checked here; selectChild() checks the one it gets from the client. The
// asynchronous notification lets the box's listeners run after this change, not inside it.
void choose (juce::Component* combo, int item)
{
    invoke (combo,
            [item] (juce::Component& component)
            {
                if (auto* box = dynamic_cast<juce::ComboBox*> (&component))
                    box->setSelectedItemIndex (item, juce::sendNotificationAsync);
            });
}

int doAction (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyWithIndex (call,
                           [call, &node = nodeOf (userdata)] (int index)
                           {
                               const auto actions = AtspiRoles::actionsOf (node);

                               // The range is tested before the list is indexed below. A false
                               // reply covers both a bad index and a component that is not shown;
                               // invoke() tests the latter again when the work runs.
                               if (index < 0 || index >= (int) actions.size() || ! isShown (node.component))
                                   return sd_bus_reply_method_return (call, "b", 0);

                               // For an item the index only has to be in range; what is chosen is
                               // the item's own position. Action 0 on the item at position 2
                               // selects index 2 of the box.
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
                           });
}

// org.a11y.atspi.Value
int getValue (sd_bus*, const char*, const char*, const char* property, sd_bus_message* reply, void* userdata,
              sd_bus_error*)
{
    // A node without a value answers all four properties from a default RangedValue, so that
    // reading them gives no error.
    const auto value = AtspiRoles::valueOf (nodeOf (userdata)).value_or (AtspiRoles::RangedValue{});
    // sd-bus passes the name of the property asked for, which lets one getter serve four entries
    // of the table. A name that matches none of the three is answered with the current value, so a
    // new entry in valueTable needs its own test here.
    const double number = std::strcmp (property, "MinimumValue") == 0       ? value.minimum
                          : std::strcmp (property, "MaximumValue") == 0     ? value.maximum
                          : std::strcmp (property, "MinimumIncrement") == 0 ? value.step
                                                                            : value.current;
    return sd_bus_message_append (reply, "d", number);
}

int setValue (sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void* userdata, sd_bus_error*)
{
    double number = 0.0;
    const int result = sd_bus_message_read (value, "d", &number);

    if (result < 0)
        return result;

    // Only the number and a safe pointer to the component go into the queued work; the message and
    // the node are not used after this call returns.
    invoke (nodeOf (userdata).component,
            [number] (juce::Component& component)
            {
                auto* handler = component.getAccessibilityHandler();

                // Looked up and tested when the work runs. The client's write has been answered by
                // then, so a read-only value stays as it is without an error.
                if (auto* interface = handler != nullptr ? handler->getValueInterface() : nullptr;
                    interface != nullptr && ! interface->isReadOnly())
                    interface->setValue (number);
            });
    // Zero means success: sd-bus then sends the empty reply to the property's write.
    return 0;
}

// org.a11y.atspi.Selection, on a combo box: its items
int getSelectedCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                      sd_bus_error*)
{
    auto* combo = AtspiRoles::comboOf (nodeOf (userdata));
    // A combo box has at most one chosen item, and its index is negative while there is none, so
    // the count is 0 or 1.
    return sd_bus_message_append (reply, "i", combo != nullptr && combo->getSelectedItemIndex() >= 0 ? 1 : 0);
}

int getSelectedChild (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyWithIndex (call,
                           [call, &node = nodeOf (userdata)] (int index)
                           {
                               auto* combo = AtspiRoles::comboOf (node);
                               const Node* child = nullptr;

                               // The index counts the selected children, not the items: with item
                               // 3 chosen, index 0 gives the node of item 3, and index 1 gives
                               // none. A null child is left to replyReference() to express.
                               if (combo != nullptr && index == 0 && combo->getSelectedItemIndex() >= 0)
                                   child = node.tree->nodeFor (*combo, combo->getSelectedItemIndex());

                               return node.tree->replyReference (call, child);
                           });
}

int selectChild (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyWithIndex (call,
                           [call, combo = AtspiRoles::comboOf (nodeOf (userdata))] (int index)
                           {
                               // Here the index counts the items: a box with five takes 0 to 4.
                               // The order matters, as isShown() is false for null and so keeps
                               // getNumItems() from being called without a box.
                               const bool valid = isShown (combo) && index >= 0 && index < combo->getNumItems();

                               if (valid)
                                   choose (combo, index);

                               return sd_bus_reply_method_return (call, "b", valid);
                           });
}

// Compares positions in the list, as selectChild() does: with item 2 chosen, 2 is true and 0 is
// false.
int isChildSelected (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyWithIndex (
        call, [call, combo = AtspiRoles::comboOf (nodeOf (userdata))] (int index)
        { return sd_bus_reply_method_return (call, "b", combo != nullptr && combo->getSelectedItemIndex() == index); });
}

// One item is always chosen: nothing to take away.
int refuse (sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return (call, "b", 0);
}

// The counterpart of refuse() for the methods that carry an index.
int refuseIndex (sd_bus_message* call, void*, sd_bus_error*)
{
    return replyWithIndex (call, [call] (int) { return sd_bus_reply_method_return (call, "b", 0); });
}
} // namespace

// The signatures here must agree with what each callback reads and appends, as the compiler cannot
// check the one against the other. sd-bus keeps a pointer to the table and does not copy it, so it
// has to outlive the registration, which static storage ensures.
const sd_bus_vtable AtspiControls::componentTable[] = { SD_BUS_VTABLE_START (0),
                                                        SD_BUS_METHOD ("Contains", "iiu", "b", contains, 0),
                                                        SD_BUS_METHOD ("GetExtents", "u", "(iiii)", getExtents, 0),
                                                        SD_BUS_METHOD ("GetPosition", "u", "ii", getPosition, 0),
                                                        SD_BUS_METHOD ("GetSize", "", "ii", getSize, 0),
                                                        SD_BUS_METHOD ("GetLayer", "", "u", getLayer, 0),
                                                        SD_BUS_METHOD ("GetAlpha", "", "d", getAlpha, 0),
                                                        SD_BUS_METHOD ("GrabFocus", "", "b", grabFocus, 0),
                                                        SD_BUS_VTABLE_END };

// GetLocalizedName shares the callback of GetName, so both give the same text.
const sd_bus_vtable AtspiControls::actionTable[] = { SD_BUS_VTABLE_START (0),
                                                     SD_BUS_PROPERTY ("NActions", "i", getActionCount, 0, 0),
                                                     SD_BUS_METHOD ("GetDescription", "i", "s", getActionEmpty, 0),
                                                     SD_BUS_METHOD ("GetName", "i", "s", getActionName, 0),
                                                     SD_BUS_METHOD ("GetLocalizedName", "i", "s", getActionName, 0),
                                                     SD_BUS_METHOD ("GetKeyBinding", "i", "s", getActionEmpty, 0),
                                                     SD_BUS_METHOD ("GetActions", "", "a(sss)", getActions, 0),
                                                     SD_BUS_METHOD ("DoAction", "i", "b", doAction, 0),
                                                     SD_BUS_VTABLE_END };

// CurrentValue alone has a setter; sd-bus itself refuses writes to the other three.
const sd_bus_vtable AtspiControls::valueTable[] = { SD_BUS_VTABLE_START (0),
                                                    SD_BUS_PROPERTY ("MinimumValue", "d", getValue, 0, 0),
                                                    SD_BUS_PROPERTY ("MaximumValue", "d", getValue, 0, 0),
                                                    SD_BUS_PROPERTY ("MinimumIncrement", "d", getValue, 0, 0),
                                                    SD_BUS_WRITABLE_PROPERTY ("CurrentValue", "d", getValue, setValue,
                                                                              0, 0),
                                                    SD_BUS_VTABLE_END };

// SelectChild is the one method here that changes the choice. Those that would take it away answer
// false, so a client learns that nothing happened.
const sd_bus_vtable AtspiControls::selectionTable[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_PROPERTY ("NSelectedChildren", "i", getSelectedCount, 0, 0),
    SD_BUS_METHOD ("GetSelectedChild", "i", "(so)", getSelectedChild, 0),
    SD_BUS_METHOD ("SelectChild", "i", "b", selectChild, 0),
    SD_BUS_METHOD ("DeselectSelectedChild", "i", "b", refuseIndex, 0),
    SD_BUS_METHOD ("IsChildSelected", "i", "b", isChildSelected, 0),
    SD_BUS_METHOD ("SelectAll", "", "b", refuse, 0),
    SD_BUS_METHOD ("ClearSelection", "", "b", refuse, 0),
    SD_BUS_METHOD ("DeselectChild", "i", "b", refuseIndex, 0),
    SD_BUS_VTABLE_END
};
