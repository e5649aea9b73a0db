#pragma once

#include "private_folder.h"

/* The image's mount on a held private folder, found and taken away through
 * the folder's descriptors rather than by following its path again. */

/* The root of the mount that sits directly on the held folder, is the
 * topmost there and is the image's FUSE mount, as an O_PATH descriptor;
 * -1 when there is none, so that nothing mounted elsewhere, or by someone
 * else, is ever taken for it. Sends the FUSE server no request. */
int folder_mount_root(const struct private_folder *folder);

/* Detaches the image's mount from the held folder lazily, so that an
 * installer still running from it cannot keep it there. Root unmounts it
 * itself, without following a link, and only once it is known to be the
 * image's; anyone else asks fusermount3, which checks that the mount is
 * theirs. */
void folder_mount_detach(const struct private_folder *folder);
