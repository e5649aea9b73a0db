#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>
#include <sys/types.h>

struct block_cache;
struct sqfs;
struct sqfs_inode;

/* Reads a regular file of the image from several threads at once: only the
 * walk of its block list goes through squashfuse's tables, under `tables`;
 * the blocks themselves come from the shared cache, decompressed outside
 * any lock. */
struct file_reader {
    struct sqfs *fs;
    pthread_mutex_t *tables;
    struct block_cache *blocks;
};

/* Copies up to `size` bytes of the file from `offset` to `out`. Returns how
 * many (0 at or past the end), or -1 when the image is damaged there. */
ssize_t file_reader_read(const struct file_reader *reader, const struct sqfs_inode *inode, uint64_t offset,
    size_t size, char *out);
