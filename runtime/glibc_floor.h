#pragma once

#include <stddef.h>

struct glibc_version {
    unsigned major;
    unsigned minor;
};

/* The name of the section in which the runnable file maker records the
 * newest glibc version that the bundles on the image need, as "2.35". */
#define GLIBC_FLOOR_SECTION ".quillmark_glibc_floor"

/* The glibc version that the installer on the image needs at least, read
 * from the runnable file `file`. Returns 0, or -1 when the file records
 * none, and then there is nothing to check. */
int glibc_floor_of(const char *file, struct glibc_version *floor);

/* The glibc version this process runs with, which is the one the loader
 * will give the installer too. Returns 0, or -1 when it cannot be told. */
int glibc_version_running(struct glibc_version *version);

/* Whether `version` is older than `floor`. */
int glibc_version_below(struct glibc_version version, struct glibc_version floor);

/* Reads "MAJOR.MINOR" at the start of `text`, followed by the end of the
 * text, a newline, or a further dotted part (2.35.9000). Returns 0 or -1. */
int glibc_version_parse(const char *text, size_t length, struct glibc_version *version);
