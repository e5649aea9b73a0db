// A person who double-clicked the runnable file has no terminal: when its
// standard error is not one, a failing start shows its sentence through the
// desktop too, as a notification, else in the desktop's dialog tool.

#include "tests/runtime/runnable_file_fixture.hpp"

#include "tests/support/child_process.hpp"
#include "tests/support/notifications/private_notifications.hpp"
#include "tests/support/private_bus.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <gnu/libc-version.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmark {
namespace {

namespace fs = std::filesystem;

// Writes the name it was started as and each argument, each ended by a
// newline, to REPORT, in place of the desktop's dialog tool.
// Its PATH holds only the stand-ins, so it names its helpers in full.
constexpr const char* dialogStandIn = R"script(#!/bin/sh
{ printf '%s\n' "${0##*/}"; for argument in "$@"; do printf '%s\n' "$argument"; done; } >"REPORT.partial"
/bin/mv "REPORT.partial" "REPORT"
)script";

class DesktopNoticeTest : public testing::RunnableFileTest {
protected:
    void SetUp() override
    {
        RunnableFileTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        makeRunnableFile(tooNew, image, "2.99");
    }

    // A dialog tool's stand-in called `name`, alone in a folder for PATH.
    std::string dialogTools(const std::vector<std::string>& names)
    {
        const auto tools = folder.path("tools");
        testing::makeFolder(tools);
        for (const auto& name : names) {
            std::string script = dialogStandIn;
            for (auto at = script.find("REPORT"); at != std::string::npos; at = script.find("REPORT", at + 1))
                script.replace(at, 6, dialogReport);
            testing::writeFile(tools + "/" + name, script, 0755);
        }
        return tools;
    }

    std::vector<std::string> started(const std::vector<std::string>& environment)
    {
        auto command = withoutDesktop({});
        command.insert(command.end(), environment.begin(), environment.end());
        command.push_back(tooNew);
        return command;
    }

    const std::string tooNew = folder.path("Install-Quillmark-new");
    const std::string sentence
        = "This installer needs glibc 2.99 or later; this system has " + std::string(gnu_get_libc_version()) + ".";
    const std::string dialogReport = folder.path("dialog.report");
};

TEST_F(DesktopNoticeTest, WithoutATerminalTheSentenceComesAsANotification)
{
    std::string whyNot;
    auto notifications = testing::PrivateNotifications::start(folder.path(), whyNot);
    if (!notifications)
        GTEST_SKIP() << whyNot;

    // Standard error is a file here, as for a program the desktop started.
    const auto ran = testing::runToTheEnd(started({ "DBUS_SESSION_BUS_ADDRESS=" + notifications->address() }));

    EXPECT_EQ(ran.exitStatus(), 1) << ran.how();
    EXPECT_EQ(ran.errors, sentence + "\n");
    // Shown before the runtime ended.
    const auto notices = notifications->notices();
    ASSERT_EQ(notices.size(), 1u);
    EXPECT_EQ(notices.front().application, "Quillmark Installer");
    EXPECT_EQ(notices.front().summary, "The Quillmark installer could not start");
    EXPECT_EQ(notices.front().body, sentence);
}

// Runs `command` with its standard error on a terminal, and returns its
// wait status and what it wrote there.
std::pair<int, std::string> runOnATerminal(const std::vector<std::string>& command)
{
    int terminal = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (terminal < 0 || ::grantpt(terminal) != 0 || ::unlockpt(terminal) != 0)
        throw std::runtime_error(std::string("no terminal: ") + std::strerror(errno));
    const std::string side = ::ptsname(terminal);
    std::vector<char*> argv;
    for (const auto& argument : command)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_t child = ::fork();
    if (child == 0) {
        int errors = ::open(side.c_str(), O_RDWR | O_NOCTTY);
        ::dup2(errors, STDERR_FILENO);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    // What the child wrote waits in the terminal until it is read.
    ::fcntl(terminal, F_SETFL, O_NONBLOCK);
    std::string written;
    char buffer[4096];
    for (ssize_t got; (got = ::read(terminal, buffer, sizeof buffer)) > 0;)
        written.append(buffer, static_cast<std::size_t>(got));
    ::close(terminal);
    return { status, written };
}

TEST_F(DesktopNoticeTest, OnATerminalTheSentenceIsOnlyWrittenThere)
{
    std::string whyNot;
    auto notifications = testing::PrivateNotifications::start(folder.path(), whyNot);
    if (!notifications)
        GTEST_SKIP() << whyNot;

    auto [status, written]
        = runOnATerminal(started({ "DBUS_SESSION_BUS_ADDRESS=" + notifications->address(), "PATH=" + dialogTools({ "zenity" }) }));

    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
    // The terminal turns each newline into a carriage return and a newline.
    EXPECT_EQ(written, sentence + "\r\n");
    // The runtime has ended, so a notification or a dialog would have been
    // started already.
    EXPECT_TRUE(notifications->notices().empty());
    EXPECT_FALSE(fs::exists(dialogReport));
}

struct DialogCase {
    const char* name;
    std::vector<std::string> tools;
    bool busWithoutNotifications;
    std::vector<std::string> expected;
};

void PrintTo(const DialogCase& dialog, std::ostream* out)
{
    *out << dialog.name;
}

class DesktopDialogTest : public DesktopNoticeTest, public ::testing::WithParamInterface<DialogCase> { };

TEST_P(DesktopDialogTest, WithoutNotificationsTheSentenceComesInTheDesktopsDialog)
{
    std::vector<std::string> environment = { "PATH=" + dialogTools(GetParam().tools) };
    std::unique_ptr<testing::PrivateBus> bus;
    if (GetParam().busWithoutNotifications) {
        std::string whyNot;
        bus = testing::PrivateBus::start(folder.path(), "bus", testing::PrivateBus::Kind::session, whyNot);
        if (!bus)
            GTEST_SKIP() << whyNot;
        environment.push_back("DBUS_SESSION_BUS_ADDRESS=" + bus->address());
    }

    const auto ran = testing::runToTheEnd(started(environment));

    EXPECT_EQ(ran.exitStatus(), 1) << ran.how();
    EXPECT_EQ(ran.errors, sentence + "\n");
    // The dialog is left running on its own.
    ASSERT_TRUE(testing::waitUntil([&] { return fs::exists(dialogReport); })) << "no dialog was opened";
    auto expected = GetParam().expected;
    for (auto& line : expected) {
        if (auto at = line.find("SENTENCE"); at != std::string::npos)
            line.replace(at, 8, sentence);
    }
    std::string expectedText;
    for (const auto& line : expected)
        expectedText += line + "\n";
    EXPECT_EQ(testing::readFile(dialogReport), expectedText);
}

INSTANTIATE_TEST_SUITE_P(Tools, DesktopDialogTest,
    ::testing::Values(
        DialogCase { "NoBusAndZenity", { "zenity", "kdialog" }, false,
            { "zenity", "--error", "--title=Quillmark Installer", "--no-markup", "--text=SENTENCE" } },
        DialogCase { "BusWithoutNotificationsAndZenity", { "zenity" }, true,
            { "zenity", "--error", "--title=Quillmark Installer", "--no-markup", "--text=SENTENCE" } },
        DialogCase { "NoBusAndOnlyKdialog", { "kdialog" }, false,
            { "kdialog", "--title", "Quillmark Installer", "--error", "SENTENCE" } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmark
