// SPDX-License-Identifier: GPL-3.0-or-later
// qrx-upd-tool, run as the firmware team runs it: the files it makes, and its verdict on folders.

#include "support/Process.h"
#include "support/UpdFile.h"

#include <gtest/gtest.h>

#include <juce_core/juce_core.h>

#include <map>
#include <memory>
#include <sys/mount.h>
#include <unistd.h>

namespace
{
// Runs the command-line tool as a child process and judges it by its exit status, its output and
// the files it leaves. Each test builds its input in a Folder that is deleted at the end of the
// scope, and runTool returns status and output together. The tests of make compare the files with
// those of makeUpdFile, or check that a refused command changes nothing. The test of check writes
// sets of files and compares the verdict in both the full and the summary form.
struct Run
{
    // Stays at -1 when the tool cannot be started or does not end in time, which differs from the
    // statuses 0, 1 and 2 that the tests ask for.
    int status = -1;
    std::string output;
};

Run runTool (const std::vector<std::string>& args)
{
    // The path goes first, because Process takes the first argument as the executable to run.
    std::vector<std::string> command{ QRX_UPD_TOOL_PATH };
    command.insert (command.end(), args.begin(), args.end());

    Process tool;
    Run run;

    if (! tool.start (command))
        return run;

    // A tool that hangs is killed after a minute, and the stacks of its threads are added to the
    // output, so they appear in the failure message.
    run.status = tool.finish (60000).value_or (-1);
    // Must come after finish, when the output is complete, and before the return, when the
    // destructor of tool deletes the file that holds it.
    run.output = tool.readOutput();
    return run;
}

// Joins the arguments for failure messages only; nothing is quoted, so the result is not meant to
// be run.
std::string commandLine (const std::vector<std::string>& args)
{
    std::string command;
    for (const auto& arg : args)
        command += arg + " ";
    return command;
}

// A missing or unreadable file gives the same empty string as an empty one.
std::string contents (const juce::File& file)
{
    juce::MemoryBlock data;
    file.loadFileAsData (data);
    // An empty block may have no data pointer, and a string must not be built from a null one.
    return data.isEmpty() ? std::string() : std::string (static_cast<const char*> (data.getData()), data.getSize());
}

std::string lastLine (const std::string& output)
{
    // The search starts before the last character, so the final line end is not taken for the
    // start of an empty line: "a\nb\n" gives "b\n". Output shorter than two characters is returned
    // whole, as size() - 2 would wrap around.
    const auto end = output.size() < 2 ? std::string::npos : output.find_last_of ('\n', output.size() - 2);
    return end == std::string::npos ? output : output.substr (end + 1);
}

// Returns void because ASSERT_TRUE requires it. A failure is recorded, but only this function is
// left and the calling test goes on.
void write (const juce::File& file, const std::string& bytes)
{
    ASSERT_TRUE (file.replaceWithData (bytes.data(), bytes.size()));
}

// A directory that lives as long as the object. TemporaryFile only supplies an unused path; the
// constructor makes the directory there.
struct Folder
{
    juce::TemporaryFile temporary;
    // Must stay below temporary, since members are initialised in the order of their declaration.
    juce::File dir = temporary.getFile();

    Folder()
    {
        dir.createDirectory();
    }
    ~Folder()
    {
        // Runs before the members are destroyed, so the whole tree is gone when TemporaryFile
        // comes to delete its own path.
        dir.deleteRecursively();
    }

    std::string path() const
    {
        return dir.getFullPathName().toStdString();
    }
};
} // namespace

