#pragma once

#include <stddef.h>
#include <stdint.h>

struct sqfs;
struct block_cache;

/* A data block of the image, decompressed. */
struct cached_block {
    const char *bytes;
    size_t size;
    /* Where it is kept: a slot of the cache, or, when every slot is held,
     * the getter's own copy. */
    struct block_slot *slot;
    void *own;
};

/* Keeps recently decompressed data blocks of the image `fs`, shared by every
 * serving thread, up to about `budget` bytes. NULL if memory is short. */
struct block_cache *block_cache_new(struct sqfs *fs, size_t budget);
void block_cache_free(struct block_cache *cache);

/* The block stored at `position` in the image, whose size and compression
 * the block list's `header` gives, decompressed once however many threads
 * ask for it at the same time. Returns 0, or -1 when the block cannot be
 * read or is damaged. A block got must be put back. */
int block_cache_get(struct block_cache *cache, uint64_t position, uint32_t header, struct cached_block *block);
void block_cache_put(struct block_cache *cache, const struct cached_block *block);

/* How many blocks have been decompressed since the cache was made. */
uint64_t block_cache_decompressed(struct block_cache *cache);
