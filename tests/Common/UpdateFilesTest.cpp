// SPDX-License-Identifier: GPL-3.0-or-later
#include "Common/UpdateFiles.h"
#include "Common/MainComponent.h"
#include "support/Relocated.h"
#include "support/UpdFile.h"

#include <gtest/gtest.h>

#include <random>

#include <sys/stat.h>

namespace
{
// Checks how update files are validated and how one model is chosen from them. The tests work
// upwards: the CRC, the table of names and magics, one file through checkUPD and check, then
// choose over a whole directory, whose result MainComponent must take over unchanged. makeUpdFile
// builds the bytes from a magic, a version and records, with a good or a bad CRC on request. They
// are placed beside the running program by runBesideFiles, whose false result ends the test, or
// written to a temporary folder that is passed in.
const std::string a7Main = "QRX-A7 MAIN     Ver";
// Every magic is 19 bytes long: model and component filled up with spaces to 16, then "Ver". The
// spaces count, so a longer model name gets fewer of them.
const std::string a7Usb = "QRX-A7 USB      Ver";
const std::string r5Main = "QRX-R5 MAIN     Ver";
const std::string r5Usb = "QRX-R5 USB      Ver";
const std::string novaMain = "QRX-NOVA MAIN   Ver";
const std::string novaUsb = "QRX-NOVA USB    Ver";

juce::uint16 crcOf (const std::string& text)
{
    return UpdateFileSet::calcCRC (reinterpret_cast<const unsigned char*> (text.data()), (int) text.size());
}

// The usual shift-register form of CRC-16/XMODEM, to compare the augmented form against.
juce::uint16 referenceCrc (const std::string& bytes)
{
    // Starts at 0 and has no final inversion, so empty input gives 0.
    juce::uint16 crc = 0;

    for (unsigned char byte : bytes)
    {
        // The byte enters at the top, because the bits are shifted out from the highest one down.
        crc ^= (juce::uint16) (byte << 8);

        // One round per bit: when the bit shifted out is 1, the polynomial 0x1021 is mixed in. The
        // cast drops what the shift pushes past 16 bits: 0x8000 becomes 0x10000, then 0x11021, and
        // is kept as 0x1021.
        for (int bit = 0; bit < 8; ++bit)
            crc = (juce::uint16) ((crc & 0x8000) != 0 ? (crc << 1) ^ 0x1021 : crc << 1);
    }

    return crc;
}
} // namespace

TEST (Crc, KnownCheckValues)
{
    // The published check value of CRC-16/XMODEM for these nine digits. It ties both forms to the
    // standard, where comparing them only with each other would miss an error they share.
    EXPECT_EQ (crcOf ("123456789"), 0x31C3);
    EXPECT_EQ (crcOf ("abc"), 0x9DD6);
    EXPECT_EQ (crcOf (""), 0);

    const unsigned char byte = 0x41;
    // The length is signed. A negative one counts as nothing to read, and so does a null pointer
    // with length 0; both give the start value.
    EXPECT_EQ (UpdateFileSet::calcCRC (&byte, -1), 0);
    EXPECT_EQ (UpdateFileSet::calcCRC (nullptr, 0), 0);
}

TEST (Crc, MatchesShiftRegisterFormOnRandomData)
{
    // A fixed seed, so a failing length fails again with the same bytes on the next run.
    std::mt19937 random (1234);

    // 26 is the size of one record; the others cover a single byte, a pair and lengths well beyond
    // a record.
    for (int length : { 1, 2, 26, 255, 1000 })
    {
        std::string bytes;
        for (int i = 0; i < length; ++i)
            bytes += (char) (random() & 0xFF);

        EXPECT_EQ (crcOf (bytes), referenceCrc (bytes)) << "length " << length;
    }
}

