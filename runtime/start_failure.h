#pragma once

#include "glibc_floor.h"
#include "image_mount.h"

#include <stdint.h>

/* Every start that fails ends in one of these: one sentence on standard
 * error that names the cause and what the person can do, also shown
 * through the desktop when standard error is not a terminal, as after a
 * double-click. Each returns the runtime's exit status, 1. */

int start_failure_old_glibc(struct glibc_version floor, struct glibc_version system);
int start_failure_no_image(const char *file);
int start_failure_through_loader(const char *file, const char *loader);
int start_failure_damaged_image(void);
/* `reason` says why FUSE could not be used; errno why there is no folder
 * or no guard. */
int start_failure_mount(enum image_mount_outcome outcome, const char *reason, const char *file, uint64_t offset);
int start_failure_installer(int error);
