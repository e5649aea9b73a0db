#include "bench/read_only_image.hpp"

#include "bench/shell_command.hpp"

#include <cstdlib>
#include <filesystem>

namespace quillmark::bench {

ReadOnlyImage::ReadOnlyImage(const std::string& folder, const std::string& image, const std::string& mountPoint)
    : mountPoint_(mountPoint)
{
    // The options of the shipped disk image (zstd in 128 KiB blocks, files
    // owned by root, no extended attributes), except that the generated
    // files, pseudo-random, are not even tried: no block of them would
    // shrink, so the image stores them as they are either way, and trying
    // takes minutes.
    runShellCommand("mksquashfs " + shellQuoted(folder) + " " + shellQuoted(image)
        + " -noappend -all-root -no-xattrs -quiet -no-progress -comp zstd -noDataCompression -noFragmentCompression"
          " > /dev/null");
    std::filesystem::create_directories(mountPoint);
    runShellCommand("mount -t squashfs -o loop,ro " + shellQuoted(image) + " " + shellQuoted(mountPoint));
}

ReadOnlyImage::~ReadOnlyImage()
{
    std::system(("umount " + shellQuoted(mountPoint_)).c_str());
}

} // namespace quillmark::bench
