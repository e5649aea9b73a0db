/*
 * Walks an absolute folder path one name at a time from "/", holding each folder by descriptor and
 * looking up the next name only inside the folder held. Links are resolved by hand: the names of
 * their targets are put in front of the names still to walk. Every item passed, and every folder
 * looked into, must belong to this user or to root, and others may not rename things in it.
 * Missing folders are made on the way or handed back by path. The final folder is reopened
 * readably from its held descriptor.
 */
#include "platform/files/own_folder_walk.hpp"

#include "platform/error.hpp"

#include <cerrno>
#include <climits>
#include <deque>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmark::platform {
namespace {

// As many links as the kernel follows on one path.
constexpr int maximumLinks = 40;

// Empty names are dropped: "/a//b/" gives "a" and "b", and "/" gives none.
std::deque<std::string> componentsOf(std::string_view path)
{
    std::deque<std::string> components;
    while (!path.empty()) {
        auto slash = path.find('/');
        auto name = path.substr(0, slash);
        if (!name.empty())
            components.emplace_back(name);
        if (slash == std::string_view::npos)
            break;
        path.remove_prefix(slash + 1);
    }
    return components;
}

bool isOursOrRoots(uid_t owner)
{
    return owner == 0 || owner == ::geteuid();
}

// Without the sticky bit, anyone who may write to a folder may rename what
// is in it, and put a link in its place.
bool othersMayRenameIn(const struct stat& folder)
{
    return (folder.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (folder.st_mode & S_ISVTX) == 0;
}

enum class Refusal { belongsToAnotherUser, othersMayChange };

struct HeldFolder {
    UniqueFd fd;
    struct stat status;
};

class Walk {
public:
    Walk(const FileURL& target, MissingFolders missing, unsigned mode)
        : target_(target)
        , missing_(missing)
        , mode_(mode)
    {
    }

    WalkedFolder run()
    {
        // A relative path has nothing to start from, and is reported as not found.
        if (!target_.path().starts_with('/'))
            throw fileError(ENOENT, FileAccess::writing, "open the folder", target_.path());
        enterRoot();
        auto pending = componentsOf(target_.path());
        int links = 0;
        while (!pending.empty()) {
            auto name = std::move(pending.front());
            pending.pop_front();
            if (name == ".")
                continue;
            // ".." leaves the folder last entered, never going above "/": for "/a/l/.." where l
            // links to "/x/y", the walk ends at "/x".
            if (name == "..") {
                leave();
                continue;
            }
            // Run before every lookup, so each folder looked into passes it; the final folder
            // meets the stricter test in reached instead.
            requirePassable();
            struct stat item {};
            if (::fstatat(here().fd.get(), name.c_str(), &item, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno != ENOENT)
                    throw fileError(errno, FileAccess::reading, "read the folder", pathOf(name));
                // Nothing is made: the first missing name ends the walk with a path and no
                // descriptor.
                if (missing_ == MissingFolders::accepted)
                    return missingFolder(name, pending);
                // The name is looked at again after mkdirat, so a folder someone else made first
                // (EEXIST) is checked like any other.
                create(name);
                pending.push_front(name);
                continue;
            }
            // Checked before a link is followed, so another user's link is refused wherever it
            // points.
            if (!isOursOrRoots(item.st_uid))
                refuseOwner(pathOf(name), pending.empty() && !S_ISLNK(item.st_mode));
            if (S_ISLNK(item.st_mode)) {
                // Counted over the whole walk, not per chain of links.
                if (++links > maximumLinks)
                    throw fileError(ELOOP, FileAccess::writing, "open the folder", target_.path());
                follow(name, pending);
                continue;
            }
            if (!S_ISDIR(item.st_mode))
                throw fileError(ENOTDIR, FileAccess::writing, "open the folder", target_.path());
            enter(name, pending.empty());
        }
        return reached();
    }

private:
    HeldFolder& here() { return folders_.back(); }

    std::string walkedPath() const
    {
        std::string path;
        for (const auto& name : names_)
            path += "/" + name;
        return path.empty() ? "/" : path;
    }

    std::string pathOf(const std::string& name) const
    {
        auto path = walkedPath();
        return path == "/" ? path + name : path + "/" + name;
    }

    void hold(UniqueFd fd, const std::string& path)
    {
        HeldFolder folder { std::move(fd), {} };
        if (::fstat(folder.fd.get(), &folder.status) != 0)
            throw fileError(errno, FileAccess::reading, "read the folder", path);
        folders_.push_back(std::move(folder));
    }

    void enterRoot()
    {
        if (!folders_.empty()) {
            folders_.resize(1);
            names_.clear();
            return;
        }
        UniqueFd root(::open("/", O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!root)
            throw fileError(errno, FileAccess::reading, "read the folder", "/");
        hold(std::move(root), "/");
    }

    void leave()
    {
        if (folders_.size() > 1) {
            folders_.pop_back();
            names_.pop_back();
        }
    }

    // What lies in a folder is as safe as the folder: its owner may change it.
    void requirePassable()
    {
        const auto& status = here().status;
        if (!isOursOrRoots(status.st_uid))
            refuseOwner(walkedPath(), false);
        if (othersMayRenameIn(status))
            refuse(Refusal::othersMayChange, walkedPath(), false);
    }

    // The status checked is the opened folder's own, whatever took the name
    // after it was read.
    void enter(const std::string& name, bool last)
    {
        const auto path = pathOf(name);
        // An ENOTDIR here, which is what a link put at the name since fstatat gives, is reported
        // as ELOOP.
        UniqueFd fd(::openat(here().fd.get(), name.c_str(), O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (!fd)
            throw fileError(errno == ENOTDIR ? ELOOP : errno, FileAccess::writing, "open the folder", path);
        hold(std::move(fd), path);
        names_.push_back(name);
        // Checked again on the opened folder's own status, since what fstatat saw may have been
        // replaced before openat.
        if (!isOursOrRoots(here().status.st_uid))
            refuseOwner(path, last);
    }

    void follow(const std::string& name, std::deque<std::string>& pending)
    {
        // A relative target resolves from the folder holding the link: at "/home/u", a link "x" to
        // "../v" puts "..", "v" in front of the rest.
        std::string target(PATH_MAX, '\0');
        auto length = ::readlinkat(here().fd.get(), name.c_str(), target.data(), target.size());
        if (length < 0)
            throw fileError(errno, FileAccess::reading, "read the link", pathOf(name));
        target.resize(static_cast<std::size_t>(length));
        auto components = componentsOf(target);
        pending.insert(pending.begin(), components.begin(), components.end());
        // An absolute target drops every held folder but the root.
        if (target.starts_with('/'))
            enterRoot();
    }

    void create(const std::string& name)
    {
        if (::mkdirat(here().fd.get(), name.c_str(), static_cast<mode_t>(mode_)) != 0 && errno != EEXIST)
            throw fileError(errno, FileAccess::writing, "create the folder", pathOf(name));
    }

    // What is missing is made later by its path, so no one else may put
    // anything under that name first, not even in a folder with the sticky
    // bit.
    WalkedFolder missingFolder(const std::string& name, const std::deque<std::string>& rest) const
    {
        // Any group or other write bit is refused here, sticky or not.
        if ((folders_.back().status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            refuse(Refusal::othersMayChange, walkedPath(), false);
        // Walked "/home/u", missing "state", with "app" still pending, gives "/home/u/state/app".
        auto url = FileURL(walkedPath(), true).appendingDirectory(name);
        for (const auto& component : rest)
            url = url.appendingDirectory(component);
        return WalkedFolder { UniqueFd(), url.standardized() };
    }

    WalkedFolder reached()
    {
        const auto path = walkedPath();
        const auto& status = here().status;
        // The owner must be this user exactly; root's folders pass only when running as root.
        if (status.st_uid != ::geteuid())
            refuseOwner(path, true);
        // Unlike the folders passed on the way, the sticky bit does not excuse a write bit here.
        if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            refuse(Refusal::othersMayChange, path, true);
        // The folder held, not its name again.
        UniqueFd fd(::openat(here().fd.get(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd)
            throw fileError(errno, FileAccess::writing, "open the folder", path);
        return WalkedFolder { std::move(fd), FileURL(path, true) };
    }

    [[noreturn]] void refuseOwner(const std::string& item, bool reached) const
    {
        refuse(Refusal::belongsToAnotherUser, item, reached);
    }

    [[noreturn]] void refuse(Refusal why, const std::string& item, bool reached) const
    {
        std::string description = "Could not write \u201C" + target_.path() + "\u201D because ";
        const std::string named = "\u201C" + item + "\u201D";
        if (why == Refusal::belongsToAnotherUser)
            description += reached ? "it belongs to another user." : named + ", on the way to it, belongs to another user.";
        else
            description += reached ? "other users may write to it." : "other users may change " + named + ", on the way to it.";
        throw Error(std::string(fileErrorDomain), fileErrorCode::writeNoPermission, description,
            std::make_shared<Error>(posixError(EPERM, "write", item)));
    }

    // Only a reference, so a Walk must not outlive the FileURL it is given; walkToOwnFolder uses
    // it within one expression.
    const FileURL& target_;
    MissingFolders missing_;
    unsigned mode_;
    // folders_[0] is always "/", and names_[i] is the name by which folders_[i + 1] was entered;
    // walkedPath rebuilds the path from them.
    std::vector<HeldFolder> folders_;
    std::vector<std::string> names_;
};

} // namespace

WalkedFolder walkToOwnFolder(const FileURL& url, MissingFolders missing, unsigned mode)
{
    return Walk(url, missing, mode).run();
}

} // namespace quillmark::platform
