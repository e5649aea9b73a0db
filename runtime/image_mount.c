#include "image_mount.h"

#include "error_capture.h"
#include "folder_mount.h"
#include "fusermount.h"
#include "image_contents.h"
#include "image_server.h"
#include "image_superblock.h"

/* squashfuse's header brings in the FUSE API version it was built for. */
#include <squashfuse/ll.h>

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static const char mount_options[] = "ro,fsname=quillmark-image,subtype=squashfs";

/* squashfuse frees its tables but leaves the image's descriptor and its own
 * allocation to the caller. */
static void close_image(sqfs_ll *image)
{
    int fd = image->fs.fd;
    sqfs_ll_destroy(image);
    free(image);
    close(fd);
}

/* squashfuse explains a refusal in its own words on standard error; the
 * runtime says it in one sentence of its own instead. */
static enum image_mount_outcome open_image(struct image_mount *mount, const char *path, uint64_t offset,
    const char *program)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    int whole = fd >= 0 && image_superblock_check(fd, offset) == 0;
    if (fd >= 0)
        close(fd);
    if (!whole)
        return IMAGE_DAMAGED;

    struct error_capture capture;
    char said[256];
    error_capture_start(&capture);
    mount->image = sqfs_ll_open(path, (size_t)offset);
    error_capture_stop(&capture, said, sizeof said);
    if (!mount->image)
        return IMAGE_DAMAGED;
    fcntl(mount->image->fs.fd, F_SETFD, FD_CLOEXEC);
    if (image_contents_check(&mount->image->fs, program) != 0) {
        close_image(mount->image);
        mount->image = NULL;
        return IMAGE_DAMAGED;
    }
    return IMAGE_MOUNTED;
}

/* Root mounts by itself; anyone else through fusermount3. libfuse would
 * not try fusermount3 where this process may not open /dev/fuse, and then
 * gives no reason of its own. */
static enum image_mount_outcome fuse_usable(struct image_mount *mount)
{
    int device = open("/dev/fuse", O_RDWR | O_CLOEXEC);
    int error = errno;
    if (device >= 0)
        close(device);
    if (device < 0 && error == ENOENT) {
        snprintf(mount->reason, sizeof mount->reason, "there is no /dev/fuse");
        return IMAGE_NO_FUSE_MODULE;
    }
    if (device < 0 && (error == ENODEV || error == ENXIO)) {
        snprintf(mount->reason, sizeof mount->reason, "/dev/fuse has no driver behind it");
        return IMAGE_NO_FUSE_MODULE;
    }
    if (geteuid() == 0) {
        if (device >= 0)
            return IMAGE_MOUNTED;
        snprintf(mount->reason, sizeof mount->reason, "%s", strerror(error));
        return IMAGE_FUSE_NOT_PERMITTED;
    }
    if (fusermount_find(mount->helper, sizeof mount->helper) != 0)
        return IMAGE_NO_FUSERMOUNT;
    return IMAGE_MOUNTED;
}

/* The session's connection, mounted at the folder. */
static enum image_mount_outcome connect_session(struct image_mount *mount)
{
    /* No auto_unmount: fusermount3's watcher unmounts only a folder that
     * already answers "Transport endpoint is not connected", and it wakes
     * when this process's end of its socket closes, which may come before
     * the FUSE connection closes. A runtime killed with SIGKILL then left
     * a dead mount behind now and then. The guard unmounts instead. */
    char *arguments[] = { "quillmark-image", "-o", (char *)mount_options, NULL };
    struct fuse_args args = FUSE_ARGS_INIT(3, arguments);