TEST (UpdateFileTable, NamesAndMagicsOfTheSixFiles)
{
    // In the order of the loops below, MAIN before USB for each model, since index just counts
    // along. The outer loop also needs the three models to have consecutive values.
    const std::string magics[] = { a7Main, a7Usb, r5Main, r5Usb, novaMain, novaUsb };
    int index = 0;

    for (ModelId model = MODEL_A7; model <= MODEL_NOVA; ++model)
    {
        for (int component = 0; component < 2; ++component)
        {
            // EXPECT_EQ evaluates its arguments once, so index moves on by one per file.
            EXPECT_EQ (std::string (UpdateFileSet::getMagic (model, component)), magics[index++]);
            // A magic of another length would never match, as checkUPD compares only those of 19
            // bytes.
            EXPECT_EQ (std::strlen (UpdateFileSet::getMagic (model, component)), 19u);
        }
    }

    EXPECT_STREQ (UpdateFileSet::getFileName (MODEL_A7, 0), "QXA7MAIN.UPD");
    EXPECT_STREQ (UpdateFileSet::getFileName (MODEL_R5, 1), "QXR5USB.UPD");
    // The NOVA names have the long prefix and an underscore, so a file name cannot be derived from
    // the pattern of the other two models.
    EXPECT_STREQ (UpdateFileSet::getFileName (MODEL_NOVA, 0), "QRX-NOVA_MAIN.UPD");
    EXPECT_STREQ (UpdateFileSet::getFileName (MODEL_NOVA, 1), "QRX-NOVA_USB.UPD");
    // An empty string and not a null pointer, which EXPECT_STREQ tells apart.
    EXPECT_STREQ (UpdateFileSet::getFileName (MODEL_NONE, 0), "");
}

//==============================================================================
struct CheckCase
{
    const char* file;
    // What checkUPD returns. A refused file gives 0, but so does a valid one without records.
    int records;
    // The version reported, even for a refused file if its magic matched; -1 when none could be
    // read.
    int version;
};

TEST (CheckUPD, OneFileAtATime)
{
    // A file without records is 34 bytes long, the shortest that passes.
    const auto valid34 = makeUpdFile (a7Main, "1.23", "");
    // One byte less than the 19 of the magic and the 4 of the version, so no version can be read.
    const auto shortFile = valid34.substr (0, 22);
    auto foreign = makeUpdFile (r5Main, "1.23", makeRecords (1));
    // Digits are converted without a check: '9' gives 900, the 'x' in the place of the point is
    // skipped, ':' is 10 above '0' and gives 100, and '7' gives 7, so the version shown is 1007.
    auto versionBytes = makeUpdFile (a7Main, "9x:7", makeRecords (1)); // shows its version, but is refused
    // The extra byte begins record 65536, one more than a 16-bit count can hold. The CRC is good,
    // so the length alone is the reason for the refusal.
    const auto tooMany = makeUpdFile (a7Main, "1.23", makeRecords (65535, 1));
    const auto mostRecords = makeUpdFile (a7Main, "1.23", makeRecords (65535));

    if (! runBesideFiles ({
            { "exact34.UPD", valid34 },
            { "one-byte.UPD", makeUpdFile (a7Main, "1.23", makeRecords (0, 1)) },
            { "two-and-five.UPD", makeUpdFile (a7Main, "2.05", makeRecords (2, 5)) },
            { "bad-crc.UPD", makeUpdFile (a7Main, "3.41", makeRecords (4), false) },
            { "short.UPD", shortFile },
            { "header-only.UPD", valid34.substr (0, 23) },
            { "foreign.UPD", foreign },
            { "version-bytes.UPD", versionBytes },
            { "too-many.UPD", tooMany },
            { "most.UPD", mostRecords },
        }))
        return;

    // A partial record counts as a whole one: 1 byte gives 1 record, and 2 * 26 + 5 bytes give 3.
    // missing.UPD is left out of the files above on purpose.
    const CheckCase cases[] = {
        { "exact34.UPD", 0, 123 },
        { "one-byte.UPD", 1, 123 },
        { "two-and-five.UPD", 3, 205 },
        { "bad-crc.UPD", 0, 341 },
        { "short.UPD", 0, -1 },
        { "header-only.UPD", 0, 123 },
        { "foreign.UPD", 0, -1 },
        { "missing.UPD", 0, -1 },
        { "version-bytes.UPD", 0, 100 * ('9' - '0') + 10 * (':' - '0') + ('7' - '0') },
        { "too-many.UPD", 0, 123 },
        { "most.UPD", 65535, 123 },
    };

    for (const auto& c : cases)
    {
        // No case expects 999, so a call that leaves the version unwritten is noticed.
        int version = 999;
        EXPECT_EQ (UpdateFileSet::checkUPD (UpdateFileSet::getDirectory(), c.file, a7Main.c_str(), &version), c.records)
            << c.file;
        EXPECT_EQ (version, c.version) << c.file;
        // The version pointer is optional, and leaving it out must not change the count.
        EXPECT_EQ (UpdateFileSet::checkUPD (UpdateFileSet::getDirectory(), c.file, a7Main.c_str()), c.records)
            << c.file;
    }

    // Only a magic of 19 bytes is compared: the empty one of MODEL_NONE matches nothing.
    for (const char* magic : { "", "QRX-A7 MAIN", UpdateFileSet::getMagic (MODEL_NONE, 0) })
    {
        // The file itself is valid and has version 1.23. "QRX-A7 MAIN" is even the beginning of
        // its magic, yet a match of the first bytes is not enough, and the version stays unread.
        int version = 999;
        EXPECT_EQ (UpdateFileSet::checkUPD (UpdateFileSet::getDirectory(), "one-byte.UPD", magic, &version), 0)
            << '"' << magic << '"';
        EXPECT_EQ (version, -1) << '"' << magic << '"';
    }
}

