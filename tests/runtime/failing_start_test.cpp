// Every start of the runnable file that fails says why in one sentence on
// standard error and exits with status 1: never a signal, never a core, and
// never the installer started.

#include "tests/runtime/runnable_file_fixture.hpp"

#include "tests/support/child_process.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gnu/libc-version.h>
#include <sys/wait.h>

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::User;

const std::string damaged = "The disk image inside this file is damaged. Download the installer again.";

// The shell quoting the sentences use around a path.
std::string quoted(const std::string& text)
{
    std::string result = "'";
    for (char c : text)
        result += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return result + "'";
}

std::string withoutFuse(const std::string& reason, const std::string& file, std::uint64_t offset)
{
    return "The installer cannot open its disk image because FUSE is not available here: " + reason
        + "; mount the image by hand with \"sudo mount -o loop,ro,offset=" + std::to_string(offset) + " " + quoted(file)
        + " /mnt\" and run \"" + quoted("/mnt/" + testing::installerInImage) + "\".";
}

class FailingStartTest;

struct FailingStart {
    const char* name;
    // The command that starts the file, once what the case needs is made.
    std::function<std::vector<std::string>(FailingStartTest&)> start;
    // What the file must say.
    std::function<std::string(FailingStartTest&)> sentence;
};

void PrintTo(const FailingStart& start, std::ostream* out)
{
    *out << start.name;
}

class FailingStartTest : public testing::RunnableFileTest, public ::testing::WithParamInterface<FailingStart> {
public:
    using RunnableFileTest::afterSetUp;
    using RunnableFileTest::command;
    using RunnableFileTest::imageOffset;
    using RunnableFileTest::makeRunnableFile;
    using RunnableFileTest::withoutDesktop;

    std::string path(const std::string& relative) const { return folder.path(relative); }
    const std::string& file() const { return runnable; }
    const std::string& standInImage() const { return image; }

    // A copy of the runnable file at `relative`, in folders made for it.
    std::string copy(const std::string& relative)
    {
        const auto target = folder.path(relative);
        fs::create_directories(fs::path(target).parent_path());
        fs::copy_file(runnable, target);
        return target;
    }
};

// A field of the image's superblock set to a value, little-endian, in a
// copy of the runnable file.
struct Field {
    std::size_t at;
    std::size_t size;
    std::uint64_t value;
};

// The superblock's fields that a case changes, by their place in it.
constexpr std::size_t inodesField = 4, blockSizeField = 12, fragmentsField = 16, compressionField = 20,
                      blockLogField = 22, idCountField = 26, majorField = 28, minorField = 30, rootInodeField = 32,
                      bytesUsedField = 40, idTableField = 48, xattrTableField = 56, inodeTableField = 64,
                      directoryTableField = 72, fragmentTableField = 80, lookupTableField = 88;

