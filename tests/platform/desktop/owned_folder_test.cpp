/*
 * Checks OwnedFolder, which opens a chain of folders and writes files into them, against what it
 * leaves on disk. Missing folders are made with the mode given, a file is replaced by a new inode
 * carrying its exact mode with nothing left beside it, and links are not followed. Items of
 * another user are refused and kept as they were, and a read-only volume is reported in words.
 * Each test works in a fresh TemporaryFolder; the ownership tests need root and skip otherwise.
 */
#include "platform/desktop/owned_folder.hpp"

#include "platform/error.hpp"
#include "tests/support/failure_text.hpp"
#include "tests/support/scoped_mount.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmark::platform {
namespace {

namespace fs = std::filesystem;
using testing::makeFolder;
using testing::makeLink;
using testing::readFile;
using testing::writeFile;

// Owned by nobody this process runs as.
constexpr uid_t otherUser = 54321;

// Sorted so a comparison with an expected list does not depend on the order the directory iterator
// yields; the tests use it to show that no temporary file or stray item remains.
std::vector<std::string> namesIn(const std::string& folder)
{
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// `data` is set after `folder` because it is declared after it; swapping the two declarations
// would call path on a folder not yet built. The path does not exist at first, so each test
// decides whether to make it.
class OwnedFolderTest : public ::testing::Test {
protected:
    testing::TemporaryFolder folder;
    std::string data = folder.path("data");
};

TEST_F(OwnedFolderTest, CreatesTheMissingFoldersAndReplacesAFileWhole)
{
    // Neither data nor data/share exists yet, so open has to make the whole path; share must end
    // with exactly 0700, which is owner_all.
    auto applications = OwnedFolder::open(FileURL(data + "/share", true), 0700).subfolder("applications", 0755);
    EXPECT_EQ(fs::status(data + "/share").permissions(), fs::perms::owner_all);
    applications.replaceFile("viewer.desktop", "first\n", 0644);
    // The first file's inode is kept to compare with the one that holds the name after the second
    // replace.
    struct stat first {};
    ASSERT_EQ(::stat((data + "/share/applications/viewer.desktop").c_str(), &first), 0);

    // A umask of 077 would strip group and other bits from a mode passed to open or mkdir, so
    // replacing under it shows that 0644 is set outright. The previous mask is put back at once so
    // later steps and tests run under the usual one.
    const auto previousMask = ::umask(077);
    applications.replaceFile("viewer.desktop", "second\n", 0644);
    ::umask(previousMask);

    const auto path = data + "/share/applications/viewer.desktop";
    EXPECT_EQ(readFile(path), "second\n");
    struct stat second {};
    ASSERT_EQ(::stat(path.c_str(), &second), 0);
    EXPECT_EQ(second.st_mode & 07777, 0644u) << "the mode is exact, whatever the umask";
    EXPECT_NE(second.st_ino, first.st_ino) << "a new file took the name; the old one was not written over";
    EXPECT_EQ(namesIn(data + "/share/applications"), std::vector<std::string> { "viewer.desktop" })
        << "no temporary file is left behind";
}

TEST_F(OwnedFolderTest, ALinkAtTheNameIsReplacedAndItsTargetLeftAlone)
{
    makeFolder(data);
    writeFile(folder.path("elsewhere"), "someone else's file\n");
    // The name in data is a link to a file outside it; replacing must remove the link itself and
    // leave the target's bytes untouched.
    makeLink(folder.path("elsewhere"), data + "/viewer.desktop");

    OwnedFolder::open(FileURL(data, true), 0700).replaceFile("viewer.desktop", "entry\n", 0644);

    EXPECT_EQ(readFile(folder.path("elsewhere")), "someone else's file\n");
    EXPECT_FALSE(fs::is_symlink(data + "/viewer.desktop"));
    EXPECT_EQ(readFile(data + "/viewer.desktop"), "entry\n");
}

TEST_F(OwnedFolderTest, AnItemOfAnotherUserAtTheNameIsRefusedAndKept)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a file to another user needs root";
    makeFolder(data);
    writeFile(folder.path("target"), "kept\n");
    // Two kinds of item are planted at the name in turn, a plain file and a link to a file of
    // root's, and each is given to otherUser.
    struct Planted {
        const char* name;
        std::function<void(const std::string& path)> plant;
    };
    const Planted cases[] = {
        { "file", [](const std::string& path) { writeFile(path, "theirs\n"); } },
        { "link", [&](const std::string& path) { makeLink(folder.path("target"), path); } },
    };
    for (const auto& planted : cases) {
        SCOPED_TRACE(planted.name);
        const auto path = data + "/viewer.desktop";
        // Clears what the previous case planted so each case starts from an empty name; on the
        // first pass nothing is there and remove simply returns false.
        fs::remove(path);
        planted.plant(path);
        // lchown changes the owner of a link itself, not of its target, so in the link case
        // `target` stays root's and only the link is another user's.
        ASSERT_EQ(::lchown(path.c_str(), otherUser, otherUser), 0);

        auto why = testing::failureText([&] { OwnedFolder::open(FileURL(data, true), 0700).replaceFile("viewer.desktop", "entry\n", 0644); });

        EXPECT_EQ(why, "Could not write \u201C" + path + "\u201D because it belongs to another user.");
        struct stat status {};
        ASSERT_EQ(::lstat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_uid, otherUser);
        EXPECT_EQ(readFile(folder.path("target")), "kept\n");
        // The item stays, still otherUser's; the target keeps its text, and no temporary file is
        // left in data.
        EXPECT_EQ(namesIn(data), std::vector<std::string> { "viewer.desktop" });
    }
}

// Two stages: with data itself another user's, open fails; with data given back to root, open
// succeeds but subfolder fails on applications, which is still otherUser's.
TEST_F(OwnedFolderTest, AFolderOfAnotherUserIsNotWrittenThrough)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    makeFolder(data);
    makeFolder(data + "/applications");
    ASSERT_EQ(::chown((data + "/applications").c_str(), otherUser, otherUser), 0);
    ASSERT_EQ(::chown(data.c_str(), otherUser, otherUser), 0);

