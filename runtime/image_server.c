#include "image_server.h"

/* squashfuse's header brings in the FUSE API version it was built for. */
#include <squashfuse/ll.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

struct fuse_session *image_server_session(struct image_server *server, struct fuse_args *args,
    struct sqfs_ll *image)
{
    static struct fuse_lowlevel_ops operations = {
        .lookup = sqfs_ll_op_lookup,
        .forget = sqfs_ll_op_forget,
        .getattr = sqfs_ll_op_getattr,
        .readlink = sqfs_ll_op_readlink,
        .open = sqfs_ll_op_open,
        .read = sqfs_ll_op_read,
        .release = sqfs_ll_op_release,
        .opendir = sqfs_ll_op_opendir,
        .readdir = sqfs_ll_op_readdir,
        .releasedir = sqfs_ll_op_releasedir,
        .statfs = stfs_ll_op_statfs,
        .getxattr = sqfs_ll_op_getxattr,
        .listxattr = sqfs_ll_op_listxattr,
        .create = sqfs_ll_op_create,
    };
    memset(server, 0, sizeof *server);
    server->image = image;
    server->session = fuse_session_new(args, &operations, sizeof operations, image);
    return server->session;
}

/* libfuse's own loop looks at its exit flag only between requests, so it
 * cannot be stopped while it waits for one; this loop also waits for the
 * stop pipe. The descriptor is non-blocking, so a request the kernel takes
 * back between the poll and the read costs a turn, not a hang. */
static void *serve(void *argument)
{
    struct image_server *server = argument;
    struct pollfd watched[2] = {
        { .fd = fuse_session_fd(server->session), .events = POLLIN },
        { .fd = server->stop[0], .events = POLLIN },
    };
    struct fuse_buf request = { 0 };
    while (!fuse_session_exited(server->session)) {
        if (poll(watched, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            break;
        }
        if (watched[1].revents)
            break;
        int got = fuse_session_receive_buf(server->session, &request);
        if (got == -EINTR || got == -EAGAIN)
            continue;
        /* Zero: the connection has ended, the mount is gone. */
        if (got <= 0)
            break;
        fuse_session_process_buf(server->session, &request);
    }
    free(request.mem);
    return NULL;
}

int image_server_start(struct image_server *server)
{
    int fd = fuse_session_fd(server->session);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    /* Checked by its own result: a caller that closed standard input gets
     * descriptor 0 for the pipe. */
    if (pipe2(server->stop, O_CLOEXEC) != 0)
        return -1;
    if (pthread_create(&server->thread, NULL, serve, server) == 0)
        return 0;
    close(server->stop[0]);
    close(server->stop[1]);
    return -1;
}

void image_server_stop(struct image_server *server)
{
    (void)!write(server->stop[1], "", 1);
    pthread_join(server->thread, NULL);
    close(server->stop[0]);
    close(server->stop[1]);
}
