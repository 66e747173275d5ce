// zvr doctor's look at the machine against device nodes umockdev emulates:
// the udev rule present and absent, the nodes of our devices with their
// access, and a node another process holds open.
#include "KernelDevices.h"
#include "KernelTestSupport.h"

#include "SystemCheck.h"
#include "console/DoctorCommand.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <unistd.h>

namespace kerneltest {
namespace {

using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStdout;

class DoctorKernelTest : public KernelTest {
protected:
    void SetUp() override {
        KernelTest::SetUp();
        char pattern[] = "/tmp/zvr-rules-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        rules = pattern;
        paths = SystemCheck::defaultPaths();
        paths.ruleDirectories = {rules};
    }
    void TearDown() override {
        std::remove((rules + "/70-zvr.rules").c_str());
        rmdir(rules.c_str());
        KernelTest::TearDown();
    }
    // The rule this build writes and installs, or a text of our own.
    void installRule(const std::string& text = builtRule()) {
        FILE* file = std::fopen((rules + "/70-zvr.rules").c_str(), "w");
        ASSERT_NE(file, nullptr);
        std::fputs(text.c_str(), file);
        std::fclose(file);
    }
    static std::string builtRule() {
        std::ifstream file(ZVR_UDEV_RULES_PATH);
        std::stringstream text;
        text << file.rdbuf();
        return text.str();
    }
    std::string doctor() {
        CaptureStdout();
        DoctorCommand::check(paths);
        return GetCapturedStdout();
    }

    std::string rules;
    SystemCheck::Paths paths;
};

TEST_F(DoctorKernelTest, TheRuleIsLookedForAndEachNodeOfOursIsListed) {
    ASSERT_TRUE(bed.attach("tarvik"));
    ASSERT_TRUE(bed.attach("lumo"));
    const std::string missing = doctor();
    EXPECT_NE(missing.find("udev rule: 70-zvr.rules is not installed; install the zvr package"),
              std::string::npos)
        << missing;
    EXPECT_NE(missing.find("tarvik: attached and reachable.\n"), std::string::npos) << missing;
    EXPECT_NE(missing.find("Some checks found a problem"), std::string::npos) << missing;

    installRule();
    const std::string present = doctor();
    EXPECT_NE(present.find("udev rule: " + rules + "/70-zvr.rules is installed.\n"), std::string::npos)
        << present;
    // The Tarvik's usbdevfs node, and the keyboard's hidraw nodes and USB node.
    const std::vector<SystemCheck::Node> nodes = SystemCheck::deviceNodes(paths, {kVendor, kKeyboardVendor});
    int hidraw = 0;
    for (const SystemCheck::Node& node : nodes) {
        EXPECT_TRUE(node.readWrite) << node.path; // root
        EXPECT_NE(present.find("device access: " + node.path + ": this user may read and write it.\n"),
                  std::string::npos)
            << present;
        hidraw += node.path.rfind("/dev/hidraw", 0) == 0;
    }
    EXPECT_GE(hidraw, 1);
    EXPECT_GE(nodes.size(), 2u);
}

TEST_F(DoctorKernelTest, ARuleWithoutOneOfOurRulesIsAProblem) {
    ASSERT_TRUE(bed.attach("tarvik"));
    const std::string built = builtRule();
    ASSERT_NE(built.find("SUBSYSTEM==\"usb\""), std::string::npos) << ZVR_UDEV_RULES_PATH;
    // A rule written for another mouse vendor ID, as an older build with
    // other cache settings would have installed it.
    std::string other = built;
    char vendor[5];
    std::snprintf(vendor, sizeof vendor, "%04x", kVendor);
    for (std::size_t at = other.find(vendor); at != std::string::npos; at = other.find(vendor, at))
        other.replace(at, 4, "abcd");
    installRule(other);
    const std::string out = doctor();
    EXPECT_NE(out.find("udev rule: " + rules + "/70-zvr.rules lacks the rule 'SUBSYSTEM==\"hidraw\", " +
                       "ATTRS{idVendor}==\"" + vendor +
                       "\", TAG+=\"uaccess\"'; install the zvr package again"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("Some checks found a problem"), std::string::npos) << out;

    // Comments, blank lines and indentation of its own do not matter.
    installRule("# ours, by hand\n\n  " + built);
    EXPECT_NE(doctor().find("/70-zvr.rules is installed.\n"), std::string::npos);
}

TEST_F(DoctorKernelTest, ANodeHeldOpenNamesTheProcessThatHoldsIt) {
    ASSERT_TRUE(bed.attach("tarvik"));
    const std::vector<SystemCheck::Node> nodes = SystemCheck::deviceNodes(paths, {kVendor});
    ASSERT_EQ(nodes.size(), 1u);
    int ready[2];
    int done[2];
    ASSERT_EQ(pipe(ready), 0);
    ASSERT_EQ(pipe(done), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        const int fd = open(nodes.front().path.c_str(), O_RDWR);
        char byte = fd >= 0 ? 'y' : 'n';
        (void)!write(ready[1], &byte, 1);
        (void)!read(done[0], &byte, 1);
        _exit(0);
    }
    char byte = 0;
    ASSERT_EQ(read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 'y');
    const std::vector<SystemCheck::Holder> holders = SystemCheck::holders(paths, nodes.front().path);
    (void)!write(done[1], &byte, 1);
    waitpid(child, nullptr, 0);
    ASSERT_EQ(holders.size(), 1u);
    EXPECT_EQ(holders.front().pid, child);
    EXPECT_FALSE(holders.front().name.empty());
    for (int fd : {ready[0], ready[1], done[0], done[1]})
        close(fd);
    // Once it let go, nobody holds it.
    EXPECT_TRUE(SystemCheck::holders(paths, nodes.front().path).empty());
}

} // namespace
} // namespace kerneltest
