// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <thread>

// The window's title reaches the desktop under both of its names, in every language and after a
// change of language: WM_NAME, and the EWMH name (_NET_WM_NAME) that taskbars and wmctrl read.
namespace
{
constexpr int timeoutMs = 20000;

struct NameCase
{
    const char* name;
    const char* locale;    // LC_ALL
    const char* title;     // the title in that language
    const char* keys;      // on the language list, before OK: the next or the previous language
    const char* nextTitle; // the title in that language
};

const NameCase nameCases[] = {
    { "English", "C", "Updater Program", "Down", "Programme de mise à jour" },
    { "Japanese", "ja_JP.UTF-8", "アップデートプログラム", "Up", "업데이터 프로그램" },
    { "SimplifiedChinese", "zh_CN.UTF-8", "升级程序", "Down", "更新程式" },
    { "Russian", "ru_RU.UTF-8", "Программа обновления", "Up", "Updateprogramma" },
};

void PrintTo (const NameCase& nameCase, std::ostream* stream)
{
    *stream << nameCase.name;
}

// Both names hold the title's UTF-8 bytes; JUCE writes WM_NAME through its own connection to the
// X server, so the two may differ for a moment.
::testing::AssertionResult waitForNames (X11Probe& probe, unsigned long window, const std::string& title)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds (timeoutMs);

    for (;;)
    {
        const auto wmName = probe.getTextProperty (window, "WM_NAME");
        const auto ewmhName = probe.getTextProperty (window, "_NET_WM_NAME");

        if (wmName.has_value() && ewmhName.has_value() && wmName->bytes == title && ewmhName->bytes == title
            && ewmhName->type == "UTF8_STRING")
            return ::testing::AssertionSuccess();

        if (std::chrono::steady_clock::now() >= deadline)
            return ::testing::AssertionFailure()
                   << "WM_NAME \"" << (wmName.has_value() ? wmName->bytes : "(none)") << "\", _NET_WM_NAME \""
                   << (ewmhName.has_value() ? ewmhName->bytes + "\" of type " + ewmhName->type : "(none)\"");

        std::this_thread::sleep_for (std::chrono::milliseconds (20));
    }
}

class WindowName : public ProgramTest, public ::testing::WithParamInterface<NameCase>
{
};
} // namespace

TEST_P (WindowName, IsTheTitleInBothNamesAndWmctrlClosesTheWindowByIt)
{
    // No controller: the program looks at a testbed of its own, never at this machine's USB.
    ProgramCopy copy;
    ASSERT_TRUE (copy.isValid());

    ProgramRun::Options options;
    options.environment["LC_ALL"] = GetParam().locale;
    options.title = GetParam().title;
    ProgramRun run (copy);
    ASSERT_TRUE (run.launch (options));
    auto& program = run.getProcess();
    auto& probe = run.getProbe();
    const auto window = run.getWindow();

    EXPECT_TRUE (waitForNames (probe, window, GetParam().title));
    ASSERT_TRUE (run.waitForView ("language"));

    ASSERT_TRUE (probe.pressKeys (window, std::string (GetParam().keys) + " Return"));
    EXPECT_TRUE (waitForNames (probe, window, GetParam().nextTitle)) << program.readOutput();

    // As a taskbar's close does: wmctrl finds the window by its exact EWMH name.
    Process wmctrl;
    ASSERT_TRUE (
        wmctrl.start ({ "/usr/bin/wmctrl", "-F", "-c", GetParam().nextTitle }, { { "LD_PRELOAD", std::nullopt } }));
    EXPECT_EQ (wmctrl.finish (timeoutMs), std::optional<int> (0)) << wmctrl.readOutput();
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (0)) << program.readOutput();
}

INSTANTIATE_TEST_SUITE_P (Languages, WindowName, ::testing::ValuesIn (nameCases),
                          [] (const auto& info) { return std::string (info.param.name); });
