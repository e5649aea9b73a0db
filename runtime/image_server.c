#include "image_server.h"

#include "block_cache.h"
#include "file_reader.h"

/* squashfuse's header brings in the FUSE API version it was built for. */
#include <squashfuse/ll.h>

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

/* About 500 blocks of 128 KiB. The check hashes the largest files first and the
 * small ones last, in order of size, so it comes back to the fragment
 * blocks that the small files share long after their first use. With the
 * image of the payload benchmark's small files and largest ones, 16 MiB
 * decompressed about 6,300 blocks where 96 MiB decompressed 3,726 (each
 * block once); 64 MiB decompressed 3,829. */
static const size_t block_cache_budget = 64 << 20;

/* squashfuse hands each request the session's data, its own image; the
 * server that owns that image is found here. */
static pthread_mutex_t servers_lock = PTHREAD_MUTEX_INITIALIZER;
static struct image_server *servers;

static struct image_server *server_of(fuse_req_t req)
{
    sqfs_ll *image = fuse_req_userdata(req);
    pthread_mutex_lock(&servers_lock);
    struct image_server *server = servers;
    while (server && server->image != image)
        server = server->next;
    pthread_mutex_unlock(&servers_lock);
    return server;
}

/* squashfuse's own operations, one thread at a time. */
#define UNDER_TABLES(call)                                      \
    do {                                                        \
        struct image_server *server = server_of(req);           \
        pthread_mutex_lock(&server->tables);                    \
        call;                                                   \
        pthread_mutex_unlock(&server->tables);                  \
    } while (0)

static void lookup(fuse_req_t req, fuse_ino_t parent, const char *name)
{
    UNDER_TABLES(sqfs_ll_op_lookup(req, parent, name));
}

static void forget(fuse_req_t req, fuse_ino_t ino, uint64_t lookups)
{
    UNDER_TABLES(sqfs_ll_op_forget(req, ino, lookups));
}

static void getattr(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    UNDER_TABLES(sqfs_ll_op_getattr(req, ino, fi));
}

static void readlink_(fuse_req_t req, fuse_ino_t ino)
{
    UNDER_TABLES(sqfs_ll_op_readlink(req, ino));
}

static void opendir_(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    UNDER_TABLES(sqfs_ll_op_opendir(req, ino, fi));
}

static void readdir_(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info *fi)
{
    UNDER_TABLES(sqfs_ll_op_readdir(req, ino, size, offset, fi));
}

static void releasedir(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    UNDER_TABLES(sqfs_ll_op_releasedir(req, ino, fi));
}

static void statfs_(fuse_req_t req, fuse_ino_t ino)
{
    UNDER_TABLES(stfs_ll_op_statfs(req, ino));
}

static void getxattr_(fuse_req_t req, fuse_ino_t ino, const char *name, size_t size)
{
    UNDER_TABLES(sqfs_ll_op_getxattr(req, ino, name, size));
}

static void listxattr_(fuse_req_t req, fuse_ino_t ino, size_t size)
{
    UNDER_TABLES(sqfs_ll_op_listxattr(req, ino, size));
}

static void create(fuse_req_t req, fuse_ino_t parent, const char *name, mode_t mode, struct fuse_file_info *fi)
{
    UNDER_TABLES(sqfs_ll_op_create(req, parent, name, mode, fi));
}

/* An open file: its inode, read by any serving thread. */
struct open_file {
    sqfs_inode inode;
    struct file_reader reader;
};

static void open_(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    if (fi->flags & (O_WRONLY | O_RDWR)) {
        fuse_reply_err(req, EROFS);
        return;
    }
    struct image_server *server = server_of(req);
    struct open_file *file = malloc(sizeof *file);
    if (!file) {
        fuse_reply_err(req, ENOMEM);
        return;
    }
    pthread_mutex_lock(&server->tables);
    int found = sqfs_ll_inode(server->image, &file->inode, ino) == SQFS_OK;
    pthread_mutex_unlock(&server->tables);
    if (!found || !S_ISREG(file->inode.base.mode)) {
        free(file);
        fuse_reply_err(req, found ? EISDIR : ENOENT);
        return;
    }
    file->reader = (struct file_reader){ &server->image->fs, &server->tables, server->blocks };
    fi->fh = (uintptr_t)file;
    /* The image never changes while it is mounted, so what the kernel has
     * read of a file stays good for the next open. */
    fi->keep_cache = 1;
    if (fuse_reply_open(req, fi) != 0)
        free(file);
}

