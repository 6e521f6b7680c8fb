// SPDX-License-Identifier: GPL-3.0-or-later
#include "UpdateHistory.h"

#include "ProgramVersion.h"

#include <cstdio>
#include <ctime>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

namespace
{
const char* const modelNames[] = { "none", "QRX-A7", "QRX-R5", "QRX-NOVA" };
const char* const componentNames[] = { "none", "MAIN", "USB" };

juce::String versionText (int version)
{
    return version < 0 ? juce::String ("none") : juce::String::formatted ("%d.%02d", version / 100, version % 100);
}

juce::String utcText (juce::Time time)
{
    const auto seconds = (time_t) (time.toMilliseconds() / 1000);
    std::tm parts{};
    char text[32] = {};
    gmtime_r (&seconds, &parts);
    std::strftime (text, sizeof (text), "%Y-%m-%dT%H:%M:%SZ", &parts);
    return text;
}

juce::String quoted (const juce::String& text)
{
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String homeDirectory()
{
    if (const char* home = std::getenv ("HOME"); home != nullptr && home[0] == '/')
        return juce::String::fromUTF8 (home);

    if (const auto* entry = getpwuid (getuid()); entry != nullptr && entry->pw_dir != nullptr)
        return juce::String::fromUTF8 (entry->pw_dir);

    return {};
}
} // namespace

juce::String UpdateHistory::formatLine (const Entry& entry)
{
    using Outcome = TransferProtocol::Outcome;
    const auto& outcome = entry.outcome;
    const auto model = entry.model >= MODEL_NONE && entry.model <= MODEL_NOVA ? entry.model : MODEL_NONE;
    const char* results[] = { "complete", "failed", "quit" };

    juce::String line;
    line << "time=" << utcText (entry.time) << " program=" << programVersion << " model=" << modelNames[model]
         << " controller=" << versionText (entry.deviceVersion) << " update=" << versionText (entry.updateVersion)
         << " main_records=" << entry.recordCount[0] << " usb_records=" << entry.recordCount[1]
         << " result=" << results[outcome.result];

    if (outcome.result != Outcome::complete && outcome.component != 0)
    {
        line << " component=" << componentNames[outcome.component == COMPONENT_USB ? 2 : 1];
        line << " record=" << (outcome.record < 0 ? juce::String ("start") : juce::String (outcome.record));

        if (outcome.block >= 0)
            line << " block=" << outcome.block;
    }

    line << " acknowledged=" << outcome.acknowledged[0] << "+" << outcome.acknowledged[1];

    if (outcome.reason != Outcome::none)
        line << " reason=" << quoted (outcome.describeReason());

    return line;
}

juce::File UpdateHistory::getFile()
{
    // An XDG base directory that is not absolute is to be ignored.
    juce::String state;

    if (const char* value = std::getenv ("XDG_STATE_HOME"); value != nullptr && value[0] == '/')
        state = juce::String::fromUTF8 (value);
    else if (const auto home = homeDirectory(); home.isNotEmpty())
        state = home + "/.local/state";
    else
        return {};

    return juce::File (state).getChildFile ("qrx-updater").getChildFile ("history.log");
}

bool UpdateHistory::append (const juce::File& file, const juce::String& line)
{
    if (file == juce::File())
        return false;

    const auto folder = file.getParentDirectory();

    if (! folder.isDirectory())
    {
        if (! folder.createDirectory().wasOk())
            return false;

        ::chmod (folder.getFullPathName().toRawUTF8(), 0700);
    }

    juce::StringArray lines;

    if (file.existsAsFile())
        file.readLines (lines);

    lines.removeEmptyStrings();
    lines.add (line);

    if (lines.size() > maxLines)
        lines.removeRange (0, lines.size() - maxLines);

    // Written beside and renamed into place: a crash never leaves half a history.
    juce::TemporaryFile temporary (file);

    if (! temporary.getFile().replaceWithText (lines.joinIntoString ("\n") + "\n", false, false, "\n"))
        return false;

    ::chmod (temporary.getFile().getFullPathName().toRawUTF8(), 0600);
    return temporary.overwriteTargetFileWithTemporary();
}

void UpdateHistory::record (const Entry& entry)
{
    const auto line = formatLine (entry);
    std::fprintf (stderr, "%s\n", line.toRawUTF8());

    const auto file = getFile();

    if (! append (file, line))
        std::fprintf (stderr, "QRXUpdateProgram: cannot write the update history to %s\n",
                      file == juce::File() ? "a home folder" : file.getFullPathName().toRawUTF8());
}
