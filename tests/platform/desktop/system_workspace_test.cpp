/*
 * Tests SystemWorkspace against real child processes. Each test writes a bundle with a property
 * list and a program, starts it as a shell script, as a copy of a compiled program or through the
 * dynamic loader, and polls with eventually until runningApplications lists it by bundle path. It
 * then checks the bundle identifier, whether requestQuit sends SIGTERM or asks through a window or
 * does nothing, and whether the copy ends, reading signal masks from /proc to see what was sent.
 * openApplication is checked for a session of its own, the root folder as working folder, SIGTERM
 * left to its default, and failures in words. The window tests point DISPLAY at a virtual X server
 * and restore it afterwards.
 */
#include "platform/desktop/system_workspace.hpp"

#include "platform/desktop/quit_request.hpp"
#include "tests/app/private_desktop.hpp"
#include "tests/support/bundle_builder.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/running_child.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <csignal>
#include <pthread.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>
#include <xcb/xcb.h>

namespace quillmark::platform {
namespace {

using testing::BundleBuilder;
using testing::RunningChild;
using testing::eventually;

// Quits on SIGTERM like the viewer does.
constexpr const char* quitsOnRequest = "#!/bin/sh\ntrap 'exit 0' TERM\nread line\n";
// Ignores SIGTERM, as a viewer with unsaved work may.
constexpr const char* declinesToQuit = "#!/bin/sh\ntrap '' TERM\nread line\n";

// The tests start and write each bundle's program at this path, and the failure messages below
// name the same path.
std::string programOf(const FileURL& bundle)
{
    return bundle.path() + "/Contents/MacOS/Quillmark";
}

// The listed applications that run from `bundle` (path as listed).
RunningApplications listedAt(const std::string& bundle)
{
    RunningApplications found;
    // A new SystemWorkspace takes a fresh look at the processes on every call, so eventually can
    // poll until a child just started shows up; applications with no bundle URL are skipped.
    for (auto& application : SystemWorkspace().runningApplications()) {
        auto url = application->bundleURL();
        if (url && url->path() == bundle)
            found.push_back(application);
    }
    return found;
}

class SystemWorkspaceTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
};

TEST_F(SystemWorkspaceTest, ListsAScriptByItsBundleWithTheBundleIdentifier)
{
    auto bundle = BundleBuilder().set("CFBundleIdentifier", "app.quillmark.viewer").executable(quitsOnRequest).write(folder.path("Quillmark.app"));
    // The kernel runs a #! script through /bin/sh with the script's path as an argument, so the
    // process's program is the shell, yet it must be listed under the bundle.
    RunningChild copy({ programOf(bundle) });
    ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; })) << "the script's process is not listed";
    auto listed = listedAt(bundle.path()).front();
    EXPECT_EQ(listed->bundleIdentifier(), "app.quillmark.viewer");
    EXPECT_EQ(listed->bundleURL(), FileURL(bundle.path(), true));
    EXPECT_FALSE(listed->isTerminated());
}

std::string bytesOf(const std::string& path)
{
    // Binary mode keeps the bytes as they are, so a compiled program copied through this still
    // runs.
    std::ifstream source(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << source.rdbuf();
    return bytes.str();
}

// A bundle whose program is a copy of the compiled program at `program`.
FileURL compiledBundle(const std::string& at, const std::string& program, const char* identifier = "app.quillmark.viewer")
{
    // withoutExecutable leaves the program path free, so the copied bytes are written there with
    // mode 0755.
    auto bundle = BundleBuilder().set("CFBundleIdentifier", identifier).withoutExecutable().write(at);
    testing::writeFile(programOf(bundle), bytesOf(program), 0755);
    return bundle;
}

// Fields such as SigCgt, SigBlk, SigPnd and ShdPnd are hexadecimal masks in which bit n-1 stands
// for signal n: SIGTERM, 15, is bit 14, so a mask of 4000 has it set. rfind with position 0 is a
// prefix test, and false comes back when the file or the field is absent, for instance once the
// process is gone.
bool signalInStatusMask(pid_t pid, const std::string& field, int signal)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind(field + ":", 0) == 0)
            return (std::stoull(line.substr(field.size() + 1), nullptr, 16) >> (signal - 1)) & 1ULL;
    return false;
}

