/* Preloaded by the tests to change an input file the moment the program has
 * first read from it, or as it opens it by name a second time, whichever comes
 * first: SWAP_WATCH names the file, SWAP_WITH the file whose bytes take its
 * place, and SWAP_MODE says how: "rename" puts SWAP_WITH in its place under
 * its name, "rewrite" writes its bytes over the same file. Once it has done
 * so, the shim creates SWAP_WATCH.done, so a test knows it acted. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

static int done;

static int names_watched_file(int fd, const char* watched) {
    struct stat a, b;
    return fstat(fd, &a) == 0 && stat(watched, &b) == 0 && a.st_dev == b.st_dev &&
           a.st_ino == b.st_ino;
}

static void copy_bytes(const char* from, const char* to) {
    char buffer[65536];
    int in = open(from, O_RDONLY);
    int out = open(to, O_WRONLY | O_TRUNC);
    ssize_t n;
    while (in >= 0 && out >= 0 && (n = read(in, buffer, sizeof buffer)) > 0) {
        if (write(out, buffer, (size_t)n) != n) {
            break;
        }
    }
    close(in);
    close(out);
}

static void change_file(const char* watched) {
    const char* with = getenv("SWAP_WITH");
    const char* mode = getenv("SWAP_MODE");
    char marker[PATH_MAX];
    done = 1;
    if (with == NULL || mode == NULL) {
        return;
    }
    if (strcmp(mode, "rename") == 0) {
        rename(with, watched);
    } else {
        copy_bytes(with, watched);
    }
    snprintf(marker, sizeof marker, "%s.done", watched);
    close(open(marker, O_WRONLY | O_CREAT, 0644));
}

ssize_t read(int fd, void* buffer, size_t count) {
    static ssize_t (*real_read)(int, void*, size_t);
    const char* watched = getenv("SWAP_WATCH");
    ssize_t got;
    if (real_read == NULL) {
        real_read = (ssize_t(*)(int, void*, size_t))dlsym(RTLD_NEXT, "read");
    }
    got = real_read(fd, buffer, count);
    if (!done && got > 0 && watched != NULL && names_watched_file(fd, watched)) {
        change_file(watched);
    }
    return got;
}

/* A second open of the watched file by name changes it first. */
static void before_open(const char* path) {
    static int opened;
    const char* watched = getenv("SWAP_WATCH");
    if (done || watched == NULL || strcmp(path, watched) != 0) {
        return;
    }
    if (opened++ > 0) {
        change_file(watched);
    }
}

FILE* fopen(const char* path, const char* mode) {
    static FILE* (*real_fopen)(const char*, const char*);
    if (real_fopen == NULL) {
        real_fopen = (FILE * (*)(const char*, const char*)) dlsym(RTLD_NEXT, "fopen");
    }
    before_open(path);
    return real_fopen(path, mode);
}

int open(const char* path, int flags, ...) {
    static int (*real_open)(const char*, int, ...);
    mode_t mode = 0;
    if (real_open == NULL) {
        real_open = (int (*)(const char*, int, ...))dlsym(RTLD_NEXT, "open");
    }
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    before_open(path);
    return real_open(path, flags, mode);
}

int open64(const char* path, int flags, ...) {
    mode_t mode = 0;
    if (flags & O_CREAT) {
        va_list args;
        va_start(args, flags);
        mode = va_arg(args, mode_t);
        va_end(args);
    }
    return open(path, flags, mode);
}
