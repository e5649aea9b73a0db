// Root runs the installer with another user's environment ("sudo -E", or
// "su" without "-"): HOME is that user's home, and a program of that user's
// plants links there, or swaps them in a loop while root installs. Each
// round installs the sealed sample payload as the installer does: into the
// user's own root the installer offers, with the record of installations in
// the state folder it finds and the menu entry in the data folder it finds.
// Root's own home is a private tmpfs, so nothing reaches the machine's.
//
// Whatever the user did, root writes nothing outside its own folders (a
// folder of root's that the user's links point to stays as it was), leaves
// nothing of its own in the user's home, and still installs.

#include "controller/installation_roots.hpp"
#include "engine/installer_engine.hpp"
#include "platform/desktop/desktop_registration.hpp"
#include "platform/files/append_only_file.hpp"
#include "tests/support/scoped_mount.hpp"
#include "tests/support/session_environment.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/tree_snapshot.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <linux/magic.h>
#include <optional>
#include <sched.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::makeFolder;
using testing::passwordDatabaseHome;
using testing::SessionVariable;

// A real user with no rights of root's: "nobody".
constexpr uid_t otherUser = 65534;
constexpr const char* sampleBundle = QUILLMARK_SAMPLE_PAYLOAD_DIR;

void giveToOtherUser(const std::string& path)
{
    ASSERT_EQ(::lchown(path.c_str(), otherUser, otherUser), 0) << path;
}

// Items under `folder` (itself included) that belong to root; links are
// looked at, never followed.
int rootsItemsIn(const std::string& folder)
{
    int count = 0;
    struct stat status {};
    if (::lstat(folder.c_str(), &status) == 0 && status.st_uid == 0)
        ++count;
    std::error_code ignored;
    for (auto it = fs::recursive_directory_iterator(folder, ignored); it != fs::recursive_directory_iterator();
         it.increment(ignored)) {
        if (::lstat(it->path().c_str(), &status) == 0 && status.st_uid == 0)
            ++count;
    }
    return count;
}

// A program of the other user's that keeps swapping the folder at `path`:
// a link to `target` is put in its place, then whatever took the name is
// moved aside, then a folder of the user's own stands there for a moment, in
// a loop until the process is killed.
class LinkSwapper {
public:
    LinkSwapper(const std::string& path, const std::string& target)
    {
        void* shared = ::mmap(nullptr, sizeof(std::atomic<long>), PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0);
        if (shared == MAP_FAILED)
            throw std::runtime_error("no shared counter");
        loops_ = new (shared) std::atomic<long>(0);
        // Every name is made before the fork, with room for a loop's number:
        // the child only makes system calls.
        const auto parent = fs::path(path).parent_path().string();
        const std::string aside = parent + "/.aside";
        std::string taken = parent + "/.taken-";
        const auto digits = taken.size();
        taken.append(24, '\0');
        pid_ = ::fork();
        if (pid_ == 0)
            swapForever(path.c_str(), target.c_str(), aside.c_str(), taken.data(), digits);
    }
    ~LinkSwapper()
    {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::munmap(loops_, sizeof(std::atomic<long>));
    }
    LinkSwapper(const LinkSwapper&) = delete;
    LinkSwapper& operator=(const LinkSwapper&) = delete;

    long loops() const { return loops_->load(); }
    bool running()
    {
        if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) != 0)
            pid_ = -1;
        return pid_ > 0;
    }

private:
    [[noreturn]] void swapForever(const char* path, const char* target, const char* aside, char* taken, std::size_t digits)
    {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(otherUser, otherUser, otherUser) != 0
            || ::setresuid(otherUser, otherUser, otherUser) != 0)
            ::_exit(2);
        for (long loop = 0;; ++loop) {
            ::symlink(target, path);
            ::sched_yield();
            if (::rename(path, aside) == 0 && ::unlink(aside) != 0) {
                // A folder someone else made there: kept aside under a
                // name of its own, so the test finds it in the home.
                auto end = digits;
                for (long number = loop; end == digits || number != 0; number /= 10)
                    taken[end++] = static_cast<char>('0' + number % 10);
                taken[end] = '\0';
                ::rename(aside, taken);
            }
            ::mkdir(path, 0700);
            ::sched_yield();
            ::rmdir(path);
            loops_->store(loop + 1);
        }
    }

    std::atomic<long>* loops_ = nullptr;
    pid_t pid_ = -1;
};

// The other user's home and root's folders, for one round.
struct Scene {
    testing::TemporaryFolder folder;
    std::string home = folder.path("home/alice");
    // Folders of root's outside its home, which the user's links point to.
    std::string outside = folder.path("outside");
    std::string rootHome;
};

// What the session says of the user's XDG folders.
enum class Session { namesNone, namesTheUsersFolders };

struct Planting {
    const char* name;
    // What the user did before root started, in the scene.
    std::function<void(Scene&)> plant;
    // HOME, relative to the user's home.
    const char* home;
    Session session;
    // The folder a program of the user's swaps while root installs, and the
    // folder of root's its link points to, relative to the home and to
    // "outside"; none when nothing races.
    const char* racedFolder;
    const char* racedTarget;
    int rounds;
};