// Path of the x86-64 glibc dynamic loader; the test that needs it skips where it cannot be run.
constexpr const char* loader = "/lib64/ld-linux-x86-64.so.2";

TEST_F(SystemWorkspaceTest, ListsACompiledProgramByItsBundle)
{
    // /bin/sleep is a compiled program, so the process's own program is the bundle's file, not a
    // shell as for a script.
    auto bundle = compiledBundle(folder.path("Other.app"), "/bin/sleep", "app.quillmark.other");
    RunningChild copy({ programOf(bundle), "30" });
    ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; }));
    EXPECT_EQ(listedAt(bundle.path()).front()->bundleIdentifier(), "app.quillmark.other");
}

// Started through the dynamic loader, the process's program is the loader;
// the bundle's program is only one of its mapped files. Once that file is
// deleted and a new copy put at the same path, the old file stays mapped.
TEST_F(SystemWorkspaceTest, ListsACopyWhoseProgramIsOnlyMapped)
{
    if (::access(loader, X_OK) != 0)
        GTEST_SKIP() << "no dynamic loader at " << loader;
    struct Case {
        const char* name;
        bool replacedWhileRunning;
    };
    // The first row is only started through the loader; the second also deletes the whole bundle
    // while the copy runs and writes a new one at the same path.
    for (auto row : { Case { "started through the loader", false }, Case { "its files replaced by a new copy", true } }) {
        SCOPED_TRACE(row.name);
        testing::TemporaryFolder place;
        auto bundle = compiledBundle(place.path("Quillmark.app"), "/bin/sleep");
        // Run this way, /proc's exe names the loader, and the bundle's program appears only among
        // the mapped files.
        RunningChild copy({ loader, programOf(bundle), "30" });
        ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; })) << "the copy is not listed";
        if (row.replacedWhileRunning) {
            // After rm -rf and a rebuild around /bin/true, the running copy still maps the deleted
            // old file, and it must still be matched to the bundle path, now read from the new
            // bundle.
            ASSERT_EQ(testing::runCommand({ "/bin/rm", "-rf", bundle.path() }).exitStatus, 0);
            compiledBundle(bundle.path(), "/bin/true");
        }
        ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; })) << "the copy is not listed";
        auto listed = listedAt(bundle.path()).front();
        EXPECT_EQ(listed->bundleIdentifier(), "app.quillmark.viewer");
        EXPECT_EQ(listed->bundleURL(), FileURL(bundle.path(), true));
        EXPECT_FALSE(listed->isTerminated());
    }
}

// Most programs leave SIGTERM to its default action, which ends them at once:
// without a window to ask, such a program is sent nothing and keeps running.
TEST_F(SystemWorkspaceTest, AProgramThatWouldDieOfSIGTERMAndHasNoWindowIsLeftRunning)
{
    auto bundle = compiledBundle(folder.path("Quillmark.app"), "/bin/sleep");
    RunningChild copy({ programOf(bundle), "30" });
    ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; }));
    // Together these show that sleep neither catches nor blocks SIGTERM, so one sent now would end
    // it at once; the rest of the test rests on that.
    ASSERT_FALSE(signalInStatusMask(copy.pid(), "SigCgt", SIGTERM));
    ASSERT_FALSE(signalInStatusMask(copy.pid(), "SigBlk", SIGTERM));
    auto listed = listedAt(bundle.path()).front();
    listed->requestQuit();

    // eventually returning false means that for the whole 300 ms the copy stayed sleeping or
    // running.
    EXPECT_FALSE(eventually([&] { return copy.state() != 'S' && copy.state() != 'R'; }, std::chrono::milliseconds(300)))
        << "the program was stopped";
    // A SIGTERM pending for the thread or the whole process would mean it was sent but not yet
    // acted on.
    EXPECT_FALSE(signalInStatusMask(copy.pid(), "SigPnd", SIGTERM));
    EXPECT_FALSE(signalInStatusMask(copy.pid(), "ShdPnd", SIGTERM));
    EXPECT_FALSE(listed->isTerminated());
    EXPECT_EQ(listedAt(bundle.path()).size(), 1u);
}

