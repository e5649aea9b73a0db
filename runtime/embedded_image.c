#include "embedded_image.h"

#include "elf_file.h"

#include <fcntl.h>
#include <string.h>
#include <unistd.h>

/* The runtime and the image are joined by plain concatenation, so the image
 * begins where the runtime's own ELF bytes end, on the next 4 KiB boundary. */
int embedded_image_offset(const char *path, uint64_t *offset)
{
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    uint64_t end = 0;
    char magic[4];
    int found = -1;
    if (elf_file_end(fd, &end) == 0) {
        uint64_t aligned = (end + 4095) & ~(uint64_t)4095;
        if (pread(fd, magic, sizeof magic, (off_t)aligned) == (ssize_t)sizeof magic
            && memcmp(magic, "hsqs", sizeof magic) == 0) {
            *offset = aligned;
            found = 0;
        }
    }
    close(fd);
    return found;
}
