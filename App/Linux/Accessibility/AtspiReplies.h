// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <systemd/sd-bus.h>

// Replies to AT-SPI2's calls, called from the accessibility bus's processing on the message thread.

/** A method's reply that is an array, which sd-bus has no one call for: append (reply, item) adds
    each item's element of the given type. */
template <typename Items, typename Append>
int replyArray (sd_bus_message* call, const char* type, const Items& items, Append append)
{
    sd_bus_message* reply = nullptr;
    int result = sd_bus_message_new_method_return (call, &reply);

    if (result >= 0)
        result = sd_bus_message_open_container (reply, 'a', type);

    for (const auto& item : items)
        if (result >= 0)
            result = append (reply, item);

    if (result >= 0 && (result = sd_bus_message_close_container (reply)) >= 0)
        result = sd_bus_send (nullptr, reply, nullptr);

    sd_bus_message_unref (reply);
    return result;
}

/** The reply to a method whose argument is an index: reply (index), or the error in reading it. */
template <typename Reply>
int replyWithIndex (sd_bus_message* call, Reply reply)
{
    int index = 0;
    const int result = sd_bus_message_read (call, "i", &index);
    return result < 0 ? result : reply (index);
}
