#include "image_superblock.h"

#include <stddef.h>
#include <sys/stat.h>
#include <unistd.h>

enum {
    superblock_size = 96,
    metadata_block_size = 8192,
    smallest_block_log = 12,
    largest_block_log = 20,
    last_compression = 6, /* gzip, lzma, lzo, xz, lz4, zstd */
};

static const uint64_t absent = UINT64_MAX;

struct superblock {
    uint32_t magic, inodes, block_size, fragments;
    uint16_t compression, block_log, no_ids, major, minor;
    uint64_t root_inode, bytes_used, id_table, xattr_table, inode_table, directory_table, fragment_table,
        lookup_table;
};

static uint64_t little_endian(const unsigned char *bytes, size_t size)
{
    uint64_t value = 0;
    for (size_t i = size; i > 0; --i)
        value = value << 8 | bytes[i - 1];
    return value;
}

static void decode(const unsigned char *bytes, struct superblock *block)
{
    block->magic = (uint32_t)little_endian(bytes + 0, 4);
    block->inodes = (uint32_t)little_endian(bytes + 4, 4);
    block->block_size = (uint32_t)little_endian(bytes + 12, 4);
    block->fragments = (uint32_t)little_endian(bytes + 16, 4);
    block->compression = (uint16_t)little_endian(bytes + 20, 2);
    block->block_log = (uint16_t)little_endian(bytes + 22, 2);
    block->no_ids = (uint16_t)little_endian(bytes + 26, 2);
    block->major = (uint16_t)little_endian(bytes + 28, 2);
    block->minor = (uint16_t)little_endian(bytes + 30, 2);
    block->root_inode = little_endian(bytes + 32, 8);
    block->bytes_used = little_endian(bytes + 40, 8);
    block->id_table = little_endian(bytes + 48, 8);
    block->xattr_table = little_endian(bytes + 56, 8);
    block->inode_table = little_endian(bytes + 64, 8);
    block->directory_table = little_endian(bytes + 72, 8);
    block->fragment_table = little_endian(bytes + 80, 8);
    block->lookup_table = little_endian(bytes + 88, 8);
}

/* The bytes of the index in front of a table of `count` entries of
 * `entry_size` bytes: one 64-bit position per metadata block. */
static uint64_t index_size(uint64_t count, uint64_t entry_size)
{
    return (count * entry_size + metadata_block_size - 1) / metadata_block_size * 8;
}

/* A table whose index starts at `start` and takes `size` bytes, after the
 * previous table's start `*after`: it must not come before that one, and
 * its index must end by `limit`. */
static int table_in_order(uint64_t start, uint64_t size, uint64_t *after, uint64_t limit)
{
    if (start < *after || start > limit || limit - start < size)
        return -1;
    *after = start;
    return 0;
}

static int tables_in_order(const struct superblock *block)
{
    const uint64_t end = block->bytes_used;
    if (block->inode_table < superblock_size || block->directory_table <= block->inode_table
        || block->directory_table >= end)
        return -1;

    /* The tables after the folders, in the order squashfs writes them; the
     * next one present bounds each index. Without fragments and without the
     * lookup table for NFS, their fields may say absent. */
    struct {
        uint64_t start, size;
        int present;
    } tables[] = {
        { block->fragment_table, index_size(block->fragments, 16),
            block->fragments > 0 || block->fragment_table != absent },
        { block->lookup_table, index_size(block->inodes, 8), block->lookup_table != absent },
        { block->id_table, index_size(block->no_ids, 4), 1 },
        /* The extended attributes' header: where their table starts and
         * how many there are. */
        { block->xattr_table, 16, block->xattr_table != absent },
    };
    const size_t count = sizeof tables / sizeof tables[0];
    uint64_t after = block->directory_table;
    for (size_t i = 0; i < count; ++i) {
        if (!tables[i].present)
            continue;
        uint64_t limit = end;
        for (size_t next = i + 1; next < count; ++next) {
            if (tables[next].present) {
                limit = tables[next].start;
                break;
            }
        }
        if (table_in_order(tables[i].start, tables[i].size, &after, limit) != 0)
            return -1;
    }
    return 0;
}

int image_superblock_check(int fd, uint64_t offset)
{
    struct stat file;
    unsigned char bytes[superblock_size];
    if (fstat(fd, &file) != 0 || file.st_size < 0 || (uint64_t)file.st_size < offset
        || (uint64_t)file.st_size - offset < superblock_size
        || pread(fd, bytes, sizeof bytes, (off_t)offset) != (ssize_t)sizeof bytes)
        return -1;
    struct superblock block;
    decode(bytes, &block);

    if (block.magic != 0x73717368 || block.major != 4 || block.minor != 0)
        return -1;
    if (block.block_log < smallest_block_log || block.block_log > largest_block_log
        || block.block_size != UINT32_C(1) << block.block_log)
        return -1;
    if (block.compression < 1 || block.compression > last_compression)
        return -1;
    if (block.bytes_used < superblock_size || block.bytes_used > (uint64_t)file.st_size - offset)
        return -1;
    /* The root folder at least, and the owner of its files. */
    if (block.inodes == 0 || block.no_ids == 0)
        return -1;
    if (tables_in_order(&block) != 0)
        return -1;
    /* The root's inode: the start of its metadata block within the inode
     * table, and its place inside that block. */
    const uint64_t root_block = block.root_inode >> 16, root_offset = block.root_inode & 0xffff;
    if (root_offset >= metadata_block_size || root_block >= block.directory_table - block.inode_table)
        return -1;
    return 0;
}
