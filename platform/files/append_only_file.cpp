#include "platform/files/append_only_file.hpp"

#include "platform/files/file_manager.hpp"
#include "platform/files/own_folder_walk.hpp"
#include "platform/files/session_folders.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace quillmark::platform {
namespace {

void makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1))
        ::mkdir(path.substr(0, slash).c_str(), 0700);
    ::mkdir(path.c_str(), 0700);
}

// The file's folder, held while the file is opened or moved in it; made with
// mode 0700 where missing when `missing` says so. Root walks to it, since the
// environment it runs with may be another user's: neither a link nor a
// folder of that user's on the way is taken. Anyone else follows the links
// on the way, as they chose them.
UniqueFd openFolder(const FileURL& folder, MissingFolders missing)
{
    if (::geteuid() == 0)
        return walkToOwnFolder(folder, missing, 0700).fd;
    constexpr int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
    UniqueFd fd(::open(folder.path().c_str(), flags));
    if (!fd && errno == ENOENT && missing == MissingFolders::created) {
        makeFolders(folder.path());
        fd.reset(::open(folder.path().c_str(), flags));
    }
    return fd;
}

} // namespace

void AppendOnlyFile::rotateIfFull() const noexcept
{
    try {
        auto folder = openFolder(file_.deletingLastComponent(), MissingFolders::accepted);
        if (!folder)
            return;
        const auto name = file_.lastComponent();
        struct stat status {};
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode))
            return;
        if (static_cast<std::uint64_t>(status.st_size) >= limit_)
            ::renameat(folder.get(), name.c_str(), folder.get(), (name + ".1").c_str());
    } catch (...) {
        // Unmoved, the record only grows past its limit.
    }
}

void AppendOnlyFile::append(std::string_view text) const noexcept
{
    try {
        auto folder = openFolder(file_.deletingLastComponent(), MissingFolders::created);
        if (!folder)
            return;
        constexpr int flags = O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
        UniqueFd file(::openat(folder.get(), file_.lastComponent().c_str(), flags, 0600));
        if (!file)
            return;
        while (!text.empty()) {
            auto written = ::write(file.get(), text.data(), text.size());
            if (written < 0 && errno == EINTR)
                continue;
            if (written <= 0)
                return;
            text.remove_prefix(static_cast<std::size_t>(written));
        }
    } catch (...) {
        // A record that cannot be written changes nothing of what it records.
    }
}

FileURL userStateFolder()
{
    if (auto state = sessionFolder("XDG_STATE_HOME"))
        return *state;
    return systemFileManager()->homeDirectoryForCurrentUser().appendingDirectory(".local").appendingDirectory("state");
}

} // namespace quillmark::platform