    struct error_capture capture;
    error_capture_start(&capture);
    mount->session = image_server_session(&mount->server, &args, mount->image);
    /* libfuse copies what it takes from the arguments, but may have made
     * them its own allocation while parsing them. */
    fuse_opt_free_args(&args);
    int mounted = 0;
    if (mount->session && !mount->helper[0]) {
        /* On the held folder: the kernel follows the descriptor's link to
         * the folder itself, whatever its path names by now. */
        char held[32];
        snprintf(held, sizeof held, "/proc/self/fd/%d", mount->folder.held);
        mounted = fuse_session_mount(mount->session, held) == 0;
    } else if (mount->session) {
        /* libfuse takes a connection mounted already as /dev/fd/N. */
        int connection = fusermount_mount(mount->helper, mount->folder.path, mount_options, mount->reason,
            sizeof mount->reason);
        char named[32];
        snprintf(named, sizeof named, "/dev/fd/%d", connection);
        mounted = connection >= 0 && fuse_session_mount(mount->session, named) == 0;
        if (connection >= 0 && !mounted) {
            close(connection);
            fusermount_unmount(mount->folder.path);
        }
    }
    char said[sizeof mount->reason];
    error_capture_stop(&capture, said, sizeof said);
    /* fusermount3 took a path, which only this user could have changed
     * meanwhile; the mount is used only where it sits on the held folder. */
    if (mounted && (mount->root = folder_mount_root(&mount->folder)) >= 0)
        return IMAGE_MOUNTED;
    if (mounted) {
        snprintf(mount->reason, sizeof mount->reason, "the mount did not land on the folder made for it");
        fuse_session_destroy(mount->session);
        folder_mount_detach(&mount->folder);
        mount->session = NULL;
        return IMAGE_MOUNT_REFUSED;
    }
    if (!mount->reason[0])
        snprintf(mount->reason, sizeof mount->reason, "%s", said);
    if (mount->session)
        fuse_session_destroy(mount->session);
    mount->session = NULL;
    /* fusermount3 opens /dev/fuse as the user who runs it, so where that
     * user may not, it cannot either. */
    if (mount->helper[0] && access("/dev/fuse", R_OK | W_OK) != 0)
        return IMAGE_FUSE_NOT_PERMITTED;
    return IMAGE_MOUNT_REFUSED;
}

/* Destroying the session closes the connection; libfuse's own unmount
 * would find the mount by its path again, and as root follow links on the
 * way. Lazily, so that something still holding a file of the image open
 * cannot keep the folder mounted. */
static void disconnect_session(struct image_mount *mount)
{
    fuse_session_destroy(mount->session);
    folder_mount_detach(&mount->folder);
    mount->session = NULL;
}

static enum image_mount_outcome mount_and_serve(struct image_mount *mount)
{
    enum image_mount_outcome outcome = connect_session(mount);
    if (outcome != IMAGE_MOUNTED)
        return outcome;
    /* An installer that inherited the FUSE connection would keep a killed
     * runtime's mount answering. */
    fcntl(fuse_session_fd(mount->session), F_SETFD, FD_CLOEXEC);
    if (image_server_start(&mount->server) == 0)
        return IMAGE_MOUNTED;
    disconnect_session(mount);
    snprintf(mount->reason, sizeof mount->reason, "the runtime could not start serving its image");
    return IMAGE_MOUNT_REFUSED;
}

enum image_mount_outcome image_mount_open(struct image_mount *mount, const char *path, uint64_t offset,
    const char *program)
{
    memset(mount, 0, sizeof *mount);
    mount->root = -1;
    enum image_mount_outcome outcome = open_image(mount, path, offset, program);
    if (outcome != IMAGE_MOUNTED)
        return outcome;

    outcome = fuse_usable(mount);
    if (outcome == IMAGE_MOUNTED) {
        outcome = IMAGE_NO_FOLDER;
        if (private_folder_make(&mount->folder) == 0) {
            /* Started before the mount, so that no moment exists at which a
             * killed runtime would leave a mount without a guard. */
            if (mount_guard_start(&mount->guard, &mount->folder) != 0) {
                int error = errno;
                private_folder_remove(&mount->folder);
                errno = error;
                outcome = IMAGE_NO_GUARD;
            } else {
                outcome = mount_and_serve(mount);
                if (outcome != IMAGE_MOUNTED) {
                    if (mount->root >= 0)
                        close(mount->root);
                    private_folder_remove(&mount->folder);
                    mount_guard_release(&mount->guard);
                }
            }
        }
    }
    if (outcome != IMAGE_MOUNTED) {
        /* The reason for a missing folder or guard is told from errno. */
        int error = errno;
        close_image(mount->image);
        mount->image = NULL;
        errno = error;
    }
    return outcome;
}

int image_mount_connection(const struct image_mount *mount)
{
    return fuse_session_fd(mount->session);
}

void image_mount_close(struct image_mount *mount)
{
    image_server_stop(&mount->server);
    disconnect_session(mount);
    close_image(mount->image);
    close(mount->root);
    private_folder_remove(&mount->folder);
    mount_guard_release(&mount->guard);
}
