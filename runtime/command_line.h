#pragma once

/* The runtime's own options, each recognised only as the one argument: any
 * other argument goes to the installer. */
enum runtime_option {
    OPTION_NONE,
    OPTION_HELP,
    OPTION_VERSION,
    OPTION_IMAGE_OFFSET,
};

enum runtime_option runtime_option_of(int argc, char *argv[]);

/* On standard output, for `program` as the person started it. */
void print_help(const char *program);
void print_version(void);
