#include "platform/files/session_folders.hpp"

#include "platform/files/own_folder_walk.hpp"

#include <cstdlib>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace quillmark::platform {
namespace {

std::optional<FileURL> absoluteVariable(const char* name)
{
    const char* value = std::getenv(name);
    if (value == nullptr || value[0] != '/')
        return std::nullopt;
    return FileURL(value, true);
}

// Where root may keep its things: the walk refuses a path that anyone else
// could have changed, and a missing folder is one root makes itself.
std::optional<FileURL> walkedForRoot(const FileURL& folder)
{
    try {
        return walkToOwnFolder(folder, MissingFolders::accepted).url;
    } catch (const std::exception&) {
        return std::nullopt;
    }
}

bool belongsToAnotherUser(const FileURL& folder)
{
    struct stat status {};
    return ::stat(folder.path().c_str(), &status) == 0 && status.st_uid != ::geteuid();
}

// With its links resolved: image-based systems make /home a link (to
// /var/home, say), and a root with a link on its path is refused.
std::optional<FileURL> homeFromEnvironment()
{
    auto home = absoluteVariable("HOME");
    if (!home)
        return std::nullopt;
    if (::geteuid() == 0)
        return walkedForRoot(*home);
    if (belongsToAnotherUser(*home))
        return std::nullopt;
    return home->resolvingSymlinks();
}

bool homeVariablePassedOver()
{
    return absoluteVariable("HOME") && !homeFromEnvironment();
}

FileURL homeFromPasswordDatabase()
{
    std::vector<char> buffer(16 * 1024);
    passwd entry {};
    passwd* found = nullptr;
    if (::getpwuid_r(::geteuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found != nullptr
        && found->pw_dir != nullptr && found->pw_dir[0] == '/')
        return FileURL(found->pw_dir, true).resolvingSymlinks();
    return FileURL("/", true);
}

} // namespace

FileURL effectiveUsersHome()
{
    if (auto home = homeFromEnvironment())
        return *home;
    return homeFromPasswordDatabase();
}

std::optional<FileURL> sessionFolder(const char* variable)
{
    auto folder = absoluteVariable(variable);
    if (!folder || homeVariablePassedOver())
        return std::nullopt;
    if (::geteuid() == 0 && !walkedForRoot(*folder))
        return std::nullopt;
    return folder;
}

} // namespace quillmark::platform
