// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdFile.h"

#include "Common/UpdateFiles.h"

// Builds update files in memory for tests: makeRecords gives patterned bytes, which makeUpdFile
// puts behind a padded header and closes with a checksum over both.
std::string makeUpdFile (const std::string& magic, const std::string& version, const std::string& records, bool goodCrc)
{
    std::string bytes = magic.substr (0, 19);
    bytes.resize (19, ' ');
    bytes += version.substr (0, 4);
    bytes.resize (32, ' ');
    bytes += records;

    auto crc = UpdateFileSet::calcCRC (reinterpret_cast<const unsigned char*> (bytes.data()), (int) bytes.size());

    if (! goodCrc)
        crc ^= 0x0101;

    // Low byte first: 0x1234 becomes 34 12.
    bytes += (char) (crc & 0xFF);
    bytes += (char) (crc >> 8);
    return bytes;
}

std::string makeRecords (int count, int extraBytes)
{
    std::string bytes;

    // Adding i / 26 shifts each record's pattern: byte 0 is 0, byte 26 is 182 + 1 = 183.
    for (int i = 0; i < count * 26 + extraBytes; ++i)
        bytes += (char) ((i * 7 + i / 26) & 0xFF);

    return bytes;
}
