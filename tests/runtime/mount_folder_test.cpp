// Where the runnable file mounts its image: only in a folder of the person
// running it, never in one that someone else could change, even when root
// runs it with another user's environment and that user fights back.

#include "tests/runtime/runnable_file_fixture.hpp"

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <dirent.h>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::installerInImage;
using testing::makeFolder;
using testing::makeLink;
using testing::readFile;
using testing::reported;
using testing::unprivilegedUser;
using testing::User;
using testing::writeFile;

// The mount points of /proc/self/mountinfo whose source is the image's.
std::vector<std::string> imageMountPoints()
{
    std::istringstream lines(readFile("/proc/self/mountinfo"));
    std::vector<std::string> points;
    for (std::string line; std::getline(lines, line);) {
        std::istringstream fields(line);
        std::string id, parent, device, root, point, field;
        fields >> id >> parent >> device >> root >> point;
        while (fields >> field && field != "-") {
        }
        std::string type, source;
        fields >> type >> source;
        if (source == "quillmark-image")
            points.push_back(point);
    }
    return points;
}

bool isMountPoint(const std::string& path)
{
    return readFile("/proc/self/mountinfo").find(" " + path + " ") != std::string::npos;
}

class MountFolderTest : public testing::RunnableFileTest {
public:
    const std::string& runtime() const { return runtimeFolder; }
    std::string path(const std::string& relative) const { return folder.path(relative); }

protected:
    // The runnable file started by `user` with only the given runtime and
    // temporary folders set, no desktop session, and a stand-in installer
    // that reports and ends with status 0.
    std::vector<std::string> startedWith(User user, const std::string& runtime, const std::string& temporary,
        const std::string& file = "")
    {
        std::vector<std::string> result;
        if (user == User::unprivileged)
            result = { testing::programPath("setpriv"), "--reuid=65534", "--regid=65534", "--clear-groups", "--" };
        result.insert(result.end(), { "/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "-u",
                                        "WAYLAND_DISPLAY", "-u", "XDG_RUNTIME_DIR", "-u", "TMPDIR" });
        if (!runtime.empty())
            result.push_back("XDG_RUNTIME_DIR=" + runtime);
        if (!temporary.empty())
            result.push_back("TMPDIR=" + temporary);
        result.insert(result.end(), { file.empty() ? runnable : file, report, "exit", "0" });
        return result;
    }
};

// What a case sets up, and which folder the file should mount in: the
// runtime folder, the temporary folder, or /tmp.
struct FolderChoice {
    std::string runtime;
    std::string temporary;
    std::string expected;
};

struct ParentCase {
    const char* name;
    User user;
    std::function<FolderChoice(MountFolderTest&)> prepare;
};

void PrintTo(const ParentCase& parentCase, std::ostream* out)
{
    *out << parentCase.name;
}

class MountFolderChoiceTest : public MountFolderTest, public ::testing::WithParamInterface<ParentCase> { };

FolderChoice useRuntime(const std::string& runtime)
{
    return { runtime, "", runtime };
}

FolderChoice refuseRuntime(const std::string& runtime)
{
    return { runtime, "", "/tmp" };
}

// A folder owned by root with mode 0700, at `path`.
std::string rootsFolder(const std::string& path)
{
    makeFolder(path);
    ::chmod(path.c_str(), 0700);
    return path;
}

