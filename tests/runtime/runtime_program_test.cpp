// The runtime program as it ships: it needs nothing but glibc, and of glibc
// nothing newer than 2.17, so that it starts on any system it may be
// downloaded to and can say itself what the installer would lack there.

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <set>
#include <sstream>
#include <string>

namespace quillmark {
namespace {

using testing::programPath;
using testing::runCommand;

TEST(RuntimeProgramTest, NeedsOnlyGlibcUpToVersion2_17AndIsStripped)
{
    for (const char* tool : { "readelf", "objdump" }) {
        if (programPath(tool).empty())
            GTEST_SKIP() << tool << " is not installed";
    }
    auto dynamic = runCommand({ programPath("readelf"), "-d", QUILLMARK_IMAGE_RUNTIME });
    ASSERT_EQ(dynamic.exitStatus, 0) << dynamic.errors;
    // Before 2.34 the thread and dlopen functions lived in these two.
    const std::set<std::string> glibc = { "[libc.so.6]", "[libpthread.so.0]", "[libdl.so.2]" };
    std::istringstream lines(dynamic.output);
    for (std::string line; std::getline(lines, line);) {
        if (line.find("(NEEDED)") != std::string::npos) {
            EXPECT_TRUE(glibc.contains(line.substr(line.rfind('[')))) << "needs more than glibc: " << line;
        }
    }

    // The version needs, not each symbol: a version the program asks for
    // without a symbol that uses it would stop the loader too.
    auto needs = runCommand({ programPath("objdump"), "--private-headers", QUILLMARK_IMAGE_RUNTIME });
    ASSERT_EQ(needs.exitStatus, 0) << needs.errors;
    const auto references = needs.output.find("Version References:");
    ASSERT_NE(references, std::string::npos) << needs.output;
    int versions = 0;
    for (auto at = needs.output.find("GLIBC_", references); at != std::string::npos;
         at = needs.output.find("GLIBC_", at + 1)) {
        const auto version = needs.output.substr(at + 6, needs.output.find_first_of(" \n", at) - at - 6);
        std::istringstream parts(version);
        int major = 0, minor = 0;
        char dot = 0;
        parts >> major >> dot >> minor;
        EXPECT_TRUE(major < 2 || (major == 2 && minor <= 17)) << "the runtime needs GLIBC_" << version;
        ++versions;
    }
    EXPECT_GT(versions, 0) << "no glibc version was read from:\n" << needs.output;

    auto sections = runCommand({ programPath("readelf"), "-S", QUILLMARK_IMAGE_RUNTIME });
    EXPECT_EQ(sections.output.find(".symtab"), std::string::npos) << "the runtime is not stripped";
}

} // namespace
} // namespace quillmark
