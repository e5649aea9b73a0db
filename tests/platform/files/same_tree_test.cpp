// Two trees are the same when every item matches in kind, permission bits,
// bytes, link target and extended attributes; times do not count.

#include "platform/files/same_tree.hpp"

#include "platform/error.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/tree_snapshot.hpp"

#include <filesystem>
#include <functional>
#include <gtest/gtest.h>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

struct SameTreeCase {
    const char* name;
    // Changes the copy of the tree.
    std::function<void(const std::string& copy)> change;
    bool same;
};

void PrintTo(const SameTreeCase& row, std::ostream* stream)
{
    *stream << row.name;
}

class SameTreeTest : public ::testing::TestWithParam<SameTreeCase> { };

TEST_P(SameTreeTest, ComparesEveryItemByWhatItHolds)
{
    TemporaryFolder folder;
    const auto original = folder.path("Original.app");
    writeFile(original + "/Contents/Info.plist", "<plist/>\n");
    writeFile(original + "/Contents/MacOS/Quillmark", "#!/bin/sh\n", 0755);
    writeFile(original + "/Contents/Resources/About.txt", "About Quillmark\n");
    makeFolder(original + "/Contents/Resources/Empty");
    makeLink("About.txt", original + "/Contents/Resources/Read Me");
    setExtendedAttribute(original + "/Contents/Resources/About.txt", "user.origin", "release");
    const auto copy = folder.path("Copy.app");
    fs::copy(original, copy, fs::copy_options::recursive | fs::copy_options::copy_symlinks);
    setExtendedAttribute(copy + "/Contents/Resources/About.txt", "user.origin", "release");

    GetParam().change(copy);

    EXPECT_EQ(platform::sameTree(platform::FileURL(original, true), platform::FileURL(copy, true)), GetParam().same);
    EXPECT_EQ(platform::sameTree(platform::FileURL(copy, true), platform::FileURL(original, true)), GetParam().same);
}

INSTANTIATE_TEST_SUITE_P(Changes, SameTreeTest,
    ::testing::Values(SameTreeCase { "Unchanged", [](const std::string&) {}, true },
        SameTreeCase { "OtherTimes", [](const std::string& c) { setTimes(c + "/Contents/Resources/About.txt", 1, 0); },
            true },
        SameTreeCase { "AFileAdded", [](const std::string& c) { writeFile(c + "/Contents/Resources/My notes.txt", "mine\n"); },
            false },
        SameTreeCase { "AnEmptyFolderAdded", [](const std::string& c) { makeFolder(c + "/Contents/Plugins"); }, false },
        SameTreeCase { "AFileGone", [](const std::string& c) { fs::remove(c + "/Contents/Resources/About.txt"); }, false },
        SameTreeCase { "OneByteOtherAtTheSameSize",
            [](const std::string& c) { writeFile(c + "/Contents/Resources/About.txt", "About Quillmarc\n"); }, false },
        SameTreeCase { "AFileLonger",
            [](const std::string& c) { writeFile(c + "/Contents/Resources/About.txt", "About Quillmark\n\n"); }, false },
        SameTreeCase { "OtherPermissionBits",
            [](const std::string& c) { fs::permissions(c + "/Contents/MacOS/Quillmark", fs::perms::owner_all); }, false },
        SameTreeCase { "ALinkToAnotherTarget",
            [](const std::string& c) {
                fs::remove(c + "/Contents/Resources/Read Me");
                makeLink("Empty", c + "/Contents/Resources/Read Me");
            },
            false },
        SameTreeCase { "AFileInPlaceOfALink",
            [](const std::string& c) {
                fs::remove(c + "/Contents/Resources/Read Me");
                writeFile(c + "/Contents/Resources/Read Me", "About.txt");
            },
            false },
        SameTreeCase { "AnotherExtendedAttribute",
            [](const std::string& c) { setExtendedAttribute(c + "/Contents/Resources/About.txt", "user.origin", "mine"); },
            false }),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SameTreeErrorTest, AMissingTreeIsAFileError)
{
    TemporaryFolder folder;
    makeFolder(folder.path("Here"));
    try {
        platform::sameTree(platform::FileURL(folder.path("Here"), true), platform::FileURL(folder.path("Missing"), true));
        FAIL() << "a missing tree was compared";
    } catch (const platform::Error& error) {
        EXPECT_EQ(error.domain(), platform::fileErrorDomain);
        EXPECT_EQ(error.code(), platform::fileErrorCode::noSuchFile);
    }
}

} // namespace
} // namespace quillmark::testing
