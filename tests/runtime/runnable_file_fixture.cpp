#include "tests/runtime/runnable_file_fixture.hpp"

#include "tests/support/child_process.hpp"

#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <sched.h>
#include <spawn.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

// Passed to posix_spawn, so the child inherits this process's environment.
extern char** environ;

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Reports what it was started with to the file named by its first argument;
// "exit N" then ends with status N, "wait FIFO" waits until a signal comes.
constexpr const char* standInInstaller = R"script(#!/bin/bash
report=$1
shift
for signal in TERM INT HUP; do
  trap "echo 'got $signal' >>'$report'; exit 3" "$signal"
done
{
  echo "program: $0"
  for argument in "$@"; do echo "argument: $argument"; done
  echo "passed on: ${QUILLMARK_PASSED_ON-unset}"
  if touch "$(dirname "$0")/written" 2>/dev/null; then echo "volume: writable"; else echo "volume: read-only"; fi
  echo "process: $$"
  echo "runtime descriptors: $(for fd in /proc/$$/fd/*; do readlink "$fd"; done | grep -c -E '^socket:|^/dev/fuse$')"
} >>"$report"
case $1 in
  exit) exit "$2" ;;
  wait)
    exec 3<>"$2"
    echo ready >>"$report"
    # A trapped signal that comes just before bash blocks in read would wait
    # for the read to end; the timeout lets its trap run within a second.
    until read -r -t 1 -u 3; do :; done
    ;;
esac
)script";

} // namespace

bool Finished::exited() const
{
    return WIFEXITED(waitStatus);
}

int Finished::exitStatus() const
{
    // A child killed by a signal gives -1, so comparing against 0 still fails; how() tells the two
    // cases apart.
    return WIFEXITED(waitStatus) ? WEXITSTATUS(waitStatus) : -1;
}

std::string Finished::how() const
{
    if (WIFSIGNALED(waitStatus))
        return "killed by signal " + std::to_string(WTERMSIG(waitStatus));
    return "exit status " + std::to_string(exitStatus());
}

