#include "folder_mount.h"

#include "fusermount.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mount.h>
#include <unistd.h>

/* The name the image's mounts carry as their source (fsname). */
static const char image_source[] = "quillmark-image";

/* Digits only, by hand: glibc's strtol and sscanf are bound to newer
 * symbol versions than the runtime may need. */
static long number_at(const char *text, const char **end)
{
    long value = -1;
    for (; *text >= '0' && *text <= '9'; ++text)
        value = (value < 0 ? 0 : value * 10) + (*text - '0');
    if (end)
        *end = text;
    return value;
}

static long mount_id_of(int fd)
{
    char name[64];
    snprintf(name, sizeof name, "/proc/self/fdinfo/%d", fd);
    FILE *info = fopen(name, "re");
    if (!info)
        return -1;
    long id = -1;
    char line[256];
    while (id < 0 && fgets(line, sizeof line, info)) {
        if (strncmp(line, "mnt_id:", 7) == 0)
            id = number_at(line + 7 + strspn(line + 7, " \t"), NULL);
    }
    fclose(info);
    return id;
}

/* The kernel writes space, tab, newline and backslash in mount points as
 * three octal digits after a backslash. */
static void unescape(char *text)
{
    char *to = text;
    for (const char *from = text; *from; ++to) {
        if (from[0] == '\\' && from[1] >= '0' && from[1] <= '3' && from[2] >= '0' && from[2] <= '7' && from[3] >= '0'
            && from[3] <= '7') {
            *to = (char)((from[1] - '0') * 64 + (from[2] - '0') * 8 + (from[3] - '0'));
            from += 4;
        } else {
            *to = *from++;
        }
    }
    *to = '\0';
}

/* Whether mount `id`, per /proc/self/mountinfo, is the image's and sits on
 * mount `parent` at `point`. Two folders cannot share a path on one mount,
 * and a folder with a mount on it cannot be renamed, so this names the
 * held folder exactly. */
static int is_image_mount_at(long id, long parent, const char *point)
{
    FILE *table = fopen("/proc/self/mountinfo", "re");
    if (!table)
        return 0;
    int found = 0;
    char *line = NULL;
    size_t size = 0;
    while (!found && getline(&line, &size, table) > 0) {
        line[strcspn(line, "\n")] = '\0';
        const char *rest;
        if (number_at(line, &rest) != id || *rest != ' ' || number_at(rest + 1, NULL) != parent)
            continue;
        char *fields[5] = { 0 };
        char *saved = NULL;
        for (int i = 0; i < 5; ++i)
            fields[i] = strtok_r(i == 0 ? line : NULL, " ", &saved);
        /* After the optional fields: "-", the type, the source. */
        char *field;
        while ((field = strtok_r(NULL, " ", &saved)) && strcmp(field, "-") != 0)
            ;
        char *type = field ? strtok_r(NULL, " ", &saved) : NULL;
        char *source = type ? strtok_r(NULL, " ", &saved) : NULL;
        if (!fields[4] || !source)
            break;
        unescape(fields[4]);
        found = strcmp(fields[4], point) == 0 && strncmp(type, "fuse", 4) == 0 && strcmp(source, image_source) == 0;
        break;
    }
    free(line);
    fclose(table);
    return found;
}

int folder_mount_root(const struct private_folder *folder)
{
    char link[64], point[PATH_MAX];
    snprintf(link, sizeof link, "/proc/self/fd/%d", folder->held);
    ssize_t length = readlink(link, point, sizeof point - 1);
    if (length <= 0)
        return -1;
    point[length] = '\0';
    /* The name in the parent leads to the topmost mount on the folder there. */
    int root = openat(folder->parent, folder->name, O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (root < 0)
        return -1;
    long id = mount_id_of(root), under = mount_id_of(folder->held);
    if (id < 0 || under < 0 || id == under || !is_image_mount_at(id, under, point)) {
        close(root);
        return -1;
    }
    return root;
}

void folder_mount_detach(const struct private_folder *folder)
{
    if (geteuid() == 0) {
        int root = folder_mount_root(folder);
        if (root < 0)
            return;
        close(root);
        /* By its name in the held parent, which no one but root can change. */
        int here = open(".", O_PATH | O_DIRECTORY | O_CLOEXEC);
        int detached = fchdir(folder->parent) == 0 && umount2(folder->name, MNT_DETACH | UMOUNT_NOFOLLOW) == 0;
        if (here >= 0) {
            (void)!fchdir(here);
            close(here);
        }
        /* A root without the privilege to unmount, in a user namespace,
         * still has fusermount3. */
        if (detached)
            return;
    }
    fusermount_unmount(folder->path);
}
