// The runnable installer file, run for real: FUSE mounts, other users,
// signals and SIGKILL, in mount namespaces of the tests' own.

#include "tests/runtime/runnable_file_fixture.hpp"

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmark {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::installerInImage;
using testing::readFile;
using testing::reported;
using testing::runCommand;
using testing::User;
using testing::waitUntil;

using ImageRuntimeTest = testing::RunnableFileTest;

class ImageRuntimeUserTest : public ImageRuntimeTest, public ::testing::WithParamInterface<User> { };

TEST_P(ImageRuntimeUserTest, RunsTheInstallerFromTheImageReadOnlyThenUnmounts)
{
    if (GetParam() == User::unprivileged)
        openFuseToEveryone();
    auto ran = runCommand(command(GetParam(), { report, "exit", "7", "two words" }));

    EXPECT_EQ(ran.exitStatus, 7) << ran.errors;
    const auto said = readFile(report);
    const auto program = reported(said, "program");
    EXPECT_TRUE(program.starts_with(runtimeFolder + "/quillmark-image-")) << said;
    EXPECT_TRUE(program.ends_with("/" + installerInImage)) << said;
    EXPECT_NE(said.find("argument: exit\nargument: 7\nargument: two words\n"), std::string::npos) << said;
    EXPECT_EQ(reported(said, "passed on"), "from the caller");
    EXPECT_EQ(reported(said, "volume"), "read-only");
    // The FUSE connection stays with the runtime, or a killed runtime's
    // mount would go on answering.
    EXPECT_EQ(reported(said, "runtime descriptors"), "0");
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Users, ImageRuntimeUserTest, ::testing::Values(User::root, User::unprivileged),
    [](const auto& info) { return info.param == User::root ? "Root" : "UnprivilegedThroughFusermount3"; });

class ImageRuntimeSignalTest : public ImageRuntimeTest, public ::testing::WithParamInterface<int> { };

TEST_P(ImageRuntimeSignalTest, PassesTheSignalOnAndEndsWithTheInstallersStatus)
{
    auto runtime = startWaiting();
    ASSERT_FALSE(HasFailure());
    runtime->signal(GetParam());

    EXPECT_EQ(runtime->waitForExit(60s), 3);
    EXPECT_NE(readFile(report).find(std::string("got ") + (sigabbrev_np(GetParam()))), std::string::npos)
        << readFile(report);
    expectNothingLeft();
}

INSTANTIATE_TEST_SUITE_P(Signals, ImageRuntimeSignalTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
    [](const auto& info) { return std::string(sigabbrev_np(info.param)); });

TEST_F(ImageRuntimeTest, AnInstallerKilledWithSigkillLeavesNothingMounted)
{
    auto runtime = startWaiting();
    ASSERT_FALSE(HasFailure());
    const pid_t installer = std::stoi(reported(readFile(report), "process"));
    ASSERT_EQ(::kill(installer, SIGKILL), 0);

    EXPECT_EQ(runtime->waitForExit(60s), 128 + SIGKILL);
    expectNothingLeft();
}

// The runtime's children: the installer and the guard.
std::vector<pid_t> childrenOf(pid_t parent)
{
    std::istringstream listed(readFile("/proc/" + std::to_string(parent) + "/task/" + std::to_string(parent) + "/children"));
    std::vector<pid_t> children;
    for (pid_t child; listed >> child;)
        children.push_back(child);
    return children;
}

// The guard's end of its pipe closes with it: the runtime's word that it
// has unmounted then goes nowhere, which once ended the runtime with
// SIGPIPE (status 141) in place of the installer's status.
TEST_F(ImageRuntimeTest, AGuardThatWasKilledTakesNothingFromTheInstallersStatus)
{
    auto runtime = startWaiting();
    ASSERT_FALSE(HasFailure());
    const pid_t installer = std::stoi(reported(readFile(report), "process"));
    auto children = childrenOf(runtime->pid());
    std::erase(children, installer);
    ASSERT_EQ(children.size(), 1u) << "the guard is not the runtime's only other child";
    ASSERT_EQ(::kill(children.front(), SIGKILL), 0);

    runtime->signal(SIGTERM);
    EXPECT_EQ(runtime->waitForExit(60s), 3);
    expectNothingLeft();
}

class ImageRuntimeKilledTest : public ImageRuntimeTest, public ::testing::WithParamInterface<User> { };

// Killed again and again, because what this guards against was a race: a
// mount left behind by one kill in thirty under load.
TEST_P(ImageRuntimeKilledTest, ARuntimeKilledWithSigkillLeavesNoMountAndNoFolder)
{
    if (GetParam() == User::unprivileged)
        openFuseToEveryone();
    // The orphaned installer comes to this process, which can then reap it.
    ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0);
    for (int round = 1; round <= 8 && !HasFailure(); ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        testing::writeFile(report, "", 0666);
        auto runtime = startWaiting(GetParam());
        ASSERT_FALSE(HasFailure());
        const auto said = readFile(report);
        const pid_t installer = std::stoi(reported(said, "process"));
        const auto mountFolder
            = fs::path(reported(said, "program")).parent_path().parent_path().parent_path().parent_path();
        ASSERT_NE(testing::mountsText().find(mountFolder.string() + " "), std::string::npos) << testing::mountsText();

        runtime->signal(SIGKILL);
        EXPECT_EQ(runtime->waitForExit(60s), 128 + SIGKILL);

        EXPECT_TRUE(waitUntil([&] { return testing::mountsText().find(mountFolder.string() + " ") == std::string::npos; }))
            << "still mounted: " << testing::mountsText();
        struct stat status;
        EXPECT_TRUE(waitUntil([&] { return ::stat(mountFolder.c_str(), &status) != 0 && errno == ENOENT; }))
            << "the folder is still there: " << std::strerror(errno);
        // Without the runtime the installer is asked to quit.
        EXPECT_TRUE(waitUntil([&] { return readFile(report).find("got TERM") != std::string::npos; }))
            << readFile(report);
        ::kill(installer, SIGKILL);
        EXPECT_TRUE(waitUntil([&] { return ::waitpid(installer, nullptr, WNOHANG) == installer; }));
    }
    // The guards that outlived their runtimes end once their work is done.
    EXPECT_TRUE(waitUntil([] { return ::waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD; }))
        << "a process of the runtime is still running";
    ::prctl(PR_SET_CHILD_SUBREAPER, 0);
}

