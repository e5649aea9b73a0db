#pragma once

#include <pthread.h>
#include <stddef.h>

struct block_cache;
struct fuse_args;
struct fuse_session;
struct sqfs_ll;

/* Threads answering the kernel's requests, one per core and at least two,
 * so that the readers of a check are not held to one core's decompression. */
#define IMAGE_SERVER_MOST_THREADS 8

/* Answers the kernel's requests for a mounted image from threads of this
 * process. */
struct image_server {
    struct sqfs_ll *image;
    struct fuse_session *session;
    /* squashfuse's tables and their caches, through which every request
     * but the reading of file data goes, are not safe to share between
     * threads; one thread at a time uses them. */
    pthread_mutex_t tables;
    struct block_cache *blocks;
    pthread_t threads[IMAGE_SERVER_MOST_THREADS];
    size_t thread_count;
    int stop[2];
    struct image_server *next;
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
 * descriptor is closed, so that none reads a closed or reused descriptor.
 * The session itself is the caller's to destroy. */
void image_server_stop(struct image_server *server);

/* How many data blocks the server has decompressed since it started. */
unsigned long long image_server_blocks_decompressed(struct image_server *server);
