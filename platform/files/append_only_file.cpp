#include "platform/files/append_only_file.hpp"

#include "platform/files/file_manager.hpp"
#include "platform/files/own_folder_walk.hpp"
#include "platform/files/session_folders.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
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

// The lock beside the file, "NAME.lock", that every writer takes: shared to
// append, exclusive to move the file aside. Without it, two writers that both
// found the file full would each move "the file" aside, and the second would
// move the first one's fresh file over the whole older record. Every holder
// keeps it for a moment only; a writer that cannot have it within a second
// goes on without it rather than hold up what it records. Nothing when the
// lock cannot be had.
UniqueFd lockBeside(int folder, const std::string& name, int operation)
{
    constexpr int flags = O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC;
    UniqueFd lock(::openat(folder, (name + ".lock").c_str(), flags, 0600));
    if (!lock)
        return lock;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (::flock(lock.get(), operation | LOCK_NB) != 0) {
        if ((errno != EWOULDBLOCK && errno != EINTR) || std::chrono::steady_clock::now() >= deadline)
            return {};
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return lock;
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
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(status.st_mode)
            || static_cast<std::uint64_t>(status.st_size) < limit_)
            return;
        auto lock = lockBeside(folder.get(), name, LOCK_EX);
        if (!lock)
            return;
        // Looked at again under the lock: another writer may have moved the
        // full file aside since, and what is there now is its fresh one.
        if (::fstatat(folder.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(status.st_mode)
            && static_cast<std::uint64_t>(status.st_size) >= limit_)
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
        // Held until the text is written: a line written into a file that
        // is moved aside meanwhile would land in the older record, and be
        // lost once that one is moved aside in turn.
        auto lock = lockBeside(folder.get(), file_.lastComponent(), LOCK_SH);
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
