#include "output_file.h"

#include <sys/stat.h>
#include <unistd.h>

FILE* open_output_file(const char* path) {
    return std::fopen(path, "wb");
}

static bool same_file(const struct stat& a, const struct stat& b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

bool close_output_file(FILE* out, const char* path, bool written_ok) {
    struct stat opened;
    const bool regular = fstat(fileno(out), &opened) == 0 && S_ISREG(opened.st_mode);

    bool ok = written_ok && std::fflush(out) == 0;
    if (!ok && regular && ftruncate(fileno(out), 0) != 0) {
        // Nothing more can be done here: the file is removed below when possible.
    }
    ok = std::fclose(out) == 0 && ok;

    struct stat named;
    if (!ok && regular && lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
        same_file(named, opened)) {
        unlink(path);
    }
    return ok;
}