const ParentCase parentCases[] = {
    { "RootsOwnRuntimeFolder", User::root, [](MountFolderTest& test) { return useRuntime(test.runtime()); } },
    { "AnotherUsersRuntimeFolder", User::root,
        [](MountFolderTest& test) {
            ::chown(test.runtime().c_str(), unprivilegedUser, unprivilegedUser);
            return refuseRuntime(test.runtime());
        } },
    { "WritableByTheGroup", User::root,
        [](MountFolderTest& test) {
            ::chmod(test.runtime().c_str(), 0770);
            return refuseRuntime(test.runtime());
        } },
    { "WritableByOthers", User::root,
        [](MountFolderTest& test) {
            ::chmod(test.runtime().c_str(), 0703);
            return refuseRuntime(test.runtime());
        } },
    { "StickyAndOpenToAll", User::root,
        [](MountFolderTest& test) {
            ::chmod(test.runtime().c_str(), 01777);
            return refuseRuntime(test.runtime());
        } },
    { "ALinkToRootsFolder", User::root,
        [](MountFolderTest& test) {
            makeLink(test.runtime(), test.path("link"));
            return refuseRuntime(test.path("link"));
        } },
    { "ALinkOnTheWay", User::root,
        [](MountFolderTest& test) {
            makeLink(test.path(""), test.path("way"));
            return refuseRuntime(test.path("way/runtime"));
        } },
    { "AnotherUsersFolderOnTheWay", User::root,
        [](MountFolderTest& test) {
            makeFolder(test.path("theirs"));
            ::chown(test.path("theirs").c_str(), unprivilegedUser, unprivilegedUser);
            return refuseRuntime(rootsFolder(test.path("theirs/runtime")));
        } },
    { "ClimbingOutWithDotDot", User::root,
        [](MountFolderTest& test) { return refuseRuntime(test.path("runtime/../runtime")); } },
    // The image's own mount carries its own flags: a runtime folder on a
    // volume that allows no programs still starts the installer.
    { "OnANoexecMount", User::root,
        [](MountFolderTest& test) {
            auto mounted = testing::runCommand(
                { "/bin/mount", "-t", "tmpfs", "-o", "noexec,nosuid,mode=0700", "quillmark-test", test.runtime() });
            EXPECT_EQ(mounted.exitStatus, 0) << mounted.errors;
            return useRuntime(test.runtime());
        } },
    { "Missing", User::root, [](MountFolderTest& test) { return refuseRuntime(test.path("missing")); } },
    { "NotAnAbsolutePath", User::root, [](MountFolderTest&) { return refuseRuntime("runtime"); } },
    { "NoRuntimeFolderButRootsTemporaryFolder", User::root,
        [](MountFolderTest& test) { return FolderChoice { "", test.runtime(), test.runtime() }; } },
    { "AnotherUsersTemporaryFolder", User::root,
        [](MountFolderTest& test) {
            ::chown(test.runtime().c_str(), unprivilegedUser, unprivilegedUser);
            return FolderChoice { "", test.runtime(), "/tmp" };
        } },
    { "TheUsersOwnRuntimeFolder", User::unprivileged,
        [](MountFolderTest& test) {
            ::chown(test.runtime().c_str(), unprivilegedUser, unprivilegedUser);
            return useRuntime(test.runtime());
        } },
    { "RootsRuntimeFolderForAUser", User::unprivileged,
        [](MountFolderTest& test) {
            ::chmod(test.runtime().c_str(), 0755);
            return refuseRuntime(test.runtime());
        } },
};

TEST_P(MountFolderChoiceTest, MountsOnlyInAFolderOfThePersonRunningTheFile)
{
    if (GetParam().user == User::unprivileged)
        openFuseToEveryone();
    const auto choice = GetParam().prepare(*this);
    ASSERT_FALSE(HasFailure());

    auto ran = testing::runToTheEnd(startedWith(GetParam().user, choice.runtime, choice.temporary));

    EXPECT_EQ(ran.exitStatus(), 0) << ran.how() << ": " << ran.errors;
    const auto program = reported(readFile(report), "program");
    EXPECT_TRUE(program.starts_with(choice.expected + "/quillmark-image-")) << program;
    EXPECT_TRUE(program.ends_with("/" + installerInImage)) << program;
    const auto mountFolder = fs::path(program).parent_path().parent_path().parent_path().parent_path();
    EXPECT_FALSE(fs::exists(fs::symlink_status(mountFolder))) << mountFolder << " was left behind";
    EXPECT_EQ(imageMountPoints(), std::vector<std::string> {});
    if (choice.expected != runtimeFolder && fs::is_directory(runtimeFolder)) {
        EXPECT_TRUE(fs::is_empty(runtimeFolder)) << "something was made in the refused folder";
    }
    ::umount2(runtimeFolder.c_str(), MNT_DETACH);
}

INSTANTIATE_TEST_SUITE_P(Parents, MountFolderChoiceTest, ::testing::ValuesIn(parentCases),
    [](const auto& info) { return std::string(info.param.name); });

// A program of the user whose environment root runs the file with: it
// renames every new folder of the runtime's in that user's runtime folder
// away and puts a link in its place, and keeps turning each such link to
// the next of `targets`, as fast as it can, so that whatever root follows
// the path for may find another folder there each time.
pid_t startSwappingLinks(const std::string& runtime, const std::vector<std::string>& targets)
{
    pid_t pid = ::fork();
    if (pid != 0)
        return pid;
    if (::setgroups(0, nullptr) != 0 || ::setgid(unprivilegedUser) != 0 || ::setuid(unprivilegedUser) != 0)
        ::_exit(127);
    const std::string swap = runtime + "/.swap";
    for (unsigned long turn = 0;;) {
        DIR* listing = ::opendir(runtime.c_str());
        if (!listing)
            ::_exit(126);
        while (dirent* entry = ::readdir(listing)) {
            if (std::strncmp(entry->d_name, "quillmark-image-", 16) != 0)
                continue;
            const std::string found = runtime + "/" + entry->d_name;
            const auto& target = targets[++turn % targets.size()];
            if (entry->d_type == DT_DIR) {
                const std::string away = runtime + "/away-" + std::to_string(turn);
                if (::rename(found.c_str(), away.c_str()) == 0) {
                    ::symlink(target.c_str(), found.c_str());
                    ::rmdir(away.c_str());
                }
            } else if (entry->d_type == DT_LNK && ::symlink(target.c_str(), swap.c_str()) == 0) {
                ::rename(swap.c_str(), found.c_str());
            }
        }
        ::closedir(listing);
    }
}

