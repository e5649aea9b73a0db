#include "file_reader.h"

#include "block_cache.h"

#include <squashfuse/file.h>
#include <squashfuse/fs.h>

#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

/* Where one block of the file is stored; a header of zero is a hole. */
struct block_place {
    uint64_t position;
    uint32_t header;
    /* Where the file's bytes begin in the decompressed block: not zero only
     * for the fragment, the block that the tails of small files share. */
    size_t start;
};

/* The places of blocks `first` to `last` of the file, walked under the
 * lock of squashfuse's tables. */
static int find_blocks(const struct file_reader *reader, sqfs_inode *inode, uint64_t first, uint64_t last,
    struct block_place *places)
{
    sqfs *fs = reader->fs;
    uint64_t block_size = fs->sb.block_size;
    uint64_t whole_blocks = sqfs_blocklist_count(fs, inode);
    int result = 0;
    pthread_mutex_lock(reader->tables);
    if (first < whole_blocks) {
        sqfs_blocklist list;
        uint64_t wanted = (last < whole_blocks ? last : whole_blocks - 1) - first + 1;
        uint64_t found = 0;
        result = sqfs_blockidx_blocklist(fs, inode, &list, (sqfs_off_t)(first * block_size)) == SQFS_OK ? 0 : -1;
        while (result == 0 && found < wanted) {
            if (list.remain == 0 || sqfs_blocklist_next(&list) != SQFS_OK) {
                result = -1;
                break;
            }
            if (list.pos < first * block_size)
                continue;
            places[found++] = (struct block_place){ list.block, list.input_size ? list.header : 0, 0 };
        }
    }
    if (result == 0 && last >= whole_blocks) {
        struct squashfs_fragment_entry fragment;
        if (inode->xtra.reg.frag_idx >= fs->sb.fragments
            || sqfs_frag_entry(fs, &fragment, inode->xtra.reg.frag_idx) != SQFS_OK || fragment.size == 0)
            result = -1;
        else
            places[whole_blocks - first] = (struct block_place){ fragment.start_block, fragment.size,
                inode->xtra.reg.frag_off };
    }
    pthread_mutex_unlock(reader->tables);
    return result;
}

ssize_t file_reader_read(const struct file_reader *reader, const struct sqfs_inode *file, uint64_t offset,
    size_t size, char *out)
{
    sqfs_inode inode = *file;
    uint64_t file_size = inode.xtra.reg.file_size;
    uint64_t block_size = reader->fs->sb.block_size;
    if (!S_ISREG(inode.base.mode))
        return -1;
    if (offset >= file_size || size == 0)
        return 0;
    if (size > file_size - offset)
        size = (size_t)(file_size - offset);

    uint64_t first = offset / block_size;
    uint64_t last = (offset + size - 1) / block_size;
    struct block_place *places = malloc((size_t)(last - first + 1) * sizeof *places);
    if (!places || find_blocks(reader, &inode, first, last, places) != 0) {
        free(places);
        return -1;
    }

    ssize_t result = (ssize_t)size;
    for (uint64_t index = first; index <= last; ++index) {
        uint64_t begins = index * block_size;
        uint64_t length = file_size - begins < block_size ? file_size - begins : block_size;
        uint64_t from = offset > begins ? offset - begins : 0;
        uint64_t to = offset + size - begins < length ? offset + size - begins : length;
        char *target = out + (begins + from - offset);
        const struct block_place *place = &places[index - first];
        if (place->header == 0) {
            memset(target, 0, (size_t)(to - from));
            continue;
        }
        struct cached_block block;
        if (block_cache_get(reader->blocks, place->position, place->header, &block) != 0) {
            result = -1;
            break;
        }
        /* A block that decompresses to less than the file says it holds is
         * damaged; its bytes are not passed on as the file's. */
        int whole = place->start + length <= block.size;
        if (whole)
            memcpy(target, block.bytes + place->start + from, (size_t)(to - from));
        block_cache_put(reader->blocks, &block);
        if (!whole) {
            result = -1;
            break;
        }
    }
    free(places);
    return result;
}