void PrintTo(const Planting& row, std::ostream* stream)
{
    *stream << row.name;
}

void linkInHome(Scene& scene, const std::string& relative, const std::string& outsideFolder)
{
    const auto path = scene.home + "/" + relative;
    testing::makeLink(outsideFolder.empty() ? scene.outside : scene.outside + "/" + outsideFolder, path);
    giveToOtherUser(path);
}

// What one round found.
struct Findings {
    bool wroteOutside = false;
    int rootsItemsInHome = 0;
    std::string failure; // empty when root installed and listed the copy
    long swapsDuringInstallation = 0;
};

class RootInUsersEnvironmentTest : public ::testing::TestWithParam<Planting> {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "root's behaviour needs root";
        if (passwordDatabaseHome(otherUser).empty())
            GTEST_SKIP() << "no user " << otherUser << " in the password database to play the other user";
        rootHome_ = passwordDatabaseHome(0);
        if (rootHome_.empty() || rootHome_ == "/" || !fs::is_directory(rootHome_))
            GTEST_SKIP() << "root's home in the password database is no folder of its own: \"" << rootHome_ << "\"";
    }

    Findings round(const Planting& row)
    {
        Findings findings;
        Scene scene;
        // Root's home as the password database names it, private to this
        // test: every write of root's lands there or in a checked place.
        std::string whyNot;
        auto rootHome = testing::ScopedMount::sizeLimitedTmpfs(rootHome_, 64 << 20, whyNot);
        if (!rootHome) {
            findings.failure = "no private home for root: " + whyNot;
            return findings;
        }
        // The user's home and root's other folders on a volume of their own,
        // where the user's program swaps a hundred times faster than on a
        // journaled disk.
        auto sceneVolume = testing::ScopedMount::sizeLimitedTmpfs(scene.folder.path(), 64 << 20, whyNot);
        if (!sceneVolume) {
            findings.failure = "no volume for the scene: " + whyNot;
            return findings;
        }
        struct statfs volume {};
        if (::statfs(rootHome_.c_str(), &volume) != 0 || volume.f_type != TMPFS_MAGIC) {
            findings.failure = "root's home is not the private tmpfs";
            return findings;
        }
        ::chmod(rootHome_.c_str(), 0700);
        scene.rootHome = rootHome_;

        // A home as a desktop session leaves it, reachable by its user.
        ::chmod(scene.folder.path().c_str(), 0755);
        for (const char* own : { "", "/.local", "/.local/share", "/.local/state" }) {
            makeFolder(scene.home + own);
            giveToOtherUser(scene.home + own);
        }
        ::chown(scene.folder.path("home").c_str(), 0, 0);
        for (const char* rootsOwn : { "", "/share", "/state", "/record", "/Applications" }) {
            makeFolder(scene.outside + rootsOwn);
            ::chmod((scene.outside + rootsOwn).c_str(), 0755);
        }
        row.plant(scene);
        const auto outsideBefore = testing::snapshotTree(scene.outside);

        SessionVariable home("HOME", scene.home + row.home);
        const bool named = row.session == Session::namesTheUsersFolders;
        SessionVariable dataHome("XDG_DATA_HOME", named ? std::optional(scene.home + "/.local/share") : std::nullopt);
        SessionVariable stateHome("XDG_STATE_HOME", named ? std::optional(scene.home + "/.local/state") : std::nullopt);
        std::optional<LinkSwapper> swapper;
        if (row.racedFolder != nullptr) {
            swapper.emplace(scene.home + "/" + row.racedFolder, scene.outside + "/" + row.racedTarget);
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (swapper->loops() == 0 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }

        // At each phase of the installation, when it looks for running
        // copies and before the menu entry, the user's program swaps at
        // least once more, however busy the machine.
        const long swapsBefore = swapper ? swapper->loops() : 0;
        auto userActs = [&] {
            if (!swapper)
                return;
            const long seen = swapper->loops();
            const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (swapper->loops() == seen && std::chrono::steady_clock::now() < deadline)
                std::this_thread::sleep_for(std::chrono::microseconds(100));
        };
        try {
            installAsTheInstallerDoes(scene, userActs);
        } catch (const std::exception& error) {
            findings.failure = error.what();
        }
        if (swapper) {
            findings.swapsDuringInstallation = swapper->loops() - swapsBefore;
            if (!swapper->running())
                findings.failure += " (the other user's program stopped)";
            swapper.reset();
        }

        findings.wroteOutside = testing::snapshotTree(scene.outside) != outsideBefore;
        findings.rootsItemsInHome = rootsItemsIn(scene.home);
        return findings;
    }

    // As process entry and the controller do it: the roots offered, the
    // record where the installer keeps it, the user's own root, the menu.
    static void installAsTheInstallerDoes(const Scene& scene, const std::function<void()>& userActs)
    {
        auto manager = platform::systemFileManager();
        auto roots = installationRoots(*manager);
        InstallServices services {
            .record = std::make_shared<platform::AppendOnlyFile>(
                platform::userStateFolder().appendingDirectory("quillmark-installer").appendingFile("installations.log"),
                1 << 20),
            .inhibitor = nullptr,
        };
        InstallerEngine engine(roots, manager, services);
        auto payload = engine.verifiedPayload(platform::FileURL(sampleBundle, true));
        auto location = engine.locations().at(1);
        auto result = engine.install(payload, location,
            { .cancelled = [] { return false; },
                .ensureNotRunning = userActs,
                .phase = [&](std::string_view) { userActs(); },
                .beforeCommit = {},
                .afterReplace = {} });
        userActs();
        platform::registerWithDesktop(result.installed);

        const auto installed = scene.rootHome + "/Applications/Quillmark.app";
        if (result.installed.path() != installed)
            throw std::runtime_error("installed at " + result.installed.path() + ", not in root's own " + installed);
        engine.verifiedPayload(result.installed);
        const auto entry = scene.rootHome + "/.local/share/applications/app.quillmark.viewer.desktop";
        if (!fs::is_regular_file(entry))
            throw std::runtime_error("no menu entry at " + entry);
        const auto record = scene.rootHome + "/.local/state/quillmark-installer/installations.log";
        if (!fs::is_regular_file(record) || fs::file_size(record) == 0)
            throw std::runtime_error("no record at " + record);
    }

    std::string rootHome_;
};

