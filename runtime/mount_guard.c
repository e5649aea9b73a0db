#include "mount_guard.h"

#include "folder_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

/* The guard keeps the read end of its pipe and the private folder's
 * descriptors here, and nothing above them. */
enum { guard_pipe = 3, guard_parent = 4, guard_held = 5, guard_kept = 6 };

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

/* Above every descriptor the guard keeps, so that moving one into its
 * place cannot overwrite another. */
static int moved_up(int fd)
{
    return fcntl(fd, F_DUPFD, guard_kept + 4);
}

static void guard(const struct private_folder *folder, int from_runtime)
{
    /* Out of the runtime's session and process group, and deaf to every
     * signal that can be refused, so that what ends the runtime (a closed
     * terminal, a Ctrl-C, a kill of its group) leaves the guard to clean up. */
    setsid();
    sigset_t all;
    sigfillset(&all);
    sigprocmask(SIG_BLOCK, &all, NULL);
    struct private_folder kept = *folder;
    int from[] = { moved_up(from_runtime), moved_up(folder->parent), moved_up(folder->held) };
    for (int i = 0; i < 3; ++i) {
        if (from[i] < 0 || dup2(from[i], guard_pipe + i) < 0)
            _exit(1);
        fcntl(guard_pipe + i, F_SETFD, FD_CLOEXEC);
    }
    kept.parent = guard_parent;
    kept.held = guard_held;
    /* Nothing of the caller's is held: a caller reading the runtime's output
     * until it closes must not wait for the guard too. */
    int null = open("/dev/null", O_RDWR | O_CLOEXEC);
    for (int fd = STDIN_FILENO; null >= 0 && fd <= STDERR_FILENO; ++fd) {
        if (fd != null)
            dup2(null, fd);
    }
    close_all_from(guard_kept);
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
        folder_mount_detach(&kept);
        private_folder_remove(&kept);
    }
    _exit(0);
}

int mount_guard_start(struct mount_guard *guard_of, const struct private_folder *folder)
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
