#pragma once

#include "glibc_floor.h"

#include <stddef.h>

/* The first release of each desktop distribution that has at least glibc
 * `floor`, as "Debian 12, Ubuntu 22.04, Fedora 36", into `text`; empty when
 * no release known here has it. */
void glibc_releases_from(struct glibc_version floor, char *text, size_t size);
