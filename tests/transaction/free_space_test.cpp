// An installation that cannot fit fails before it writes a byte of the copy,
// with a sentence that names what it needs and what is free.

#include "tests/transaction/install_fixture.hpp"

#include "tests/support/block_size_volume.hpp"
#include "tests/support/temporary_folder.hpp"
#include "tests/support/tree_snapshot.hpp"
#include "transaction/install_messages.hpp"

#include <fcntl.h>
#include <filesystem>
#include <sys/statvfs.h>
#include <unistd.h>

namespace quillmark::testing {
namespace {

namespace fs = std::filesystem;

std::uint64_t availableOn(const std::string& path)
{
    struct statvfs volume {};
    if (::statvfs(path.c_str(), &volume) != 0)
        throw std::runtime_error("no volume at " + path);
    return static_cast<std::uint64_t>(volume.f_bavail) * volume.f_frsize;
}

// Takes all but `leave` bytes of the volume holding `folder`, for real.
void fillLeaving(const std::string& folder, std::uint64_t leave)
{
    auto take = availableOn(folder) - leave;
    int fd = ::open((folder + "/filler").c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::posix_fallocate(fd, 0, static_cast<off_t>(take)), 0);
    ::close(fd);
}

using FreeSpaceTest = InstallFixture;

TEST_F(FreeSpaceTest, AFullVolumeFailsBeforeAnythingIsWrittenAndKeepsThePreviousCopy)
{
    std::string whyNot;
    if (!placeRootOn(Volume::tmpfs, whyNot))
        GTEST_SKIP() << whyNot;
    installPrevious();
    auto previous = snapshotTree(destination.path());
    fillLeaving(root.path(), 4 << 20);
    auto free = availableOn(root.path());

    install();

    ASSERT_TRUE(error);
    auto text = errorText();
    EXPECT_TRUE(text.starts_with("There is not enough free space to install Quillmark in " + root.path() + ". It needs "))
        << text;
    EXPECT_TRUE(text.ends_with(", and " + transaction::message::byteCountText(free)
        + " is free. Free some space and try again."))
        << text;
    EXPECT_EQ(availableOn(root.path()), free) << "nothing was written";
    EXPECT_TRUE(stagingFolders().empty());
    EXPECT_EQ(snapshotTree(destination.path()), previous);
    EXPECT_EQ(identityOf(destination.path()), previousIdentity);
    expectLockFileFree();
}

TEST_F(FreeSpaceTest, AVolumeWithRoomEnoughInstalls)
{
    std::string whyNot;
    if (!placeRootOn(Volume::tmpfs, whyNot))
        GTEST_SKIP() << whyNot;
    installPrevious();

    install();

    ASSERT_TRUE(result) << errorText();
    EXPECT_EQ(buildAt(destination.path()), "241");
}

// What the installation must count for the payload on a volume whose
// fundamental block is `block`: each file rounded up to whole blocks, a
// block for each folder and link, then a tenth more and 16 MiB.
std::uint64_t neededOn(std::uint64_t block, const std::string& payload)
{
    auto roundedUp = [block](std::uint64_t size) { return (size + block - 1) / block * block; };
    std::uint64_t total = block; // the bundle's own folder
    for (const auto& entry : fs::recursive_directory_iterator(payload)) {
        auto status = entry.symlink_status();
        total += fs::is_regular_file(status) ? roundedUp(entry.file_size()) : block;
    }
    return total + total / 10 + (16u << 20);
}

struct BlockSizeCase {
    std::uint64_t frsize;
};

void PrintTo(const BlockSizeCase& row, std::ostream* stream)
{
    *stream << row.frsize << " bytes";
}

class BlockSizeTest : public InstallFixture, public ::testing::WithParamInterface<BlockSizeCase> {
protected:
    // The root on a volume that reports `frsize` as its fundamental block,
    // 1 MiB as its preferred one (as NFS and many FUSE servers do), and
    // `available` bytes free.
    bool mountRoot(std::uint64_t available, std::string& whyNot)
    {
        volume.reset();
        fs::remove_all(folder.path("backing"));
        makeFolder(folder.path("backing"));
        volume = BlockSizeVolume::mount(folder.path("backing"), root.path(),
            { .bsize = 1u << 20, .frsize = GetParam().frsize, .available = available }, whyNot);
        return volume != nullptr;
    }

    std::unique_ptr<BlockSizeVolume> volume;
};

// On each volume the payload is counted in the blocks the volume counts in,
// not in its preferred transfer size: it fits when the room left is its
// size in those blocks, and only one block less is refused.
TEST_P(BlockSizeTest, CountsThePayloadInTheVolumesFundamentalBlocks)
{
    const auto block = GetParam().frsize;
    const auto needed = neededOn(block, payload.url.path());
    const auto justEnough = (needed + block - 1) / block * block;
    if (block < (1u << 20)) {
        ASSERT_LT(justEnough, neededOn(1u << 20, payload.url.path())) << "counted in 1 MiB blocks, it would not fit";
    }

    std::string whyNot;
    if (!mountRoot(justEnough - block, whyNot))
        GTEST_SKIP() << whyNot;
    install();
    ASSERT_TRUE(error);
    EXPECT_EQ(errorText(), transaction::message::notEnoughSpace(root.path(), needed, justEnough - block));
    EXPECT_TRUE(stagingFolders().empty());

    error = nullptr;
    ASSERT_TRUE(mountRoot(justEnough, whyNot)) << whyNot;
    install();
    ASSERT_TRUE(result) << errorText();
    EXPECT_EQ(buildAt(destination.path()), "241");
}

INSTANTIATE_TEST_SUITE_P(Volumes, BlockSizeTest,
    ::testing::Values(BlockSizeCase { 512 }, BlockSizeCase { 4096 }, BlockSizeCase { 64 * 1024 }, BlockSizeCase { 1 << 20 }),
    [](const auto& info) { return std::to_string(info.param.frsize) + "Bytes"; });

struct ByteCountCase {
    std::uint64_t bytes;
    const char* text;
};

class ByteCountTest : public ::testing::TestWithParam<ByteCountCase> { };

TEST_P(ByteCountTest, ReadsAsDiskSizesAreShown)
{
    EXPECT_EQ(transaction::message::byteCountText(GetParam().bytes), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Sizes, ByteCountTest,
    ::testing::Values(ByteCountCase { 0, "0 bytes" }, ByteCountCase { 1, "1 byte" }, ByteCountCase { 999, "999 bytes" },
        ByteCountCase { 1000, "1.0 KB" }, ByteCountCase { 1'536'000, "1.5 MB" }, ByteCountCase { 999'960, "1.0 MB" },
        ByteCountCase { 17'179'869'184, "17.2 GB" }));

} // namespace
} // namespace quillmark::testing
