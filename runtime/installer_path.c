#include "installer_path.h"

#include "image_mount.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

/* A program is started by its path, so that a script's interpreter and the
 * installer itself see where it lies; that path is only taken once it has
 * been seen to end in the file found inside the checked mount. */
int installer_path_checked(const struct image_mount *mount, char *program, size_t size)
{
    if ((size_t)snprintf(program, size, "%s/%s", mount->folder.path, INSTALLER_IN_IMAGE) >= size) {
        errno = ENAMETOOLONG;
        return -1;
    }
    int inside = openat(mount->root, INSTALLER_IN_IMAGE, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (inside < 0)
        return -1;
    struct stat through_mount, through_path;
    int same = fstat(inside, &through_mount) == 0 && stat(program, &through_path) == 0
        && through_mount.st_dev == through_path.st_dev && through_mount.st_ino == through_path.st_ino;
    int error = errno;
    close(inside);
    errno = same ? 0 : (error ? error : ESTALE);
    return same ? 0 : -1;
}
