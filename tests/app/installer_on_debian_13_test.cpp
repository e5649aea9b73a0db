// The one file a person downloads, on another system: a Debian 13 root that
// holds a minimal system and only the packages the base-set list names,
// with a font, FUSE 3 and D-Bus. An unprivileged user starts the runnable
// file there, so the image is mounted through the root's own set-user-ID
// fusermount3; the installer updates an older copy in the user's
// ~/Applications through its window, and the viewer then starts from the
// menu entry the installer wrote. Once on an X display and once as a
// Wayland client with no X display at all.

#include "tests/app/base_set_list.hpp"
#include "tests/app/base_set_sandbox.hpp"
#include "tests/app/foreign_root.hpp"
#include "tests/app/installer_on_display.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <sys/stat.h>
#include <sys/utsname.h>
#include <thread>
#include <unistd.h>

namespace quillmark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using windowreader::ApplicationSnapshot;

// A user every Debian root and this machine both know ("nobody"): FUSE's
// fusermount3 and the D-Bus daemon refuse a user without an entry in the
// password database, the first inside the root, the second on this machine.
constexpr uid_t person = 65534;
constexpr gid_t personsGroup = 65534;

const std::string waylandSocket = "wayland-quillmark";

enum class Session { x11, wayland };

struct SessionCase {
    const char* name;
    Session session;
};

void PrintTo(const SessionCase& session, std::ostream* out)
{
    *out << session.name;
}

class InstallerOnDebian13Test : public testing::InstallerOnDisplayTest,
                                public ::testing::WithParamInterface<SessionCase> {
protected:
    void SetUp() override
    {
        // The buses and the compositor run as the person; they reach their
        // folders through the test's.
        ::chmod(folder.path().c_str(), 0755);
        busOwner = { person, personsGroup };
        InstallerOnDisplayTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (GetParam().session == Session::wayland && testing::programPath("weston").empty())
            GTEST_SKIP() << "weston is not installed";

        std::vector<std::string> packages = testing::debianPackagesOf(testing::readBaseSet(QUILLMARK_BASE_SET));
        packages.insert(packages.end(), { "fonts-dejavu-core", "fuse3", "dbus" });
        auto made = testing::ForeignRoot::make(QUILLMARK_FOREIGN_ROOTS, "trixie", packages);
        if (made.unreachable)
            GTEST_SKIP() << "no Debian 13 root, so nothing ran: " << made.whyNot;
        ASSERT_TRUE(made.root) << made.whyNot;
        root = std::move(made.root);
        root->lend(folder.path());

        struct utsname system;
        ::uname(&system);
        runnableFile = folder.path(std::string("Install-Quillmark-" QUILLMARK_RELEASE_VERSION "-") + system.machine);
        auto joined = testing::runCommand(
            { QUILLMARK_MAKE_RUNNABLE_FILE, QUILLMARK_IMAGE_RUNTIME, QUILLMARK_SHIPPED_DISK_IMAGE, runnableFile });
        ASSERT_EQ(joined.exitStatus, 0) << joined.errors;

        putCopy(testing::olderRelease);
        // The person's own, as on a desktop.
        const std::string owner = std::to_string(person) + ":" + std::to_string(personsGroup);
        for (const auto& own : { folder.path("runtime"), home })
            ASSERT_EQ(testing::runCommand({ "/bin/chown", "-R", owner, own }).exitStatus, 0) << own;

        environment = installerEnvironment();
        if (GetParam().session == Session::x11) {
            root->lend("/tmp/.X11-unix/X" + display->name().substr(1));
        } else {
            ASSERT_NO_FATAL_FAILURE(startCompositor());
            environment["DISPLAY"] = "";
            environment["WAYLAND_DISPLAY"] = waylandSocket;
            // As a Wayland session tells its programs; Qt then takes its
            // Wayland platform.
            environment["XDG_SESSION_TYPE"] = "wayland";
        }
    }

    void TearDown() override
    {
        reader.reset();
        installer.reset();
        compositor.reset();
        InstallerOnDisplayTest::TearDown();
    }

    // Weston's headless backend, run by the person, as their session's
    // compositor would be.
    void startCompositor()
    {
        compositor = std::make_unique<testing::ChildProcess>(
            std::vector<std::string> { testing::programPath("setpriv"), "--reuid=" + std::to_string(person),
                "--regid=" + std::to_string(personsGroup), "--clear-groups", "--", testing::programPath("weston"),
                "--backend=headless-backend.so", "--socket=" + waylandSocket, "--no-config", "--idle-time=0",
                "--log=" + folder.path("runtime/weston.log") },
            std::map<std::string, std::string> {
                { "XDG_RUNTIME_DIR", folder.path("runtime") }, { "DISPLAY", "" }, { "WAYLAND_DISPLAY", "" } });
        const auto socket = folder.path("runtime/" + waylandSocket);
        for (auto deadline = std::chrono::steady_clock::now() + 60s;
             !fs::exists(socket) && std::chrono::steady_clock::now() < deadline;)
            std::this_thread::sleep_for(20ms);
        ASSERT_TRUE(fs::exists(socket)) << "weston did not start";
    }

    void pressButton(const std::string& button)
    {
        if (GetParam().session == Session::x11) {
            // A keyboard user's way: Return and Escape press the right-hand
            // and the left-hand button.
            press(button == "Done" ? "Escape" : "Return");
            return;
        }
        // No keyboard tool reaches a Wayland client; a screen reader's does.
        auto window = reader->snapshot();
        const auto* node = window.find("push button", button);
        ASSERT_NE(node, nullptr) << window.describe();
        ASSERT_TRUE(reader->perform(*node, "Press")) << button;
    }

    std::unique_ptr<testing::ForeignRoot> root;
    std::string runnableFile;
    std::map<std::string, std::string> environment;
    std::unique_ptr<testing::ChildProcess> compositor;
};

