/* The runtime at the front of the runnable installer file: it mounts the
 * disk image that follows it in the same file, read-only, runs the installer
 * from it and unmounts it when the installer ends. Every start that fails
 * ends with one sentence that says why, and exit status 1. */

#include "command_line.h"
#include "embedded_image.h"
#include "glibc_floor.h"
#include "image_mount.h"
#include "installer_path.h"
#include "installer_process.h"
#include "start_failure.h"

#include <errno.h>
#include <fcntl.h>
#include <inttypes.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* Nothing the runtime opens may land on a standard descriptor that its
 * caller closed, where a child would take it for its output. */
static void open_standard_descriptors(void)
{
    int fd;
    do {
        fd = open("/dev/null", O_RDWR);
        if (fd > STDERR_FILENO)
            close(fd);
    } while (fd >= 0 && fd <= STDERR_FILENO);
}

static int same_file(const char *one, const char *other)
{
    struct stat a, b;
    return stat(one, &a) == 0 && stat(other, &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

/* Started as "ld-linux-x86-64.so.2 FILE", as on a download folder that does
 * not allow programs: the loader is this process's program and FILE, with
 * the image, is only its first argument. */
static int report_missing_image(const char *file, const char *first_argument)
{
    char named[PATH_MAX];
    uint64_t offset;
    if (first_argument && realpath(first_argument, named) && !same_file(named, "/proc/self/exe")
        && embedded_image_offset(named, &offset) == 0) {
        const char *loader = strrchr(file, '/') ? strrchr(file, '/') + 1 : file;
        return start_failure_through_loader(named, loader);
    }
    return start_failure_no_image(file);
}

int main(int argc, char *argv[])
{
    /* Blocked before any thread exists, so the signals come only to the
     * sigwaitinfo loop that passes them on to the installer. SIGPIPE too:
     * a guard that was killed, or a caller that stopped reading standard
     * error, must not take the installer's status with the runtime. */
    sigset_t caller_mask, runtime_mask;
    sigemptyset(&runtime_mask);
    sigaddset(&runtime_mask, SIGTERM);
    sigaddset(&runtime_mask, SIGINT);
    sigaddset(&runtime_mask, SIGHUP);
    sigaddset(&runtime_mask, SIGCHLD);
    sigaddset(&runtime_mask, SIGPIPE);
    sigprocmask(SIG_BLOCK, &runtime_mask, &caller_mask);
    /* A caller that ignores SIGCHLD would have the installer reaped unseen
     * and its end never reported. */
    struct sigaction caller_child_action, default_action = { .sa_handler = SIG_DFL };
    sigaction(SIGCHLD, &default_action, &caller_child_action);
    open_standard_descriptors();

    enum runtime_option option = runtime_option_of(argc, argv);
    if (option == OPTION_HELP || option == OPTION_VERSION) {
        if (option == OPTION_HELP)
            print_help(argv[0]);
        else
            print_version();
        return fflush(stdout) == 0 ? 0 : 1;
    }

    char file[PATH_MAX];
    ssize_t length = readlink("/proc/self/exe", file, sizeof file - 1);
    if (length < 0)
        snprintf(file, sizeof file, "%s", argv[0]);
    else
        file[length] = '\0';

    /* Through /proc/self/exe the image is read from the file that was
     * started, even if it has been moved or replaced since. */
    uint64_t offset = 0;
    if (embedded_image_offset("/proc/self/exe", &offset) != 0)
        return report_missing_image(file, argv[0]);
    if (option == OPTION_IMAGE_OFFSET) {
        printf("%" PRIu64 "\n", offset);
        return fflush(stdout) == 0 ? 0 : 1;
    }

    /* Before anything is mounted: on a system too old for the bundles the
     * installer would only meet the loader's refusal. */
    struct glibc_version floor, system;
    if (glibc_floor_of("/proc/self/exe", &floor) == 0 && glibc_version_running(&system) == 0
        && glibc_version_below(system, floor))
        return start_failure_old_glibc(floor, system);

    struct image_mount mount;
    enum image_mount_outcome outcome = image_mount_open(&mount, "/proc/self/exe", offset, INSTALLER_IN_IMAGE);
    if (outcome != IMAGE_MOUNTED)
        return start_failure_mount(outcome, mount.reason, file, offset);

    char program[sizeof mount.folder.path + sizeof INSTALLER_IN_IMAGE];
    int status = -1;
    if (installer_path_checked(&mount, program, sizeof program) == 0) {
        argv[0] = program;
        status = installer_process_run(program, argv, &caller_mask, &caller_child_action,
            image_mount_connection(&mount));
    }
    int error = errno;
    image_mount_close(&mount);
    /* Said once the image is unmounted, with the runtime on one thread. */
    return status < 0 ? start_failure_installer(error) : status;
}
