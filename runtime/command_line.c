/*
 * Decides from the arguments whether the runtime answers by itself, and prints the help and
 * version texts for those answers; any other argument count or word comes back as OPTION_NONE.
 */
#include "command_line.h"

#include <stdio.h>
#include <string.h>

enum runtime_option runtime_option_of(int argc, char *argv[])
{
    /* With no argument or several, even --help is not taken as the runtime's own. */
    if (argc != 2)
        return OPTION_NONE;
    if (strcmp(argv[1], "--help") == 0)
        return OPTION_HELP;
    if (strcmp(argv[1], "--version") == 0)
        return OPTION_VERSION;
    if (strcmp(argv[1], "--image-offset") == 0)
        return OPTION_IMAGE_OFFSET;
    return OPTION_NONE;
}

void print_help(const char *program)
{
    /* Only the part after the last slash is shown, so /tmp/x/setup prints as setup; a name without
       a slash is shown whole. */
    const char *name = strrchr(program, '/') ? strrchr(program, '/') + 1 : program;
    printf("Usage: %s [ARGUMENT...]\n"
           "   or: %s --image-offset | --help | --version\n"
           "\n"
           "Starts the Quillmark installer from the disk image inside this file, which is\n"
           "mounted read-only in a private folder while the installer runs.\n"
           "\n"
           "  --image-offset  print where the disk image starts in this file, to mount it\n"
           "                  by hand: sudo mount -o loop,ro,offset=OFFSET FILE /mnt\n"
           "  --help          print this help\n"
           "  --version       print the installer's release and build\n"
           "\n"
           "These options are the file's own only as the one argument given; every other\n"
           "argument goes to the installer.\n",
        name, name);
}

void print_version(void)
{
    printf("Quillmark installer %s (build %s)\n", QUILLMARK_RELEASE_VERSION, QUILLMARK_BUILD);
}
