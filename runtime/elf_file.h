#pragma once

#include <stddef.h>
#include <stdint.h>

/* Where the bytes that the ELF headers of the open file `fd` account for
 * end: headers, segments and every section with contents. Returns 0 and
 * sets *end, or -1 when the file is not a 64-bit ELF file. */
int elf_file_end(int fd, uint64_t *end);

/* Copies the contents of the section called `name` into `buffer`, which
 * holds `size` bytes, and sets *length. Returns 0, or -1 when the file has
 * no such section or it does not fit. */
int elf_file_section(int fd, const char *name, char *buffer, size_t size, size_t *length);
