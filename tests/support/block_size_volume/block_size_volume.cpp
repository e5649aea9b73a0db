// A FUSE volume that passes every operation through to a folder, and reports
// the block sizes and free space it is told, as network and FUSE volumes
// report whatever their servers say:
//
//   block_size_volume FOLDER MOUNTPOINT BSIZE FRSIZE AVAILABLE
//
// BSIZE is the "preferred" block size (f_bsize), FRSIZE the fundamental one
// (f_frsize) in which the volume counts its blocks, and AVAILABLE the bytes
// an ordinary user may still fill. It stays in the foreground until the
// volume is unmounted.

#define FUSE_USE_VERSION 31

#include <fuse.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace {

// Filled once by main from the command line. Every handler resolves paths against `folder`, a
// descriptor of FOLDER, and only serveStatfs reads the three sizes.
struct Volume {
    int folder = -1;
    unsigned long bsize = 0;
    unsigned long frsize = 0;
    unsigned long long available = 0;
};

// Global because fuse_main is given no private data, so the handlers can reach the state only this
// way.
Volume volume;

// The path inside the folder, relative to its descriptor.
std::string inFolder(const char* path)
{
    // FUSE paths start with '/'. "/" becomes "." (the folder itself) and "/a/b" becomes "a/b",
    // ready for the *at calls relative to volume.folder.
    return path[0] == '/' && path[1] == '\0' ? std::string(".") : std::string(path + 1);
}

// The same path through /proc, for the calls that take no descriptor.
std::string throughProc(const char* path)
{
    // The xattr calls take no directory descriptor. With the folder on descriptor 3, "/a" becomes
    // "/proc/self/fd/3/a", the same entry reached by a path.
    return "/proc/self/fd/" + std::to_string(volume.folder) + "/" + inFolder(path);
}

int result(int value)
{
    // FUSE wants 0 on success and a negative errno on failure, where system calls give -1 and set
    // errno.
    return value < 0 ? -errno : 0;
}

void* serveInit(fuse_conn_info*, fuse_config* config)
{
    // Real inode numbers are shown. Removed files go at once instead of being renamed aside while
    // open. Zero timeouts make the kernel ask again on each lookup, so changes made straight in
    // FOLDER show through.
    config->use_ino = 1;
    config->hard_remove = 1;
    config->attr_timeout = 0;
    config->entry_timeout = 0;
    config->negative_timeout = 0;
    return nullptr;
}

int serveGetattr(const char* path, struct stat* status, fuse_file_info* file)
{
    // An open file is described through its descriptor, so it still answers after being unlinked.
    // A path is examined without following a final link.
    if (file)
        return result(::fstat(static_cast<int>(file->fh), status));
    return result(::fstatat(volume.folder, inFolder(path).c_str(), status, AT_SYMLINK_NOFOLLOW));
}

int serveReadlink(const char* path, char* buffer, size_t size)
{
    // One byte is kept back for the terminator FUSE expects, so a target longer than size - 1
    // comes back cut short.
    ssize_t length = ::readlinkat(volume.folder, inFolder(path).c_str(), buffer, size - 1);
    if (length < 0)
        return -errno;
    buffer[length] = '\0';
    return 0;
}

int serveMkdir(const char* path, mode_t mode)
{
    return result(::mkdirat(volume.folder, inFolder(path).c_str(), mode));
}

int serveUnlink(const char* path)
{
    return result(::unlinkat(volume.folder, inFolder(path).c_str(), 0));
}

int serveRmdir(const char* path)
{
    return result(::unlinkat(volume.folder, inFolder(path).c_str(), AT_REMOVEDIR));
}

int serveSymlink(const char* target, const char* path)
{
    return result(::symlinkat(target, volume.folder, inFolder(path).c_str()));
}

int serveRename(const char* from, const char* to, unsigned int flags)
{
    // Flags such as RENAME_NOREPLACE go to renameat2 unchanged, so they keep their meaning across
    // the volume.
    return result(::renameat2(volume.folder, inFolder(from).c_str(), volume.folder, inFolder(to).c_str(), flags));
}

int serveLink(const char* from, const char* to)
{
    return result(::linkat(volume.folder, inFolder(from).c_str(), volume.folder, inFolder(to).c_str(), 0));
}

int serveChmod(const char* path, mode_t mode, fuse_file_info* file)
{
    if (file)
        return result(::fchmod(static_cast<int>(file->fh), mode));
    return result(::fchmodat(volume.folder, inFolder(path).c_str(), mode, 0));
}