// The tool's files are exactly what an independent writer of the format makes, for images that do
// and do not fill their last record.
TEST (UpdTool, MakesTheFilesTheProgramReads)
{
    struct Case
    {
        const char* model;
        const char* version;
        int imageBytes;
        const char* mainName;
        const char* mainMagic;
        const char* usbName;
        const char* usbMagic;
    };

    // A record holds 26 bytes. The first image is 7803 bytes, so 300 full records and 3 bytes in a
    // last one; the second fills one record exactly; the third has a single byte. Each magic is
    // padded to 16 characters before Ver, whatever the length of the model name.
    const Case cases[] = {
        { "A7", "1.23", 26 * 300 + 3, "QXA7MAIN.UPD", "QRX-A7 MAIN     Ver", "QXA7USB.UPD", "QRX-A7 USB      Ver" },
        { "R5", "0.01", 26, "QXR5MAIN.UPD", "QRX-R5 MAIN     Ver", "QXR5USB.UPD", "QRX-R5 USB      Ver" },
        { "NOVA", "9.99", 1, "QRX-NOVA_MAIN.UPD", "QRX-NOVA MAIN   Ver", "QRX-NOVA_USB.UPD", "QRX-NOVA USB    Ver" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.model);
        Folder folder;
        // No whole records, and all bytes as the remainder, so the table can give the size in
        // bytes.
        const auto mainImage = makeRecords (0, c.imageBytes);
        const auto usbImage = makeRecords (3, 7);
        write (folder.dir.getChildFile ("main.bin"), mainImage);
        write (folder.dir.getChildFile ("usb.bin"), usbImage);
        // Only named, not made: the tool has to create its output folder.
        const auto out = folder.dir.getChildFile ("out");

        const auto made =
            runTool ({ "make", "--model", c.model, "--version", c.version, "--main", folder.path() + "/main.bin",
                       "--usb", folder.path() + "/usb.bin", out.getFullPathName().toStdString() });
        // Stops here on failure, because comparing files that were not made would only add noise.
        ASSERT_EQ (made.status, 0) << made.output;

        EXPECT_EQ (contents (out.getChildFile (c.mainName)), makeUpdFile (c.mainMagic, c.version, mainImage));
        EXPECT_EQ (contents (out.getChildFile (c.usbName)), makeUpdFile (c.usbMagic, c.version, usbImage));
        // Counts the files too, so anything left over beside the two results fails the test.
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 2);
    }
}

TEST (UpdTool, RefusesWhatCannotBecomeAnUpdateFile)
{
    Folder folder;
    write (folder.dir.getChildFile ("image.bin"), makeRecords (2));
    write (folder.dir.getChildFile ("empty.bin"), "");
    // 65536 whole records, 1703936 bytes. The cast makes the multiplication run in size_t.
    write (folder.dir.getChildFile ("huge.bin"), std::string ((size_t) 65536 * 26, 'x'));
    const auto image = folder.path() + "/image.bin";
    const auto out = folder.dir.getChildFile ("out");
    const auto outPath = out.getFullPathName().toStdString();

    // The version rows try one decimal, zero, two digits before the point and a comma; 0.01 is
    // accepted in the test above, so only 0.00 is refused for its value. Then come an unknown
    // model, no image at all, and images that are missing, empty or too large.
    const std::vector<std::vector<std::string>> refused = {
        { "make", "--model", "A7", "--version", "1.2", "--main", image, outPath },
        { "make", "--model", "A7", "--version", "0.00", "--main", image, outPath },
        { "make", "--model", "A7", "--version", "12.3", "--main", image, outPath },
        { "make", "--model", "A7", "--version", "1,23", "--main", image, outPath },
        { "make", "--model", "X9", "--version", "1.23", "--main", image, outPath },
        { "make", "--model", "A7", "--version", "1.23", outPath },
        { "make", "--model", "A7", "--version", "1.23", "--main", folder.path() + "/missing.bin", outPath },
        { "make", "--model", "A7", "--version", "1.23", "--main", folder.path() + "/empty.bin", outPath },
        { "make", "--model", "A7", "--version", "1.23", "--main", folder.path() + "/huge.bin", outPath },
        { "check" },
        { "unknown" },
    };

    for (const auto& args : refused)
    {
        const auto run = runTool (args);
        SCOPED_TRACE (commandLine (args));
        EXPECT_NE (run.status, 0) << run.output;
        // All rows share this folder, so a file left by one row also fails the rows after it. A
        // folder that does not exist counts as 0.
        EXPECT_EQ (out.getNumberOfChildFiles (juce::File::findFiles), 0);
    }
}

