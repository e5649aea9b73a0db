// The shipped installer on a system that lacks a library its display
// plugin needs: it names the plugin and the library in one sentence and
// ends with status 1, where the toolkit alone would abort with a suggestion
// to reinstall.

#include "tests/app/private_desktop.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <string>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

namespace quillmark {
namespace {

// A library no system has; the plugin is made to need it.
const std::string absentLibrary = "libquillmark-absent-for-tests.so.1";

// A socket where a Wayland compositor would listen, so that the installer
// finds a display and goes on to load the plugin.
int listenAt(const std::string& path)
{
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    path.copy(address.sun_path, sizeof address.sun_path - 1);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0)
        ADD_FAILURE() << "cannot listen at " << path;
    return fd;
}

TEST(InstallerPluginFailureTest, APluginThatLacksALibraryIsNamedWithTheLibraryAndTheStartEndsWithOne)
{
    std::string whyNot;
    auto display = testing::VirtualDisplay::start(whyNot);
    if (!display)
        GTEST_SKIP() << whyNot;
    testing::TemporaryFolder folder;
    const auto bundle = folder.path("Install Quillmark.app");
    ASSERT_EQ(testing::runCommand({ "/bin/cp", "-a", QUILLMARK_SHIPPED_INSTALLER_BUNDLE_DIR, bundle }).exitStatus, 0);
    const int compositor = listenAt(folder.path("wayland-test"));

    struct Case {
        const char* plugin;
        std::vector<std::string> environment;
        std::string pluginName;
    };
    const std::vector<Case> cases = {
        { "libqxcb.so", { "QT_QPA_PLATFORM=xcb", "DISPLAY=" + display->name() }, "X11 display plugin (libqxcb.so)" },
        { "libqwayland-generic.so",
            { "QT_QPA_PLATFORM=wayland", "XDG_RUNTIME_DIR=" + folder.path(), "WAYLAND_DISPLAY=wayland-test" },
            "Wayland display plugin (libqwayland-generic.so)" },
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.plugin);
        const auto plugin = bundle + "/Contents/PlugIns/platforms/" + row.plugin;
        const auto pristine = folder.path(row.plugin);
        ASSERT_EQ(testing::runCommand({ "/bin/cp", plugin, pristine }).exitStatus, 0);
        auto patched = testing::runCommand({ testing::programPath("patchelf"), "--add-needed", absentLibrary, plugin });
        ASSERT_EQ(patched.exitStatus, 0) << patched.errors;

        // No session bus and no dialog tool: the sentence goes to standard
        // error alone.
        std::vector<std::string> command { "/usr/bin/env", "-i", "PATH=/usr/bin:/bin" };
        command.insert(command.end(), row.environment.begin(), row.environment.end());
        command.push_back(bundle + "/Contents/MacOS/QuillmarkInstaller");
        auto started = testing::runCommand(command);
        EXPECT_EQ(started.exitStatus, 1) << "-1 is a death by signal: " << started.errors;
        EXPECT_EQ(started.errors,
            "The Quillmark installer could not start: its " + row.pluginName + " needs the library " + absentLibrary
                + ", which this system does not have; install the package that provides " + absentLibrary
                + " with the system's package manager, then start the installer again.\n");
        ASSERT_EQ(testing::runCommand({ "/bin/cp", pristine, plugin }).exitStatus, 0);
    }
    ::close(compositor);
}

} // namespace
} // namespace quillmark