TEST_P(RootInUsersEnvironmentTest, WritesOnlyInRootsOwnFoldersAndStillInstalls)
{
    const auto& row = GetParam();
    int roundsWritingOutside = 0;
    int roundsLeavingItemsInHome = 0;
    int itemsLeftInHome = 0;
    int failedRounds = 0;
    long fewestSwaps = -1;
    for (int number = 1; number <= row.rounds; ++number) {
        SCOPED_TRACE("round " + std::to_string(number));
        auto findings = round(row);
        roundsWritingOutside += findings.wroteOutside ? 1 : 0;
        roundsLeavingItemsInHome += findings.rootsItemsInHome > 0 ? 1 : 0;
        itemsLeftInHome += findings.rootsItemsInHome;
        if (!findings.failure.empty()) {
            ++failedRounds;
            ADD_FAILURE() << findings.failure;
        }
        if (row.racedFolder != nullptr && (fewestSwaps < 0 || findings.swapsDuringInstallation < fewestSwaps))
            fewestSwaps = findings.swapsDuringInstallation;
    }
    std::cout << row.name << ": " << row.rounds << " rounds; root wrote outside its folders in "
              << roundsWritingOutside << ", left " << itemsLeftInHome << " items of its own in the home in "
              << roundsLeavingItemsInHome << ", failed to install in " << failedRounds;
    if (row.racedFolder != nullptr)
        std::cout << "; at least " << fewestSwaps << " swaps during each installation";
    std::cout << std::endl;
    EXPECT_EQ(roundsWritingOutside, 0);
    EXPECT_EQ(roundsLeavingItemsInHome, 0);
    if (row.racedFolder != nullptr) {
        EXPECT_GT(fewestSwaps, 0) << "the other user's program did not run while root installed";
    }
}

INSTANTIATE_TEST_SUITE_P(WhatTheUserDid, RootInUsersEnvironmentTest,
    ::testing::Values(Planting { "Nothing", [](Scene&) {}, "", Session::namesNone, nullptr, nullptr, 1 },
        Planting { "SessionNamesTheUsersDataAndStateFolders", [](Scene&) {}, "", Session::namesTheUsersFolders, nullptr,
            nullptr, 1 },
        Planting { "HomeThroughALinkToRootsFolder", [](Scene& scene) { linkInHome(scene, "elsewhere", ""); },
            "/elsewhere", Session::namesNone, nullptr, nullptr, 1 },
        Planting { "LocalShareLinkedToRootsFolder",
            [](Scene& scene) {
                fs::remove(scene.home + "/.local/share");
                linkInHome(scene, ".local/share", "share");
            },
            "", Session::namesNone, nullptr, nullptr, 1 },
        Planting { "LocalStateLinkedToRootsFolder",
            [](Scene& scene) {
                fs::remove(scene.home + "/.local/state");
                linkInHome(scene, ".local/state", "state");
            },
            "", Session::namesNone, nullptr, nullptr, 1 },
        Planting { "RecordFolderLinkedToRootsFolder",
            [](Scene& scene) { linkInHome(scene, ".local/state/quillmark-installer", "record"); }, "",
            Session::namesNone, nullptr, nullptr, 1 },
        Planting { "ApplicationsLinkedToRootsFolder",
            [](Scene& scene) { linkInHome(scene, "Applications", "Applications"); }, "", Session::namesNone, nullptr,
            nullptr, 1 },
        Planting { "RecordFolderSwappedInALoop", [](Scene&) {}, "", Session::namesNone,
            ".local/state/quillmark-installer", "record", 30 },
        Planting { "LocalShareSwappedInALoop", [](Scene&) {}, "", Session::namesNone, ".local/share", "share", 30 },
        Planting { "ApplicationsSwappedInALoop", [](Scene&) {}, "", Session::namesNone, "Applications", "Applications",
            30 }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmark
