// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <juce_core/juce_core.h>

// Debian 12 builds with JUCE 7 and Debian 13 with JUCE 8. Where the two differ outside the fonts
// layer (Linux/Fonts), the difference is here.

namespace juce
{
#if JUCE_MAJOR_VERSION >= 8
namespace detail
{
#endif
// The Linux message loop's one step, as MessageManager::runDispatchLoop takes it: it blocks in
// poll() until an event or a message has been handled. JUCE declares it in no header.
bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages);
#if JUCE_MAJOR_VERSION >= 8
} // namespace detail
#endif
} // namespace juce

namespace JuceEquivalents
{
inline bool dispatchNextMessageOnSystemQueue (bool returnIfNoPendingMessages)
{
#if JUCE_MAJOR_VERSION >= 8
    return juce::detail::dispatchNextMessageOnSystemQueue (returnIfNoPendingMessages);
#else
    return juce::dispatchNextMessageOnSystemQueue (returnIfNoPendingMessages);
#endif
}
} // namespace JuceEquivalents
