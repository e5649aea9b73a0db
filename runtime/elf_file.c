/*
 * Reads the headers of a 64-bit ELF file with positioned reads, which leave the file offset where
 * it was, to find where the bytes the headers account for end and to copy out one named section.
 * Both entry points first check the magic and the class, then walk header tables whose places and
 * entry sizes come from the file header itself.
 */
#include "elf_file.h"

#include <elf.h>
#include <string.h>
#include <unistd.h>

static int read_exactly(int fd, void *buffer, size_t size, uint64_t offset)
{
    /* A short read fails just as an error does, so a truncated file never leaves a structure half
       filled. */
    return pread(fd, buffer, size, (off_t)offset) == (ssize_t)size ? 0 : -1;
}

static int read_header(int fd, Elf64_Ehdr *header)
{
    if (read_exactly(fd, header, sizeof *header, 0) != 0)
        return -1;
    if (memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64)
        return -1;
    return 0;
}

static int read_section_header(int fd, const Elf64_Ehdr *header, unsigned index, Elf64_Shdr *section)
{
    /* Entries are stepped by the header's own e_shentsize, not by sizeof, so index 3 with 64-byte
       entries at e_shoff 1000 is read from 1192. */
    return read_exactly(fd, section, sizeof *section, header->e_shoff + (uint64_t)index * header->e_shentsize);
}

/* Section data that no segment maps (the section name table, a section
 * the runnable file maker added) counts as well. */
int elf_file_end(int fd, uint64_t *end)
{
    Elf64_Ehdr header;
    if (read_header(fd, &header) != 0)
        return -1;

    /* The furthest end seen so far starts at the file header's end and grows past both header
       tables and every segment's and section's stored bytes. */
    uint64_t last = header.e_ehsize;
    if (header.e_phoff + (uint64_t)header.e_phnum * header.e_phentsize > last)
        last = header.e_phoff + (uint64_t)header.e_phnum * header.e_phentsize;
    if (header.e_shoff + (uint64_t)header.e_shnum * header.e_shentsize > last)
        last = header.e_shoff + (uint64_t)header.e_shnum * header.e_shentsize;

    for (unsigned i = 0; i < header.e_phnum; ++i) {
        Elf64_Phdr segment;
        if (read_exactly(fd, &segment, sizeof segment, header.e_phoff + (uint64_t)i * header.e_phentsize) != 0)
            return -1;
        if (segment.p_offset + segment.p_filesz > last)
            last = segment.p_offset + segment.p_filesz;
    }
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        if (read_section_header(fd, &header, i, &section) != 0)
            return -1;
        /* SHT_NOBITS sections such as .bss take no room in the file, so their sizes are not
           counted. */
        if (section.sh_type != SHT_NOBITS && section.sh_offset + section.sh_size > last)
            last = section.sh_offset + section.sh_size;
    }
    *end = last;
    return 0;
}

int elf_file_section(int fd, const char *name, char *buffer, size_t size, size_t *length)
{
    Elf64_Ehdr header;
    Elf64_Shdr names;
    if (read_header(fd, &header) != 0 || header.e_shstrndx == SHN_UNDEF || header.e_shstrndx >= header.e_shnum
        || read_section_header(fd, &header, header.e_shstrndx, &names) != 0)
        return -1;

    const size_t wanted = strlen(name) + 1;
    for (unsigned i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr section;
        char found[64];
        if (read_section_header(fd, &header, i, &section) != 0)
            return -1;
        if (wanted > sizeof found || section.sh_name >= names.sh_size || names.sh_size - section.sh_name < wanted
            || read_exactly(fd, found, wanted, names.sh_offset + section.sh_name) != 0
            || memcmp(found, name, wanted) != 0)
            continue;
        if (section.sh_type == SHT_NOBITS || section.sh_size > size
            || read_exactly(fd, buffer, section.sh_size, section.sh_offset) != 0)
            return -1;
        *length = section.sh_size;
        return 0;
    }
    return -1;
}