//==============================================================================
// The validation on its own, with why each file is refused.
namespace
{
// One file and the verdict expected for it. The name is also the file's name in the shared folder
// and must be unique, because writeFile appends and would add a second case's bytes to the first.
struct ResultCase
{
    const char* name;
    std::string bytes;
    UpdateFileCheck::Result result;
    int version;
    int records;
};

juce::File writeFile (const juce::File& directory, const ResultCase& c)
{
    const auto file = directory.getChildFile (c.name);
    // Needed for the empty case: appending no bytes creates no file, and the result would be
    // missing in place of tooShort.
    EXPECT_TRUE (file.create().wasOk());
    EXPECT_TRUE (file.appendData (c.bytes.data(), c.bytes.size()));
    return file;
}
} // namespace

TEST (UpdateFileSetCheck, SaysWhyAFileIsRefused)
{
    // Only supplies an unused path; the folder is then created at it.
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory().wasOk());
    const auto valid = makeUpdFile (a7Main, "1.23", makeRecords (2, 3));

    // The version shows how far the reading got. 10 bytes end inside the magic and give -1; 33 are
    // one short of the minimum but already hold the version. 60 bytes are long enough, so only the
    // CRC reveals the cut. In "1.2x" the 'x' counts as 120 - 48 = 72, which makes 120 + 72 = 192.
    // The file with too many records has a good CRC, so tooLong is its only defect.
    const ResultCase cases[] = {
        { "valid", valid, UpdateFileCheck::valid, 123, 3 },
        { "empty", "", UpdateFileCheck::tooShort, -1, 0 },
        { "cut-in-magic", valid.substr (0, 10), UpdateFileCheck::tooShort, -1, 0 },
        { "cut-before-crc", valid.substr (0, 33), UpdateFileCheck::tooShort, 123, 0 },
        { "cut-in-records", valid.substr (0, 60), UpdateFileCheck::badCrc, 123, 0 },
        { "other-model", makeUpdFile (r5Main, "1.23", makeRecords (2)), UpdateFileCheck::foreign, -1, 0 },
        { "other-component", makeUpdFile (a7Usb, "1.23", makeRecords (2)), UpdateFileCheck::foreign, -1, 0 },
        { "ver-in-capitals", makeUpdFile ("QRX-A7 MAIN     VER", "1.23", makeRecords (2)), UpdateFileCheck::foreign, -1,
          0 },
        { "spaces-moved", makeUpdFile ("QRX-A7 MAIN    Ver ", "1.23", makeRecords (2)), UpdateFileCheck::foreign, -1,
          0 },
        { "letter-for-digit", makeUpdFile (a7Main, "1.2x", makeRecords (2)), UpdateFileCheck::badVersion,
          120 + ('x' - '0'), 0 },
        { "too-many-records", makeUpdFile (a7Main, "1.23", makeRecords (65535, 1)), UpdateFileCheck::tooLong, 123, 0 },
        { "bad-crc", makeUpdFile (a7Main, "1.23", makeRecords (2), false), UpdateFileCheck::badCrc, 123, 0 },
    };

    for (const auto& c : cases)
    {
        // Every file is checked as the A7's MAIN, which makes even the A7's own USB file foreign.
        const auto checked = UpdateFileSet::check (writeFile (folder.getFile(), c), a7Main.c_str());
        EXPECT_EQ (checked.result, c.result) << c.name;
        EXPECT_EQ (checked.version, c.version) << c.name;
        EXPECT_EQ (checked.recordCount, c.records) << c.name;
        // Whole records are handed out: the valid file has 2 * 26 + 3 = 55 bytes of them, but 3 *
        // 26 = 78 are expected. A refused file hands out none.
        EXPECT_EQ (checked.records.size(), (size_t) c.records * 26) << c.name;
        EXPECT_EQ (checked.describe().isEmpty(), c.result == UpdateFileCheck::valid) << c.name;
    }

    // The records as sent: the partial last one filled up with 0xFF.
    const auto checked = UpdateFileSet::check (folder.getFile().getChildFile ("valid"), a7Main.c_str());
    auto expected = makeRecords (2, 3);
    // Adds 23 bytes to the 55 that were written.
    expected.resize (3 * 26, (char) 0xFF);
    EXPECT_EQ (std::string (checked.records.begin(), checked.records.end()), expected);

    // Missing is a result of its own because choose treats it differently: a model may lack one
    // file, but a damaged one rules it out.
    EXPECT_EQ (UpdateFileSet::check (folder.getFile().getChildFile ("absent"), a7Main.c_str()).result,
               UpdateFileCheck::missing);
}