// A program that is no copy may still map a file of the bundle, a document
// or a resource, for reading; only a file mapped to run code makes a copy.
TEST_F(SystemWorkspaceTest, OnlyAFileMappedToRunMakesARunningCopy)
{
    struct Case {
        const char* name;
        std::vector<std::string> extra;
        bool listed;
        int exitStatus; // 10: the program was sent SIGTERM
    };
    // Both rows have a process that is not the bundle's program map the same resource file of the
    // bundle; only the row that adds exec maps it to run, and only that one must be listed and
    // asked to quit.
    for (const auto& row : { Case { "mapped for reading", {}, false, 0 }, Case { "mapped to run", { "exec" }, true, 10 } }) {
        SCOPED_TRACE(row.name);
        testing::TemporaryFolder place;
        auto bundle = BundleBuilder().executable(quitsOnRequest).write(place.path("Quillmark.app"));
        auto resource = bundle.path() + "/Contents/Resources/About.txt";
        auto ready = place.path("ready");
        std::vector<std::string> arguments { QUILLMARK_QUIT_SIGNAL_PROBE, "map", resource, ready };
        arguments.insert(arguments.end(), row.extra.begin(), row.extra.end());
        RunningChild program(arguments);
        // The wait ends on the ready file or on a zombie, and the next assert tells the two apart.
        ASSERT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0 || program.state() == 'Z'; }));
        ASSERT_NE(program.state(), 'Z') << "the program could not map the file";

        auto listed = listedAt(bundle.path());
        EXPECT_EQ(listed.size(), row.listed ? 1u : 0u);
        // Whatever is listed is asked, so a wrongly listed program would show up in its exit
        // status.
        for (auto& application : listed)
            application->requestQuit();
        // Closing the input lets the program finish on its own; the exit status then tells whether
        // a SIGTERM reached it first.
        program.closeInput();
        ASSERT_TRUE(eventually([&] { return program.state() == 'Z'; }));
        ASSERT_TRUE(program.collect());
        ASSERT_TRUE(WIFEXITED(program.waitStatus()));
        EXPECT_EQ(WEXITSTATUS(program.waitStatus()), row.exitStatus);
    }
}

// A copy that blocks SIGTERM with nothing to read it would die of it the
// moment it unblocks it; only a signalfd that reads it makes it handled.
TEST_F(SystemWorkspaceTest, ACopyThatBlocksSIGTERMForAMomentIsNeverSignalled)
{
    auto bundle = compiledBundle(folder.path("Quillmark.app"), QUILLMARK_QUIT_SIGNAL_PROBE);
    auto ready = folder.path("ready");
    RunningChild copy({ programOf(bundle), "block-briefly", ready });
    ASSERT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0; }));
    // The copy has SIGTERM blocked when it is asked: one sent now would stay pending and end it as
    // soon as it unblocks.
    ASSERT_TRUE(signalInStatusMask(copy.pid(), "SigBlk", SIGTERM));
    ASSERT_EQ(listedAt(bundle.path()).size(), 1u);
    listedAt(bundle.path()).front()->requestQuit();

    // Checked as soon as requestQuit returns; nothing pending means nothing was sent.
    EXPECT_FALSE(signalInStatusMask(copy.pid(), "SigPnd", SIGTERM));
    EXPECT_FALSE(signalInStatusMask(copy.pid(), "ShdPnd", SIGTERM));
    copy.closeInput();
    ASSERT_TRUE(eventually([&] { return copy.state() == 'Z'; }));
    ASSERT_TRUE(copy.collect());
    // Being ended by a signal would mean a SIGTERM got through after the copy unblocked it.
    EXPECT_FALSE(WIFSIGNALED(copy.waitStatus())) << "ended by signal " << WTERMSIG(copy.waitStatus());
    EXPECT_TRUE(WIFEXITED(copy.waitStatus()) && WEXITSTATUS(copy.waitStatus()) == 0);
}

