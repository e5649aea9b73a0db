/*
 * Compares two folder trees and stops at the first difference. Each Tree holds its top folder open
 * and reaches every item below it by a path relative to that top. sameTree keeps a stack of
 * relative paths, starting with the top itself, and passes each path to sameItem. sameItem
 * compares the item's kind and mode bits first. It then compares link targets for links, or
 * extended attributes for files and folders, followed by the bytes of files or the sorted names of
 * folders. A folder's names come back to sameTree to be visited next.
 */
#include "platform/files/same_tree.hpp"

#include "platform/error.hpp"
#include "platform/files/extended_attributes.hpp"
#include "platform/files/folder_listing.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <linux/openat2.h>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <vector>

namespace quillmark::platform {
namespace {

constexpr std::string_view readAction = "compare";

// One tree: its top folder held open, and every item in it opened from
// there without following a link on the way.
class Tree {
public:
    explicit Tree(const FileURL& top)
        : path_(top.path())
        , top_(::open(path_.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC))
    {
        if (!top_)
            throw fileError(errno, FileAccess::reading, readAction, path_);
    }

    std::string pathOf(const std::string& relative) const
    {
        // An empty relative path stands for the top itself, so its error names the top's own path.
        return relative.empty() ? path_ : childPath(path_, relative);
    }

    // The item itself; with O_PATH | O_NOFOLLOW a final link is opened as a link.
    UniqueFd open(const std::string& relative, int flags) const
    {
        // The top has no relative path for openat2 to resolve, so it is reopened through "." with
        // the requested flags.
        if (relative.empty())
            return UniqueFd(::openat(top_.get(), ".", flags | O_CLOEXEC));
        open_how how {};
        how.flags = static_cast<unsigned long long>(flags | O_CLOEXEC);
        // RESOLVE_BENEATH refuses any absolute or ".." path that would leave the top.
        // RESOLVE_NO_SYMLINKS refuses any link on the way, so the open fails rather than follows
        // it.
        how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
        return UniqueFd(static_cast<int>(::syscall(SYS_openat2, top_.get(), relative.c_str(), &how, sizeof how)));
    }

    struct stat status(const std::string& relative) const
    {
        struct stat result {};
        // AT_EMPTY_PATH stats the held top descriptor itself. AT_SYMLINK_NOFOLLOW makes a link
        // report its own type and mode, not those of its target.
        int failed = relative.empty() ? ::fstatat(top_.get(), "", &result, AT_EMPTY_PATH)
                                      : ::fstatat(top_.get(), relative.c_str(), &result, AT_SYMLINK_NOFOLLOW);
        if (failed != 0)
            throw fileError(errno, FileAccess::reading, readAction, pathOf(relative));
        return result;
    }

