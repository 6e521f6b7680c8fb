// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <functional>

/** Asks done() every stepMs until it holds; false once timeoutMs have passed without. */
bool pollUntil (int timeoutMs, const std::function<bool()>& done, int stepMs = 20);