// A repeated option is not taken as its first or its last value: the command is wrong.
TEST (UpdTool, ARepeatedOrUnknownOptionIsAUsageError)
{
    Folder folder;
    write (folder.dir.getChildFile ("image.bin"), makeRecords (2));
    const auto image = folder.path() + "/image.bin";
    const auto out = folder.dir.getChildFile ("out");
    const auto outPath = out.getFullPathName().toStdString();

    // The repeats cover an invalid second value, a different valid one and the same value twice,
    // so the refusal cannot depend on what the values are.
    const std::vector<std::vector<std::string>> usageErrors = {
        { "make", "--model", "A7", "--model", "XX", "--version", "1.23", "--main", image, outPath },
        { "make", "--model", "A7", "--model", "R5", "--version", "1.23", "--main", image, outPath },
        { "make", "--model", "A7", "--version", "1.23", "--version", "1.24", "--main", image, outPath },
        { "make", "--model", "A7", "--version", "1.23", "--main", image, "--main", image, outPath },
        { "make", "--model", "A7", "--version", "1.23", "--usb", image, "--usb", image, outPath },
        { "make", "--model", "A7", "--version", "1.23", "--main", image, "--fast", outPath },
    };

    for (const auto& args : usageErrors)
    {
        const auto run = runTool (args);
        SCOPED_TRACE (commandLine (args));
        EXPECT_EQ (run.status, 2) << run.output;
        // Stricter than counting files: a usage error must not even create the output folder.
        EXPECT_FALSE (out.exists());
    }
}

// On a full disk the new file cannot be written whole: the good file already there stays as it was.
TEST (UpdTool, AFullDiskLeavesTheFileThereAsItWas)
{
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to mount a small file system";

    Folder folder;
    const auto disk = folder.dir.getChildFile ("disk");
    ASSERT_TRUE (disk.createDirectory());
    ASSERT_EQ (mount ("tmpfs", disk.getFullPathName().toRawUTF8(), "tmpfs", 0, "size=64k"), 0);
    // Used as a scope guard, not as an owner: its deleter only unmounts. Being declared after
    // folder it is destroyed first, also when an ASSERT leaves the test early; otherwise folder
    // would try to delete a directory that is still a mount point.
    const std::unique_ptr<const juce::File, void (*) (const juce::File*)> unmount (
        &disk, [] (const juce::File* mounted) { umount (mounted->getFullPathName().toRawUTF8()); });
    const auto release = disk.getChildFile ("release");
    write (folder.dir.getChildFile ("small.bin"), makeRecords (40));
    // 1200 records are 31200 bytes of image, against 1040 in the small one.
    write (folder.dir.getChildFile ("large.bin"), makeRecords (1200));

    const auto made = runTool ({ "make", "--model", "A7", "--version", "1.23", "--main", folder.path() + "/small.bin",
                                 release.getFullPathName().toStdString() });
    ASSERT_EQ (made.status, 0) << made.output;
    const auto file = release.getChildFile ("QXA7MAIN.UPD");
    const auto before = contents (file);

    // What is left of the disk holds less than the new file.
    const auto filler = disk.getChildFile ("filler");
    // Fills the 64 KiB up to about 24 KiB, or 24576 bytes. That is less than the large image alone
    // needs, but enough for a write to begin.
    write (filler, std::string ((size_t) 64 * 1024 - (size_t) file.getSize() - 24 * 1024, 'f'));

    const auto remade = runTool ({ "make", "--model", "A7", "--version", "1.24", "--main", folder.path() + "/large.bin",
                                   release.getFullPathName().toStdString() });
    EXPECT_NE (remade.status, 0) << remade.output;
    // Compared inside EXPECT_TRUE so that a failure does not print the binary contents.
    EXPECT_TRUE (contents (file) == before) << "the file was replaced";
    // Only the old file may be there, so a partly written one must have been removed.
    EXPECT_EQ (release.getNumberOfChildFiles (juce::File::findFiles), 1);
}