TEST_F(SystemWorkspaceTest, ACopyThatReadsSIGTERMThroughASignalfdQuitsOnRequest)
{
    auto bundle = compiledBundle(folder.path("Quillmark.app"), QUILLMARK_QUIT_SIGNAL_PROBE);
    auto ready = folder.path("ready");
    // In this mode the probe blocks SIGTERM but reads it through a signalfd, which counts as
    // handling it, so the request must be sent and the copy exits with 0.
    RunningChild copy({ programOf(bundle), "signalfd", ready });
    ASSERT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0; }));
    ASSERT_EQ(listedAt(bundle.path()).size(), 1u);
    listedAt(bundle.path()).front()->requestQuit();

    ASSERT_TRUE(eventually([&] { return copy.state() == 'Z'; })) << "the copy was not asked";
    ASSERT_TRUE(copy.collect());
    EXPECT_TRUE(WIFEXITED(copy.waitStatus()) && WEXITSTATUS(copy.waitStatus()) == 0);
}

// The test's own X server stands for the installer's display, found the way
// any X11 program finds it: through DISPLAY.
class SystemWorkspaceWindowTest : public SystemWorkspaceTest {
protected:
    // Skips when no virtual X server can be started; otherwise the current DISPLAY, if any, is
    // saved so TearDown can put it back.
    void SetUp() override
    {
        std::string whyNot;
        display = testing::VirtualDisplay::start(whyNot);
        if (!display)
            GTEST_SKIP() << whyNot;
        if (const char* current = std::getenv("DISPLAY"))
            previousDisplay = current;
        ::setenv("DISPLAY", display->name().c_str(), 1);
    }

    void TearDown() override
    {
        // Restores the saved DISPLAY, or removes the variable when none was saved.
        if (previousDisplay)
            ::setenv("DISPLAY", previousDisplay->c_str(), 1);
        else
            ::unsetenv("DISPLAY");
    }

    std::unique_ptr<testing::VirtualDisplay> display;
    std::optional<std::string> previousDisplay;
};

TEST_F(SystemWorkspaceWindowTest, AWindowProgramWithoutASIGTERMHandlerQuitsThroughItsWindow)
{
    auto bundle = compiledBundle(folder.path("Quillmark.app"), QUILLMARK_WINDOW_WITHOUT_QUIT_SIGNAL);
    auto ready = folder.path("window-shown");
    RunningChild copy({ programOf(bundle), ready });
    ASSERT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0 || copy.state() == 'Z'; }, std::chrono::seconds(10)));
    ASSERT_NE(copy.state(), 'Z') << "the window program could not show its window";
    // With no SIGTERM handler, the only clean way to end it is through its window.
    ASSERT_FALSE(signalInStatusMask(copy.pid(), "SigCgt", SIGTERM));
    ASSERT_EQ(listedAt(bundle.path()).size(), 1u);
    listedAt(bundle.path()).front()->requestQuit();

    ASSERT_TRUE(eventually([&] { return copy.state() == 'Z'; })) << "the window was not asked to close";
    ASSERT_TRUE(copy.collect());
    // Exit status 0 and no signal mean the program closed on the window request rather than being
    // killed.
    EXPECT_FALSE(WIFSIGNALED(copy.waitStatus())) << "ended by signal " << WTERMSIG(copy.waitStatus());
    ASSERT_TRUE(WIFEXITED(copy.waitStatus()));
    EXPECT_EQ(WEXITSTATUS(copy.waitStatus()), 0);
}