TEST (UpdateFileSetCheck, ReadsOnlyRegularFilesAndNeverBlocks)
{
    const juce::TemporaryFile folder;
    ASSERT_TRUE (folder.getFile().createDirectory().wasOk());
    // Has the name of the A7's MAIN file, so that choose comes across it at the end of the test.
    const auto fifo = folder.getFile().getChildFile ("QXA7MAIN.UPD");
    // The owner may read and write it, so the refusal is due to the kind of file and not to its
    // permissions.
    ASSERT_EQ (mkfifo (fifo.getFullPathName().toRawUTF8(), 0600), 0);

    // Opening a FIFO for reading waits for a writer; the check must not.
    EXPECT_EQ (UpdateFileSet::check (fifo, a7Main.c_str()).result, UpdateFileCheck::unreadable);
    EXPECT_EQ (UpdateFileSet::check (folder.getFile(), a7Main.c_str()).result, UpdateFileCheck::unreadable);
    // A device can be opened and reads as empty, yet the result must be unreadable and not
    // tooShort.
    EXPECT_EQ (UpdateFileSet::check (juce::File ("/dev/null"), a7Main.c_str()).result, UpdateFileCheck::unreadable);

    // A damaged file, not a missing one: its model is not offered.
    const auto usb = makeUpdFile (a7Usb, "1.23", makeRecords (2));
    ASSERT_TRUE (folder.getFile().getChildFile ("QXA7USB.UPD").replaceWithData (usb.data(), usb.size()));
    // With no MAIN at all, this USB file would be enough to pick the A7, as the MainMissing case
    // shows.
    EXPECT_EQ (UpdateFileSet::choose (folder.getFile()).model, MODEL_NONE);
}

