// SPDX-License-Identifier: GPL-3.0-or-later
#include "PanelHarness.h"

#include <cstdio>
#include <cstring>
#include <dlfcn.h>
#include <fstream>
#include <sstream>
#include <unistd.h>

// A controller whose hidraw node this user cannot open yet: no udev rule, or the moment after
// the plug before udev has let the seat's user in. The process runs with the open() shim.
namespace
{
/** What the process writes to standard error while it lives. */
class CapturedStderr
{
public:
    CapturedStderr()
    {
        std::fflush (stderr);
        m_saved = dup (STDERR_FILENO);
        const int file = mkstemp (m_path.data());
        dup2 (file, STDERR_FILENO);
        close (file);
    }

    ~CapturedStderr()
    {
        std::fflush (stderr);
        dup2 (m_saved, STDERR_FILENO);
        close (m_saved);
        unlink (m_path.c_str());
    }

    std::string read() const
    {
        std::fflush (stderr);
        std::ifstream file (m_path);
        std::ostringstream text;
        text << file.rdbuf();
        return text.str();
    }

private:
    std::string m_path = "/tmp/qrx-stderr-XXXXXX";
    int m_saved = -1;
};

std::vector<std::string> linesWith (const std::string& text, const std::string& part)
{
    std::istringstream lines (text);
    std::vector<std::string> found;

    for (std::string line; std::getline (lines, line);)
        if (line.find (part) != std::string::npos)
            found.push_back (line);

    return found;
}
} // namespace

TEST (NodeAccess, TheControllerIsTakenOnceItsNodeOpensAndTheUpdateThenCompletes)
{
    if (! runBesideUpdateFiles (updateFiles (MODEL_A7, 3 * 26, 2 * 26)))
        return;

    auto* denyOpen = reinterpret_cast<void (*) (const char*)> (dlsym (RTLD_DEFAULT, "qrxTestDenyOpen"));
    ASSERT_NE (denyOpen, nullptr) << "needs the open() shim in LD_PRELOAD";

    PanelHarness h;
    auto* a7 = h.testbed.attach (controllerSpec (MODEL_A7, 1, 0x0110));
    ASSERT_NE (a7, nullptr);
    const auto node = a7->getDevnode();
    denyOpen (node.c_str());

    CapturedStderr captured;
    h.create();
    h.click (h.ok);
    EXPECT_EQ (h.panel->getSequence(), SEQ_NOT_CONNECTED);
    EXPECT_EQ (h.panel->getDeviceVersion(), -1);

    // One line names the node and the cause, and points to the udev rule.
    const auto said = linesWith (captured.read(), "QRX HID: cannot open");
    ASSERT_EQ (said.size(), 1u) << captured.read();
    EXPECT_NE (said[0].find (node), std::string::npos) << said[0];
    EXPECT_NE (said[0].find (std::strerror (EACCES)), std::string::npos) << said[0];
    EXPECT_NE (said[0].find ("udev rule"), std::string::npos) << said[0];

    // udev's word while access is still refused changes nothing.
    h.testbed.announceChange (*a7);
    ASSERT_TRUE (flushMessages());
    juce::MessageManager::getInstance()->runDispatchLoopUntil (300);
    EXPECT_EQ (h.panel->getSequence(), SEQ_NOT_CONNECTED);

    // The rule now lets the user in, and udev says so: no replug is needed.
    denyOpen (nullptr);
    h.testbed.announceChange (*a7);
    ASSERT_TRUE (h.waitForSequence (SEQ_READY));
    EXPECT_EQ (h.panel->getDeviceVersion(), 110);

    h.click (h.ok);
    ASSERT_TRUE (h.waitForSequence (SEQ_COMPLETE)) << a7->describe();
    EXPECT_EQ (a7->getComponent (1).image, expectedImage (3 * 26, 0));
    EXPECT_EQ (a7->getComponent (2).image, expectedImage (2 * 26, 1));
}