// Sends the close request a window manager's close button sends, with a time.
void closeAsTheUserWould(const std::string& display, uint32_t window)
{
    // A connection of its own, apart from the one the workspace uses.
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    ASSERT_FALSE(xcb_connection_has_error(connection));
    auto atom = [&](const char* name) {
        auto* reply = xcb_intern_atom_reply(connection,
            xcb_intern_atom(connection, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
        // Falls back to XCB_ATOM_NONE when interning fails, and frees the reply either way.
        xcb_atom_t value = reply ? reply->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
        std::free(reply);
        return value;
    };
    xcb_client_message_event_t request {};
    request.response_type = XCB_CLIENT_MESSAGE;
    request.format = 32;
    request.window = window;
    request.type = atom("WM_PROTOCOLS");
    request.data.data32[0] = atom("WM_DELETE_WINDOW");
    // The second word of a WM_DELETE_WINDOW message is its timestamp; 1 is a nonzero time, as a
    // window manager would send.
    request.data.data32[1] = 1;
    // With propagate 0 and no event mask, the event goes to the client that created the window.
    xcb_send_event(connection, 0, window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&request));
    // Waiting on a reply to this round trip makes sure the sent event reached the server before
    // the connection closes.
    std::free(xcb_get_input_focus_reply(connection, xcb_get_input_focus(connection), nullptr));
    xcb_disconnect(connection);
}

// Any client may set _NET_WM_PID on any window. A copy without a window of
// its own is claimed by another program's window: asking the copy to quit
// must not close that window. The installer's request has reached the
// server before it returns, so the window would see it before the close the
// test sends afterwards; the program's exit status tells which came first.
TEST_F(SystemWorkspaceWindowTest, AWindowThatOnlyClaimsTheCopysProcessNumberStaysOpen)
{
    auto bundle = compiledBundle(folder.path("Quillmark.app"), "/bin/sleep");
    RunningChild copy({ programOf(bundle), "30" });
    ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; }));
    auto ready = folder.path("window-shown");
    // The window program gets the copy's pid to claim as its own, and writes its window id to the
    // ready file.
    RunningChild impostor({ QUILLMARK_WINDOW_WITHOUT_QUIT_SIGNAL, ready, std::to_string(copy.pid()) });
    ASSERT_TRUE(eventually([&] { return ::access(ready.c_str(), F_OK) == 0 || impostor.state() == 'Z'; }, std::chrono::seconds(10)));
    ASSERT_NE(impostor.state(), 'Z') << "the window program could not show its window";
    listedAt(bundle.path()).front()->requestQuit();

    // The ready file holds the window id as a decimal number.
    closeAsTheUserWould(display->name(), static_cast<uint32_t>(std::stoul(testing::readFile(ready))));
    ASSERT_TRUE(eventually([&] { return impostor.state() == 'Z'; }, std::chrono::seconds(10)));
    ASSERT_TRUE(impostor.collect());
    ASSERT_TRUE(WIFEXITED(impostor.waitStatus()));
    // Status 10 means the window first saw the close the test sent; any other status points at the
    // installer's request.
    EXPECT_EQ(WEXITSTATUS(impostor.waitStatus()), 10) << "the installer's request closed the window";
    EXPECT_FALSE(signalInStatusMask(copy.pid(), "SigPnd", SIGTERM));
    // No SIGTERM reached the sleeping copy either, and it is still listed as running.
    EXPECT_FALSE(listedAt(bundle.path()).front()->isTerminated());
}

