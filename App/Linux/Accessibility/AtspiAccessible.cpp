// SPDX-License-Identifier: GPL-3.0-or-later
#include "AtspiAccessible.h"

#include "AtspiReplies.h"
#include "AtspiRoles.h"

#include <algorithm>

namespace
{
using Node = AtspiTree::Node;

// AtspiBridge::find reports an object only after storing a node for its path, so userdata is never
// null in the Accessible and Application callbacks. The cache table is registered with the bridge
// itself as userdata, so getItems must not come through here.
Node& nodeOf (void* userdata)
{
    return *static_cast<Node*> (userdata);
}

// Each node carries a pointer to the tree it belongs to, so the callbacks need no global to reach
// it.
AtspiTree& treeOf (void* userdata)
{
    return *nodeOf (userdata).tree;
}

// org.a11y.atspi.Accessible
int getName (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    // The juce::String is a temporary that lives until the end of this statement. That is long
    // enough, because sd-bus copies the text into the reply. A negative result is passed back, and
    // sd-bus answers the client with an error.
    return sd_bus_message_append (reply, "s", AtspiRoles::nameOf (nodeOf (userdata)).toRawUTF8());
}

int getDescription (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata,
                    sd_bus_error*)
{
    return sd_bus_message_append (reply, "s", AtspiRoles::descriptionOf (nodeOf (userdata)).toRawUTF8());
}

// Shared by Locale, AccessibleId and HelpText, whose answer does not depend on the node.
int getEmpty (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append (reply, "s", "");
}

int getParent (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    auto& node = nodeOf (userdata);
    auto& tree = treeOf (userdata);

    // The root has no parent inside the tree. Its parent is the desktop object, which
    // AtspiBridge::onEmbedded hands to the tree when the registry answers.
    if (AtspiTree::isRoot (node))
        return tree.appendDesktop (reply);

    return tree.appendReference (reply, tree.parentOf (node));
}

int getChildCount (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void* userdata, sd_bus_error*)
{
    // Counted from the same list that GetChildAtIndex and GetChildren use, so the three agree. The
    // cast matters: "i" takes an int from the variable arguments, and a size_t may be wider.
    return sd_bus_message_append (reply, "i", (int) treeOf (userdata).childrenOf (nodeOf (userdata)).size());
}

int getChildAtIndex (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return replyWithIndex (call,
                           [call, userdata] (int index)
                           {
                               const auto children = treeOf (userdata).childrenOf (nodeOf (userdata));
                               // With three children, index 2 is the last one, while 3 and -1 pass
                               // nullptr on instead of failing the call. The sign is tested before
                               // the cast to size_t, which would turn -1 into a huge index.
                               const bool inRange = index >= 0 && index < (int) children.size();
                               return treeOf (userdata).replyReference (call,
                                                                        inRange ? children[(size_t) index] : nullptr);
                           });
}

int getChildren (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto& tree = treeOf (userdata);
    // "(so)" is one element of the array: a reference made of a bus name and an object path.
    return replyArray (call, "(so)", tree.childrenOf (nodeOf (userdata)),
                       [&tree] (sd_bus_message* reply, const Node* child)
                       { return tree.appendReference (reply, child); });
}

int getIndexInParent (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    auto& tree = treeOf (userdata);
    auto& node = nodeOf (userdata);
    // Stays -1 for the root, and for a node that its parent does not list.
    int index = -1;

    if (! AtspiTree::isRoot (node))
    {
        // Searches the list that GetChildAtIndex indexes, so the position found here leads back to
        // the same node: the third child gets 2. A node other than the root must have a parent,
        // since the result is dereferenced.
        const auto siblings = tree.childrenOf (*tree.parentOf (node));
        const auto found = std::find (siblings.begin(), siblings.end(), &node);

        if (found != siblings.end())
            index = (int) std::distance (siblings.begin(), found);
    }

    return sd_bus_reply_method_return (call, "i", index);
}

int getRelationSet (sd_bus_message* call, void*, sd_bus_error*)
{
    // For an array, sd-bus takes the number of elements first and then the elements; 0 means that
    // none follow.
    return sd_bus_reply_method_return (call, "a(ua(so))", 0);
}

int getRole (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return sd_bus_reply_method_return (call, "u", (uint32_t) AtspiRoles::roleOf (nodeOf (userdata)));
}

// Serves GetRoleName and GetLocalizedRoleName alike, so the localized name is the same as the
// plain one.
int getRoleName (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    return sd_bus_reply_method_return (call, "s", AtspiRoles::roleName (AtspiRoles::roleOf (nodeOf (userdata))));
}

int getState (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    const auto state = AtspiRoles::stateOf (nodeOf (userdata));
    // The state set is 64 bits wide but travels as two 32-bit words, the low one first. With bits
    // 1 and 33 set, the first word is 2 and the second is also 2, as bit 33 becomes bit 1 after
    // the shift.
    return sd_bus_reply_method_return (call, "au", 2, (uint32_t) state, (uint32_t) (state >> 32));
}

int getAttributes (sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return (call, "a{ss}", 1, "toolkit", "JUCE");
}

int getApplication (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    // The answer is the root, whichever node was asked.
    return treeOf (userdata).replyReference (call, &treeOf (userdata).getRoot());
}

int getInterfaces (sd_bus_message* call, void* userdata, sd_bus_error*)
{
    // AtspiBridge::find checks calls against this same list, so an object names the interfaces it
    // answers to.
    return replyArray (call, "s", AtspiRoles::interfacesOf (nodeOf (userdata)),
                       [] (sd_bus_message* reply, const std::string& interface)
                       { return sd_bus_message_append (reply, "s", interface.c_str()); });
}

// org.a11y.atspi.Application
int getToolkitName (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append (reply, "s", "JUCE");
}

int getToolkitVersion (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append (reply, "s", juce::SystemStats::getJUCEVersion().toRawUTF8());
}

int getAtspiVersion (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append (reply, "s", "2.1");
}

int getId (sd_bus*, const char*, const char*, const char*, sd_bus_message* reply, void*, sd_bus_error*)
{
    return sd_bus_message_append (reply, "i", 0);
}

// The written id is read and dropped: a client that sets one gets a success, while getId goes on
// answering 0.
int setId (sd_bus*, const char*, const char*, const char*, sd_bus_message* value, void*, sd_bus_error*)
{
    int id = 0;
    return sd_bus_message_read (value, "i", &id);
}

int getApplicationLocale (sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return (call, "s", "");
}

// org.a11y.atspi.Cache: empty.
int getItems (sd_bus_message* call, void*, sd_bus_error*)
{
    return sd_bus_reply_method_return (call, "a((so)(so)(so)iiassusau)", 0);
}
} // namespace