// Output and errors go to files in a temporary folder, and both are read back before that folder
// goes out of scope at return.
Finished runToTheEnd(const std::vector<std::string>& arguments)
{
    // Files rather than pipes: nothing can fill up and stall the child.
    TemporaryFolder output;
    const auto outputPath = output.path("output");
    const auto errorsPath = output.path("errors");
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawn_file_actions_addopen(&actions, 1, outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ::posix_spawn_file_actions_addopen(&actions, 2, errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    pid_t pid = -1;
    // argv[0] is taken as a path with no PATH search. A spawn failure is thrown rather than
    // returned as a status.
    int failure = ::posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    ::posix_spawn_file_actions_destroy(&actions);
    if (failure != 0)
        throw std::runtime_error("Could not start " + arguments[0] + ": " + std::strerror(failure));
    Finished finished;
    // Retried on EINTR so the child is always reaped and waitStatus always set.
    while (::waitpid(pid, &finished.waitStatus, 0) < 0 && errno == EINTR) {
    }
    finished.output = readFile(outputPath);
    finished.errors = readFile(errorsPath);
    return finished;
}

// Polls every 10 ms and checks the condition at least once. With a 5-second limit that is about
// 500 checks before it returns false.
bool waitUntil(const std::function<bool()>& condition, std::chrono::seconds limit)
{
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

std::string mountsText()
{
    return readFile("/proc/self/mounts");
}

// Returns the rest of the first line that starts with "key: ", so "program: /a/b" gives "/a/b". A
// missing key and an empty value both give "".
std::string reported(const std::string& report, const std::string& key)
{
    std::istringstream lines(report);
    for (std::string line; std::getline(lines, line);) {
        if (line.starts_with(key + ": "))
            return line.substr(key.size() + 2);
    }
    return "";
}

// argv is built before the fork, so the child only resets its signal mask and calls execv. The
// cleared mask lets signal() reach the runtime even if the test blocked those signals. A failed
// exec ends the child with 127.
StartedRuntime::StartedRuntime(const std::vector<std::string>& arguments)
{
    std::vector<char*> argv;
    for (const auto& argument : arguments)
        argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    pid_ = ::fork();
    if (pid_ == 0) {
        sigset_t none;
        sigemptyset(&none);
        ::sigprocmask(SIG_SETMASK, &none, nullptr);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
}

// Kills and reaps only if waitForExit never saw the exit; otherwise the child has already been
// reaped.
StartedRuntime::~StartedRuntime()
{
    if (!status_) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
}

void StartedRuntime::signal(int number) const
{
    ::kill(pid_, number);
}

// Polls with WNOHANG and stores the status the way a shell does: a child killed by SIGTERM (15)
// gives 143. Returns nullopt if the child is still running at the limit; once set, status_ is
// kept.
std::optional<int> StartedRuntime::waitForExit(std::chrono::seconds limit)
{
    waitUntil(
        [&] {
            int status = 0;
            if (::waitpid(pid_, &status, WNOHANG) == pid_)
                status_ = WIFSIGNALED(status) ? 128 + WTERMSIG(status) : WEXITSTATUS(status);
            return status_.has_value();
        },
        limit);
    return status_;
}

void RunnableFileTest::SetUp()
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "mounts, device nodes and a change of user need root";
    if (programPath("mksquashfs").empty() || programPath("fusermount3").empty())
        GTEST_SKIP() << "mksquashfs or fusermount3 is not installed";
    // Everything this test mounts stays in its own mount namespace.
    ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
    // Without a recursive private /, mounts made here could propagate back to the parent
    // namespace.
    ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
    // The unprivileged user must reach the runnable file and the report.
    ::chmod(folder.path().c_str(), 0755);
    makeFolder(folder.path("disk/Install Quillmark.app/Contents/MacOS"));
    // Built with -all-root, so the installer is owned by root inside the image.
    writeFile(folder.path("disk/" + installerInImage), standInInstaller, 0755);
    auto imaged = runCommand({ programPath("mksquashfs"), folder.path("disk"), image, "-noappend", "-all-root",
        "-quiet", "-no-progress" });
    ASSERT_EQ(imaged.exitStatus, 0) << imaged.errors;
    makeRunnableFile(runnable, image);
    ASSERT_FALSE(HasFailure());
    // A root-owned folder with mode 0700, the kind of runtime folder the runtime accepts for root.
    makeFolder(runtimeFolder);
    ::chmod(runtimeFolder.c_str(), 0700);
    // Mode 0666 lets user 65534 append to the report. The FIFO's mode is set again with chmod
    // because the umask can strip bits from mkfifo's mode.
    writeFile(report, "", 0666);
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    ::chmod(fifo.c_str(), 0666);
}

void RunnableFileTest::makeRunnableFile(const std::string& output, const std::string& fromImage, const std::string& floor)
{
    std::vector<std::string> arguments = { "/bin/bash", QUILLMARK_MAKE_RUNNABLE_FILE };
    if (!floor.empty())
        arguments.insert(arguments.end(), { "--glibc-floor", floor });
    arguments.insert(arguments.end(), { QUILLMARK_IMAGE_RUNTIME, fromImage, output });
    auto joined = runCommand(arguments);
    // Failure is a non-fatal expectation, so callers check HasFailure() afterwards.
    EXPECT_EQ(joined.exitStatus, 0) << joined.errors;
}

std::uint64_t RunnableFileTest::imageOffset()
{
    auto offset = runCommand({ runnable, "--image-offset" });
    EXPECT_EQ(offset.exitStatus, 0) << offset.errors;
    // Gives 0 when there is no output, after the expectation above has already failed.
    return offset.output.empty() ? 0 : std::stoull(offset.output);
}

void RunnableFileTest::openFuseToEveryone()
{
    std::string whyNot;
    fuseCopy = ScopedMount::fuseOpenToEveryone(folder.path("fuse"), whyNot);
    ASSERT_TRUE(fuseCopy) << whyNot;
}

std::vector<std::string> RunnableFileTest::command(User user, std::vector<std::string> arguments)
{
    std::vector<std::string> result;
    if (user == User::unprivileged) {
        ::chown(runtimeFolder.c_str(), unprivilegedUser, unprivilegedUser);
        result = { programPath("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
    }
    arguments.insert(arguments.begin(), { "QUILLMARK_PASSED_ON=from the caller", runnable });
    const auto started = withoutDesktop(arguments);
    result.insert(result.end(), started.begin(), started.end());
    return result;
}

std::vector<std::string> RunnableFileTest::withoutDesktop(const std::vector<std::string>& command)
{
    std::vector<std::string> result = { "/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "-u",
        "WAYLAND_DISPLAY", "XDG_RUNTIME_DIR=" + runtimeFolder };
    result.insert(result.end(), command.begin(), command.end());
    return result;
}

std::vector<std::string> RunnableFileTest::afterSetUp(const std::string& setUp, const std::vector<std::string>& command)
{
    // folder.path() becomes $0 of the sh -c script, so "$@" is exactly the command. With set -e, a
    // failing setUp step stops the command from running.
    std::vector<std::string> run = { programPath("unshare"), "-m", "--propagation", "private", "/bin/sh", "-c",
        "set -e; " + setUp + "; exec \"$@\"", folder.path() };
    run.insert(run.end(), command.begin(), command.end());
    return run;
}

std::unique_ptr<StartedRuntime> RunnableFileTest::startWaiting(User user)
{
    auto started = std::make_unique<StartedRuntime>(command(user, { report, "wait", fifo }));
    EXPECT_TRUE(waitUntil([&] { return readFile(report).find("ready\n") != std::string::npos; }))
        << "the stand-in installer never started; it reported: " << readFile(report);
    return started;
}

void RunnableFileTest::expectNothingLeft()
{
    // Checks that no mount line names the runtime folder and that the folder holds nothing.
    EXPECT_EQ(mountsText().find(runtimeFolder), std::string::npos) << mountsText();
    EXPECT_TRUE(fs::is_empty(runtimeFolder)) << "a folder was left in " << runtimeFolder;
}

} // namespace quillmark::testing
