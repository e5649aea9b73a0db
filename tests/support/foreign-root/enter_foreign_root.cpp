// Runs a program inside the root file system of another system, as a given
// user, the way that system would run it for a person logged in there:
//
//   enter-foreign-root ROOT [--user UID:GID] [--lend PATH]... -- PROGRAM [ARGUMENT...]
//
// In a mount namespace of its own, ROOT is seen read-only (so the cached
// root stays as it was made), with a fresh /proc, a /dev of the devices a
// desktop gives everyone (FUSE included), an empty /tmp, and each lent PATH
// (a folder or a socket) at the same path inside. The environment is passed
// on as it is.
//
// Not bubblewrap: it sets no_new_privs, under which a set-user-ID
// fusermount3 cannot mount, and mounting the disk image through fusermount3
// is what an unprivileged person's start does.
//
// Exit status: the program's, or 125 when the root could not be entered.

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace {

constexpr int cannotEnter = 125;

[[noreturn]] void fail(const std::string& what)
{
    std::fprintf(stderr, "enter-foreign-root: %s failed: %s\n", what.c_str(), std::strerror(errno));
    std::exit(cannotEnter);
}

[[noreturn]] void usage()
{
    std::fprintf(stderr, "usage: enter-foreign-root ROOT [--user UID:GID] [--lend PATH]... -- PROGRAM [ARGUMENT...]\n");
    std::exit(cannotEnter);
}

void bind(const std::string& source, const std::string& target, unsigned long flags = 0)
{
    if (::mount(source.c_str(), target.c_str(), nullptr, MS_BIND | flags, nullptr) != 0)
        fail("binding " + source + " at " + target);
}

// The folders down to `path` inside the root; they can only be made where
// the root is writable, which is below /tmp.
void makeFolders(const std::string& path)
{
    for (std::size_t slash = path.find('/', 1); slash != std::string::npos; slash = path.find('/', slash + 1)) {
        if (::mkdir(path.substr(0, slash).c_str(), 0755) != 0 && errno != EEXIST)
            fail("making " + path.substr(0, slash));
    }
    if (::mkdir(path.c_str(), 0755) != 0 && errno != EEXIST)
        fail("making " + path);
}

// A folder or a single file (a display's socket) at the same path inside.
void lend(const std::string& root, const std::string& path)
{
    struct stat status {};
    if (::stat(path.c_str(), &status) != 0)
        fail("finding " + path);
    const std::string target = root + path;
    if (S_ISDIR(status.st_mode)) {
        makeFolders(target);
    } else {
        makeFolders(target.substr(0, target.rfind('/')));
        const int placeholder = ::open(target.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        if (placeholder < 0)
            fail("making a place for " + path);
        ::close(placeholder);
    }
    bind(path, target, MS_REC);
}

// The devices a desktop opens to everyone, this machine's own. FUSE among
// them: fusermount3 opens it as the user who mounts, and a build machine may
// keep it for root alone.
void makeDevices(const std::string& root)
{
    const std::string devices = root + "/dev";
    if (::mount("tmpfs", devices.c_str(), "tmpfs", MS_NOSUID, "mode=0755") != 0)
        fail("mounting /dev");
    for (const char* name : { "null", "zero", "full", "random", "urandom", "tty", "fuse" }) {
        struct stat status {};
        const std::string device = std::string("/dev/") + name;
        if (::stat(device.c_str(), &status) != 0 || !S_ISCHR(status.st_mode))
            fail("finding " + device);
        const std::string node = devices + "/" + name;
        if (::mknod(node.c_str(), S_IFCHR | 0666, status.st_rdev) != 0 || ::chmod(node.c_str(), 0666) != 0)
            fail("making " + device);
    }
    const std::string shared = devices + "/shm";
    if (::mkdir(shared.c_str(), 0755) != 0
        || ::mount("tmpfs", shared.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        fail("mounting /dev/shm");
    const std::pair<const char*, const char*> links[] = { { "fd", "/proc/self/fd" }, { "stdin", "/proc/self/fd/0" },
        { "stdout", "/proc/self/fd/1" }, { "stderr", "/proc/self/fd/2" } };
    for (const auto& [name, target] : links) {
        if (::symlink(target, (devices + "/" + name).c_str()) != 0)
            fail(std::string("making /dev/") + name);
    }
}

} // namespace

int main(int argc, char** argv)
{
    if (argc < 4)
        usage();
    const std::string root = argv[1];
    std::vector<std::string> lent;
    bool asUser = false;
    uid_t uid = 0;
    gid_t gid = 0;
    int next = 2;
    for (; next < argc && std::strcmp(argv[next], "--") != 0; next += 2) {
        if (next + 1 >= argc)
            usage();
        const std::string option = argv[next];
        if (option == "--lend") {
            lent.emplace_back(argv[next + 1]);
        } else if (option == "--user") {
            unsigned long user = 0, group = 0;
            if (std::sscanf(argv[next + 1], "%lu:%lu", &user, &group) != 2)
                usage();
            asUser = true;
            uid = static_cast<uid_t>(user);
            gid = static_cast<gid_t>(group);
        } else {
            usage();
        }
    }
    if (next + 1 >= argc)
        usage();

    if (::unshare(CLONE_NEWNS) != 0)
        fail("entering a mount namespace of its own");
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        fail("making the mounts private");
    // Read-only, but not nosuid: fusermount3 must keep its set-user-ID bit.
    bind(root, root);
    if (::mount(nullptr, root.c_str(), nullptr, MS_REMOUNT | MS_BIND | MS_RDONLY, nullptr) != 0)
        fail("making " + root + " read-only");
    if (::mount("proc", (root + "/proc").c_str(), "proc", MS_NOSUID | MS_NODEV | MS_NOEXEC, nullptr) != 0)
        fail("mounting /proc");
    makeDevices(root);
    if (::mount("tmpfs", (root + "/tmp").c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "mode=1777") != 0)
        fail("mounting /tmp");
    for (const auto& path : lent)
        lend(root, path);

    if (::chroot(root.c_str()) != 0)
        fail("changing the root to " + root);
    if (::chdir("/") != 0)
        fail("entering the new root");
    if (asUser) {
        if (::setgroups(0, nullptr) != 0)
            fail("dropping the supplementary groups");
        if (::setgid(gid) != 0)
            fail("becoming group " + std::to_string(gid));
        if (::setuid(uid) != 0)
            fail("becoming user " + std::to_string(uid));
    }
    ::execvp(argv[next + 1], argv + next + 1);
    fail(std::string("starting ") + argv[next + 1]);
}
