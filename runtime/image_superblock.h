#pragma once

#include <stdint.h>

/* Whether the squashfs superblock at `offset` in the open file `fd`
 * describes an image that may be handed to squashfuse: squashfs 4.0, a
 * block size that is a power of two from 4 KiB to 1 MiB and agrees with its
 * logarithm, a compression squashfs knows, every byte inside the file, and
 * every table where squashfs writes it, in its order, with room for its
 * index. squashfuse trusts these fields: a block size of zero alone ends it
 * with a division by zero. Returns 0 when the superblock holds, -1 when the
 * image is damaged. */
int image_superblock_check(int fd, uint64_t offset);
