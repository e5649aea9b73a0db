/*
 * Reads the glibc version that a runnable file records in an ELF section and the one this process
 * runs with, parses both as MAJOR.MINOR and compares them.
 */
#include "glibc_floor.h"

#include "elf_file.h"

#include <fcntl.h>
#include <gnu/libc-version.h>
#include <string.h>
#include <unistd.h>

static int parse_number(const char *text, size_t length, size_t *at, unsigned *number)
{
    size_t start = *at;
    unsigned value = 0;
    /* At most six digits are read, so the value cannot overflow. Returns -1 when there is no digit
       at all. */
    while (*at < length && text[*at] >= '0' && text[*at] <= '9' && *at - start < 6)
        value = value * 10 + (unsigned)(text[(*at)++] - '0');
    *number = value;
    return *at > start ? 0 : -1;
}

int glibc_version_parse(const char *text, size_t length, struct glibc_version *version)
{
    size_t at = 0;
    if (parse_number(text, length, &at, &version->major) != 0 || at >= length || text[at++] != '.'
        || parse_number(text, length, &at, &version->minor) != 0)
        return -1;
    /* For example, "2.35" ends at length 4 and "2.35.9000" stops at the second dot; both are
       accepted, but "2.35a" is rejected. */
    return at == length || text[at] == '\n' || text[at] == '.' || text[at] == '\0' ? 0 : -1;
}

int glibc_floor_of(const char *file, struct glibc_version *floor)
{
    int fd = open(file, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    char recorded[32];
    size_t length = 0;
    int found = elf_file_section(fd, GLIBC_FLOOR_SECTION, recorded, sizeof recorded, &length) == 0
        && glibc_version_parse(recorded, length, floor) == 0;
    close(fd);
    return found ? 0 : -1;
}

/* The runtime is linked against glibc's oldest symbol versions, so this is
 * the system's glibc, whatever glibc built the runtime. */
int glibc_version_running(struct glibc_version *version)
{
    const char *running = gnu_get_libc_version();
    return running ? glibc_version_parse(running, strlen(running), version) : -1;
}

int glibc_version_below(struct glibc_version version, struct glibc_version floor)
{
    /* Major is compared first, so 3.0 is not below 2.35. */
    return version.major < floor.major || (version.major == floor.major && version.minor < floor.minor);
}
