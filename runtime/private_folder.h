#pragma once

#include <limits.h>

/* The folder the image is mounted at: made with mode 0700 in a parent that
 * only the person running the file (or, for the sticky temporary folder,
 * nobody but its owner for each entry) can change, and held on descriptors
 * from then on, so that no other user's link or rename can move it. */
struct private_folder {
    int parent; /* O_PATH descriptor of the parent folder */
    int held;   /* O_PATH descriptor of the folder itself */
    char name[64];
    /* The way to it. Every folder on that way belongs to root or to the
     * person running the file and no one else may change it, so the path
     * names the held folder as long as it exists; fusermount3 and the
     * installer's start take paths. */
    char path[PATH_MAX];
};

/* Makes the folder in $XDG_RUNTIME_DIR, else $TMPDIR, else /tmp: the first
 * of them that belongs to this process's effective user, that no one else
 * may write to, and whose way holds no link and no folder that anyone else
 * could change. /tmp counts when its sticky bit keeps others from renaming
 * what is made in it. Returns 0, or -1 with errno. */
int private_folder_make(struct private_folder *folder);

/* Removes the folder through its parent's descriptor, never by its path,
 * and closes both descriptors. */
void private_folder_remove(struct private_folder *folder);