//==============================================================================
struct ChoiceCase
{
    const char* name;
    // File names and their contents. A name that is not listed is a missing file.
    std::map<std::string, std::string> files;
    ModelId model;
    // The version of the chosen model, or -1 with MODEL_NONE, where both counts are 0 as well.
    int version;
    int mainCount;
    int usbCount;
};

void PrintTo (const ChoiceCase& c, std::ostream* os)
{
    *os << c.name;
}

class ModelChoice : public ::testing::TestWithParam<ChoiceCase>
{
};

// The cases together give the rule. Models are tried in the order A7, R5, NOVA. One qualifies when
// neither of its files is damaged, at least one record exists and the version is not 0; a missing
// file just counts as 0 records. A model that fails is passed over as a whole, and the next one is
// tried.
TEST_P (ModelChoice, PicksTheFirstQualifyingModel)
{
    const auto& c = GetParam();

    if (! runBesideFiles (c.files))
        return;

    const auto chosen = UpdateFileSet::choose (UpdateFileSet::getDirectory());
    EXPECT_EQ (chosen.model, c.model);
    EXPECT_EQ (chosen.version, c.version);
    EXPECT_EQ (chosen.recordCount[0], c.mainCount);
    EXPECT_EQ (chosen.recordCount[1], c.usbCount);

    // The panel takes over the same result when it is built.
    const juce::ScopedJuceInitialiser_GUI gui;
    // Declared after the JUCE initialiser, so it is destroyed before JUCE shuts down, as a
    // component must be.
    MainComponent panel;
    EXPECT_EQ (panel.getModel(), c.model);
    EXPECT_EQ (panel.getUpdateVersion(), c.version);
    EXPECT_EQ (panel.getRecordCount (0), c.mainCount);
    EXPECT_EQ (panel.getRecordCount (1), c.usbCount);
    // The size is the same in every case, including those where no model was found.
    EXPECT_EQ (panel.getWidth(), 400);
    EXPECT_EQ (panel.getHeight(), 150);
}