// Root sees every process on the machine; the running applications are still
// only its own. Another user's copy, one that would quit on SIGTERM, is left
// alone while the installer's own user's copy of the same bundle is asked.
TEST_F(SystemWorkspaceTest, AnotherUsersCopyIsNeitherListedNorAsked)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "only root can start a process as another user";
    const passwd* nobody = ::getpwnam("nobody");
    if (nobody == nullptr)
        GTEST_SKIP() << "there is no user nobody";
    // Opens the temporary folder to others so the user nobody can reach and run the script.
    ASSERT_EQ(::chmod(folder.path().c_str(), 0755), 0);
    // The script loops until a signal stops it, and its trap exits on TERM, so a SIGTERM would
    // turn it into a zombie.
    auto bundle = BundleBuilder().executable("#!/bin/sh\ntrap 'exit 0' TERM\nwhile :; do sleep 1; done\n").write(folder.path("Quillmark.app"));
    auto program = programOf(bundle);

    pid_t other = ::fork();
    ASSERT_GE(other, 0);
    if (other == 0) {
        // Order matters: groups and gid go first, because after setresuid to nobody the process
        // could no longer change them. Exit 126 marks a failed drop and 127 a failed exec.
        if (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) != 0
            || ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) != 0)
            ::_exit(126);
        ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
        ::_exit(127);
    }
    auto otherState = [&] {
        std::ifstream file("/proc/" + std::to_string(other) + "/stat");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // The state field follows the last ')' because the command name in parentheses may itself
        // hold spaces or ')'; '\0' means the file could not be read.
        auto close = text.rfind(')');
        return close == std::string::npos || close + 2 >= text.size() ? '\0' : text[close + 2];
    };
    auto otherRunsTheScript = [&] {
        std::ifstream file("/proc/" + std::to_string(other) + "/cmdline");
        std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // Until it execs, the forked child still shows the test's command line, so the script's
        // path is looked for too.
        return text.find(program) != std::string::npos && (otherState() == 'S' || otherState() == 'R');
    };
    bool started = eventually(otherRunsTheScript);
    RunningChild own({ program });
    // At least one, so the wait is not defeated if the other user's copy is also listed; the exact
    // count is checked below.
    bool ownListed = eventually([&] { return listedAt(bundle.path()).size() >= 1; });
    auto listed = listedAt(bundle.path());
    // Everything listed is asked, so if the other user's copy were listed it would be asked too,
    // and otherStillRuns would catch it.
    for (auto& application : listed)
        application->requestQuit();
    bool ownQuit = eventually([&] { return own.state() == 'Z'; });
    bool otherStillRuns = !eventually([&] { return otherState() == 'Z'; }, std::chrono::milliseconds(300));

    ::kill(other, SIGKILL); // clean-up of the test only
    int status = 0;
    ::waitpid(other, &status, 0);
    ASSERT_TRUE(started) << "the other user's copy did not start";
    ASSERT_TRUE(ownListed);
    EXPECT_EQ(listed.size(), 1u) << "another user's copy is listed";
    EXPECT_TRUE(ownQuit) << "the own copy was not asked";
    EXPECT_TRUE(otherStillRuns) << "another user's copy was signalled";
}

TEST_F(SystemWorkspaceTest, AProgramOutsideABundleHasNoBundle)
{
    // The script sits inside Quillmark.app but not at a bundle's program path, and no property
    // list is written; no listed application may name that folder.
    testing::makeFolder(folder.path("Quillmark.app/Contents"));
    testing::writeFile(folder.path("Quillmark.app/Contents/run"), quitsOnRequest, 0755);
    RunningChild copy({ folder.path("Quillmark.app/Contents/run") });
    ASSERT_TRUE(eventually([&] { return copy.state() == 'S' || copy.state() == 'R'; }));
    for (auto& application : SystemWorkspace().runningApplications())
        EXPECT_NE(application->bundleURL(), FileURL(folder.path("Quillmark.app"), true));
}

TEST_F(SystemWorkspaceTest, AFIFONamedOnACommandLineDoesNotStallTheList)
{
    testing::makeFolder(folder.path("Trap.app/Contents/MacOS"));
    auto fifo = folder.path("Trap.app/Contents/MacOS/Quillmark");
    // A FIFO at the path a bundle's program would have: anything that opens it to read waits until
    // a writer comes.
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
    // cat waits to open the FIFO, with its path where a script's path would be.
    RunningChild reader({ "/bin/cat", fifo });
    // cat is blocked opening the FIFO, shown as state S.
    ASSERT_TRUE(eventually([&] { return reader.state() == 'S'; }));

    // The list runs on another thread so a stall shows up as a timeout instead of hanging the
    // test.
    auto listing = std::async(std::launch::async, [] { return SystemWorkspace().runningApplications().size(); });
    bool finished = listing.wait_for(std::chrono::seconds(5)) == std::future_status::ready;
    // Let every reader of the FIFO go, whatever happened.
    int writer = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (writer >= 0)
        ::close(writer);
    EXPECT_TRUE(finished) << "the list waited on the FIFO";
    EXPECT_GT(listing.get(), 0u);
}

