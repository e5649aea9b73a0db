#include "block_cache.h"

#include <squashfuse/fs.h>

#include <pthread.h>
#include <stdlib.h>

enum slot_state { SLOT_EMPTY, SLOT_LOADING, SLOT_READY };

struct block_slot {
    uint64_t position;
    sqfs_block *block;
    enum slot_state state;
    /* Threads copying from the block now; it is not evicted while any is. */
    unsigned users;
    uint64_t last_used;
};

struct block_cache {
    sqfs *fs;
    pthread_mutex_t lock;
    /* Broadcast whenever a slot stops loading. */
    pthread_cond_t loaded;
    uint64_t clock;
    uint64_t decompressed;
    size_t count;
    struct block_slot slots[];
};

struct block_cache *block_cache_new(struct sqfs *fs, size_t budget)
{
    size_t count = budget / fs->sb.block_size;
    /* Enough for the blocks that the serving threads hold at once and the
     * fragment blocks that neighbouring small files share. */
    if (count < 16)
        count = 16;
    struct block_cache *cache = calloc(1, sizeof *cache + count * sizeof cache->slots[0]);
    if (!cache)
        return NULL;
    cache->fs = fs;
    cache->count = count;
    pthread_mutex_init(&cache->lock, NULL);
    pthread_cond_init(&cache->loaded, NULL);
    return cache;
}

void block_cache_free(struct block_cache *cache)
{
    if (!cache)
        return;
    for (size_t i = 0; i < cache->count; ++i)
        if (cache->slots[i].block)
            sqfs_block_dispose(cache->slots[i].block);
    pthread_cond_destroy(&cache->loaded);
    pthread_mutex_destroy(&cache->lock);
    free(cache);
}

/* squashfuse reads and decompresses into memory of its own, touching
 * nothing shared but the image's descriptor, which it reads with pread. A
 * header that claims more than a block is damage, and so is a block that
 * decompresses to more than one. */
static sqfs_block *decompress(sqfs *fs, uint64_t position, uint32_t header)
{
    bool compressed;
    uint32_t stored;
    sqfs_data_header(header, &compressed, &stored);
    if (stored == 0 || stored > fs->sb.block_size)
        return NULL;
    sqfs_block *block = NULL;
    if (sqfs_data_block_read(fs, (sqfs_off_t)position, header, &block) != SQFS_OK)
        return NULL;
    if (block->size > fs->sb.block_size) {
        sqfs_block_dispose(block);
        return NULL;
    }
    return block;
}

/* The least recently used slot that no thread holds or loads, or NULL when
 * every one is in use. */
static struct block_slot *victim(struct block_cache *cache)
{
    struct block_slot *oldest = NULL;
    for (size_t i = 0; i < cache->count; ++i) {
        struct block_slot *slot = &cache->slots[i];
        if (slot->state == SLOT_LOADING || slot->users)
            continue;
        if (slot->state == SLOT_EMPTY)
            return slot;
        if (!oldest || slot->last_used < oldest->last_used)
            oldest = slot;
    }
    return oldest;
}

static struct block_slot *find(struct block_cache *cache, uint64_t position)
{
    for (size_t i = 0; i < cache->count; ++i)
        if (cache->slots[i].state != SLOT_EMPTY && cache->slots[i].position == position)
            return &cache->slots[i];
    return NULL;
}

int block_cache_get(struct block_cache *cache, uint64_t position, uint32_t header, struct cached_block *block)
{
    pthread_mutex_lock(&cache->lock);
    struct block_slot *slot;
    while ((slot = find(cache, position)) && slot->state == SLOT_LOADING)
        pthread_cond_wait(&cache->loaded, &cache->lock);
    if (slot) {
        slot->users++;
        slot->last_used = ++cache->clock;
        pthread_mutex_unlock(&cache->lock);
        *block = (struct cached_block){ slot->block->data, slot->block->size, slot, NULL };
        return 0;
    }

    slot = victim(cache);
    if (slot) {
        if (slot->block)
            sqfs_block_dispose(slot->block);
        *slot = (struct block_slot){ .position = position, .state = SLOT_LOADING, .users = 1 };
    }
    cache->decompressed++;
    pthread_mutex_unlock(&cache->lock);

    sqfs_block *loaded = decompress(cache->fs, position, header);

    pthread_mutex_lock(&cache->lock);
    if (slot && loaded) {
        slot->block = loaded;
        slot->state = SLOT_READY;
        slot->last_used = ++cache->clock;
    } else if (slot) {
        /* Those who waited for it try again themselves, and fail the same
         * way: each reader of a damaged block gets its error. */
        *slot = (struct block_slot){ .state = SLOT_EMPTY };
    }
    pthread_cond_broadcast(&cache->loaded);
    pthread_mutex_unlock(&cache->lock);
    if (!loaded)
        return -1;
    *block = (struct cached_block){ loaded->data, loaded->size, slot, slot ? NULL : loaded };
    return 0;
}

void block_cache_put(struct block_cache *cache, const struct cached_block *block)
{
    if (block->own) {
        sqfs_block_dispose(block->own);
        return;
    }
    pthread_mutex_lock(&cache->lock);
    block->slot->users--;
    pthread_mutex_unlock(&cache->lock);
}

uint64_t block_cache_decompressed(struct block_cache *cache)
{
    pthread_mutex_lock(&cache->lock);
    uint64_t decompressed = cache->decompressed;
    pthread_mutex_unlock(&cache->lock);
    return decompressed;
}
