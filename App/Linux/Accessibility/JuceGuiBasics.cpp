// SPDX-License-Identifier: GPL-3.0-or-later
// JUCE's gui_basics module, compiled in place of its own translation unit with the platform's
// accessibility supplied from outside it (AccessibilityHooks.h): no JUCE file is edited. Where JUCE 7
// and JUCE 8 differ in what the platform supplies, the difference is in this file.
#define JUCE_NATIVE_ACCESSIBILITY_INCLUDED 1
#include <juce_gui_basics/juce_gui_basics.cpp>

#include "AccessibilityHooks.h"

namespace
{
AccessibilityHooks::Sink* currentSink = nullptr;

void send (const juce::AccessibilityHandler& handler, AccessibilityHooks::Event event)
{
    if (currentSink != nullptr)
        currentSink->accessibilityEvent (handler, event);
}

// JUCE's own events among handlers, which it keeps apart from the public ones.
template <typename InternalEvent>
AccessibilityHooks::Event fromInternal (InternalEvent event)
{
    using Event = AccessibilityHooks::Event;

    switch (event)
    {
        case InternalEvent::elementCreated:
            return Event::elementCreated;
        case InternalEvent::elementDestroyed:
            return Event::elementDestroyed;
        case InternalEvent::elementMovedOrResized:
            return Event::elementMovedOrResized;
        case InternalEvent::focusChanged:
            return Event::focusChanged;
        case InternalEvent::windowOpened:
            return Event::windowOpened;
        case InternalEvent::windowClosed:
            return Event::windowClosed;
    }

    return Event::other;
}
} // namespace

void AccessibilityHooks::setSink (Sink* sink)
{
    currentSink = sink;
}

namespace juce
{
class AccessibilityHandler::AccessibilityNativeImpl
{
public:
    explicit AccessibilityNativeImpl (AccessibilityHandler&) {}
};

void AccessibilityHandler::notifyAccessibilityEvent (AccessibilityEvent event) const
{
    using Event = AccessibilityHooks::Event;

    switch (event)
    {
        case AccessibilityEvent::valueChanged:
            send (*this, Event::valueChanged);
            return;
        case AccessibilityEvent::titleChanged:
            send (*this, Event::titleChanged);
            return;
        case AccessibilityEvent::structureChanged:
            send (*this, Event::structureChanged);
            return;
        case AccessibilityEvent::textChanged:
            send (*this, Event::textChanged);
            return;
        default:
            send (*this, Event::other);
            return;
    }
}

// A view's change is heard through the focus that it moves, which every screen reader follows.
void AccessibilityHandler::postAnnouncement (const String&, AnnouncementPriority) {}

AccessibilityNativeHandle* AccessibilityHandler::getNativeImplementation() const
{
    return nullptr;
}

#if JUCE_MAJOR_VERSION >= 8
bool AccessibilityHandler::areAnyAccessibilityClientsActive()
{
    return currentSink != nullptr && currentSink->hasClients();
}

void detail::AccessibilityHelpers::notifyAccessibilityEvent (const AccessibilityHandler& handler, Event event)
{
    send (handler, fromInternal (event));
}
#else
void notifyAccessibilityEventInternal (const AccessibilityHandler& handler, InternalAccessibilityEvent event)
{
    send (handler, fromInternal (event));
}
#endif
} // namespace juce