    UniqueFd openOrThrow(const std::string& relative, int flags) const
    {
        auto fd = open(relative, flags);
        if (!fd)
            throw fileError(errno, FileAccess::reading, readAction, pathOf(relative));
        return fd;
    }

private:
    std::string path_;
    UniqueFd top_;
};

std::string join(const std::string& folder, const std::string& name)
{
    // Children of the top get no leading slash, for example "" and "a" give "a", and "a" and "b"
    // give "a/b".
    return folder.empty() ? name : folder + "/" + name;
}

std::string linkTarget(const Tree& tree, const std::string& relative)
{
    auto link = tree.openOrThrow(relative, O_PATH | O_NOFOLLOW);
    std::string target(4096, '\0');
    // The empty path with an O_PATH descriptor makes readlinkat read the link itself.
    ssize_t length = ::readlinkat(link.get(), "", target.data(), target.size());
    if (length < 0)
        throw fileError(errno, FileAccess::reading, readAction, tree.pathOf(relative));
    target.resize(static_cast<std::size_t>(length));
    return target;
}

// Reads up to `size` bytes, fewer only at the end of the file.
std::size_t readFully(int fd, char* buffer, std::size_t size, const std::string& path)
{
    std::size_t done = 0;
    while (done < size) {
        ssize_t read = ::read(fd, buffer + done, size - done);
        if (read < 0 && errno == EINTR)
            continue;
        if (read < 0)
            throw fileError(errno, FileAccess::reading, readAction, path);
        if (read == 0)
            break;
        done += static_cast<std::size_t>(read);
    }
    return done;
}

bool sameBytes(int first, int second, const std::string& firstPath, const std::string& secondPath)
{
    constexpr std::size_t chunk = 256 * 1024;
    std::vector<char> a(chunk);
    std::vector<char> b(chunk);
    for (;;) {
        auto readA = readFully(first, a.data(), chunk, firstPath);
        auto readB = readFully(second, b.data(), chunk, secondPath);
        // A short read on one side only, such as a file that grew after its stat, shows up as a
        // length mismatch.
        if (readA != readB || std::memcmp(a.data(), b.data(), readA) != 0)
            return false;
        // For example, a 300 KiB file reads 256 KiB and then 44 KiB. The second read is shorter
        // than a chunk and ends the loop.
        if (readA < chunk)
            return true;
    }
}

ExtendedAttributes sortedAttributes(ExtendedAttributes attributes)
{
    // Sorting makes the comparison independent of the order in which each item lists its
    // attributes.
    std::sort(attributes.begin(), attributes.end());
    return attributes;
}

// Compares one item of each tree; for folders, returns their names in
// `names` so the walk can go on below them.
bool sameItem(const Tree& first, const Tree& second, const std::string& relative, std::vector<std::string>& names)
{
    auto a = first.status(relative);
    auto b = second.status(relative);
    // 07777 keeps the setuid, setgid and sticky bits along with the read, write and execute bits.
    if ((a.st_mode & S_IFMT) != (b.st_mode & S_IFMT) || (a.st_mode & 07777) != (b.st_mode & 07777))
        return false;

    if (S_ISLNK(a.st_mode))
        return linkTarget(first, relative) == linkTarget(second, relative);
    // Devices, FIFOs and sockets count as a difference even when both trees hold the same kind.
    if (!S_ISREG(a.st_mode) && !S_ISDIR(a.st_mode))
        return false;

    const int flags = O_RDONLY | O_NOFOLLOW | (S_ISDIR(a.st_mode) ? O_DIRECTORY : 0);
    auto itemA = first.openOrThrow(relative, flags);
    auto itemB = second.openOrThrow(relative, flags);
    if (sortedAttributes(extendedAttributesOfOpenItem(itemA.get(), first.pathOf(relative)))
        != sortedAttributes(extendedAttributesOfOpenItem(itemB.get(), second.pathOf(relative))))
        return false;
    if (S_ISREG(a.st_mode))
        return a.st_size == b.st_size && sameBytes(itemA.get(), itemB.get(), first.pathOf(relative), second.pathOf(relative));

    // `names` is only filled for folders. For any other item it stays empty, so the walk goes no
    // further below it.
    names = namesInFolder(itemA.get(), first.pathOf(relative));
    auto otherNames = namesInFolder(itemB.get(), second.pathOf(relative));
    std::sort(names.begin(), names.end());
    std::sort(otherNames.begin(), otherNames.end());
    return names == otherNames;
}

} // namespace

bool sameTree(const FileURL& first, const FileURL& second)
{
    Tree a(first);
    Tree b(second);
    // Depth first, by relative path from each top folder, so that a deep
    // tree costs no descriptor per level.
    std::vector<std::string> pending { "" };
    while (!pending.empty()) {
        // Taking paths from the back gives depth-first order. Any difference returns at once, and
        // the items still on the stack are never opened.
        auto relative = std::move(pending.back());
        pending.pop_back();
        std::vector<std::string> names;
        if (!sameItem(a, b, relative, names))
            return false;
        for (const auto& name : names)
            pending.push_back(join(relative, name));
    }
    return true;
}

} // namespace quillmark::platform
