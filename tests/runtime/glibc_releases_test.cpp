// Which distributions the sentence about too old a glibc names: for each
// distribution, its first release with at least the glibc the bundles need.

extern "C" {
#include "runtime/glibc_releases.h"
}

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace quillmark {
namespace {

// A glibc floor as text, and the exact list glibc_releases_from must write for it; an empty list
// means no named release has that glibc yet.
struct Floor {
    const char* version;
    const char* releases;
};

// Shows a case only by its version in gtest's failure messages.
void PrintTo(const Floor& floor, std::ostream* out)
{
    *out << floor.version;
}

class GlibcReleasesTest : public ::testing::TestWithParam<Floor> { };

TEST_P(GlibcReleasesTest, NamesTheFirstReleaseOfEachDistributionThatHasTheFloor)
{
    glibc_version floor {};
    const std::string text = GetParam().version;
    // An unreadable version ends the case here, so the list is never compared for a zeroed floor.
    ASSERT_EQ(glibc_version_parse(text.c_str(), text.size(), &floor), 0);
    char releases[256];
    glibc_releases_from(floor, releases, sizeof releases);
    EXPECT_STREQ(releases, GetParam().releases);
}

INSTANTIATE_TEST_SUITE_P(Floors, GlibcReleasesTest,
    ::testing::Values(Floor { "2.17", "Debian 8, Ubuntu 14.04, Fedora 19" },
        Floor { "2.31", "Debian 11, Ubuntu 20.04, Fedora 32" },
        // What the bundles need today: Debian 11 has 2.31, Debian 12 2.36.
        Floor { "2.35", "Debian 12, Ubuntu 22.04, Fedora 36" },
        Floor { "2.36", "Debian 12, Ubuntu 24.04, Fedora 37" },
        Floor { "2.40", "Debian 13, Fedora 41" }, Floor { "2.41", "Debian 13, Fedora 42" },
        Floor { "2.42", "" }, Floor { "3.0", "" }),
    [](const auto& info) {
        // Test names may not hold dots, so "2.35" becomes "Glibc2_35".
        std::string name = info.param.version;
        std::replace(name.begin(), name.end(), '.', '_');
        return "Glibc" + name;
    });

TEST(GlibcVersionTest, ReadsMajorAndMinorAndNothingElse)
{
    struct Case {
        const char* text;
        bool read;
        unsigned major, minor;
    };
    // A newline or a third part after major.minor is read past ("2.35.9000" gives 2 and 35), but a
    // missing part or letters after the minor ("2.35a") make the text unreadable.
    for (const Case& tried : { Case { "2.35", true, 2, 35 }, Case { "2.36\n", true, 2, 36 },
             Case { "2.35.9000", true, 2, 35 }, Case { "2", false, 0, 0 }, Case { "2.", false, 0, 0 },
             Case { ".35", false, 0, 0 }, Case { "2.35a", false, 0, 0 }, Case { "", false, 0, 0 } }) {
        SCOPED_TRACE(tried.text);
        glibc_version version {};
        const std::string text = tried.text;
        // A return of zero is what counts as read.
        EXPECT_EQ(glibc_version_parse(text.c_str(), text.size(), &version) == 0, tried.read);
        if (tried.read) {
            EXPECT_EQ(version.major, tried.major);
            EXPECT_EQ(version.minor, tried.minor);
        }
    }
    // The comparison is strict and goes by major first: 2.35 is not below itself, and 3.0 is not
    // below 2.35 despite its smaller minor.
    EXPECT_TRUE(glibc_version_below({ 2, 31 }, { 2, 35 }));
    EXPECT_FALSE(glibc_version_below({ 2, 35 }, { 2, 35 }));
    EXPECT_FALSE(glibc_version_below({ 3, 0 }, { 2, 35 }));
}

} // namespace
} // namespace quillmark
