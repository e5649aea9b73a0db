// The installer started where no display can be opened says why in one
// sentence and ends with status 1, rather than being ended by the toolkit;
// a person with no terminal to read it also gets it as a notification.

#include "tests/support/child_process.hpp"
#include "tests/support/notifications/private_notifications.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace quillmark {
namespace {

const std::string installer = QUILLMARK_INSTALLER_BUNDLE_DIR "/Contents/MacOS/QuillmarkInstaller";

// An X11 display number that no server on this machine listens on now.
std::string absentX11Display()
{
    for (int number = 4000 + ::getpid() % 1000;; ++number)
        if (::access(("/tmp/.X11-unix/X" + std::to_string(number)).c_str(), F_OK) != 0)
            return ":" + std::to_string(number);
}

TEST(InstallerStartTest, WithoutADisplayThatOpensTheInstallerSaysWhyAndEndsWithOne)
{
    testing::TemporaryFolder runtime;
    auto x11 = absentX11Display();
    auto wayland = runtime.path("wayland-absent");
    struct Case {
        const char* name;
        std::vector<std::string> environment;
        std::string reason;
    };
    const std::vector<Case> cases = {
        { "nothing at the X11 display", { "DISPLAY=" + x11 },
            "Nothing answers at the X11 display \u201C" + x11 + "\u201D." },
        { "no X11 display name", { "DISPLAY=not a display" },
            "\u201Cnot a display\u201D is not the name of an X11 display." },
        { "nothing at the Wayland display", { "QT_QPA_PLATFORM=wayland", "WAYLAND_DISPLAY=" + wayland },
            "Nothing answers at the Wayland display \u201C" + wayland + "\u201D." },
        { "a Wayland session without any display",
            { "XDG_SESSION_TYPE=wayland", "XDG_RUNTIME_DIR=" + runtime.path(), "WAYLAND_DISPLAY=wayland-absent" },
            "Nothing answers at the Wayland display \u201Cwayland-absent\u201D. No X11 display is named (DISPLAY is "
            "not set)." },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
        std::vector<std::string> command { "/usr/bin/env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
            "WAYLAND_SOCKET", "-u", "QT_QPA_PLATFORM", "-u", "XDG_SESSION_TYPE" };
        command.insert(command.end(), row.environment.begin(), row.environment.end());
        command.push_back(installer);
        auto result = testing::runCommand(command);
        EXPECT_EQ(result.exitStatus, 1);
        EXPECT_EQ(result.errors, "The Quillmark installer could not start: " + row.reason + "\n");
    }
}

// Runs `arguments` with standard error on a terminal (a pseudo-terminal of
// the test's), and returns its exit status (-1 for a death by signal).
int runWithErrorsOnATerminal(const std::vector<std::string>& arguments)
{
    const int controller = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (controller < 0 || ::grantpt(controller) != 0 || ::unlockpt(controller) != 0)
        return -2;
    const std::string terminal = ::ptsname(controller);
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::open(terminal.c_str(), O_RDWR | O_NOCTTY);
        if (fd < 0 || ::dup2(fd, STDERR_FILENO) < 0)
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    // What the installer writes is read so that it never waits for room.
    char buffer[4096];
    int status = 0;
    while (::waitpid(child, &status, WNOHANG) == 0) {
        ::fcntl(controller, F_SETFL, O_NONBLOCK);
        while (::read(controller, buffer, sizeof buffer) > 0) {
        }
        ::usleep(10000);
    }
    ::close(controller);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(InstallerStartTest, AFailedStartIsAlsoANotificationWhenNoTerminalShowsIt)
{
    testing::TemporaryFolder folder;
    std::string whyNot;
    auto notifications = testing::PrivateNotifications::start(folder.path(), whyNot);
    ASSERT_TRUE(notifications) << whyNot;
    const std::vector<std::string> command { "/usr/bin/env", "-i", "PATH=/usr/bin:/bin",
        "DISPLAY=" + absentX11Display(), "DBUS_SESSION_BUS_ADDRESS=" + notifications->address(), installer };

    EXPECT_EQ(runWithErrorsOnATerminal(command), 1);
    EXPECT_TRUE(notifications->notices().empty()) << "a person at a terminal reads it there";

    // Standard error is a pipe, as for a program started from a file manager.
    auto started = testing::runCommand(command);
    EXPECT_EQ(started.exitStatus, 1);
    ASSERT_TRUE(notifications->waitForNotices(1));
    const auto notice = notifications->notices().front();
    EXPECT_EQ(notice.application, "Quillmark Installer");
    EXPECT_EQ(notice.summary, "The Quillmark installer could not start");
    EXPECT_EQ(notice.body + "\n", started.errors);
}

} // namespace
} // namespace quillmark
