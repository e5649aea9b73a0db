#include "private_folder.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

enum parent_kind { PARENT_OF_THE_USER, SHARED_STICKY_PARENT };

static int others_may_write(const struct stat *status)
{
    return (status->st_mode & (S_IWGRP | S_IWOTH)) != 0;
}

/* A folder on the way that another user could rename, or replace by a
 * link, would let that user move everything below it. */
static int way_is_safe(const struct stat *status)
{
    return S_ISDIR(status->st_mode) && (status->st_uid == 0 || status->st_uid == geteuid())
        && (!others_may_write(status) || (status->st_mode & S_ISVTX));
}

static int parent_is_safe(const struct stat *status, enum parent_kind kind)
{
    if (kind == SHARED_STICKY_PARENT)
        return way_is_safe(status);
    return S_ISDIR(status->st_mode) && status->st_uid == geteuid() && !others_may_write(status);
}

/* Opens the folder at `path` one name at a time, refusing a link anywhere
 * on the way and any folder on the way that someone else could change;
 * `way` gets the path without "." and repeated slashes. */
static int open_without_links(const char *path, char *way, size_t size)
{
    if (!path || path[0] != '/') {
        errno = EINVAL;
        return -1;
    }
    int folder = open("/", O_PATH | O_DIRECTORY | O_CLOEXEC);
    way[0] = '\0';
    size_t used = 0;
    const char *next = path;
    while (folder >= 0) {
        struct stat status;
        if (fstat(folder, &status) != 0 || !way_is_safe(&status)) {
            close(folder);
            errno = EPERM;
            return -1;
        }
        while (*next == '/')
            ++next;
        size_t length = strcspn(next, "/");
        if (length == 0)
            return folder;
        char name[NAME_MAX + 1];
        if (length > NAME_MAX || used + 1 + length >= size || (length == 2 && next[0] == '.' && next[1] == '.')) {
            close(folder);
            errno = EINVAL;
            return -1;
        }
        memcpy(name, next, length);
        name[length] = '\0';
        next += length;
        if (strcmp(name, ".") == 0)
            continue;
        int inside = openat(folder, name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        int error = errno;
        close(folder);
        errno = error;
        folder = inside;
        way[used++] = '/';
        memcpy(way + used, name, length + 1);
        used += length;
    }
    return -1;
}

/* mkdtemp through the held parent: the kernel follows /proc/self/fd/N to
 * the folder that was checked, not to whatever its path names by now. */
static int make_in(struct private_folder *folder, const char *candidate, enum parent_kind kind)
{
    char way[PATH_MAX];
    folder->parent = open_without_links(candidate, way, sizeof way);
    if (folder->parent < 0)
        return -1;
    struct stat status;
    if (fstat(folder->parent, &status) != 0 || !parent_is_safe(&status, kind)) {
        close(folder->parent);
        errno = EPERM;
        return -1;
    }
    char template[64];
    snprintf(template, sizeof template, "/proc/self/fd/%d/quillmark-image-XXXXXX", folder->parent);
    int made = 1;
    if (!mkdtemp(template)
        || (size_t)snprintf(folder->path, sizeof folder->path, "%s/%s", way, strrchr(template, '/') + 1)
            >= sizeof folder->path)
        made = 0;
    if (made) {
        snprintf(folder->name, sizeof folder->name, "%s", strrchr(template, '/') + 1);
        /* No one else may rename in the parent, so this is the folder just
         * made; its owner and mode are checked all the same. */
        folder->held = openat(folder->parent, folder->name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        made = folder->held >= 0 && fstat(folder->held, &status) == 0 && status.st_uid == geteuid()
            && (status.st_mode & 07777) == 0700;
        if (!made) {
            int error = folder->held >= 0 ? EPERM : errno;
            if (folder->held >= 0)
                close(folder->held);
            unlinkat(folder->parent, folder->name, AT_REMOVEDIR);
            errno = error;
        }
    }
    if (!made) {
        int error = errno;
        close(folder->parent);
        errno = error;
        return -1;
    }
    return 0;
}

/* The user's runtime folder is private to them and cleared at log-out, so a
 * folder left by a killed run does not outlive the session there. Run with
 * someone else's environment (sudo -E, su without -), those variables name
 * that person's folders, which this process must not mount or start a
 * program in: that person could swap the folder for a link meanwhile. */
int private_folder_make(struct private_folder *folder)
{
    memset(folder, 0, sizeof *folder);
    folder->parent = folder->held = -1;
    const char *own[] = { getenv("XDG_RUNTIME_DIR"), getenv("TMPDIR") };
    for (size_t i = 0; i < sizeof own / sizeof own[0]; ++i) {
        if (own[i] && make_in(folder, own[i], PARENT_OF_THE_USER) == 0)
            return 0;
    }
    if (make_in(folder, "/tmp", SHARED_STICKY_PARENT) == 0)
        return 0;
    folder->parent = folder->held = -1;
    return -1;
}

void private_folder_remove(struct private_folder *folder)
{
    if (folder->parent < 0)
        return;
    close(folder->held);
    unlinkat(folder->parent, folder->name, AT_REMOVEDIR);
    close(folder->parent);
    folder->parent = folder->held = -1;
}
