#pragma once

#include <stddef.h>

/* What libfuse and the fusermount3 it starts write on standard error while
 * they mount: the runtime says it in one sentence of its own, with their
 * last line as the reason. */
struct error_capture {
    int saved;
    int pipe[2];
};

/* From here on, standard error goes into the capture. */
void error_capture_start(struct error_capture *capture);

/* Standard error is put back, and the last line written meanwhile is
 * copied to `reason` (empty when there was none). */
void error_capture_stop(struct error_capture *capture, char *reason, size_t size);

/* Reads `from` to its end and copies the last non-empty line read to
 * `line`. */
void error_capture_drain(int from, char *line, size_t size);
