/*
 * Uses squashfuse to check that the image's root inode is a directory and that `program`, looked
 * up from the root, is a regular file with any execute bit set.
 */
#include "image_contents.h"

#include <squashfuse/squashfuse.h>

#include <sys/stat.h>

int image_contents_check(struct sqfs *image, const char *program)
{
    sqfs_inode root;
    if (sqfs_inode_get(image, &root, sqfs_inode_root(image)) != SQFS_OK || !S_ISDIR(root.base.mode))
        return -1;
    sqfs_inode found = root;
    bool exists = false;
    if (sqfs_lookup_path(image, &found, program, &exists) != SQFS_OK || !exists)
        return -1;
    return S_ISREG(found.base.mode) && (found.base.mode & 0111) ? 0 : -1;
}