int serveChown(const char* path, uid_t owner, gid_t group, fuse_file_info* file)
{
    if (file)
        return result(::fchown(static_cast<int>(file->fh), owner, group));
    return result(::fchownat(volume.folder, inFolder(path).c_str(), owner, group, AT_SYMLINK_NOFOLLOW));
}

int serveTruncate(const char* path, off_t size, fuse_file_info* file)
{
    if (file)
        return result(::ftruncate(static_cast<int>(file->fh), size));
    // With no open file, the path is opened write-only just for the truncation, never through a
    // final link, and closed whatever the outcome.
    int fd = ::openat(volume.folder, inFolder(path).c_str(), O_WRONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    int outcome = result(::ftruncate(fd, size));
    ::close(fd);
    return outcome;
}

int serveUtimens(const char* path, const timespec times[2], fuse_file_info* file)
{
    if (file)
        return result(::futimens(static_cast<int>(file->fh), times));
    return result(::utimensat(volume.folder, inFolder(path).c_str(), times, AT_SYMLINK_NOFOLLOW));
}

int serveOpen(const char* path, fuse_file_info* file)
{
    // O_NOFOLLOW is forced on. The descriptor kept in file->fh is what read, write, fsync and
    // release use afterwards.
    int fd = ::openat(volume.folder, inFolder(path).c_str(), (file->flags & ~O_NOFOLLOW) | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int serveCreate(const char* path, mode_t mode, fuse_file_info* file)
{
    int fd = ::openat(volume.folder, inFolder(path).c_str(), file->flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        return -errno;
    file->fh = static_cast<uint64_t>(fd);
    return 0;
}

int serveRead(const char*, char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    ssize_t done = ::pread(static_cast<int>(file->fh), buffer, size, offset);
    // A count shorter than `size`, as at end of file, is passed on as it is.
    return done < 0 ? -errno : static_cast<int>(done);
}

int serveWrite(const char*, const char* buffer, size_t size, off_t offset, fuse_file_info* file)
{
    ssize_t done = ::pwrite(static_cast<int>(file->fh), buffer, size, offset);
    return done < 0 ? -errno : static_cast<int>(done);
}

int serveStatfs(const char*, struct statvfs* status)
{
    if (::fstatvfs(volume.folder, status) != 0)
        return -errno;
    // The real size is kept in bytes but counted in FRSIZE units. For example, 1000000 blocks of
    // 4096 bytes are 4096000000 bytes; with FRSIZE 1048576 that gives f_blocks 3906, and AVAILABLE
    // 10485760 gives f_bavail 10. Dividing is possible because main refuses a zero FRSIZE.
    const unsigned long long total = static_cast<unsigned long long>(status->f_blocks) * status->f_frsize;
    status->f_bsize = volume.bsize;
    status->f_frsize = volume.frsize;
    status->f_blocks = total / volume.frsize;
    status->f_bavail = volume.available / volume.frsize;
    // Free space is made the same as available space, so root is told of no more room than an
    // ordinary user.
    status->f_bfree = status->f_bavail;
    return 0;
}

// Closes the descriptor that serveOpen or serveCreate put in file->fh.
int serveRelease(const char*, fuse_file_info* file)
{
    ::close(static_cast<int>(file->fh));
    return 0;
}

int serveFsync(const char*, int dataOnly, fuse_file_info* file)
{
    int fd = static_cast<int>(file->fh);
    // A nonzero dataOnly asks for the file's data only, which fdatasync gives.
    return result(dataOnly ? ::fdatasync(fd) : ::fsync(fd));
}

int serveSetxattr(const char* path, const char* name, const char* value, size_t size, int flags)
{
    // The l-variants act on the entry itself, so an attribute of a symbolic link is never taken
    // from its target.
    return result(::lsetxattr(throughProc(path).c_str(), name, value, size, flags));
}

int serveGetxattr(const char* path, const char* name, char* value, size_t size)
{
    // With size 0 the call returns only the length needed, and that is passed back so FUSE can
    // size its buffer.
    ssize_t length = ::lgetxattr(throughProc(path).c_str(), name, value, size);
    return length < 0 ? -errno : static_cast<int>(length);
}

int serveListxattr(const char* path, char* list, size_t size)
{
    ssize_t length = ::llistxattr(throughProc(path).c_str(), list, size);
    return length < 0 ? -errno : static_cast<int>(length);
}

int serveRemovexattr(const char* path, const char* name)
{
    return result(::lremovexattr(throughProc(path).c_str(), name));
}

int serveOpendir(const char* path, fuse_file_info* file)
{
    int fd = ::openat(volume.folder, inFolder(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return -errno;
    DIR* folder = ::fdopendir(fd);
    if (!folder) {
        // errno is saved before close can overwrite it.
        int error = errno;
        ::close(fd);
        return -error;
    }
    // The DIR pointer itself is kept in the 64-bit fh for serveReaddir, serveFsyncdir and
    // serveReleasedir.
    file->fh = reinterpret_cast<uint64_t>(folder);
    return 0;
}

int serveReaddir(const char*, void* buffer, fuse_fill_dir_t fill, off_t, fuse_file_info* file, fuse_readdir_flags)
{
    // Each call rewinds and hands over the whole listing, ignoring the offset. Offset 0 to fill
    // tells FUSE the listing comes all at once. Null attributes leave FUSE to ask getattr.
    DIR* folder = reinterpret_cast<DIR*>(file->fh);
    ::rewinddir(folder);
    // readdir returns null both at the end and on error; clearing errno first makes the end return
    // 0 and an error its negative errno.
    errno = 0;
    while (dirent* entry = ::readdir(folder)) {
        if (fill(buffer, entry->d_name, nullptr, 0, static_cast<fuse_fill_dir_flags>(0)) != 0)
            return 0;
    }
    return -errno;
}

int serveReleasedir(const char*, fuse_file_info* file)
{
    ::closedir(reinterpret_cast<DIR*>(file->fh));
    return 0;
}

int serveFsyncdir(const char*, int, fuse_file_info* file)
{
    // dirfd gives the descriptor behind the DIR kept at opendir, for fsync.
    return result(::fsync(::dirfd(reinterpret_cast<DIR*>(file->fh))));
}

int serveAccess(const char* path, int mode)
{
    // The entry itself is checked, not a link's target, with the server process's own IDs.
    return result(::faccessat(volume.folder, inFolder(path).c_str(), mode, AT_SYMLINK_NOFOLLOW));
}

} // namespace

int main(int argc, char** argv)
{
    if (argc != 6) {
        std::fprintf(stderr, "usage: block_size_volume FOLDER MOUNTPOINT BSIZE FRSIZE AVAILABLE\n");
        return 2;
    }
    // strtoul gives 0 for text that is not a number, so the zero check below also refuses
    // unreadable BSIZE or FRSIZE. An AVAILABLE of 0 is accepted and means a full volume.
    volume.folder = ::open(argv[1], O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    volume.bsize = std::strtoul(argv[3], nullptr, 10);
    volume.frsize = std::strtoul(argv[4], nullptr, 10);
    volume.available = std::strtoull(argv[5], nullptr, 10);
    if (volume.folder < 0 || volume.bsize == 0 || volume.frsize == 0) {
        std::fprintf(stderr, "block_size_volume: cannot serve %s with those block sizes\n", argv[1]);
        return 2;
    }

    // Value-initialized, so every operation not set below stays null and is left to FUSE.
    fuse_operations operations {};
    operations.init = serveInit;
    operations.getattr = serveGetattr;
    operations.readlink = serveReadlink;
    operations.mkdir = serveMkdir;
    operations.unlink = serveUnlink;
    operations.rmdir = serveRmdir;
    operations.symlink = serveSymlink;
    operations.rename = serveRename;
    operations.link = serveLink;
    operations.chmod = serveChmod;
    operations.chown = serveChown;
    operations.truncate = serveTruncate;
    operations.utimens = serveUtimens;
    operations.open = serveOpen;
    operations.create = serveCreate;
    operations.read = serveRead;
    operations.write = serveWrite;
    operations.statfs = serveStatfs;
    operations.release = serveRelease;
    operations.fsync = serveFsync;
    operations.setxattr = serveSetxattr;
    operations.getxattr = serveGetxattr;
    operations.listxattr = serveListxattr;
    operations.removexattr = serveRemovexattr;
    operations.opendir = serveOpendir;
    operations.readdir = serveReaddir;
    operations.releasedir = serveReleasedir;
    operations.fsyncdir = serveFsyncdir;
    operations.access = serveAccess;

    // fuse_main takes writable argument strings, which these strings provide. -f keeps the process
    // running for as long as the volume is mounted, and fsname and subtype name the volume in the
    // mount table. The count of 5 leaves out the closing null.
    std::string program = argv[0];
    std::string mountpoint = argv[2];
    std::string foreground = "-f";
    std::string options = "-o";
    std::string values = "fsname=block-size-volume,subtype=block-size-volume";
    char* arguments[] = { program.data(), mountpoint.data(), foreground.data(), options.data(), values.data(), nullptr };
    return fuse_main(5, arguments, &operations, nullptr);
}