static void read_(fuse_req_t req, fuse_ino_t ino, size_t size, off_t offset, struct fuse_file_info *fi)
{
    (void)ino;
    struct open_file *file = (struct open_file *)(uintptr_t)fi->fh;
    char *bytes = malloc(size ? size : 1);
    if (!bytes) {
        fuse_reply_err(req, ENOMEM);
        return;
    }
    ssize_t got = offset < 0 ? -1 : file_reader_read(&file->reader, &file->inode, (uint64_t)offset, size, bytes);
    if (got < 0)
        fuse_reply_err(req, EIO);
    else
        fuse_reply_buf(req, bytes, (size_t)got);
    free(bytes);
}

static void release(fuse_req_t req, fuse_ino_t ino, struct fuse_file_info *fi)
{
    (void)ino;
    free((struct open_file *)(uintptr_t)fi->fh);
    fuse_reply_err(req, 0);
}

struct fuse_session *image_server_session(struct image_server *server, struct fuse_args *args,
    struct sqfs_ll *image)
{
    static const struct fuse_lowlevel_ops operations = {
        .lookup = lookup,
        .forget = forget,
        .getattr = getattr,
        .readlink = readlink_,
        .open = open_,
        .read = read_,
        .release = release,
        .opendir = opendir_,
        .readdir = readdir_,
        .releasedir = releasedir,
        .statfs = statfs_,
        .getxattr = getxattr_,
        .listxattr = listxattr_,
        .create = create,
    };
    memset(server, 0, sizeof *server);
    server->image = image;
    server->session = fuse_session_new(args, &operations, sizeof operations, image);
    return server->session;
}

/* libfuse's own loop looks at its exit flag only between requests, so it
 * cannot be stopped while it waits for one; this loop also waits for the
 * stop pipe. The descriptor is non-blocking: every idle thread wakes for a
 * request and all but one find nothing to read, which costs a turn, not a
 * hang. */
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

static size_t thread_count(void)
{
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    if (cores < 2)
        return 2;
    return cores > IMAGE_SERVER_MOST_THREADS ? IMAGE_SERVER_MOST_THREADS : (size_t)cores;
}

static void forget_server(struct image_server *server)
{
    pthread_mutex_lock(&servers_lock);
    struct image_server **link = &servers;
    while (*link && *link != server)
        link = &(*link)->next;
    if (*link)
        *link = server->next;
    pthread_mutex_unlock(&servers_lock);
}

int image_server_start(struct image_server *server)
{
    int fd = fuse_session_fd(server->session);
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    server->blocks = block_cache_new(&server->image->fs, block_cache_budget);
    if (!server->blocks)
        return -1;
    pthread_mutex_init(&server->tables, NULL);
    pthread_mutex_lock(&servers_lock);
    server->next = servers;
    servers = server;
    pthread_mutex_unlock(&servers_lock);
    /* Checked by its own result: a caller that closed standard input gets
     * descriptor 0 for the pipe. */
    if (pipe2(server->stop, O_CLOEXEC) == 0) {
        size_t wanted = thread_count();
        while (server->thread_count < wanted
            && pthread_create(&server->threads[server->thread_count], NULL, serve, server) == 0)
            server->thread_count++;
        if (server->thread_count > 0)
            return 0;
        close(server->stop[0]);
        close(server->stop[1]);
    }
    forget_server(server);
    pthread_mutex_destroy(&server->tables);
    block_cache_free(server->blocks);
    server->blocks = NULL;
    return -1;
}

void image_server_stop(struct image_server *server)
{
    (void)!write(server->stop[1], "", 1);
    for (size_t i = 0; i < server->thread_count; ++i)
        pthread_join(server->threads[i], NULL);
    close(server->stop[0]);
    close(server->stop[1]);
    forget_server(server);
    pthread_mutex_destroy(&server->tables);
    block_cache_free(server->blocks);
    server->blocks = NULL;
}

unsigned long long image_server_blocks_decompressed(struct image_server *server)
{
    return block_cache_decompressed(server->blocks);
}
