// SPDX-License-Identifier: GPL-3.0-or-later
#include "HistoryLine.h"

#include "ProgramVersion.h"

namespace
{
// Builds the history's two kinds of line from an UpdateRecord, as text alone. Both go through the
// same helpers for times, versions and model names, so equal values are spelt alike and a second
// line can be matched to its attempt. Fields that do not apply are left out or written as a word
// such as none.
const char* const modelNames[] = { "none", "QRX-A7", "QRX-R5", "QRX-NOVA" };
const char* const componentNames[] = { "none", "MAIN", "USB" };

// Versions are hundredths: 123 gives 1.23, 105 gives 1.05, and a negative one gives none.
juce::String versionText (int version)
{
    return version < 0 ? juce::String ("none") : juce::String::formatted ("%d.%02d", version / 100, version % 100);
}

const char* modelName (ModelId model)
{
    return modelNames[model >= MODEL_NONE && model <= MODEL_NOVA ? model : MODEL_NONE];
}

// Rounds down where C++ rounds towards zero, for a positive divisor: -1 by 86400 gives -1, so a
// time before 1970 falls on the day before.
juce::int64 floorDivide (juce::int64 value, juce::int64 divisor)
{
    return value / divisor - (value % divisor < 0 ? 1 : 0);
}
} // namespace

juce::String HistoryLine::utcTime (juce::Time time)
{
    // juce::Time formats local time only: the UTC date is worked out from the days since 1970
    // (H. Hinnant's civil_from_days), with no call of the system's.
    const auto seconds = time.toMilliseconds() / 1000;
    const auto days = floorDivide (seconds, 86400);
    const auto ofDay = seconds - days * 86400;

    // Years are counted from 1 March, which puts the leap day last. For 2026-12-17, days is 20804,
    // shifted 740272, era 5, dayOfEra 9787, yearOfEra 26 and dayOfYear 291; monthFromMarch 9 then
    // gives month 12, day 17.
    const auto shifted = days + 719468; // from 0000-03-01
    const auto era = floorDivide (shifted, 146097);
    const auto dayOfEra = shifted - era * 146097;
    const auto yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const auto dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const auto monthFromMarch = (5 * dayOfYear + 2) / 153;
    const auto day = dayOfYear - (153 * monthFromMarch + 2) / 5 + 1;
    const auto month = monthFromMarch < 10 ? monthFromMarch + 3 : monthFromMarch - 9;
    // January and February close a year that began in March, so they belong to the next calendar
    // year.
    const auto year = yearOfEra + era * 400 + (month <= 2 ? 1 : 0);

    return juce::String::formatted ("%04lld-%02d-%02dT%02d:%02d:%02dZ", (long long) year, (int) month, (int) day,
                                    (int) (ofDay / 3600), (int) (ofDay / 60 % 60), (int) (ofDay % 60));
}

juce::String HistoryLine::quoted (const juce::String& text)
{
    // Backslashes go first; otherwise those added before the double quotes would be doubled too.
    return "\"" + text.replace ("\\", "\\\\").replace ("\"", "\\\"") + "\"";
}

juce::String HistoryLine::formatLine (const UpdateRecord& record)
{
    const auto& outcome = record.outcome;
    // Indexed by outcome.result, so the order must follow its values.
    const char* results[] = { "complete", "failed", "quit" };

    juce::String line;
    line << "time=" << utcTime (record.time) << " program=" << programVersion << " model=" << modelName (record.model)
         << " controller=" << versionText (record.deviceVersion) << " update=" << versionText (record.updateVersion)
         << " main_records=" << record.recordCount[0] << " usb_records=" << record.recordCount[1]
         << " result=" << results[outcome.result];

    if (outcome.result != TransferOutcome::complete && outcome.component != 0)
    {
        line << " component=" << componentNames[outcome.component == COMPONENT_USB ? 2 : 1];
        // A negative record means that no record was reached, and is written as start.
        line << " record=" << (outcome.record < 0 ? juce::String ("start") : juce::String (outcome.record));

        if (outcome.block >= 0)
            line << " block=" << outcome.block;
    }

    line << " acknowledged=" << outcome.acknowledged[0] << "+" << outcome.acknowledged[1];

    // A lost display takes the place of the outcome's own reason, but only for a stopped transfer.
    if (outcome.result == TransferOutcome::stopped && record.displayLost)
        line << " reason=" << quoted ("display lost");
    else if (outcome.reason != TransferOutcome::none)
        line << " reason=" << quoted (outcome.describeReason());

    return line;
}

juce::String HistoryLine::formatAfterLine (juce::Time time, const UpdateRecord& attempt, int afterVersion)
{
    juce::String line;
    // An afterVersion of -1 comes out as after=none.
    line << "time=" << utcTime (time) << " program=" << programVersion << " model=" << modelName (attempt.model)
         << " attempt=" << utcTime (attempt.time) << " update=" << versionText (attempt.updateVersion)
         << " after=" << versionText (afterVersion);
    return line;
}