// The signatures must match what the callbacks append. sd-bus checks a call's arguments against
// them before it runs a method. The first 0 after a property's getter is an offset that sd-bus
// adds to userdata; it must stay 0 for nodeOf to receive the node's own address.
const sd_bus_vtable AtspiAccessible::accessibleTable[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_PROPERTY ("Name", "s", getName, 0, 0),
    SD_BUS_PROPERTY ("Description", "s", getDescription, 0, 0),
    SD_BUS_PROPERTY ("Parent", "(so)", getParent, 0, 0),
    SD_BUS_PROPERTY ("ChildCount", "i", getChildCount, 0, 0),
    SD_BUS_PROPERTY ("Locale", "s", getEmpty, 0, 0),
    SD_BUS_PROPERTY ("AccessibleId", "s", getEmpty, 0, 0),
    SD_BUS_PROPERTY ("HelpText", "s", getEmpty, 0, 0),
    SD_BUS_METHOD ("GetChildAtIndex", "i", "(so)", getChildAtIndex, 0),
    SD_BUS_METHOD ("GetChildren", "", "a(so)", getChildren, 0),
    SD_BUS_METHOD ("GetIndexInParent", "", "i", getIndexInParent, 0),
    SD_BUS_METHOD ("GetRelationSet", "", "a(ua(so))", getRelationSet, 0),
    SD_BUS_METHOD ("GetRole", "", "u", getRole, 0),
    SD_BUS_METHOD ("GetRoleName", "", "s", getRoleName, 0),
    SD_BUS_METHOD ("GetLocalizedRoleName", "", "s", getRoleName, 0),
    SD_BUS_METHOD ("GetState", "", "au", getState, 0),
    SD_BUS_METHOD ("GetAttributes", "", "a{ss}", getAttributes, 0),
    SD_BUS_METHOD ("GetApplication", "", "(so)", getApplication, 0),
    SD_BUS_METHOD ("GetInterfaces", "", "as", getInterfaces, 0),
    SD_BUS_VTABLE_END
};

// Registered for the whole object prefix like the Accessible table; AtspiBridge::find narrows it
// to the nodes whose interface list names it.
const sd_bus_vtable AtspiAccessible::applicationTable[] = {
    SD_BUS_VTABLE_START (0),
    SD_BUS_PROPERTY ("ToolkitName", "s", getToolkitName, 0, 0),
    SD_BUS_PROPERTY ("Version", "s", getToolkitVersion, 0, 0),
    SD_BUS_PROPERTY ("AtspiVersion", "s", getAtspiVersion, 0, 0),
    SD_BUS_WRITABLE_PROPERTY ("Id", "i", getId, setId, 0, 0),
    SD_BUS_METHOD ("GetLocale", "u", "s", getApplicationLocale, 0),
    SD_BUS_VTABLE_END
};

const sd_bus_vtable AtspiAccessible::cacheTable[] = {
    SD_BUS_VTABLE_START (0), SD_BUS_METHOD ("GetItems", "", "a((so)(so)(so)iiassusau)", getItems, 0), SD_BUS_VTABLE_END
};
