/* Preloaded by the tests to slow the program's writes to one file, so that a
 * test can signal it while it writes: fopen of SLOW_WRITE_PATH for writing
 * gives a stream whose every flush waits SLOW_WRITE_MS milliseconds (20
 * unless set) before it writes to the real file. fileno of that stream is the
 * real file's descriptor. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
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

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real_fopen)(const char*, const char*);
    const char* slow = getenv("SLOW_WRITE_PATH");
    if (real_fopen == NULL) {
        real_fopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    }
    if (slow != NULL && strcmp(path, slow) == 0 && mode[0] == 'w') {
        cookie_io_functions_t functions = {NULL, slow_write, NULL, slow_close};
        slow_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
        if (slow_fd < 0) {
            return NULL;
        }
        slow_stream = fopencookie(NULL, mode, functions);
        return slow_stream;
    }
    return real_fopen(path, mode);
}

FILE* fopen64(const char* path, const char* mode) {
    return fopen(path, mode);
}

int fileno(FILE* stream) {
    static int (*real_fileno)(FILE*);
    if (real_fileno == NULL) {
        real_fileno = (int (*)(FILE*))dlsym(RTLD_NEXT, "fileno");
    }
    return stream != NULL && stream == slow_stream ? slow_fd : real_fileno(stream);
}
