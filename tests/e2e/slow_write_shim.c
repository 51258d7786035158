/* Preloaded by the tests to slow the program's writes to one file, so that a
 * test can signal it while it writes: a stream opened for writing on the file
 * SLOW_WRITE_PATH names (fdopen of a descriptor of that file) is one whose
 * every flush waits SLOW_WRITE_MS milliseconds (20 unless set) before it
 * writes to the real file. fileno of that stream is the real file's
 * descriptor. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

static FILE* slow_stream;
static int slow_fd = -1;

static ssize_t slow_write(void* cookie, const char* buffer, size_t size) {
    const char* ms = getenv("SLOW_WRITE_MS");
    const long delay = ms != NULL ? atol(ms) : 20;
    struct timespec pause = {delay / 1000, (delay % 1000) * 1000000};
    (void)cookie;
    nanosleep(&pause, NULL);
    return write(slow_fd, buffer, size);
}

static int slow_close(void* cookie) {
    (void)cookie;
    slow_stream = NULL;
    return close(slow_fd);
}

/* True when fd is open on the file SLOW_WRITE_PATH names. */
static int is_slowed(int fd) {
    const char* slow = getenv("SLOW_WRITE_PATH");
    struct stat named, opened;
    return slow != NULL && stat(slow, &named) == 0 && fstat(fd, &opened) == 0 &&
           named.st_dev == opened.st_dev && named.st_ino == opened.st_ino;
}

FILE* fdopen(int fd, const char* mode) {
    static FILE* (*real_fdopen)(int, const char*);
    if (real_fdopen == NULL) {
        real_fdopen = (FILE * (*)(int, const char*)) dlsym(RTLD_NEXT, "fdopen");
    }
    if (mode[0] == 'w' && is_slowed(fd)) {
        cookie_io_functions_t functions = {NULL, slow_write, NULL, slow_close};
        slow_fd = fd;
        slow_stream = fopencookie(NULL, mode, functions);
        return slow_stream;
    }
    return real_fdopen(fd, mode);
}

int fileno(FILE* stream) {
    static int (*real_fileno)(FILE*);
    if (real_fileno == NULL) {
        real_fileno = (int (*)(FILE*))dlsym(RTLD_NEXT, "fileno");
    }
    return stream != NULL && stream == slow_stream ? slow_fd : real_fileno(stream);
}
