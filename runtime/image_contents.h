#pragma once

struct sqfs;

/* Whether the image that squashfuse opened as `image` has a folder at its
 * root and, at `program` below it, an executable file. A damaged image's
 * tables fail here, before anything is mounted or started. Returns 0 or -1. */
int image_contents_check(struct sqfs *image, const char *program);
