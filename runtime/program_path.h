#pragma once

#include <stddef.h>

/* The installed program called `name`: first in each of `folders` (a
 * null-terminated list, which may be empty), then through PATH. Returns 0
 * and writes its path into `path`, or -1 when it is not installed. */
int program_path(const char *name, const char *const folders[], char *path, size_t size);
