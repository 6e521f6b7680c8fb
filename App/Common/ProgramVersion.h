// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

/** The program's name and version, as the application reports them and the history records them. */
constexpr const char* programName = "QRXUpdateProgram";
constexpr const char* programVersion = "1.0.1.0";
