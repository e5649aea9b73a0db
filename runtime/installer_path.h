#pragma once

#include <stddef.h>

/* The installer's program, from the top of the disk image. */
#define INSTALLER_IN_IMAGE "Install Quillmark.app/Contents/MacOS/QuillmarkInstaller"

struct image_mount;

/* The path the installer is started by, under the image's mount, once it
 * has been checked to lead to the same file as the way through the mount's
 * root descriptor. Returns 0, or -1 with errno. */
int installer_path_checked(const struct image_mount *mount, char *program, size_t size);
