#pragma once

#include "tests/support/running_child.hpp"

#include <cstdint>
#include <memory>
#include <string>

namespace quillmark::testing {

// A FUSE volume at `mountpoint` that passes everything through to `folder`
// and reports the block sizes and free space it is given (see
// support/block_size_volume): what a network or FUSE volume whose server
// reports large blocks looks like to the installer. Unmounted when the
// object goes away.
class BlockSizeVolume {
public:
    struct Report {
        std::uint64_t bsize;
        std::uint64_t frsize;
        std::uint64_t available;
    };

    // Null, with the reason in `whyNot`, when no FUSE volume can be mounted here.
    static std::unique_ptr<BlockSizeVolume> mount(
        const std::string& folder, const std::string& mountpoint, Report report, std::string& whyNot);
    ~BlockSizeVolume();
    BlockSizeVolume(const BlockSizeVolume&) = delete;
    BlockSizeVolume& operator=(const BlockSizeVolume&) = delete;

private:
    BlockSizeVolume(std::string mountpoint, std::unique_ptr<RunningChild> server)
        : mountpoint_(std::move(mountpoint))
        , server_(std::move(server))
    {
    }

    std::string mountpoint_;
    std::unique_ptr<RunningChild> server_;
};

} // namespace quillmark::testing
