/*
 * Starts the block_size_volume program as a child that serves `folder` at `mountpoint`, waits up
 * to ten seconds for a FUSE file system to show there, and returns an object owning both the mount
 * and that server. Destroying it unmounts first and then waits for the server to be collected.
 */
#include "tests/support/block_size_volume.hpp"

#include <cerrno>
#include <chrono>
#include <sys/mount.h>
#include <sys/statfs.h>
#include <unistd.h>

namespace quillmark::testing {
namespace {

// The f_type statfs gives FUSE mounts; checking it tells a mounted volume from the bare mountpoint
// folder underneath.
constexpr long fuseMagic = 0x65735546;

bool isFuseMount(const std::string& path)
{
    struct statfs volume {};
    return ::statfs(path.c_str(), &volume) == 0 && volume.f_type == fuseMagic;
}

} // namespace

std::unique_ptr<BlockSizeVolume> BlockSizeVolume::mount(
    const std::string& folder, const std::string& mountpoint, Report report, std::string& whyNot)
{
    if (::access("/dev/fuse", R_OK | W_OK) != 0) {
        whyNot = "/dev/fuse cannot be opened here, so no FUSE volume can be mounted";
        return nullptr;
    }
    auto server = std::make_unique<RunningChild>(std::vector<std::string> { QUILLMARK_BLOCK_SIZE_VOLUME, folder, mountpoint,
        std::to_string(report.bsize), std::to_string(report.frsize), std::to_string(report.available) });
    // The wait also stops when collect() reports true; the second isFuseMount then decides, so a
    // server that stopped without mounting gives null.
    bool mounted = eventually([&] { return isFuseMount(mountpoint) || server->collect(); }, std::chrono::seconds(10))
        && isFuseMount(mountpoint);
    if (!mounted) {
        whyNot = "block_size_volume could not mount a FUSE volume at " + mountpoint;
        return nullptr;
    }
    return std::unique_ptr<BlockSizeVolume>(new BlockSizeVolume(mountpoint, std::move(server)));
}

BlockSizeVolume::~BlockSizeVolume()
{
    // The server ends by itself once its volume is unmounted.
    if (::umount2(mountpoint_.c_str(), 0) != 0)
        ::umount2(mountpoint_.c_str(), MNT_DETACH);
    // Gives the server, whose volume was just unmounted or lazily detached, up to ten seconds to
    // be collected.
    eventually([&] { return server_->collect(); }, std::chrono::seconds(10));
}

} // namespace quillmark::testing
