// SPDX-License-Identifier: GPL-3.0-or-later
#include "Polling.h"

#include <chrono>
#include <thread>

// Asks done() before it looks at the monotonic clock, so done() is asked at least once, even with
// a timeoutMs of 0.
bool pollUntil (int timeoutMs, const std::function<bool()>& done, int stepMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    while (! done())
    {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;

        std::this_thread::sleep_for (std::chrono::milliseconds (stepMs));
    }

    return true;
}