std::uint64_t readField(std::fstream& file, std::uint64_t offset, Field field)
{
    unsigned char bytes[8] = {};
    file.seekg(static_cast<std::streamoff>(offset + field.at));
    file.read(reinterpret_cast<char*>(bytes), static_cast<std::streamsize>(field.size));
    std::uint64_t value = 0;
    for (std::size_t i = field.size; i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

void writeBytes(std::fstream& file, std::uint64_t at, std::uint64_t value, std::size_t size)
{
    file.seekp(static_cast<std::streamoff>(at));
    for (std::size_t i = 0; i < size; ++i, value >>= 8)
        file.put(static_cast<char>(value & 0xff));
}

FailingStart withFields(const char* name, std::vector<Field> fields)
{
    return { name,
        [fields](FailingStartTest& test) {
            const auto offset = test.imageOffset();
            const auto file = test.copy("damaged/Install-Quillmark");
            std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
            for (auto field : fields)
                writeBytes(bytes, offset + field.at, field.value, field.size);
            return test.withoutDesktop({ file });
        },
        [](FailingStartTest&) { return damaged; } };
}

// `count` bytes of garbage where the superblock says the table of `field`
// starts.
FailingStart withGarbageAt(const char* name, std::size_t field, std::size_t count)
{
    return { name,
        [field, count](FailingStartTest& test) {
            const auto offset = test.imageOffset();
            const auto file = test.copy("damaged/Install-Quillmark");
            std::fstream bytes(file, std::ios::in | std::ios::out | std::ios::binary);
            const auto table = readField(bytes, offset, { field, 8, 0 });
            for (std::size_t i = 0; i < count; ++i)
                writeBytes(bytes, offset + table + i, 0xff, 1);
            return test.withoutDesktop({ file });
        },
        [](FailingStartTest&) { return damaged; } };
}

FailingStart cutAfter(const char* name, std::uint64_t imageBytes)
{
    return { name,
        [imageBytes](FailingStartTest& test) {
            const auto offset = test.imageOffset();
            const auto file = test.copy("damaged/Install-Quillmark");
            fs::resize_file(file, offset + imageBytes);
            return test.withoutDesktop({ file });
        },
        [](FailingStartTest&) { return damaged; } };
}

// An image made whole by mksquashfs, but with `installer` (a shell command
// run in the image's installer folder) in place of the installer.
FailingStart withInstaller(const char* name, const char* installer)
{
    return { name,
        [installer](FailingStartTest& test) {
            const auto macOS = test.path("other-disk/Install Quillmark.app/Contents/MacOS");
            fs::create_directories(macOS);
            auto made = testing::runCommand({ "/bin/sh", "-c", std::string("cd \"$0\" && ") + installer, macOS });
            EXPECT_EQ(made.exitStatus, 0) << made.errors;
            auto imaged = testing::runCommand({ testing::programPath("mksquashfs"), test.path("other-disk"),
                test.path("other-image"), "-noappend", "-all-root", "-quiet", "-no-progress" });
            EXPECT_EQ(imaged.exitStatus, 0) << imaged.errors;
            test.makeRunnableFile(test.path("Install-Quillmark-other"), test.path("other-image"));
            return test.withoutDesktop({ test.path("Install-Quillmark-other") });
        },
        [](FailingStartTest&) { return damaged; } };
}

FailingStart withoutFuseWhen(const char* name, const char* setUp, User user, const char* reason)
{
    return { name,
        [setUp, user](FailingStartTest& test) {
            return test.afterSetUp(setUp, test.command(user, { test.path("report"), "exit", "0" }));
        },
        [reason](FailingStartTest& test) { return withoutFuse(reason, test.file(), test.imageOffset()); } };
}

const std::uint64_t absent = UINT64_MAX;

TEST_P(FailingStartTest, SaysWhyInOneSentenceAndEndsWithStatusOne)
{
    const auto started = GetParam().start(*this);
    ASSERT_FALSE(HasFailure());
    const auto expected = GetParam().sentence(*this);
    const auto ran = testing::runToTheEnd(started);

    EXPECT_FALSE(WIFSIGNALED(ran.waitStatus)) << ran.how() << ": " << ran.errors;
    EXPECT_EQ(ran.exitStatus(), 1) << ran.how();
    EXPECT_EQ(ran.errors, expected + "\n");
    EXPECT_EQ(ran.output, "");
    EXPECT_EQ(testing::readFile(report), "") << "the installer ran";
    EXPECT_TRUE(fs::is_empty(runtimeFolder)) << "a folder was left in " << runtimeFolder;
}

INSTANTIATE_TEST_SUITE_P(Fuse, FailingStartTest,
    ::testing::Values(
        withoutFuseWhen("NoFuseDevice", "mount -t tmpfs -o mode=0755 quillmark-test /dev; mknod -m 0666 /dev/null c 1 3",
            User::root, "there is no /dev/fuse (the fuse kernel module is not loaded)"),
        // A device node of the misc major whose minor no driver has taken.
        withoutFuseWhen("FuseDeviceWithoutItsDriver",
            "minor=250; while grep -q \"^ *$minor \" /proc/misc; do minor=$((minor - 1)); done; "
            "mknod -m 0666 \"$0/driverless\" c 10 $minor; mount --bind \"$0/driverless\" /dev/fuse",
            User::root, "/dev/fuse has no driver behind it (the fuse kernel module is not loaded)"),
        withoutFuseWhen("NoFusermount3", "mount --bind /dev/null \"$(readlink -f /usr/bin/fusermount3)\"",
            User::unprivileged, "fusermount3 is not installed (the fuse3 package provides it)"),
        // As on this machine: fusermount3 opens /dev/fuse as the user too.
        withoutFuseWhen("FuseDeviceForRootOnly",
            "mknod -m 0600 \"$0/refusing-fuse\" c 10 229; mount --bind \"$0/refusing-fuse\" /dev/fuse",
            User::unprivileged, "you may not use /dev/fuse (fusermount3: failed to open /dev/fuse: Permission denied)"),
        // fusermount3 may open the device, but without its set-user-ID
        // privilege the mount is refused.
        FailingStart { "FuseMountRefused",
            [](FailingStartTest& test) {
                auto started = test.command(User::unprivileged, { test.path("report"), "exit", "0" });
                started.insert(started.begin(), { testing::programPath("setpriv"), "--no-new-privs" });
                return test.afterSetUp(
                    "mknod -m 0666 \"$0/open-fuse\" c 10 229; mount --bind \"$0/open-fuse\" /dev/fuse", started);
            },
            [](FailingStartTest& test) {
                return withoutFuse("the system refused the FUSE mount (fusermount3: mount failed: Operation not "
                                   "permitted)",
                    test.file(), test.imageOffset());
            } },
        // The hand-made command must paste into a shell as it is.
        FailingStart { "NoFuseDeviceForAFileInAFolderWithASpaceAndAQuote",
            [](FailingStartTest& test) {
                return test.afterSetUp("mount -t tmpfs -o mode=0755 quillmark-test /dev",
                    test.withoutDesktop({ test.copy("my downloads/Quillmark's installer/Install-Quillmark") }));
            },
            [](FailingStartTest& test) {
                return withoutFuse("there is no /dev/fuse (the fuse kernel module is not loaded)",
                    test.path("my downloads/Quillmark's installer/Install-Quillmark"), test.imageOffset());
            } }),
    [](const auto& info) { return std::string(info.param.name); });

// Root with a runtime folder that is not its own, no temporary folder, and
// a /tmp that belongs to another user: there is no folder it may mount in.
// The test's folder is seen at /srv, since the other /tmp hides it.
INSTANTIATE_TEST_SUITE_P(Folder, FailingStartTest,
    ::testing::Values(FailingStart { "NoFolderOfRootsOwn",
        [](FailingStartTest& test) {
            ::chmod(test.path("runtime").c_str(), 0770);
            return test.afterSetUp("mount --bind \"$0\" /srv; "
                                   "mount -t tmpfs -o mode=1777,uid=65534 quillmark-test /tmp",
                { "/usr/bin/env", "-u", "DBUS_SESSION_BUS_ADDRESS", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u",
                    "TMPDIR", "XDG_RUNTIME_DIR=/srv/runtime", "/srv/Install-Quillmark", "/srv/report", "exit", "0" });
        },
        [](FailingStartTest&) {
            return std::string("The installer cannot make a private folder to mount its disk image in (Operation not "
                               "permitted); set TMPDIR to a folder of your own that no one else may write to and "
                               "start it again.");
        } }),
    [](const auto& info) { return std::string(info.param.name); });

// Each field squashfuse would trust, out of its range; the tables where
// squashfs does not write them; damaged tables, and images cut short. Before
// these were checked, a block size of zero ended the runtime with SIGFPE,
// a block size that was not a power of two or disagreed with its logarithm
// and a size past the end of the file were mounted, and a table past the
// end or a root that was no folder ended in "could not be started".
INSTANTIATE_TEST_SUITE_P(Image, FailingStartTest,
    ::testing::Values(withFields("BlockSizeZero", { { blockSizeField, 4, 0 } }),
        withFields("BlockSizeNotAPowerOfTwo", { { blockSizeField, 4, 131073 } }),
        withFields("BlockSizeBelow4KiB", { { blockSizeField, 4, 2048 }, { blockLogField, 2, 11 } }),
        withFields("BlockSizeAbove1MiB", { { blockSizeField, 4, 2 << 20 }, { blockLogField, 2, 21 } }),
        withFields("BlockLogDisagreesWithTheBlockSize", { { blockLogField, 2, 16 } }),
        withFields("Version3", { { majorField, 2, 3 } }), withFields("Version4_1", { { minorField, 2, 1 } }),
        withFields("CompressionUnknown", { { compressionField, 2, 7 } }),
        withFields("NoCompression", { { compressionField, 2, 0 } }),
        withFields("BytesUsedPastTheEndOfTheFile", { { bytesUsedField, 8, 1 << 30 } }),
        withFields("BytesUsedEndingBeforeTheTables", { { bytesUsedField, 8, 100 } }),
        withFields("InodeTablePastTheEnd", { { inodeTableField, 8, 1 << 20 } }),
        withFields("DirectoryTableBeforeTheInodeTable", { { directoryTableField, 8, 100 } }),
        withFields("FragmentTablePastTheEnd", { { fragmentTableField, 8, 1 << 20 } }),
        withFields("LookupTablePastTheEnd", { { lookupTableField, 8, 1 << 20 } }),
        withFields("IdTablePastTheEnd", { { idTableField, 8, 1 << 20 } }),
        withFields("ExtendedAttributesPastTheEnd", { { xattrTableField, 8, 1 << 20 } }),
        withFields("IdTableBeforeTheLookupTable", { { idTableField, 8, 200 } }),
        withFields("TablesTakenForAbsent", { { fragmentTableField, 8, absent }, { lookupTableField, 8, absent },
                                               { idTableField, 8, absent } }),
        withFields("NoIds", { { idCountField, 2, 0 } }), withFields("NoInodes", { { inodesField, 4, 0 } }),
        withFields("MoreFragmentsThanTheirIndexHolds", { { fragmentsField, 4, 100000 } }),
        withFields("RootInodeBeyondItsMetadataBlock", { { rootInodeField, 8, 0x2000 } }),
        withFields("RootInodePastTheInodeTable", { { rootInodeField, 8, std::uint64_t { 1 } << 32 } }),
        // The first inode squashfs writes is the installer's file.
        withFields("RootInodeThatIsNoFolder", { { rootInodeField, 8, 0 } }),
        withGarbageAt("InodeTableGarbage", inodeTableField, 16),
        withGarbageAt("DirectoryTableGarbage", directoryTableField, 16),
        withGarbageAt("IdTableGarbage", idTableField, 8),
        cutAfter("CutInsideTheSuperblock", 50), cutAfter("CutInsideTheTables", 200),
        withInstaller("WithoutTheInstaller", "touch Other"),
        withInstaller("WithAnInstallerThatIsNoProgram", "touch QuillmarkInstaller && chmod 0644 QuillmarkInstaller")),
    [](const auto& info) { return std::string(info.param.name); });

INSTANTIATE_TEST_SUITE_P(File, FailingStartTest,
    ::testing::Values(
        // A glibc floor no system has yet; the distributions are those that
        // have at least that glibc, and none does.
        FailingStart { "GlibcOlderThanTheBundlesNeed",
            [](FailingStartTest& test) {
                test.makeRunnableFile(test.path("Install-Quillmark-new"), test.standInImage(), "2.99");
                return test.withoutDesktop({ test.path("Install-Quillmark-new") });
            },
            [](FailingStartTest&) {
                return "This installer needs glibc 2.99 or later; this system has "
                    + std::string(gnu_get_libc_version()) + ".";
            } },
        // As on a download folder that does not allow programs.
        FailingStart { "StartedThroughTheDynamicLoader",
            [](FailingStartTest& test) {
                return test.withoutDesktop({ "/lib64/ld-linux-x86-64.so.2",
                    test.copy("my downloads/Quillmark's installer/Install-Quillmark") });
            },
            [](FailingStartTest& test) {
                return "The installer cannot run through "
                    + fs::canonical("/lib64/ld-linux-x86-64.so.2").filename().string()
                    + "; make the file executable with \"chmod +x "
                    + quoted(fs::canonical(test.path("my downloads/Quillmark's installer/Install-Quillmark")))
                    + "\" and start it directly, or, where its folder does not allow programs, copy it to one that "
                      "does, such as your home folder.";
            } },
        FailingStart { "TheRuntimeWithoutAnImage",
            [](FailingStartTest& test) {
                fs::copy_file(QUILLMARK_IMAGE_RUNTIME, test.path("bare-runtime"));
                return test.withoutDesktop({ test.path("bare-runtime") });
            },
            [](FailingStartTest& test) {
                return test.path("bare-runtime") + " carries no disk image; download the installer again.";
            } }),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace
} // namespace quillmark
