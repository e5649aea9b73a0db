/*
 * Names, for a glibc floor, the earliest release of each listed distribution whose glibc is at
 * least that floor, joined with commas into `text`. Each table is scanned in release order, and
 * the scan of a distribution stops at its first release that qualifies.
 */
#include "glibc_releases.h"

#include <stdio.h>

struct release {
    struct glibc_version glibc;
    const char *name;
};

/* Each list in the order of its releases, with the glibc each shipped.
 * Ubuntu's long-term releases only: the ones people keep on a desktop. A
 * distribution whose newest release here is too old is left out. */
static const struct release debian[] = {
    { { 2, 19 }, "Debian 8" },
    { { 2, 24 }, "Debian 9" },
    { { 2, 28 }, "Debian 10" },
    { { 2, 31 }, "Debian 11" },
    { { 2, 36 }, "Debian 12" },
    { { 2, 41 }, "Debian 13" },
};
static const struct release ubuntu[] = {
    { { 2, 19 }, "Ubuntu 14.04" },
    { { 2, 23 }, "Ubuntu 16.04" },
    { { 2, 27 }, "Ubuntu 18.04" },
    { { 2, 31 }, "Ubuntu 20.04" },
    { { 2, 35 }, "Ubuntu 22.04" },
    { { 2, 39 }, "Ubuntu 24.04" },
};
static const struct release fedora[] = {
    { { 2, 17 }, "Fedora 19" },
    { { 2, 18 }, "Fedora 20" },
    { { 2, 20 }, "Fedora 21" },
    { { 2, 21 }, "Fedora 22" },
    { { 2, 22 }, "Fedora 23" },
    { { 2, 23 }, "Fedora 24" },
    { { 2, 24 }, "Fedora 25" },
    { { 2, 25 }, "Fedora 26" },
    { { 2, 26 }, "Fedora 27" },
    { { 2, 27 }, "Fedora 28" },
    { { 2, 28 }, "Fedora 29" },
    { { 2, 29 }, "Fedora 30" },
    { { 2, 30 }, "Fedora 31" },
    { { 2, 31 }, "Fedora 32" },
    { { 2, 32 }, "Fedora 33" },
    { { 2, 33 }, "Fedora 34" },
    { { 2, 34 }, "Fedora 35" },
    { { 2, 35 }, "Fedora 36" },
    { { 2, 36 }, "Fedora 37" },
    { { 2, 37 }, "Fedora 38" },
    { { 2, 38 }, "Fedora 39" },
    { { 2, 39 }, "Fedora 40" },
    { { 2, 40 }, "Fedora 41" },
    { { 2, 41 }, "Fedora 42" },
};

struct distribution {
    const struct release *releases;
    size_t count;
};

static const struct distribution distributions[] = {
    { debian, sizeof debian / sizeof debian[0] },
    { ubuntu, sizeof ubuntu / sizeof ubuntu[0] },
    { fedora, sizeof fedora / sizeof fedora[0] },
};

void glibc_releases_from(struct glibc_version floor, char *text, size_t size)
{
    size_t used = 0;
    text[0] = '\0';
    for (size_t d = 0; d < sizeof distributions / sizeof distributions[0]; ++d) {
        const struct distribution *distribution = &distributions[d];
        for (size_t r = 0; r < distribution->count; ++r) {
            /* With a floor of 2.35, this skips to Debian 12 (2.36), Ubuntu 22.04 and Fedora 36,
               giving "Debian 12, Ubuntu 22.04, Fedora 36". With a floor of 2.42 nothing qualifies
               and `text` stays empty. */
            if (glibc_version_below(distribution->releases[r].glibc, floor))
                continue;
            /* The separator is written only once a name is already in `text`. */
            int written = snprintf(text + used, size - used, "%s%s", used ? ", " : "", distribution->releases[r].name);
            /* `used` advances only when the whole name fit. A name that was cut short is
               overwritten by the next write, or left as it is if nothing follows. */
            if (written > 0 && (size_t)written < size - used)
                used += (size_t)written;
            /* Stops at the first qualifying release, whether or not its name fit. */
            break;
        }
    }
}