// Root runs the file with the runtime folder of a user whose program swaps
// links into it, pointing at a folder holding a program of theirs or at a
// volume they mounted. Before the runtime checked its folders, that program
// ran as root in most rounds, the user's volume was unmounted by root now
// and then, and dead mounts stayed behind.
TEST_F(MountFolderTest, AHostileOwnerOfTheRuntimeFolderGainsNothing)
{
    const auto theirRuntime = folder.path("their-runtime");
    makeFolder(theirRuntime);
    ::chown(theirRuntime.c_str(), unprivilegedUser, unprivilegedUser);
    ::chmod(theirRuntime.c_str(), 0700);

    // Two folders of theirs, each with a program in the installer's place
    // that writes down whom it ran as.
    const auto ranAs = folder.path("ran-as");
    writeFile(ranAs, "", 0666);
    const std::vector<std::string> baits = { folder.path("bait"), folder.path("other-bait") };
    for (const auto& bait : baits) {
        makeFolder(bait + "/Install Quillmark.app/Contents/MacOS");
        writeFile(bait + "/" + installerInImage, "#!/bin/sh\nid -u >>'" + ranAs + "'\n", 0755);
        for (const auto& item : fs::recursive_directory_iterator(bait))
            ::lchown(item.path().c_str(), unprivilegedUser, unprivilegedUser);
        ::chown(bait.c_str(), unprivilegedUser, unprivilegedUser);
    }

    const auto theirVolume = folder.path("their-volume");
    makeFolder(theirVolume);
    const auto mountTheirVolume = [&] {
        auto mounted = testing::runCommand({ "/bin/mount", "-t", "tmpfs", "-o", "uid=65534,gid=65534,mode=0755",
            "their-volume", theirVolume });
        ASSERT_EQ(mounted.exitStatus, 0) << mounted.errors;
    };
    mountTheirVolume();
    ASSERT_FALSE(HasFailure());

    // An installer that only says where it runs from keeps the rounds short.
    makeFolder(folder.path("brief-disk/Install Quillmark.app/Contents/MacOS"));
    writeFile(folder.path("brief-disk/" + installerInImage), "#!/bin/sh\necho \"program: $0\" >>\"$1\"\n", 0755);
    auto imaged = testing::runCommand({ testing::programPath("mksquashfs"), folder.path("brief-disk"),
        folder.path("brief-image"), "-noappend", "-all-root", "-quiet", "-no-progress" });
    ASSERT_EQ(imaged.exitStatus, 0) << imaged.errors;
    const auto briefFile = folder.path("Install-Quillmark-brief");
    makeRunnableFile(briefFile, folder.path("brief-image"));
    ASSERT_FALSE(HasFailure());

    constexpr int rounds = 50;
    int ranAsRoot = 0, theirsUnmounted = 0, leftMounted = 0, installerMissed = 0, madeInTheirs = 0;
    for (int round = 1; round <= rounds; ++round) {
        const pid_t swapper = startSwappingLinks(theirRuntime, { baits[0], theirVolume, baits[1] });
        ASSERT_GT(swapper, 0);
        writeFile(report, "", 0666);

        auto ran = testing::runToTheEnd(startedWith(User::root, theirRuntime, "", briefFile));

        ::kill(swapper, SIGKILL);
        ::waitpid(swapper, nullptr, 0);
        if (readFile(ranAs).find("0\n") != std::string::npos) {
            ++ranAsRoot;
            writeFile(ranAs, "", 0666);
        }
        if (!isMountPoint(theirVolume)) {
            ++theirsUnmounted;
            mountTheirVolume();
        }
        for (const auto& point : imageMountPoints()) {
            ++leftMounted;
            ::umount2(point.c_str(), MNT_DETACH);
        }
        const auto program = reported(readFile(report), "program");
        if (ran.exitStatus() != 0 || !program.starts_with("/tmp/quillmark-image-"))
            ++installerMissed;
        if (!fs::is_empty(theirRuntime)) {
            ++madeInTheirs;
            for (const auto& item : fs::directory_iterator(theirRuntime))
                fs::remove(item.path());
        }
    }
    ::umount2(theirVolume.c_str(), MNT_DETACH);

    EXPECT_EQ(ranAsRoot, 0) << "their program ran as root in " << ranAsRoot << " of " << rounds << " rounds";
    EXPECT_EQ(theirsUnmounted, 0) << "their volume was unmounted in " << theirsUnmounted << " of " << rounds
                                  << " rounds";
    EXPECT_EQ(leftMounted, 0) << leftMounted << " mounts stayed behind in " << rounds << " rounds";
    EXPECT_EQ(installerMissed, 0) << "the image's installer did not start from /tmp in " << installerMissed
                                  << " of " << rounds << " rounds";
    EXPECT_EQ(madeInTheirs, 0) << "root made something in their runtime folder in " << madeInTheirs << " of "
                               << rounds << " rounds";
}

} // namespace
} // namespace quillmark