// Some cases depend on their numbers. The 86 zero bytes are as long as a file with 2 records, 34 +
// 2 * 26, so the length does not give them away. "S" for "Q" changes a single bit of the magic,
// 0x51 to 0x53. MAIN version 0.00 rules the A7 out although its USB file says 1.50, whereas with
// MAIN missing the version is taken from USB.
INSTANTIATE_TEST_SUITE_P (
    Files, ModelChoice,
    ::testing::Values (ChoiceCase{ "NoFiles", {}, MODEL_NONE, -1, 0, 0 },
                       ChoiceCase{ "BothValid",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.23", makeRecords (3)) },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.23", makeRecords (1, 4)) } },
                                   MODEL_A7,
                                   123,
                                   3,
                                   2 },
                       ChoiceCase{ "BothEmpty",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.23", "") },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.23", "") } },
                                   MODEL_NONE,
                                   -1,
                                   0,
                                   0 },
                       ChoiceCase{ "MainMissing",
                                   { { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.05", makeRecords (2)) } },
                                   MODEL_A7,
                                   105,
                                   0,
                                   2 },
                       // A file under the model's name that is not the model's: damaged, not missing.
                       ChoiceCase{ "ForeignMainRefusesTheModel",
                                   { { "QXA7MAIN.UPD", makeUpdFile (r5Main, "2.00", makeRecords (2)) },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.07", makeRecords (2)) } },
                                   MODEL_NONE,
                                   -1,
                                   0,
                                   0 },
                       ChoiceCase{ "ZeroFilledMainRefusesTheModel",
                                   { { "QXA7MAIN.UPD", std::string (86, '\0') },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.07", makeRecords (2)) } },
                                   MODEL_NONE,
                                   -1,
                                   0,
                                   0 },
                       ChoiceCase{ "FlippedMagicBitInUsbLeavesTheNextModel",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.23", makeRecords (2)) },
                                     { "QXA7USB.UPD", "S" + makeUpdFile (a7Usb, "1.23", makeRecords (2)).substr (1) },
                                     { "QXR5USB.UPD", makeUpdFile (r5Usb, "2.00", makeRecords (1)) } },
                                   MODEL_R5,
                                   200,
                                   0,
                                   1 },
                       ChoiceCase{ "MainBadCrcRefusesTheModel",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.23", makeRecords (2), false) },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.50", makeRecords (5)) } },
                                   MODEL_NONE,
                                   -1,
                                   0,
                                   0 },
                       ChoiceCase{ "DamagedUsbLeavesTheNextModel",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.23", makeRecords (2)) },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.23", makeRecords (65535, 1)) },
                                     { "QXR5MAIN.UPD", makeUpdFile (r5Main, "2.00", makeRecords (1)) } },
                                   MODEL_R5,
                                   200,
                                   1,
                                   0 },
                       ChoiceCase{ "VersionNotDigitsRefusesTheModel",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.a3", makeRecords (2)) },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.23", makeRecords (2)) } },
                                   MODEL_NONE,
                                   -1,
                                   0,
                                   0 },
                       ChoiceCase{
                           "EmptyMainFileRefusesTheModel",
                           { { "QXA7MAIN.UPD", "" }, { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.23", makeRecords (2)) } },
                           MODEL_NONE,
                           -1,
                           0,
                           0 },
                       ChoiceCase{ "BothBadCrc",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.23", makeRecords (2), false) },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.23", makeRecords (2), false) } },
                                   MODEL_NONE,
                                   -1,
                                   0,
                                   0 },
                       ChoiceCase{ "VersionZeroSkipsTheModel",
                                   { { "QXA7MAIN.UPD", makeUpdFile (a7Main, "0.00", makeRecords (2)) },
                                     { "QXA7USB.UPD", makeUpdFile (a7Usb, "1.50", makeRecords (2)) },
                                     { "QRX-NOVA_MAIN.UPD", makeUpdFile (novaMain, "2.10", makeRecords (1)) },
                                     { "QRX-NOVA_USB.UPD", makeUpdFile (novaUsb, "2.10", makeRecords (1)) } },
                                   MODEL_NOVA,
                                   210,
                                   1,
                                   1 },
                       ChoiceCase{ "FirstModelInOrderWins",
                                   { { "QXR5MAIN.UPD", makeUpdFile (r5Main, "3.00", makeRecords (1)) },
                                     { "QXR5USB.UPD", makeUpdFile (r5Usb, "3.00", makeRecords (1)) },
                                     { "QRX-NOVA_MAIN.UPD", makeUpdFile (novaMain, "1.00", makeRecords (1)) },
                                     { "QRX-NOVA_USB.UPD", makeUpdFile (novaUsb, "1.00", makeRecords (1)) } },
                                   MODEL_R5,
                                   300,
                                   1,
                                   1 }),
    [] (const auto& info) { return std::string (info.param.name); });

//==============================================================================
TEST (UpdateDirectory, IsTheExecutablesOwnEvenWhenStartedThroughPath)
{
    // Started by its bare name, the program gets no directory from its command line and has to
    // find its own location another way.
    if (! runBesideFiles ({ { "QXA7MAIN.UPD", makeUpdFile (a7Main, "1.23", makeRecords (1)) } },
                          StartedAs::bareNameThroughPath))
        return;

    // Were the two directories the same, a lookup in the working directory would find the file
    // too, and the next check would prove nothing.
    EXPECT_TRUE (juce::File::getCurrentWorkingDirectory() != UpdateFileSet::getDirectory());
    EXPECT_EQ (UpdateFileSet::choose (UpdateFileSet::getDirectory()).model, MODEL_A7);
}