TEST_F(SystemWorkspaceTest, AQuitRequestIsSIGTERMAndTheCopyGoes)
{
    auto bundle = BundleBuilder().executable(quitsOnRequest).write(folder.path("Quillmark.app"));
    RunningChild copy({ programOf(bundle) });
    ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; }));
    // Listed as soon as it runs, but asked only once its trap is set.
    ASSERT_TRUE(eventually([&] { return handlesQuitSignal(copy.pid()); }));
    auto listed = listedAt(bundle.path()).front();
    listed->requestQuit();

    ASSERT_TRUE(eventually([&] { return copy.state() == 'Z'; })) << "the script did not quit";
    // Ended but not yet collected by its parent: a zombie counts as terminated
    // and is no longer listed.
    EXPECT_TRUE(listed->isTerminated());
    EXPECT_TRUE(listedAt(bundle.path()).empty());
    // Reaped by its parent, it still counts as terminated.
    ASSERT_TRUE(copy.collect());
    EXPECT_TRUE(listed->isTerminated());
}

TEST_F(SystemWorkspaceTest, ACopyThatDeclinesStaysListed)
{
    auto bundle = BundleBuilder().executable(declinesToQuit).write(folder.path("Quillmark.app"));
    RunningChild copy({ programOf(bundle) });
    ASSERT_TRUE(eventually([&] { return listedAt(bundle.path()).size() == 1; }));
    auto listed = listedAt(bundle.path()).front();
    listed->requestQuit();
    // Asking twice must still leave a copy that ignores SIGTERM running.
    listed->requestQuit();

    EXPECT_FALSE(eventually([&] { return copy.state() == 'Z'; }, std::chrono::milliseconds(300)));
    EXPECT_FALSE(listed->isTerminated());
    EXPECT_EQ(listedAt(bundle.path()).size(), 1u);
}

TEST_F(SystemWorkspaceTest, OpensTheApplicationInASessionOfItsOwn)
{
    // The script writes its /proc stat line and working folder under a temporary name and then
    // renames it, so the test never reads a half-written report.
    auto bundle = BundleBuilder()
                      .executable("#!/bin/sh\ncat /proc/$$/stat > \"$(dirname \"$0\")/../started.tmp\"\npwd >> "
                                  "\"$(dirname \"$0\")/../started.tmp\"\nmv \"$(dirname \"$0\")/../started.tmp\" "
                                  "\"$(dirname \"$0\")/../started\"\n")
                      .write(folder.path("Quillmark.app"));
    std::promise<std::exception_ptr> answered;
    // The callback gets a null exception_ptr on success; the promise lets the test wait for it.
    SystemWorkspace().openApplication(bundle, [&](std::exception_ptr error) { answered.set_value(error); });
    auto error = answered.get_future().get();
    ASSERT_EQ(error, nullptr);

    auto marker = bundle.path() + "/Contents/started";
    ASSERT_TRUE(eventually([&] { return ::access(marker.c_str(), F_OK) == 0; })) << "the application did not run";
    std::istringstream report(testing::readFile(marker));
    std::string statLine, folderLine;
    std::getline(report, statLine);
    std::getline(report, folderLine);
    // Fields are read after the last ')' because the command name may contain spaces; the next
    // four are state, parent, process group and session.
    std::istringstream fields(statLine.substr(statLine.rfind(')') + 2));
    std::string state, parent, group, session;
    fields >> state >> parent >> group >> session;
    auto pid = statLine.substr(0, statLine.find(' '));
    // A session id equal to the pid means the process leads its own session.
    EXPECT_EQ(session, pid) << "it leads a session of its own";
    EXPECT_EQ(folderLine, "/") << "it does not hold the installer's folder";
}

