// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include "AccessibilityHooks.h"
#include "AtspiBus.h"
#include "AtspiEvents.h"
#include "AtspiTree.h"

#include <vector>

/**
    The program's windows on the accessibility bus (AT-SPI2), served directly with sd-bus: JUCE's
    accessibility sink, which puts the objects (AtspiTree), the interfaces they serve (AtspiAccessible,
    AtspiControls) and the events (AtspiEvents) on the bus while AtspiBus is connected, and embeds the
    application in the registry's desktop. Until then JUCE's events end here at once.

    All calls run on the message thread.
*/
class AtspiBridge : public AccessibilityHooks::Sink
{
public:
    AtspiBridge() = default;
    ~AtspiBridge() override;

    void initialize();
    void finalize();

    void accessibilityEvent (const juce::AccessibilityHandler& handler, AccessibilityHooks::Event event) override;
    bool hasClients() const override;

private:
    void connected (sd_bus* bus);
    void disconnected();

    static int find (sd_bus* bus, const char* path, const char* interface, void* userdata, void** found,
                     sd_bus_error* error);
    static int enumerate (sd_bus* bus, const char* prefix, void* userdata, char*** nodes, sd_bus_error* error);
    static int onEmbedded (sd_bus_message* reply, void* userdata, sd_bus_error* error);

    AtspiBus m_bus;
    AtspiTree m_tree;
    AtspiEvents m_events;
    sd_bus* m_connection = nullptr; // m_bus's, while connected
    std::vector<sd_bus_slot*> m_slots;
    sd_bus_slot* m_embedCall = nullptr;

    JUCE_DECLARE_NON_COPYABLE (AtspiBridge)
};
