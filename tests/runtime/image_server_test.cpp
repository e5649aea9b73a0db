// The runtime's serving of its image, mounted in this process: many threads
// read every file of an image at once and get exactly what unsquashfs
// extracts from it, and a damaged block reaches its reader as an I/O error.
// Built with the sanitizers of the preset, unlike the shipped runtime.

extern "C" {
#include "runtime/image_server.h"

#include <squashfuse/ll.h>
}

#include "platform/seal/open_file_hashing.hpp"
#include "tests/support/child_process.hpp"
#include "tests/support/temporary_folder.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <map>
#include <random>
#include <sched.h>
#include <sys/mount.h>
#include <thread>
#include <unistd.h>

namespace quillmark {
namespace {

namespace fs = std::filesystem;
using testing::makeFolder;
using testing::programPath;
using testing::runCommand;
using testing::writeFile;

constexpr std::size_t blockSize = 128 * 1024;

// Bytes that zstd shrinks but that never repeat from one file to the next.
std::string contents(std::size_t size, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(size, '\0');
    for (std::size_t i = 0; i < size; ++i)
        bytes[i] = static_cast<char>(random() % 16 == 0 ? random() : 'a' + i % 7);
    return bytes;
}

platform::Sha256 digestOf(const std::string& path, bool dropCached)
{
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_GE(fd, 0) << path << ": " << std::strerror(errno);
    platform::Sha256 digest {};
    if (fd < 0)
        return digest;
    // Dropped from the page cache, so that every thread's reads reach the
    // server rather than what another thread had it read.
    if (dropCached)
        ::posix_fadvise(fd, 0, 0, POSIX_FADV_DONTNEED);
    platform::FileHasher hasher;
    int error = hasher.sha256(fd, fs::file_size(path), digest);
    ::close(fd);
    EXPECT_EQ(error, 0) << path << ": " << std::strerror(error);
    return digest;
}

class ImageServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        if (::geteuid() != 0)
            GTEST_SKIP() << "mounting FUSE in this process needs root";
        if (::access("/dev/fuse", R_OK | W_OK) != 0)
            GTEST_SKIP() << "there is no usable /dev/fuse: " << std::strerror(errno);
        if (programPath("mksquashfs").empty() || programPath("unsquashfs").empty())
            GTEST_SKIP() << "mksquashfs or unsquashfs is not installed";
        ASSERT_EQ(::unshare(CLONE_NEWNS), 0) << std::strerror(errno);
        ASSERT_EQ(::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr), 0) << std::strerror(errno);
        makeFolder(disk);
        makeFolder(mounted);
    }

    void TearDown() override
    {
        if (session) {
            image_server_stop(&server);
            fuse_session_unmount(session);
            fuse_session_destroy(session);
        }
        if (image) {
            int fd = image->fs.fd;
            sqfs_ll_destroy(image);
            std::free(image);
            ::close(fd);
        }
    }

    void makeImage()
    {
        auto made = runCommand({ programPath("mksquashfs"), disk, imagePath, "-noappend", "-all-root", "-quiet",
            "-no-progress", "-comp", "zstd", "-b", std::to_string(blockSize) });
        ASSERT_EQ(made.exitStatus, 0) << made.errors;
    }

    void mountImage()
    {
        image = sqfs_ll_open(imagePath.c_str(), 0);
        ASSERT_NE(image, nullptr);
        char name[] = "image-server-test", option[] = "-o", options[] = "ro,fsname=image-server-test";
        char* arguments[] = { name, option, options, nullptr };
        fuse_args args = FUSE_ARGS_INIT(3, arguments);
        session = image_server_session(&server, &args, image);
        fuse_opt_free_args(&args);
        ASSERT_NE(session, nullptr);
        if (fuse_session_mount(session, mounted.c_str()) != 0) {
            fuse_session_destroy(session);
            session = nullptr;
            FAIL() << "the image could not be mounted";
        }
        if (image_server_start(&server) != 0) {
            fuse_session_unmount(session);
            fuse_session_destroy(session);
            session = nullptr;
            FAIL() << "the server did not start";
        }
    }

    testing::TemporaryFolder folder;
    const std::string disk = folder.path("disk");
    const std::string imagePath = folder.path("image");
    const std::string mounted = folder.path("mounted");
    sqfs_ll* image = nullptr;
    image_server server {};
    fuse_session* session = nullptr;
};