TEST_P(InstallerOnDebian13Test, AnUnprivilegedPersonUpdatesAndTheViewerStartsFromItsMenuEntry)
{
    installer = std::make_unique<testing::ChildProcess>(root->command({ runnableFile }, person, personsGroup), environment);
    // The runtime's child, running the installer from the mounted image.
    for (auto deadline = std::chrono::steady_clock::now() + 60s;
         installerPid == 0 && !installer->waitForExit(0ms) && std::chrono::steady_clock::now() < deadline;)
        installerPid = testing::descendantRunning(installer->pid(), "QuillmarkInstaller", 100ms);
    std::string whyNot = "no installer started";
    if (installerPid != 0)
        reader = windowreader::ApplicationReader::attach(installerPid, 60s, whyNot);
    if (auto ended = installer->waitForExit(0ms))
        whyNot += "; the runnable file ended with status " + std::to_string(*ended)
            + " (its standard error is in the test's output)";
    ASSERT_TRUE(reader) << "the installer's window never appeared: " << whyNot;

    waitFor("Update Quillmark",
        [](const ApplicationSnapshot& window) { return window.buttonEnabled("Update Quillmark") == true; });
    // The session's platform, from the bundle (the root has no Qt).
    const auto maps = testing::readFile("/proc/" + std::to_string(installerPid) + "/maps");
    const char* platform = GetParam().session == Session::x11 ? "/Contents/PlugIns/platforms/libqxcb.so"
                                                               : "/Contents/PlugIns/platforms/libqwayland";
    EXPECT_NE(maps.find(platform), std::string::npos) << maps;
    ASSERT_NO_FATAL_FAILURE(pressButton("Update Quillmark"));
    waitFor("the update finished", [&](const ApplicationSnapshot& window) {
        return window.buttonEnabled("Open Quillmark") == true
            && window.statusText() == testing::installerTexts::installedAt(userApplication());
    });
    ASSERT_NO_FATAL_FAILURE(pressButton("Done"));
    EXPECT_EQ(installer->waitForExit(30s), 0);
    reader.reset();

    expectOurReleaseInstalled();
    struct stat copy {};
    ASSERT_EQ(::stat(userApplication().c_str(), &copy), 0);
    EXPECT_EQ(copy.st_uid, person) << "the new copy does not belong to the person who installed it";

    // The viewer, as the desktop starts it from its menu entry.
    const auto program = testing::programOfMenuEntry(home + "/.local/share/applications/app.quillmark.viewer.desktop");
    ASSERT_EQ(program, userApplication() + "/Contents/MacOS/Quillmark");
    testing::ChildProcess viewer(root->command({ program }, person, personsGroup), environment);
    // enter-foreign-root becomes the viewer, whose window is a plain widget.
    std::string viewerMissing;
    auto viewerReader = windowreader::ApplicationReader::attach(viewer.pid(), 60s, viewerMissing, "filler");
    ASSERT_TRUE(viewerReader) << "the viewer never appeared: " << viewerMissing;
    bool shown = false;
    auto seen = viewerReader->waitFor(
        [](const ApplicationSnapshot& window) {
            const auto* frame = window.find("filler", "Quillmark");
            const auto* heading = window.find("label", "Version");
            return frame && frame->showing && heading && heading->showing;
        },
        60s, &shown);
    std::string read;
    for (const auto& node : seen.nodes)
        read += " [" + node.role + " \"" + node.name + "\"" + (node.showing ? " showing" : "") + "]";
    EXPECT_TRUE(shown) << "the viewer never showed its window; it reads" << read;
    viewerReader.reset();
    ASSERT_EQ(::kill(viewer.pid(), SIGTERM), 0);
    EXPECT_EQ(viewer.waitForExit(30s), 0) << "the viewer did not quit when asked";
}

INSTANTIATE_TEST_SUITE_P(Sessions, InstallerOnDebian13Test,
    ::testing::Values(SessionCase { "X11", Session::x11 }, SessionCase { "Wayland", Session::wayland }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmark
