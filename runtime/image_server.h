#pragma once

#include <pthread.h>

struct fuse_args;
struct fuse_session;
struct sqfs_ll;

/* Answers the kernel's requests for a mounted image from threads of this
 * process. */
struct image_server {
    struct sqfs_ll *image;
    struct fuse_session *session;
    pthread_t thread;
    int stop[2];
};

/* A FUSE session whose requests `server` answers from `image`; NULL if
 * libfuse refuses `args`. */
struct fuse_session *image_server_session(struct image_server *server, struct fuse_args *args,
    struct sqfs_ll *image);

/* Starts answering the requests of the session, once it is mounted. Every
 * signal should already be blocked, so that no serving thread takes one
 * meant for the main thread. Returns 0, or -1 with nothing started. */
int image_server_start(struct image_server *server);

/* Stops every serving thread and waits for it, before the session's
 * descriptor is closed, so that none reads a closed or reused descriptor. */
void image_server_stop(struct image_server *server);
