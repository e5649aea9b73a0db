#include "mount_guard.h"

#include "fusermount.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* The guard keeps the read end of its pipe here and nothing above it. */
enum { guard_pipe = 3 };

static void close_all_from(int lowest)
{
    /* Through syscall(): glibc has had a close_range function only since
     * 2.34. A kernel older than close_range: the runtime opens few
     * descriptors. */
    if (syscall(SYS_close_range, (unsigned)lowest, ~0U, 0) == 0)
        return;
    for (int fd = lowest; fd < 1024; ++fd)
        close(fd);
}

/* Lazily, so that an installer still running from the volume, or one of
 * its open files, cannot keep the folder mounted. A user's FUSE mount can
 * only be taken away through fusermount3, which checks that it is theirs;
 * so can the mount of a root without the privilege to unmount. */
static void detach(const char *folder)
{
    if (geteuid() == 0 && umount2(folder, MNT_DETACH | UMOUNT_NOFOLLOW) == 0)
        return;
    fusermount_unmount(folder);
}

static void guard(const char *folder, int from_runtime)
{
    /* Out of the runtime's session and process group, and deaf to every
     * signal that can be refused, so that what ends the runtime (a closed
     * terminal, a Ctrl-C, a kill of its group) leaves the guard to clean up. */
    setsid();
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, NULL);
    if (from_runtime != guard_pipe) {
        dup2(from_runtime, guard_pipe);
        close(from_runtime);
    }
    fcntl(guard_pipe, F_SETFD, FD_CLOEXEC);
    /* Nothing of the caller's is held: a caller reading the runtime's output
     * until it closes must not wait for the guard too. */
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = STDIN_FILENO; null >= 0 && fd <= STDERR_FILENO; ++fd) {
        if (fd != null)
            dup2(null, fd);
    }
    close_all_from(guard_pipe + 1);
    if (chdir("/") != 0)
        _exit(1);

    /* The pipe's other end closes when the runtime ends, however it ends.
     * Whether the FUSE connection has gone yet does not matter: a lazy
     * unmount takes a live mount as well as a dead one. */
    char said;
    ssize_t got;
    while ((got = read(guard_pipe, &said, 1)) < 0 && errno == EINTR)
        ;
    if (got != 1) {
        detach(folder);
        rmdir(folder);
    }
    _exit(0);
}

int mount_guard_start(struct mount_guard *guard_of, const char *folder)
{
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0)
        return -1;
    pid_t process = fork();
    if (process < 0) {
        int error = errno;
        close(ends[0]);
        close(ends[1]);
        errno = error;
        return -1;
    }
    if (process == 0) {
        close(ends[1]);
        guard(folder, ends[0]);
    }
    close(ends[0]);
    guard_of->process = process;
    guard_of->unmounted = ends[1];
    return 0;
}

void mount_guard_release(struct mount_guard *guard_of)
{
    (void)!write(guard_of->unmounted, "", 1);
    close(guard_of->unmounted);
    while (waitpid(guard_of->process, NULL, 0) < 0 && errno == EINTR)
        ;
}
