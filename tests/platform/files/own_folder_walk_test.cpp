#include "platform/files/own_folder_walk.hpp"

#include "tests/support/failure_text.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmark::platform {
namespace {

using testing::makeFolder;
using testing::makeLink;

// A real user with no rights of root's: "nobody".
constexpr uid_t otherUser = 65534;

struct WalkCase {
    const char* name;
    // Builds what lies on the way, in the folder given.
    std::function<void(const std::string&)> lay;
    const char* walked;
    MissingFolders missing;
    // Where the walk ends, relative to the folder; empty when it is refused.
    const char* reached;
    // The refusal, with "@" standing for the folder.
    const char* refusal;
};

void PrintTo(const WalkCase& row, std::ostream* stream)
{
    *stream << row.name;
}

std::string withFolder(std::string text, const std::string& folder)
{
    for (auto at = text.find('@'); at != std::string::npos; at = text.find('@', at + folder.size()))
        text.replace(at, 1, folder);
    return text;
}

void folderOf(const std::string& path, unsigned mode, uid_t owner = 0)
{
    makeFolder(path);
    ASSERT_EQ(::chmod(path.c_str(), mode), 0);
    ASSERT_EQ(::chown(path.c_str(), owner, owner), 0);
}

void linkOf(const std::string& target, const std::string& path, uid_t owner = 0)
{
    makeLink(target, path);
    ASSERT_EQ(::lchown(path.c_str(), owner, owner), 0);
}

class OwnFolderWalkTest : public ::testing::TestWithParam<WalkCase> { };

// As root, each row lays out the way to a folder as another user could have
// and walks it: only a way no one but root could have changed is taken.
TEST_P(OwnFolderWalkTest, TakesOnlyAWayNoOtherUserCouldHaveChanged)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving items to another user needs root";
    const auto& row = GetParam();
    testing::TemporaryFolder folder;
    row.lay(folder.path());

    std::optional<WalkedFolder> walked;
    auto refusal = testing::failureText([&] { walked = walkToOwnFolder(FileURL(folder.path(row.walked), true), row.missing); });

    if (row.reached[0] == '\0') {
        EXPECT_EQ(refusal, withFolder(row.refusal, folder.path()));
        return;
    }
    ASSERT_EQ(refusal, "");
    EXPECT_EQ(walked->url, FileURL(folder.path(row.reached), true));
    struct stat held {};
    struct stat named {};
    if (row.missing == MissingFolders::accepted && !std::filesystem::exists(folder.path(row.reached))) {
        EXPECT_FALSE(walked->fd) << "a folder accepted as missing is neither made nor held";
        return;
    }
    ASSERT_TRUE(walked->fd);
    ASSERT_EQ(::fstat(walked->fd.get(), &held), 0);
    ASSERT_EQ(::stat(folder.path(row.reached).c_str(), &named), 0);
    EXPECT_EQ(held.st_ino, named.st_ino) << "the folder held is the one reached";
    EXPECT_EQ(held.st_uid, 0u);
}