    EXPECT_EQ(testing::failureText([&] { OwnedFolder::open(FileURL(data, true), 0700); }),
        "Could not write \u201C" + data + "\u201D because it belongs to another user.");
    // Gives data back to uid 0 so the second call gets past open and reaches subfolder.
    ASSERT_EQ(::chown(data.c_str(), 0, 0), 0);
    EXPECT_EQ(testing::failureText([&] { OwnedFolder::open(FileURL(data, true), 0700).subfolder("applications", 0700); }),
        "Could not write \u201C" + data + "/applications\u201D because it belongs to another user.");
    // Nothing was made inside the other user's applications folder.
    EXPECT_TRUE(namesIn(data + "/applications").empty());
}

// Root given another user's data folder (sudo -E keeps XDG_DATA_HOME) where
// that user has put a link to a folder of root's: the link is theirs, so it
// is not followed, and nothing is made on the way.
TEST_F(OwnedFolderTest, ForRootALinkOfAnotherUserOnTheWayIsNotFollowed)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "giving a folder to another user needs root";
    const auto home = folder.path("home");
    makeFolder(home + "/.local");
    makeFolder(folder.path("system/share"));
    makeLink(folder.path("system/share"), home + "/.local/share");
    // Every item from home down, the link at .local/share included, belongs to otherUser; lchown
    // leaves system/share, where the link points, as root's.
    for (const auto& item : { home, home + "/.local", home + "/.local/share" })
        ASSERT_EQ(::lchown(item.c_str(), otherUser, otherUser), 0);

    auto why = testing::failureText([&] { OwnedFolder::open(FileURL(home + "/.local/share", true), 0700); });

    // The message names home, the highest item on the way that belongs to another user, rather
    // than .local or the link at the end.
    EXPECT_EQ(why, "Could not write \u201C" + home + "/.local/share\u201D because \u201C" + home
            + "\u201D, on the way to it, belongs to another user.");
    // Root's folder behind the link is still empty.
    EXPECT_TRUE(namesIn(folder.path("system/share")).empty());
}

// Needs no root: even a link owned by the process's own user, standing where a subfolder should
// be, is refused.
TEST_F(OwnedFolderTest, ALinkInPlaceOfAFolderBelowIsNotFollowed)
{
    makeFolder(data);
    makeFolder(folder.path("elsewhere"));
    makeLink(folder.path("elsewhere"), data + "/applications");

    auto why = testing::failureText([&] { OwnedFolder::open(FileURL(data, true), 0700).subfolder("applications", 0700); });

    // The wording covers both a link at the name and too many links on the path.
    EXPECT_EQ(why, "Could not open the folder \u201C" + data + "/applications\u201D because it is a symbolic link, or "
                   "there are too many symbolic links on the path.");
    EXPECT_TRUE(namesIn(folder.path("elsewhere")).empty());
}

TEST_F(OwnedFolderTest, AReadOnlyFolderSaysSoAndKeepsItsFile)
{
    makeFolder(data);
    writeFile(data + "/viewer.desktop", "old\n");
    std::string whyNot;
    // readOnlyBind makes data read-only for as long as the returned mount lives; when it cannot,
    // whyNot says why and the test skips.
    auto readOnly = testing::ScopedMount::readOnlyBind(data, whyNot);
    if (!readOnly)
        GTEST_SKIP() << whyNot;

    auto why = testing::failureText([&] { OwnedFolder::open(FileURL(data, true), 0700).replaceFile("viewer.desktop", "new\n", 0644); });

    EXPECT_EQ(why, "Could not write \u201C" + data + "/viewer.desktop\u201D because the volume is read-only.");
    // The failed replace leaves the old content in place.
    EXPECT_EQ(readFile(data + "/viewer.desktop"), "old\n");
}

} // namespace
} // namespace quillmark::platform
