#pragma once

#include "image_server.h"
#include "mount_guard.h"

#include <limits.h>
#include <stdint.h>

struct fuse_session;
struct sqfs_ll;

enum image_mount_outcome {
    IMAGE_MOUNTED,
    IMAGE_DAMAGED,
    IMAGE_NO_FUSE_MODULE,
    IMAGE_FUSE_NOT_PERMITTED,
    IMAGE_NO_FUSERMOUNT,
    IMAGE_MOUNT_REFUSED,
    IMAGE_NO_FOLDER,
    IMAGE_NO_GUARD,
};

/* The embedded image, mounted read-only at a private folder and served by
 * threads of this process. */
struct image_mount {
    struct private_folder folder;
    /* The root of the image's mount on that folder, an O_PATH descriptor. */
    int root;
    /* fusermount3, through which a user who is not root mounts; empty for
     * root, who mounts by itself. */
    char helper[PATH_MAX];
    /* Why FUSE could not be used, in the words of whoever refused. */
    char reason[512];
    struct sqfs_ll *image;
    struct fuse_session *session;
    struct image_server server;
    struct mount_guard guard;
};

/* Mounts the squashfs image found at `offset` in the file `path`, once its
 * superblock and tables have shown it whole and `program` has been found in
 * it. Every signal should already be blocked, so that no serving thread
 * ever takes one meant for the main thread. On any outcome but
 * IMAGE_MOUNTED nothing is left behind: no mount, no folder; errno tells
 * why there is no folder or no guard, and `reason` why FUSE could not be
 * used. */
enum image_mount_outcome image_mount_open(struct image_mount *mount, const char *path, uint64_t offset,
    const char *program);

/* The FUSE connection through which the image is served. */
int image_mount_connection(const struct image_mount *mount);

/* Waits for the serving threads to end, unmounts and removes the folder. */
void image_mount_close(struct image_mount *mount);