INSTANTIATE_TEST_SUITE_P(Users, ImageRuntimeKilledTest, ::testing::Values(User::root, User::unprivileged),
    [](const auto& info) { return info.param == User::root ? "Root" : "UnprivilegedThroughFusermount3"; });

TEST_F(ImageRuntimeTest, TheImageOffsetIsWhereALoopMountFindsTheImage)
{
    const auto offset = imageOffset();
    ASSERT_FALSE(HasFailure());
    const auto volume = folder.path("volume");
    testing::makeFolder(volume);
    auto mounted = runCommand(
        { "/bin/mount", "-t", "squashfs", "-o", "loop,ro,offset=" + std::to_string(offset), runnable, volume });
    if (mounted.exitStatus != 0)
        GTEST_SKIP() << "no loop device to check the offset with: " << mounted.errors;

    EXPECT_EQ(::access((volume + "/" + installerInImage).c_str(), X_OK), 0);
    ::umount2(volume.c_str(), MNT_DETACH);
}

// Answered where the file could not start at all: no FUSE, and a glibc
// floor no system meets.
TEST_F(ImageRuntimeTest, HelpAndVersionAnswerWithoutMountingOrCheckingGlibc)
{
    const auto unreachable = folder.path("Install-Quillmark-unreachable");
    makeRunnableFile(unreachable, image, "99.0");
    ASSERT_FALSE(HasFailure());
    const std::string withoutFuse = "mount -t tmpfs -o mode=0755 quillmark-test /dev";

    auto version = testing::runToTheEnd(afterSetUp(withoutFuse, { unreachable, "--version" }));
    EXPECT_EQ(version.exitStatus(), 0) << version.how() << ": " << version.errors;
    EXPECT_EQ(version.output, "Quillmark installer " QUILLMARK_RELEASE_VERSION " (build " QUILLMARK_BUILD ")\n");
    EXPECT_EQ(version.errors, "");

    auto help = testing::runToTheEnd(afterSetUp(withoutFuse, { unreachable, "--help" }));
    EXPECT_EQ(help.exitStatus(), 0) << help.how() << ": " << help.errors;
    EXPECT_TRUE(help.output.starts_with("Usage: Install-Quillmark-unreachable [ARGUMENT...]\n")) << help.output;
    for (const char* option : { "--image-offset", "--help", "--version" })
        EXPECT_NE(help.output.find("\n  " + std::string(option) + " "), std::string::npos) << option << "\n" << help.output;
    EXPECT_NE(help.output.find("every other\nargument goes to the installer."), std::string::npos) << help.output;
    EXPECT_EQ(help.errors, "");
}

} // namespace
} // namespace quillmark