// A folder is a set to ship when the program would take it and nothing in it is wrong or lost.
TEST (UpdTool, ChecksAFolderAsTheProgramDoes)
{
    // Ten whole records and 4 bytes, which the report counts as 11 records.
    const auto a7Main = makeUpdFile ("QRX-A7 MAIN     Ver", "1.23", makeRecords (10, 4));
    const auto a7Usb = makeUpdFile ("QRX-A7 USB      Ver", "1.23", makeRecords (3));
    const auto r5Main = makeUpdFile ("QRX-R5 MAIN     Ver", "2.00", makeRecords (2));

    struct Case
    {
        const char* what;
        std::map<std::string, std::string> files;
        int status;
        const char* summary;    // the --summary line of a valid set
        const char* textInside; // what the full report says
    };

    // Status 0 needs a set with nothing wrong in it, and a missing USB file is not wrong. Every
    // other row gives 1, even where the MAIN file by itself would be a valid set.
    const Case cases[] = {
        { "a whole set",
          { { "QXA7MAIN.UPD", a7Main }, { "QXA7USB.UPD", a7Usb } },
          0,
          "QRX-A7 1.23 QXA7MAIN.UPD QXA7USB.UPD\n",
          "The program offers QRX-A7 version 1.23: MAIN 11 records, USB 3" },
        { "the MAIN file alone",
          { { "QXA7MAIN.UPD", a7Main } },
          0,
          "QRX-A7 1.23 QXA7MAIN.UPD\n",
          "QXA7USB.UPD        missing" },
        { "nothing", {}, 1, nullptr, "no model's files qualify" },
        { "a damaged file",
          { { "QXA7MAIN.UPD", a7Main },
            { "QXA7USB.UPD", makeUpdFile ("QRX-A7 USB      Ver", "1.23", makeRecords (3), false) } },
          1,
          nullptr,
          "QXA7USB.UPD is not valid: damaged: its CRC does not match" },
        { "a file with the wrong header",
          { { "QXA7MAIN.UPD", a7Main }, { "QXA7USB.UPD", makeUpdFile ("QRX-A7 MAIN     Ver", "1.23", "x") } },
          1,
          nullptr,
          "QXA7USB.UPD        QRX-A7 USB: not valid: another model's or component's file" },
        { "another model's file beside",
          { { "QXA7MAIN.UPD", a7Main }, { "QXR5MAIN.UPD", r5Main } },
          1,
          nullptr,
          "QXR5MAIN.UPD is a QRX-R5 file" },
        { "two versions",
          { { "QXA7MAIN.UPD", a7Main }, { "QXA7USB.UPD", makeUpdFile ("QRX-A7 USB      Ver", "1.24", "x") } },
          1,
          nullptr,
          "the MAIN file is version 1.23, the USB file version 1.24" },
        { "a name the program does not read",
          { { "QXA7MAIN.UPD", a7Main }, { "qxa7usb.upd", a7Usb } },
          1,
          nullptr,
          "qxa7usb.upd is not a name the program reads" },
        { "version 0.00",
          { { "QXA7MAIN.UPD", makeUpdFile ("QRX-A7 MAIN     Ver", "0.00", "x") } },
          1,
          nullptr,
          "no model's files qualify" },
    };

    for (const auto& c : cases)
    {
        SCOPED_TRACE (c.what);
        Folder folder;

        for (const auto& [name, bytes] : c.files)
            write (folder.dir.getChildFile (name), bytes);

        const auto report = runTool ({ "check", folder.path() });
        EXPECT_EQ (report.status, c.status) << report.output;
        EXPECT_NE (report.output.find (c.textInside), std::string::npos) << report.output;

        // The same folder is checked again, because the short form has to reach the same verdict
        // as the full report.
        const auto summary = runTool ({ "check", "--summary", folder.path() });
        EXPECT_EQ (summary.status, c.status) << summary.output;

        // The output holds standard error too, where a debug build of JUCE puts its banner first.
        if (c.summary != nullptr)
        {
            // The whole last line must match, with its line end, so an extra file name in it would
            // fail.
            EXPECT_EQ (lastLine (summary.output), c.summary) << summary.output;
        }
    }
}
