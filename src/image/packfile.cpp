/*
 * Passes the library's packfile calls on to a stdio stream, carried as the userdata pointer, so
 * position, buffering and error state live in that stream alone.
 */
#include "packfile.h"

static FILE* stream_of(void* userdata) {
    return static_cast<FILE*>(userdata);
}

// Success here doesn't mean the bytes are out: some may still sit in the stdio buffer.
static int stdio_fclose(void*) {
    return 0;
}

static int stdio_getc(void* userdata) {
    return getc_unlocked(stream_of(userdata));
}

static int stdio_ungetc(int c, void* userdata) {
    return std::ungetc(c, stream_of(userdata));
}

// A negative n cast to size_t would become a huge count, -1 giving SIZE_MAX.
static long stdio_fread(void* p, long n, void* userdata) {
    return n <= 0
               ? 0
               : static_cast<long>(std::fread(p, 1, static_cast<size_t>(n), stream_of(userdata)));
}

static int stdio_putc(int c, void* userdata) {
    return putc_unlocked(c, stream_of(userdata));
}

static long stdio_fwrite(const void* p, long n, void* userdata) {
    return n <= 0
               ? 0
               : static_cast<long>(std::fwrite(p, 1, static_cast<size_t>(n), stream_of(userdata)));
}

// Relative to the current position: at byte 10, offset 4 leads to 14.
static int stdio_fseek(void* userdata, int offset) {
    return std::fseek(stream_of(userdata), offset, SEEK_CUR);
}

static int stdio_feof(void* userdata) {
    return std::feof(stream_of(userdata));
}

static int stdio_ferror(void* userdata) {
    return std::ferror(stream_of(userdata));
}

// Static, since the packfile keeps using this table until it is closed.
static PACKFILE_VTABLE stdio_vtable = {stdio_fclose, stdio_getc, stdio_ungetc,
                                       stdio_fread,  stdio_putc, stdio_fwrite,
                                       stdio_fseek,  stdio_feof, stdio_ferror};

PACKFILE* open_stdio_packfile(FILE* file) {
    return pack_fopen_vtable(&stdio_vtable, file);
}
