/*
 * Builds each start-failure message in one fixed buffer through printf-style appends, then prints
 * it on standard error and, when that is not a terminal, shows it as a desktop notice. Mount
 * outcomes are turned into messages here, and the four FUSE cases share one message that gives the
 * loop-mount command with the image's offset and the quoted file path.
 */
#include "start_failure.h"

#include "desktop_notice.h"
#include "glibc_releases.h"
#include "installer_path.h"

#include <errno.h>
#include <inttypes.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

struct sentence {
    /* Sized for several paths plus the fixed wording; a longer message is cut short rather than
       written past the end. */
    char text[4 * PATH_MAX + 1024];
    size_t length;
};

static void add(struct sentence *sentence, const char *format, ...) __attribute__((format(printf, 2, 3)));

static void add(struct sentence *sentence, const char *format, ...)
{
    size_t room = sizeof sentence->text - sentence->length;
    va_list arguments;
    va_start(arguments, format);
    int written = vsnprintf(sentence->text + sentence->length, room, format, arguments);
    va_end(arguments);
    /* A cut-short append moves length only to the last usable byte, so length stays at most sizeof
       text - 1, room never drops below 1, and any later append writes only the terminator. */
    if (written > 0)
        sentence->length += (size_t)written < room ? (size_t)written : room - 1;
}

/* `text` as a shell reads it back, inside single quotes: a path with a
 * space pastes into a terminal and works. */
static void add_quoted(struct sentence *sentence, const char *text)
{
    add(sentence, "'");
    for (; *text; ++text) {
        /* Each single quote closes the quoted run, adds an escaped quote and opens a new run, so
           it's becomes 'it'\''s'. */
        if (*text == '\'')
            add(sentence, "'\\''");
        else
            add(sentence, "%c", *text);
    }
    add(sentence, "'");
}

static int tell(const struct sentence *sentence)
{
    fprintf(stderr, "%s\n", sentence->text);
    fflush(stderr);
    if (!isatty(STDERR_FILENO))
        desktop_notice_show(sentence->text);
    return 1;
}

int start_failure_old_glibc(struct glibc_version floor, struct glibc_version system)
{
    struct sentence sentence = { .length = 0 };
    char releases[256];
    glibc_releases_from(floor, releases, sizeof releases);
    add(&sentence, "This installer needs glibc %u.%u or later", floor.major, floor.minor);
    /* When no release names come back, the parenthesis is left out. */
    if (releases[0])
        add(&sentence, " (%s or newer)", releases);
    add(&sentence, "; this system has %u.%u.", system.major, system.minor);
    return tell(&sentence);
}

int start_failure_no_image(const char *file)
{
    struct sentence sentence = { .length = 0 };
    add(&sentence, "%s carries no disk image; download the installer again.", file);
    return tell(&sentence);
}

int start_failure_through_loader(const char *file, const char *loader)
{
    struct sentence sentence = { .length = 0 };
    add(&sentence, "The installer cannot run through %s; make the file executable with \"chmod +x ", loader);
    add_quoted(&sentence, file);
    add(&sentence, "\" and start it directly, or, where its folder does not allow programs, copy it to one that "
                   "does, such as your home folder.");
    return tell(&sentence);
}

int start_failure_damaged_image(void)
{
    struct sentence sentence = { .length = 0 };
    add(&sentence, "The disk image inside this file is damaged. Download the installer again.");
    return tell(&sentence);
}

static int fuse_unavailable(const char *why, const char *detail, const char *file, uint64_t offset)
{
    struct sentence sentence = { .length = 0 };
    add(&sentence, "The installer cannot open its disk image because FUSE is not available here: %s", why);
    if (detail && *detail)
        add(&sentence, " (%s)", detail);
    /* The offset, in bytes, lets mount read the image inside the file where it lies, without
       extracting it. */
    add(&sentence, "; mount the image by hand with \"sudo mount -o loop,ro,offset=%" PRIu64 " ", offset);
    add_quoted(&sentence, file);
    add(&sentence, " /mnt\" and run \"");
    /* The installer's path inside the image is quoted the same way, so the whole command pastes
       into a shell. */
    add_quoted(&sentence, "/mnt/" INSTALLER_IN_IMAGE);
    add(&sentence, "\".");
    return tell(&sentence);
}

int start_failure_mount(enum image_mount_outcome outcome, const char *reason, const char *file, uint64_t offset)
{
    struct sentence sentence = { .length = 0 };
    /* errno is read before any add or tell call can change it; only the folder and guard cases use
       the text. */
    const char *error = strerror(errno);
    switch (outcome) {
    case IMAGE_NO_FUSE_MODULE:
        /* Each FUSE case passes a cause and an optional detail: here `reason` is the cause and the
           missing module the detail, the permission and refusal cases put `reason` in the detail,
           and the fusermount case does not use `reason`. */
        return fuse_unavailable(reason, "the fuse kernel module is not loaded", file, offset);
    case IMAGE_FUSE_NOT_PERMITTED:
        return fuse_unavailable("you may not use /dev/fuse", reason, file, offset);
    case IMAGE_NO_FUSERMOUNT:
        return fuse_unavailable("fusermount3 is not installed", "the fuse3 package provides it", file, offset);
    case IMAGE_MOUNT_REFUSED:
        return fuse_unavailable("the system refused the FUSE mount", reason, file, offset);
    case IMAGE_DAMAGED:
        return start_failure_damaged_image();
    case IMAGE_NO_FOLDER:
        add(&sentence,
            "The installer cannot make a private folder to mount its disk image in (%s); set TMPDIR to a folder "
            "of your own that no one else may write to and start it again.",
            error);
        break;
    case IMAGE_NO_GUARD:
        add(&sentence,
            "The installer cannot start the process that unmounts its disk image (%s); close some programs and "
            "start it again.",
            error);
        break;
    case IMAGE_MOUNTED:
        break;
    }
    return tell(&sentence);
}

int start_failure_installer(int error)
{
    /* A file of the image that cannot be read is a damaged image. */
    if (error == EIO)
        return start_failure_damaged_image();
    struct sentence sentence = { .length = 0 };
    /* The message names the caller's error value, not errno. */
    add(&sentence, "The installer on the disk image could not be started (%s); download the installer again.",
        strerror(error));
    return tell(&sentence);
}