INSTANTIATE_TEST_SUITE_P(Ways, OwnFolderWalkTest,
    ::testing::Values(
        WalkCase { "OwnFolder", [](const std::string& at) { folderOf(at + "/own", 0755); }, "own",
            MissingFolders::accepted, "own", "" },
        WalkCase { "FolderOfAnotherUser", [](const std::string& at) { folderOf(at + "/theirs", 0700, otherUser); },
            "theirs", MissingFolders::created, "",
            "Could not write \u201C@/theirs\u201D because it belongs to another user." },
        WalkCase { "FolderOthersMayWriteTo", [](const std::string& at) { folderOf(at + "/shared", 0775); }, "shared",
            MissingFolders::created, "", "Could not write \u201C@/shared\u201D because other users may write to it." },
        WalkCase { "InsideAFolderOfAnotherUser",
            [](const std::string& at) {
                folderOf(at + "/theirs", 0755, otherUser);
                folderOf(at + "/theirs/own", 0700);
            },
            "theirs/own", MissingFolders::created, "",
            "Could not write \u201C@/theirs/own\u201D because \u201C@/theirs\u201D, on the way to it, belongs to "
            "another user." },
        WalkCase { "InsideAFolderOthersMayChange",
            [](const std::string& at) {
                folderOf(at + "/open", 0777);
                folderOf(at + "/open/own", 0700);
            },
            "open/own", MissingFolders::created, "",
            "Could not write \u201C@/open/own\u201D because other users may change \u201C@/open\u201D, on the way to "
            "it." },
        WalkCase { "InsideAStickyFolder",
            [](const std::string& at) {
                folderOf(at + "/sticky", 01777);
                folderOf(at + "/sticky/own", 0700);
            },
            "sticky/own", MissingFolders::created, "sticky/own", "" },
        WalkCase { "LinkOfRootsOwn",
            [](const std::string& at) {
                folderOf(at + "/own", 0700);
                linkOf("own", at + "/link");
            },
            "link", MissingFolders::created, "own", "" },
        WalkCase { "LinkInAFolderOfAnotherUser",
            [](const std::string& at) {
                folderOf(at + "/own", 0700);
                folderOf(at + "/theirs", 0755, otherUser);
                linkOf(at + "/own", at + "/theirs/link", otherUser);
            },
            "theirs/link", MissingFolders::created, "",
            "Could not write \u201C@/theirs/link\u201D because \u201C@/theirs\u201D, on the way to it, belongs to "
            "another user." },
        WalkCase { "LinkOfAnotherUserInAStickyFolder",
            [](const std::string& at) {
                folderOf(at + "/own", 0700);
                folderOf(at + "/sticky", 01777);
                linkOf(at + "/own", at + "/sticky/link", otherUser);
            },
            "sticky/link/new", MissingFolders::created, "",
            "Could not write \u201C@/sticky/link/new\u201D because \u201C@/sticky/link\u201D, on the way to it, "
            "belongs to another user." },
        WalkCase { "MissingFoldersAccepted", [](const std::string& at) { folderOf(at + "/own", 0700); }, "own/new/deeper",
            MissingFolders::accepted, "own/new/deeper", "" },
        WalkCase { "MissingFoldersCreated", [](const std::string& at) { folderOf(at + "/own", 0700); }, "own/new/deeper",
            MissingFolders::created, "own/new/deeper", "" },
        // Whoever may add names there could make the folder first.
        WalkCase { "MissingInAStickyFolderAccepted", [](const std::string& at) { folderOf(at + "/sticky", 01777); },
            "sticky/new", MissingFolders::accepted, "",
            "Could not write \u201C@/sticky/new\u201D because other users may change \u201C@/sticky\u201D, on the way "
            "to it." },
        WalkCase { "MissingInAStickyFolderCreated", [](const std::string& at) { folderOf(at + "/sticky", 01777); },
            "sticky/new", MissingFolders::created, "sticky/new", "" },
        WalkCase { "FolderMadeFirstByAnotherUserInAStickyFolder",
            [](const std::string& at) {
                folderOf(at + "/sticky", 01777);
                folderOf(at + "/sticky/new", 0700, otherUser);
            },
            "sticky/new", MissingFolders::created, "",
            "Could not write \u201C@/sticky/new\u201D because it belongs to another user." },
        WalkCase { "FileOnTheWay", [](const std::string& at) { testing::writeFile(at + "/file", "x"); }, "file/new",
            MissingFolders::created, "",
            "Could not open the folder \u201C@/file/new\u201D because a part of the path is not a folder." }),
    [](const auto& info) { return std::string(info.param.name); });

// Made as it is walked: each missing folder gets the mode asked for.
TEST(OwnFolderWalk, MakesTheMissingFoldersWithTheModeAskedFor)
{
    testing::TemporaryFolder folder;
    auto walked = walkToOwnFolder(FileURL(folder.path("a/b"), true), MissingFolders::created, 0700);
    ASSERT_TRUE(walked.fd);
    for (const char* made : { "a", "a/b" }) {
        struct stat status {};
        ASSERT_EQ(::stat(folder.path(made).c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 07777, 0700u) << made;
    }
}

} // namespace
} // namespace quillmark::platform
