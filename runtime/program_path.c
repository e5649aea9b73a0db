/*
 * Looks for an installed program first in the caller's folders, then in each PATH entry, and
 * returns the first candidate that is an executable regular file.
 */
#include "program_path.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int is_program(const char *path)
{
    struct stat status;
    return stat(path, &status) == 0 && S_ISREG(status.st_mode) && access(path, X_OK) == 0;
}

static int candidate(const char *folder, const char *name, char *path, size_t size)
{
    /* An empty entry, as from "::" in PATH, is skipped rather than taken as the current folder,
       and a candidate too long for `path` is refused. */
    return *folder && (size_t)snprintf(path, size, "%s/%s", folder, name) < size && is_program(path) ? 0 : -1;
}

int program_path(const char *name, const char *const folders[], char *path, size_t size)
{
    for (size_t i = 0; folders[i]; ++i) {
        if (candidate(folders[i], name, path, size) == 0)
            return 0;
    }
    const char *search = getenv("PATH");
    char *copy = search ? strdup(search) : NULL;
    int found = -1;
    for (char *rest = copy, *folder; copy && found != 0 && (folder = strsep(&rest, ":"));)
        found = candidate(folder, name, path, size);
    free(copy);
    return found;
}
