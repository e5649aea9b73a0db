/*
 * Runs fusermount3 as a child process to mount or unmount a FUSE file system for a user who is not
 * root. To mount, one end of a socket pair is named in the child's environment as _FUSE_COMMFD,
 * and the child sends the opened connection back over that socket while a pipe collects its
 * standard error. The parent receives the descriptor, reads the child's words into `reason`, waits
 * for it and keeps the connection only if the child exited with 0.
 */
#include "fusermount.h"

#include "error_capture.h"
#include "program_path.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

int fusermount_find(char *path, size_t size)
{
    static const char *const folders[] = { "/usr/bin", "/bin", NULL };
    return program_path("fusermount3", folders, path, size);
}

/* This process's environment with fusermount3's end of the socket named in
 * _FUSE_COMMFD, which tells it to hand the connection over there. */
static char **environment_with(const char *channel)
{
    size_t count = 0;
    while (environ[count])
        ++count;
    /* Two extra slots: one for the channel entry and one for the terminating NULL, which calloc
       has already zeroed. With 10 entries, one of them _FUSE_COMMFD, kept ends at 9, the channel
       goes in slot 9 and slot 10 stays NULL. */
    char **result = calloc(count + 2, sizeof *result);
    if (!result)
        return NULL;
    size_t kept = 0;
    for (size_t i = 0; i < count; ++i) {
        /* An inherited _FUSE_COMMFD is dropped so that fusermount3 sees only this one. The array
           holds the environment's own pointers, so freeing the array alone is enough. */
        if (strncmp(environ[i], "_FUSE_COMMFD=", 13) != 0)
            result[kept++] = environ[i];
    }
    result[kept] = (char *)channel;
    return result;
}

static int receive_connection(int socket)
{
    char byte;
    struct iovec data = { .iov_base = &byte, .iov_len = 1 };
    union {
        struct cmsghdr header;
        /* The buffer has room for exactly one descriptor, and the union aligns it for cmsghdr. */
        char space[CMSG_SPACE(sizeof(int))];
    } control;
    struct msghdr message = {
        .msg_iov = &data,
        .msg_iovlen = 1,
        .msg_control = control.space,
        .msg_controllen = sizeof control.space,
    };
    ssize_t got;
    while ((got = recvmsg(socket, &message, MSG_CMSG_CLOEXEC)) < 0 && errno == EINTR)
        ;
    /* A result of 0 means the helper closed its end without sending anything. Anything other than
       one SCM_RIGHTS message carrying a single int gives -1. */
    struct cmsghdr *passed = got > 0 ? CMSG_FIRSTHDR(&message) : NULL;
    if (!passed || passed->cmsg_level != SOL_SOCKET || passed->cmsg_type != SCM_RIGHTS
        || passed->cmsg_len != CMSG_LEN(sizeof(int)))
        return -1;
    int fd;
    memcpy(&fd, CMSG_DATA(passed), sizeof fd);
    return fd;
}

int fusermount_mount(const char *program, const char *folder, const char *options, char *reason, size_t size)
{
    reason[0] = '\0';
    int channel[2], errors[2];
    /* The parent's ends are close-on-exec so they do not reach fusermount3. Only the child's
       socket end is reopened for the exec, at the fcntl below. */
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, channel) != 0)
        return -1;
    if (pipe2(errors, O_CLOEXEC) != 0) {
        close(channel[0]);
        close(channel[1]);
        return -1;
    }
    char named[32];
    snprintf(named, sizeof named, "_FUSE_COMMFD=%d", channel[1]);
    char **environment = environment_with(named);
    char *const arguments[] = { "fusermount3", "-o", (char *)options, "--", (char *)folder, NULL };
    /* If the environment could not be built, no fork happens and helper stays -1, so everything
       below is skipped. */
    pid_t helper = environment ? fork() : -1;
    if (helper == 0) {
        sigset_t none;
        sigemptyset(&none);
        /* The child starts fusermount3 with an empty signal mask instead of whatever mask the
           caller had set. */
        sigprocmask(SIG_SETMASK, &none, NULL);
        dup2(errors[1], STDERR_FILENO);
        /* Its end of the socket stays open across the exec. */
        fcntl(channel[1], F_SETFD, 0);
        execve(program, arguments, environment);
        _exit(127);
    }
    free(environment);
    /* The parent must close the child's ends here. Otherwise recvmsg and the drain would never see
       end of file after the helper exits. */
    close(channel[1]);
    close(errors[1]);

    int connection = helper > 0 ? receive_connection(channel[0]) : -1;
    close(channel[0]);
    error_capture_drain(errors[0], reason, size);
    close(errors[0]);
    int status = 0;
    while (helper > 0 && waitpid(helper, &status, 0) < 0 && errno == EINTR)
        ;
    /* A descriptor that was sent but followed by a failing exit status is closed and not used. */
    if (connection >= 0 && !(WIFEXITED(status) && WEXITSTATUS(status) == 0)) {
        close(connection);
        connection = -1;
    }
    return connection;
}

void fusermount_unmount(const char *folder)
{
    char program[PATH_MAX];
    if (fusermount_find(program, sizeof program) != 0)
        return;
    /* -u unmounts, -z does it lazily and -q keeps it quiet. If fork fails, unmounter is -1 and
       there is nothing to wait for. */
    pid_t unmounter = fork();
    if (unmounter == 0) {
        char *const arguments[] = { "fusermount3", "-u", "-z", "-q", "--", (char *)folder, NULL };
        execv(program, arguments);
        _exit(127);
    }
    while (unmounter > 0 && waitpid(unmounter, NULL, 0) < 0 && errno == EINTR)
        ;
}
