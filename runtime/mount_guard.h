#pragma once

#include "private_folder.h"

#include <sys/types.h>

/* A small process that outlives the runtime to take its mount away: if the
 * runtime ends without saying it has unmounted, killed with SIGKILL
 * included, the guard detaches the mount and removes its folder. */
struct mount_guard {
    pid_t process;
    int unmounted; /* written to once the runtime has unmounted itself */
};

/* Starts the guard for `folder`, whose descriptors it keeps, so that it
 * unmounts and removes that very folder whatever its path names by then.
 * Called while the runtime still has a single thread, before anything is
 * mounted there. Returns 0, or -1 with errno. */
int mount_guard_start(struct mount_guard *guard, const struct private_folder *folder);

/* The runtime has unmounted and removed the folder itself: the guard ends
 * without doing anything, and is waited for. */
void mount_guard_release(struct mount_guard *guard);
