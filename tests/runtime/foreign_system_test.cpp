// The runnable file on a system this machine did not shape: a minimal
// Debian 11, whose glibc (2.31) is older than the one the bundles need. The
// runtime itself must start there, say what the installer needs, and, given
// an installer that asks for no more, mount its image and run it.

#include "tests/runtime/runnable_file_fixture.hpp"

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <sys/utsname.h>
#include <sys/wait.h>

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::reported;

// Run as root in the root `$0`, with the folder `$1` seen at /mnt, /proc,
// /dev and an empty /tmp: the command's status, unless a mount of the
// runtime's is left behind.
constexpr const char* inRoot = R"script(
root=$0
lent=$1
shift
mount --bind /proc "$root/proc"
mount --rbind /dev "$root/dev"
mount -t tmpfs quillmark-test "$root/tmp"
mount --bind "$lent" "$root/mnt"
status=0
chroot "$root" /usr/bin/env -i PATH=/usr/bin:/bin "$@" || status=$?
if grep -q quillmark-image /proc/self/mounts; then
  echo "the runtime left its image mounted" >&2
  exit 99
fi
exit $status
)script";

class ForeignSystemTest : public testing::RunnableFileTest {
protected:
    void SetUp() override
    {
        RunnableFileTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        auto made = testing::runCommand({ "/bin/bash", QUILLMARK_MAKE_FOREIGN_ROOT, QUILLMARK_FOREIGN_ROOTS, "bullseye" });
        if (made.exitStatus == 3)
            GTEST_SKIP() << "no Debian 11 root: " << made.errors;
        ASSERT_EQ(made.exitStatus, 0) << made.errors;
        root = made.output.substr(0, made.output.find('\n'));
    }

    // `command` run in the Debian 11 root, with the test's folder at /mnt.
    testing::Finished runInRoot(const std::vector<std::string>& command)
    {
        std::vector<std::string> run
            = { testing::programPath("unshare"), "-m", "--propagation", "private", "/bin/sh", "-ec", inRoot, root, folder.path() };
        run.insert(run.end(), command.begin(), command.end());
        return testing::runToTheEnd(run);
    }

    std::string root;
};

// The file as a person downloads it, made from the shipped bundles: the
// runtime reads the glibc they need from it.
TEST_F(ForeignSystemTest, OnDebian11TheShippedFileNamesTheGlibcTheInstallerNeeds)
{
    auto made = testing::runCommand({ "/bin/bash", QUILLMARK_MAKE_DISK_IMAGE, folder.path("shipped/Quillmark.squashfs"),
        QUILLMARK_SHIPPED_INSTALLER_BUNDLE_DIR, QUILLMARK_SHIPPED_PAYLOAD_DIR, QUILLMARK_IMAGE_RUNTIME });
    ASSERT_EQ(made.exitStatus, 0) << made.errors;
    struct utsname system;
    ::uname(&system);
    const auto name = std::string("Install-Quillmark-" QUILLMARK_RELEASE_VERSION "-") + system.machine;

    const auto ran = runInRoot({ "/mnt/shipped/" + name });

    EXPECT_FALSE(WIFSIGNALED(ran.waitStatus)) << ran.how();
    EXPECT_EQ(ran.exitStatus(), 1) << ran.how() << ": " << ran.errors;
    EXPECT_EQ(ran.errors,
        "This installer needs glibc 2.35 or later (Debian 12, Ubuntu 22.04, Fedora 36 or newer); this system has "
        "2.31.\n");
}

// Nothing of the runtime's own asks the old glibc for more than it has.
TEST_F(ForeignSystemTest, OnDebian11TheRuntimeMountsItsImageAndRunsTheInstaller)
{
    const auto ran = runInRoot({ "QUILLMARK_PASSED_ON=from the caller", "/mnt/Install-Quillmark", "/mnt/report", "exit",
        "7", "two words" });

    EXPECT_EQ(ran.exitStatus(), 7) << ran.how() << ": " << ran.errors;
    const auto said = testing::readFile(report);
    EXPECT_TRUE(reported(said, "program").starts_with("/tmp/quillmark-image-")) << said;
    EXPECT_NE(said.find("argument: exit\nargument: 7\nargument: two words\n"), std::string::npos) << said;
    EXPECT_EQ(reported(said, "passed on"), "from the caller");
    EXPECT_EQ(reported(said, "volume"), "read-only");
}

} // namespace
} // namespace quillmark
