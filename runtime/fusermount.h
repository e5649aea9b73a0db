#pragma once

#include <stddef.h>

/* fusermount3, the set-user-ID helper through which a user who is not root
 * mounts and unmounts a FUSE file system. */

/* Its path, where libfuse looks for it: its own folders, then PATH.
 * Returns 0, or -1 when it is not installed. */
int fusermount_find(char *path, size_t size);

/* Mounts a FUSE file system with `options` at `folder` through `program`,
 * which opens /dev/fuse itself and hands over the connection. Returns the
 * connection's descriptor (close-on-exec), or -1 with fusermount3's last
 * words in `reason` (empty when it said nothing). Called while the runtime
 * has a single thread. */
int fusermount_mount(const char *program, const char *folder, const char *options, char *reason, size_t size);

/* Detaches the FUSE mount at `folder` lazily, quietly, and waits for it. */
void fusermount_unmount(const char *folder);
