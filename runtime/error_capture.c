/*
 * Points standard error at a non-blocking pipe while something runs, then puts it back and keeps
 * only the last line that arrived. Start comes before stop; when start could not set things up,
 * stop only leaves an empty reason.
 */
#include "error_capture.h"

#include <errno.h>
#include <fcntl.h>
#include <string.h>
#include <unistd.h>

static void last_line(const char *text, size_t length, char *line, size_t size)
{
    /* Trailing newlines, carriage returns and spaces go first, so "fail\n\n" gives "fail" rather
       than an empty line. */
    while (length > 0 && (text[length - 1] == '\n' || text[length - 1] == '\r' || text[length - 1] == ' '))
        --length;
    size_t start = length;
    while (start > 0 && text[start - 1] != '\n')
        --start;
    /* The line is cut to size - 1 bytes so its terminating zero always fits. */
    size_t taken = length - start < size - 1 ? length - start : size - 1;
    memcpy(line, text + start, taken);
    line[taken] = '\0';
}

void error_capture_start(struct error_capture *capture)
{
    capture->pipe[0] = capture->pipe[1] = -1;
    capture->saved = fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0);
    /* Non-blocking: more than a pipe holds is lost, never waited for. */
    if (capture->saved < 0 || pipe2(capture->pipe, O_CLOEXEC | O_NONBLOCK) != 0) {
        if (capture->saved >= 0)
            close(capture->saved);
        capture->pipe[0] = capture->pipe[1] = -1;
        return;
    }
    dup2(capture->pipe[1], STDERR_FILENO);
}

void error_capture_stop(struct error_capture *capture, char *reason, size_t size)
{
    reason[0] = '\0';
    if (capture->pipe[0] < 0)
        return;
    dup2(capture->saved, STDERR_FILENO);
    close(capture->saved);
    close(capture->pipe[1]);
    error_capture_drain(capture->pipe[0], reason, size);
    close(capture->pipe[0]);
}

void error_capture_drain(int from, char *line, size_t size)
{
    char text[4096];
    size_t length = 0;
    ssize_t got;
    /* Whatever does not fit: the start of a long text is dropped, not its
     * last line. */
    while ((got = read(from, text + length, sizeof text - length)) > 0 || (got < 0 && errno == EINTR)) {
        length += got > 0 ? (size_t)got : 0;
        if (length == sizeof text) {
            /* When the buffer fills, its older half is dropped and reading goes on, so a full
               buffer keeps its last 2048 bytes. */
            memmove(text, text + sizeof text / 2, sizeof text / 2);
            length = sizeof text / 2;
        }
    }
    last_line(text, length, line, size);
}
