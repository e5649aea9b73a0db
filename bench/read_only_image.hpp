#pragma once

#include <string>

namespace quillmark::bench {

// A folder packed into a squashfs image and loop-mounted read-only, as the
// installer's own disk image is: the payload's files then lie on a volume
// nothing can write, where the digests made when it was loaded may stand for
// the installation's check. Needs root and mksquashfs. Unmounted when it goes
// out of scope (the loop device goes with the mount); the image stays.
class ReadOnlyImage {
public:
    ReadOnlyImage(const std::string& folder, const std::string& image, const std::string& mountPoint);
    ~ReadOnlyImage();
    ReadOnlyImage(const ReadOnlyImage&) = delete;
    ReadOnlyImage& operator=(const ReadOnlyImage&) = delete;

    const std::string& mountPoint() const { return mountPoint_; }

private:
    std::string mountPoint_;
};

} // namespace quillmark::bench