TEST_F(ImageServerTest, ManyThreadsReadEveryFileAsUnsquashfsExtractsIt)
{
    // Sizes around the block size, files of several blocks with and
    // without a tail in a shared fragment, a hole, and many small files
    // whose tails share fragment blocks.
    const std::vector<std::size_t> sizes = { 0, 1, 4095, blockSize - 1, blockSize, blockSize + 1,
        3 * blockSize + 17, 8 * blockSize, 9 * blockSize + 4000 };
    for (std::size_t i = 0; i < sizes.size(); ++i)
        writeFile(disk + "/sized-" + std::to_string(i), contents(sizes[i], static_cast<unsigned>(i)));
    for (unsigned i = 0; i < 300; ++i)
        writeFile(disk + "/small/" + std::to_string(i), contents(100 + i * 37 % 9000, 1000 + i));
    {
        // A hole of three blocks between two runs of data.
        int fd = ::open((disk + "/sparse").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        const auto data = contents(blockSize, 77);
        ASSERT_EQ(::pwrite(fd, data.data(), data.size(), 0), static_cast<ssize_t>(data.size()));
        ASSERT_EQ(::pwrite(fd, data.data(), 1000, 4 * blockSize + 5), 1000);
        ::close(fd);
    }
    makeImage();
    const auto extracted = folder.path("extracted");
    auto unpacked = runCommand({ programPath("unsquashfs"), "-quiet", "-no-progress", "-d", extracted, imagePath });
    ASSERT_EQ(unpacked.exitStatus, 0) << unpacked.errors;
    std::vector<std::string> files;
    std::map<std::string, platform::Sha256> expected;
    for (const auto& entry : fs::recursive_directory_iterator(extracted))
        if (entry.is_regular_file()) {
            const auto relative = fs::relative(entry.path(), extracted).string();
            files.push_back(relative);
            expected[relative] = digestOf(entry.path(), false);
        }
    ASSERT_EQ(files.size(), sizes.size() + 300 + 1);

    mountImage();
    ASSERT_FALSE(HasFailure());
    constexpr unsigned threads = 12;
    std::atomic<unsigned> wrong = 0;
    std::vector<std::string> wrongFiles(threads);
    std::vector<std::thread> readers;
    for (unsigned t = 0; t < threads; ++t)
        readers.emplace_back([&, t] {
            // Each thread in an order of its own, so that they meet in the
            // same blocks at different moments.
            auto order = files;
            std::shuffle(order.begin(), order.end(), std::mt19937(t));
            for (const auto& file : order)
                if (digestOf(mounted + "/" + file, true) != expected.at(file)) {
                    ++wrong;
                    wrongFiles[t] = file;
                }
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(wrong, 0u) << "for example " << *std::max_element(wrongFiles.begin(), wrongFiles.end());
    EXPECT_GT(image_server_blocks_decompressed(&server), 0u);
}

TEST_F(ImageServerTest, ADamagedBlockIsAnInputOutputErrorAndTheRestStillReads)
{
    // Files go into the image in name order: the first one's first block
    // starts right after the 96-byte superblock.
    writeFile(disk + "/a-damaged", contents(4 * blockSize, 1));
    writeFile(disk + "/b-whole", contents(4 * blockSize, 2));
    makeImage();
    {
        int fd = ::open(imagePath.c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        const std::string zeros(64, '\0');
        ASSERT_EQ(::pwrite(fd, zeros.data(), zeros.size(), 96), 64);
        ::close(fd);
    }
    mountImage();
    ASSERT_FALSE(HasFailure());

    // From several threads at once, each reader gets the error.
    std::atomic<unsigned> errors = 0;
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; ++t)
        readers.emplace_back([&] {
            int fd = ::open((mounted + "/a-damaged").c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            std::string bytes(blockSize, '\0');
            if (::read(fd, bytes.data(), bytes.size()) < 0 && errno == EIO)
                ++errors;
            ::close(fd);
        });
    for (auto& reader : readers)
        reader.join();
    EXPECT_EQ(errors, 4u);
    EXPECT_EQ(testing::readFile(mounted + "/b-whole"), contents(4 * blockSize, 2));
}

} // namespace
} // namespace quillmark
