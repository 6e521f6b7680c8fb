// SPDX-License-Identifier: GPL-3.0-or-later
// qrx-upd-tool: makes the update files of a controller model from raw firmware images, and checks
// a folder of update files with the program's own validation before it is shipped.

#include "Common/UpdateFiles.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace
{
// Goes to stdout with exit status 0 for --help, and to stderr with status 2 when the command line
// cannot be used.
const char* const usage =
    "usage: qrx-upd-tool make --model A7|R5|NOVA --version M.mm [--main IMAGE] [--usb IMAGE] FOLDER\n"
    "       qrx-upd-tool check [--summary] FOLDER\n"
    "\n"
    "make   writes into FOLDER the update file of each component given, under the name the\n"
    "       program looks for: the model's header with the version (1.23 is major 1, minor 23),\n"
    "       the raw image's bytes as 26-byte records (the last one may be shorter), and the\n"
    "       CRC-16/XMODEM of everything before it.\n"
    "\n"
    "check  validates the update files in FOLDER as the program does beside its executable,\n"
    "       says which model and version the program would offer, and whether FOLDER holds a\n"
    "       set to ship: the files of one model only, each of them valid, of one version, and\n"
    "       no other .UPD file. Exit status 0 for such a set, 1 otherwise.\n"
    "       --summary prints only \"MODEL VERSION FILE...\" for a valid set, for scripts.\n";

// The magic and the version text stand at the start of the header, spaces fill the rest, and the
// first record begins at this offset.
constexpr int headerLength = 32;
constexpr int recordLength = 26;
// With 26 bytes to a record, the largest image that fits is 65535 * 26 = 1703910 bytes.
constexpr int maxRecords = 65535; // the start command carries a component's record count in 16 bits

// Ties the word typed after --model to the name shown in messages and to the id that UpdateFileSet
// works with.
struct Model
{
    const char* option;
    const char* name;
    ModelId id;
};

// check walks this table from top to bottom, so its order is also the order of the report.
const Model models[] = {
    { "A7", "QRX-A7", MODEL_A7 },
    { "R5", "QRX-R5", MODEL_R5 },
    { "NOVA", "QRX-NOVA", MODEL_NOVA },
};

// The index is the component index used throughout: 0 is MAIN and 1 is USB, in images, versions
// and recordCount as in the calls to UpdateFileSet.
const char* const componentWords[2] = { "MAIN", "USB" };

const char* modelName (ModelId model)
{
    for (const auto& entry : models)
        if (entry.id == model)
            return entry.name;

    // A model outside the table, such as MODEL_NONE, gives an empty string and not a null pointer,
    // so the result can go straight to printf.
    return "";
}

juce::String versionText (int version)
{
    // The minor part keeps its leading zero: 123 becomes 1.23 and 105 becomes 1.05.
    return juce::String::formatted ("%d.%02d", version / 100, version % 100);
}

// "M.mm", as the header carries it: one major digit, a point, two minor digits.
std::optional<int> parseVersion (const juce::String& text)
{
    // The length is tested first, so the four indexes after it are within the text. Forms such as
    // 1.2 or 10.05 are turned down here.
    if (text.length() != 4 || text[1] != '.' || ! juce::CharacterFunctions::isDigit (text[0])
        || ! juce::CharacterFunctions::isDigit (text[2]) || ! juce::CharacterFunctions::isDigit (text[3]))
        return std::nullopt;

    // "1.23" gives 100 + 20 + 3 = 123, the same scale that versionText takes apart again. "0.00"
    // passes as 0, and make refuses it.
    return 100 * (text[0] - '0') + 10 * (text[2] - '0') + (text[3] - '0');
}

//==============================================================================
int fail (const juce::String& message)
{
    std::fprintf (stderr, "qrx-upd-tool: %s\n", message.toRawUTF8());
    // Returns the exit status, so that a caller can report and leave in one statement. Status 1
    // means the work failed, while usageError returns 2 for a wrong command line.
    return 1;
}

int usageError (const juce::String& message)
{
    std::fprintf (stderr, "qrx-upd-tool: %s\n%s", message.toRawUTF8(), usage);
    return 2;
}

// Every byte written and on the disk, and the file reads back as written.
bool writeWhole (const juce::File& file, const juce::MemoryBlock& bytes)
{
    {
        // The inner scope closes the stream before the file is read back and before the caller
        // renames it.
        juce::FileOutputStream out (file);

        // JUCE opens an existing file for appending, so the position goes back to the start and
        // the old contents are cut off before the first write.
        if (! out.openedOk() || ! out.setPosition (0) || out.truncate().failed())
            return false;

        const bool written = out.write (bytes.getData(), bytes.getSize());
        // The stream buffers what it is given, so a write error may show only once the buffer is
        // flushed; the status is therefore read after this.
        out.flush();

        if (! written || out.getStatus().failed())
            return false;
    }

    juce::MemoryBlock readBack;
    return file.loadFileAsData (readBack) && readBack == bytes;
}

int writeUpdateFile (const juce::File& folder, ModelId model, int componentIndex, const juce::String& version,
                     const juce::File& image)
{
    juce::MemoryBlock records;

    if (! image.existsAsFile() || ! image.loadFileAsData (records))
        return fail ("cannot read " + image.getFullPathName());

    // Rounds up, so that a shorter last record counts too: 52 bytes give 77 / 26 = 2 records, 53
    // bytes give 78 / 26 = 3. An empty image gives 25 / 26 = 0, which the next test catches.
    const auto recordCount = (records.getSize() + recordLength - 1) / recordLength;

    if (recordCount == 0)
        return fail (image.getFullPathName() + " is empty");

    // Tested before anything is written, and it also keeps the later casts of the count and the
    // size to int within range.
    if (recordCount > (size_t) maxRecords)
        return fail (image.getFullPathName() + " is too large: an update file holds at most "
                     + juce::String (maxRecords) + " records of " + juce::String (recordLength) + " bytes");

    // The magic goes in without its terminating null, and the version follows it directly.
    const char* magic = UpdateFileSet::getMagic (model, componentIndex);
    juce::MemoryBlock bytes (magic, std::strlen (magic));
    // Copies exactly four bytes, so the version must already have passed parseVersion, as make
    // sees to.
    bytes.append (version.toRawUTF8(), 4);

    // Only pads, never cuts: the magic and the version together have to fit in headerLength, or
    // the records would start too late.
    while (bytes.getSize() < headerLength)
        bytes.append (" ", 1);

    bytes.append (records.getData(), records.getSize());
    // Taken over the header and the records, so it has to be worked out before the trailer is
    // appended.
    const auto crc =
        UpdateFileSet::calcCRC (static_cast<const unsigned char*> (bytes.getData()), (int) bytes.getSize());
    // Low byte first: a CRC of 0x1234 is stored as 0x34, 0x12.
    const unsigned char trailer[2] = { (unsigned char) (crc & 0xFF), (unsigned char) (crc >> 8) };
    bytes.append (trailer, sizeof (trailer));

    const char* name = UpdateFileSet::getFileName (model, componentIndex);
    const auto file = folder.getChildFile (name);

    // Written beside the target, read back, and only then renamed over it: a write that failed
    // half-way (a full disk) leaves the file that was there as it was.
    juce::TemporaryFile temporary (file);

    if (! writeWhole (temporary.getFile(), bytes) || ! temporary.overwriteTargetFileWithTemporary())
        return fail ("cannot write " + file.getFullPathName());

    // Starts at a value that no accepted version can equal, since those run from 1 to 999.
    int readBack = -1;

    // Reads the finished file through the program's own check under its final name, and expects
    // the record count and version that went in. The target has already been replaced by now. The
    // dereference relies on make having parsed the same text.
    if (UpdateFileSet::checkUPD (folder, name, magic, &readBack) != (int) recordCount
        || readBack != *parseVersion (version))
        return fail (file.getFullPathName() + " does not read back as written");

    std::printf ("%s: %s %s, version %s, %d records\n", file.getFullPathName().toRawUTF8(), modelName (model),
                 componentWords[componentIndex], version.toRawUTF8(), (int) recordCount);
    return 0;
}

// Reads and checks the whole command line before it touches the disk, then writes MAIN before USB.
// A failure on USB leaves a MAIN file written just before in place.
int make (const juce::StringArray& args)
{
    const Model* model = nullptr;
    juce::String version;
    // An empty string means that the image was not asked for.
    juce::String images[2];
    juce::String folder;

    juce::StringArray given;

    for (int i = 0; i < args.size(); ++i)
    {
        const auto& arg = args[i];
        // An option that comes last has no value, so it matches none of the option branches and
        // ends up as an unexpected argument.
        const bool hasValue = i + 1 < args.size();

        // A second value for an option would silently win or lose against the first.
        if (arg.startsWith ("--") && given.contains (arg))
            return usageError (arg + " is given twice");

        given.add (arg);

        if (arg == "--model" && hasValue)
        {
            // Stepping i here consumes the value, so the loop does not take it for an option or
            // the folder.
            const auto word = args[++i];
            const auto known = std::find_if (std::begin (models), std::end (models),
                                             [&] (const auto& entry) { return word == entry.option; });

            if (known == std::end (models))
                return usageError ("unknown model " + word + " (A7, R5 or NOVA)");

            // Points into the static table, so it stays valid after the loop; null means that no
            // model was given.
            model = &*known;
        }
        else if (arg == "--version" && hasValue)
            version = args[++i];
        else if (arg == "--main" && hasValue)
            images[0] = args[++i];
        else if (arg == "--usb" && hasValue)
            images[1] = args[++i];
        else if (! arg.startsWith ("-") && folder.isEmpty())
            folder = arg;
        else
            return usageError ("unexpected argument " + arg);
    }

    // One image is enough, so a single component can be made on its own.
    if (model == nullptr || version.isEmpty() || folder.isEmpty() || (images[0].isEmpty() && images[1].isEmpty()))
        return usageError ("make needs a model, a version, an image and a folder");

    const auto parsed = parseVersion (version);

    if (! parsed || *parsed == 0)
        return fail ("the version must read M.mm, from 0.01 to 9.99, not " + version);

    // A relative folder is taken from the working directory; getChildFile returns an absolute path
    // as it is.
    const auto directory = juce::File::getCurrentWorkingDirectory().getChildFile (folder);

    if (! directory.isDirectory() && ! directory.createDirectory())
        return fail ("cannot make the folder " + directory.getFullPathName());

    for (int j = 0; j < 2; ++j)
        if (images[j].isNotEmpty())
            if (const int result = writeUpdateFile (directory, model->id, j, version,
                                                    juce::File::getCurrentWorkingDirectory().getChildFile (images[j])))
                return result;

    return 0;
}

//==============================================================================
struct FileReport
{
    juce::String name;
    juce::String text;
};

// Gathers two lists: reports describes what was found, and problems decides the verdict. A set is
// fit to ship only while problems stays empty.
int check (const juce::StringArray& args)
{
    bool summaryOnly = false;
    juce::String folder;

    for (const auto& arg : args)
    {
        if (arg == "--summary")
            summaryOnly = true;
        else if (! arg.startsWith ("-") && folder.isEmpty())
            folder = arg;
        else
            return usageError ("unexpected argument " + arg);
    }

    if (folder.isEmpty())
        return usageError ("check needs a folder");

    const auto directory = juce::File::getCurrentWorkingDirectory().getChildFile (folder);

    if (! directory.isDirectory())
        return fail (directory.getFullPathName() + " is not a folder");

    // The program's own decision first; everything else says why a set is or is not fit to ship.
    const auto chosen = UpdateFileSet::choose (directory);
    std::vector<FileReport> reports;
    juce::StringArray problems;
    juce::StringArray shipped;
    juce::StringArray knownNames;

    for (const auto& entry : models)
    {
        // -1 stands for a version that is not known, so the comparison after the inner loop skips
        // it.
        int versions[2] = { -1, -1 };

        for (int j = 0; j < 2; ++j)
        {
            const char* name = UpdateFileSet::getFileName (entry.id, j);
            // Noted before the file is looked at, so a name is known even where its file is
            // missing or damaged.
            knownNames.add (name);
            // False for each entry when choose settled on no model.
            const bool ofChosenModel = entry.id == chosen.model;
            const auto checked =
                UpdateFileSet::check (directory.getChildFile (name), UpdateFileSet::getMagic (entry.id, j));
            versions[j] = checked.version;

            if (checked.result == UpdateFileCheck::missing)
            {
                // A missing component is reported but is no problem: a set with only a MAIN file
                // can still pass. Nothing is said of files missing from the other models.
                if (ofChosenModel)
                    reports.push_back (
                        { name, juce::String ("missing: the ") + componentWords[j] + " firmware will not be updated" });
                continue;
            }

            juce::String text = juce::String (entry.name) + " " + componentWords[j];

            if (checked.version >= 0)
                text += ", version " + versionText (checked.version);

            if (checked.result == UpdateFileCheck::valid)
                text += ", " + juce::String (checked.recordCount) + " records";

            text += checked.result == UpdateFileCheck::valid ? ": valid" : ": not valid: " + checked.describe();

            if (checked.isDamaged())
                text += ": the program refuses every " + juce::String (entry.name) + " file while it is there";

            reports.push_back ({ name, text });

            // A file can be valid and still hold no records, which also bars it from a set. With
            // no model chosen, a valid file lands in neither list here; the general problem added
            // further down covers that case.
            if (checked.result != UpdateFileCheck::valid || checked.recordCount == 0)
                problems.add (juce::String (name) + " is not valid"
                              + (checked.result == UpdateFileCheck::valid ? juce::String (": it holds no records")
                                                                          : ": " + checked.describe()));
            else if (! ofChosenModel && chosen.model != MODEL_NONE)
                problems.add (juce::String (name) + " is a " + entry.name + " file; a set holds the files of "
                              + modelName (chosen.model) + " only");
            else if (ofChosenModel)
                shipped.add (name);
        }

        // Needs both versions, so a set of one file cannot disagree with itself. Files of other
        // models already count as problems by themselves.
        if (entry.id == chosen.model && versions[0] >= 0 && versions[1] >= 0 && versions[0] != versions[1])
            problems.add ("the MAIN file is version " + versionText (versions[0]) + ", the USB file version "
                          + versionText (versions[1]));
    }

    // Looks at this folder only, not below it. The extension matches in any letter case but the
    // name must match exactly, so a known name in other letter case is reported too.
    for (const auto& file : directory.findChildFiles (juce::File::findFiles, false, "*"))
        if (file.getFileExtension().equalsIgnoreCase (".upd") && ! knownNames.contains (file.getFileName()))
        {
            reports.push_back ({ file.getFileName(), "not a name the program reads" });
            problems.add (file.getFileName() + " is not a name the program reads");
        }

    // Put first because it is the main reason. It also makes problems non-empty, so the summary
    // below prints a model and version only when one was chosen.
    if (chosen.model == MODEL_NONE)
        problems.insert (0, "no model's files qualify: the program would show its update file error");

    if (summaryOnly)
    {
        // A script gets nothing on stdout for a bad set: the reasons go to stderr on one line,
        // with status 1.
        if (! problems.isEmpty())
            return fail ("not a valid set of update files: " + problems.joinIntoString ("; "));

        std::printf ("%s %s %s\n", modelName (chosen.model), versionText (chosen.version).toRawUTF8(),
                     shipped.joinIntoString (" ").toRawUTF8());
        return 0;
    }

    std::printf ("%s\n", directory.getFullPathName().toRawUTF8());

    for (const auto& report : reports)
        std::printf ("  %-18s %s\n", report.name.toRawUTF8(), report.text.toRawUTF8());

    // Printed even when problems were found, since the program may offer a model from a folder
    // that is not fit to ship.
    if (chosen.model != MODEL_NONE)
        std::printf ("The program offers %s version %s: MAIN %d records, USB %d records.\n", modelName (chosen.model),
                     versionText (chosen.version).toRawUTF8(), chosen.recordCount[0], chosen.recordCount[1]);

    if (! problems.isEmpty())
    {
        std::printf ("Not a valid set of update files:\n");

        for (const auto& problem : problems)
            std::printf ("  - %s\n", problem.toRawUTF8());

        return 1;
    }

    std::printf ("A valid set of update files.\n");
    return 0;
}
} // namespace

int main (int argc, char** argv)
{
    juce::StringArray args;

    // Starts at 2 to leave out the program's name and the command, so make and check see only
    // their own arguments.
    for (int i = 2; i < argc; ++i)
        args.add (juce::String::fromUTF8 (argv[i]));

    // Without arguments the command is empty, matches nothing below and ends in the usage text
    // with status 2.
    const juce::String command = argc > 1 ? juce::String::fromUTF8 (argv[1]) : juce::String();

    if (command == "make")
        return make (args);

    if (command == "check")
        return check (args);

    if (command == "--help")
    {
        std::fputs (usage, stdout);
        return 0;
    }

    std::fputs (usage, stderr);
    return 2;
}
