// SPDX-License-Identifier: GPL-3.0-or-later
#include "support/OrcaSession.h"
#include "support/ProgramRun.h"

#include <gtest/gtest.h>

#include <iostream>
#include <ostream>
#include <string>
#include <vector>

// Orca, the screen reader, reads the real program as a blind user hears it: the window's title,
// each view's texts and its button as the view comes, the language that an arrow chooses, and
// Return, which presses the button Orca has named: the language view's OK, which becomes the ready
// view's Start. Checked in what Orca's log says it spoke, in English and in Japanese.
namespace
{
constexpr int timeoutMs = 20000;
constexpr int records = 4;

// What Orca must say, from the program's own texts for the model A7, the controller's version
// 1.00 and the update files' 1.20.
struct Language
{
    const char* name;
    const char* locale; // LANG
    const char* title;
    std::vector<std::string> choice; // the language view's button, then its texts and the language chosen
    const char* awayKey;             // the arrow to the language beside it, which is named
    std::string beside;
    const char* backKey;
    std::vector<std::string> ready; // the ready view's texts, then its right-hand button, as Orca reads them
    std::string updating;
    std::string complete;
    std::vector<std::string> failed;
};

const Language english{ "English",
                        "en_US.UTF-8",
                        "Updater Program",
                        { "OK", "Language Selections", "Please select a language.", "English" },
                        "Down",
                        "Français",
                        "Up",
                        { "Updates the version of your QRX-A7 firmware.", "Current Version: Ver. 1.00",
                          "Update Version: Ver. 1.20", "Start" },
                        "Updating your QRX-A7 firmware.",
                        "The update of your version of the QRX-A7 firmware is now complete.",
                        { "An error has occurred.", "It was not possible to update the program." } };

const Language japanese{ "Japanese",
                         "ja_JP.UTF-8",
                         "アップデートプログラム",
                         { "OK", "言語の選択", "ご使用になる言語を選択してください。", "日本語" },
                         "Up",
                         "한국어",
                         "Down",
                         { "QRX-A7ファームウェアのバージョンアップを行います。", "現在のバージョン　：　Ver1.00",
                           "更新バージョン　：　Ver1.20", "開始" },
                         "QRX-A7ファームウェアのアップデートを実行中です。",
                         "QRX-A7ファームウェアのアップデートが完了しました。",
                         { "エラーが発生しました。", "アップデートは行われませんでした。" } };

struct ReadCase
{
    const Language* language;
    bool unplugged; // the controller is unplugged during the update
};

void PrintTo (const ReadCase& readCase, std::ostream* stream)
{
    *stream << readCase.language->name << (readCase.unplugged ? " unplugged" : "");
}

class ScreenReader : public ProgramTest, public ::testing::WithParamInterface<ReadCase>
{
protected:
    void SetUp() override
    {
        ProgramTest::SetUp();

        if (IsSkipped() || HasFatalFailure())
            return;

        ASSERT_TRUE (copy.isValid());
        ASSERT_TRUE (orca.start());
    }

    void TearDown() override
    {
        if (program.isRunning())
        {
            program.signal (SIGTERM);
            program.finish (timeoutMs);
        }

        EXPECT_TRUE (orca.stop());
    }

    ::testing::AssertionResult press (const char* key)
    {
        if (auto finished = orca.waitToFinish(); ! finished)
            return finished;

        if (! run.getProbe().pressKeys (run.getWindow(), key))
            return ::testing::AssertionFailure() << "cannot press " << key << "\n" << run.describe();

        return ::testing::AssertionSuccess();
    }

    ProgramCopy copy{ records };
    ProgramRun run{ copy };
    Process& program = run.getProcess();
    OrcaSession orca;
};
} // namespace

TEST_P (ScreenReader, SpeaksEachViewAsItComes)
{
    const auto& c = GetParam();
    const auto& language = *c.language;

    // A reply a second, each record the last of its block: the update lasts long enough to be heard.
    auto spec = ControllerSpec::forModel (1);
    spec.blockSize = 1;
    spec.replyDelayMs = 1000;
    auto* controller = testbed->attach (spec);
    ASSERT_NE (controller, nullptr);

    if (c.unplugged)
        controller->addFault (3, { Fault::unplug });

    ProgramRun::Options options;
    options.environment = orca.getEnvironment();
    options.environment["LANG"] = language.locale;
    options.title = language.title;
    ASSERT_TRUE (run.start (options));

    size_t heard = 0;
    ASSERT_TRUE (orca.waitToSpeak ({ language.title }, heard));

    // An arrow names the language it chooses; heard before Return, the same button then has the
    // focus with the ready view's caption and texts.
    ASSERT_TRUE (orca.waitToSpeak (language.choice, heard));
    ASSERT_TRUE (press (language.awayKey));
    ASSERT_TRUE (orca.waitToSpeak ({ language.beside }, heard));
    ASSERT_TRUE (press (language.backKey));
    ASSERT_TRUE (orca.waitToSpeak ({ language.choice.back() }, heard));
    ASSERT_TRUE (press ("Return"));
    ASSERT_TRUE (run.waitForView ("ready"));
    ASSERT_TRUE (orca.waitToSpeak (language.ready, heard));

    ASSERT_TRUE (press ("Return"));
    ASSERT_TRUE (orca.waitToSpeak ({ language.updating }, heard));

    if (c.unplugged)
    {
        ASSERT_TRUE (run.waitForView ("warning"));
        ASSERT_TRUE (orca.waitToSpeak (language.failed, heard));
    }
    else
    {
        ASSERT_TRUE (run.waitForView ("complete"));
        ASSERT_TRUE (orca.waitToSpeak ({ language.complete }, heard));
    }

    ASSERT_TRUE (press ("Return"));
    EXPECT_EQ (program.finish (timeoutMs), std::optional<int> (c.unplugged ? 3 : 0)) << program.readOutput();

    // What a user heard, for the reader of the test's output.
    std::cout << "Orca said:\n";

    for (const auto& utterance : orca.getSpeech())
        std::cout << "  \"" << utterance << "\"\n";
}

INSTANTIATE_TEST_SUITE_P (Orca, ScreenReader,
                          ::testing::Values (ReadCase{ &english, false }, ReadCase{ &english, true },
                                             ReadCase{ &japanese, false }, ReadCase{ &japanese, true }),
                          [] (const auto& info) {
                              return std::string (info.param.language->name)
                                     + (info.param.unplugged ? "Unplugged" : "");
                          });