// The installer handles its quit signals its own way (blocked, or ignored
// while it commits); the application it opens must still quit on SIGTERM.
TEST_F(SystemWorkspaceTest, TheOpenedApplicationQuitsOnSIGTERMWhateverTheInstallerDoes)
{
    // The script writes its pid through a temporary file and a rename, then execs sleep, so the
    // same pid runs sleep with SIGTERM at its default.
    auto bundle = BundleBuilder()
                      .executable("#!/bin/sh\necho $$ > \"$(dirname \"$0\")/../pid.tmp\"\nmv \"$(dirname \"$0\")/../pid.tmp\" "
                                  "\"$(dirname \"$0\")/../pid\"\nexec /bin/sleep 30\n")
                      .write(folder.path("Quillmark.app"));
    sigset_t quitSignals, previous;
    sigemptyset(&quitSignals);
    sigaddset(&quitSignals, SIGTERM);
    // SIGTERM is blocked on this thread and ignored, as an installer may; both the mask and an
    // ignored disposition survive fork and exec, so the child quits on SIGTERM only if
    // openApplication resets them. Both are restored once the answer comes.
    ASSERT_EQ(::pthread_sigmask(SIG_BLOCK, &quitSignals, &previous), 0);
    auto previousHandler = ::signal(SIGTERM, SIG_IGN);
    std::promise<std::exception_ptr> answered;
    SystemWorkspace().openApplication(bundle, [&](std::exception_ptr error) { answered.set_value(error); });
    auto error = answered.get_future().get();
    ::signal(SIGTERM, previousHandler);
    ::pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    ASSERT_EQ(error, nullptr);

    auto pidFile = bundle.path() + "/Contents/pid";
    ASSERT_TRUE(eventually([&] { return ::access(pidFile.c_str(), F_OK) == 0; }));
    pid_t pid = std::stoi(testing::readFile(pidFile));
    // /proc's exe link cannot be followed once the process has ended, whether it is a zombie or
    // gone.
    auto alive = [&] { return ::access(("/proc/" + std::to_string(pid) + "/exe").c_str(), F_OK) == 0; };
    ASSERT_TRUE(alive());
    ASSERT_EQ(::kill(pid, SIGTERM), 0);
    bool ended = eventually([&] { return !alive(); });
    if (!ended)
        ::kill(pid, SIGKILL); // clean-up of the test only
    EXPECT_TRUE(ended) << "the opened application ignored SIGTERM";
}

TEST_F(SystemWorkspaceTest, AnApplicationThatCannotStartReportsWhy)
{
    struct Case {
        const char* name;
        BundleBuilder builder;
        std::string expected;
    };
    auto at = [&](const char* name) { return folder.path(std::string(name) + ".app"); };
    // Three ways to fail, each with its exact message: a program with mode 0644, no program at
    // all, and a property list without CFBundleExecutable.
    std::vector<Case> cases = {
        { "NotExecutable", BundleBuilder().executable("#!/bin/sh\nexit 0\n", 0644),
            "Could not start \u201C" + at("NotExecutable") + "/Contents/MacOS/Quillmark\u201D because you don't have permission." },
        { "Missing", BundleBuilder().withoutExecutable(),
            "Could not start \u201C" + at("Missing") + "/Contents/MacOS/Quillmark\u201D because there is no such file or folder." },
        { "Unnamed", BundleBuilder().remove("CFBundleExecutable"),
            "The application \u201C" + at("Unnamed") + "\u201D does not name its program." },
    };
    for (auto& row : cases) {
        SCOPED_TRACE(row.name);
        auto bundle = row.builder.write(at(row.name));
        std::promise<std::exception_ptr> answered;
        SystemWorkspace().openApplication(bundle, [&](std::exception_ptr error) { answered.set_value(std::move(error)); });
        auto error = answered.get_future().get();
        ASSERT_NE(error, nullptr);
        try {
            // Rethrown to read the message; a failure not derived from std::exception would escape
            // the catch and fail the test.
            std::rethrow_exception(error);
        } catch (const std::exception& failure) {
            EXPECT_EQ(std::string(failure.what()), row.expected);
        }
    }
}

} // namespace
} // namespace quillmark::platform
