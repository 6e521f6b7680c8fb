// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once

#include <string>

/** Builds the bytes of an update file: the 19-byte magic, the version as "M.mm" in bytes 19 to 22,
    the rest of the 32-byte header, the record bytes as given, and the CRC-16/XMODEM trailer. */
std::string makeUpdFile (const std::string& magic, const std::string& version, const std::string& records,
                         bool goodCrc = true);

/** count records of 26 bytes whose bytes follow a pattern that differs from record to record. */
std::string makeRecords (int count, int extraBytes = 0);
