#include "packfile.h"

#include <algorithm>
#include <cstring>

static FILE* stream_of(void* userdata) {
    return static_cast<FILE*>(userdata);
}

static int stdio_fclose(void*) {
    return 0;
}

static int stdio_getc(void* userdata) {
    return getc_unlocked(stream_of(userdata));
}

static int stdio_ungetc(int c, void* userdata) {
    return std::ungetc(c, stream_of(userdata));
}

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

static int stdio_fseek(void* userdata, int offset) {
    return std::fseek(stream_of(userdata), offset, SEEK_CUR);
}

static int stdio_feof(void* userdata) {
    return std::feof(stream_of(userdata));
}

static int stdio_ferror(void* userdata) {
    return std::ferror(stream_of(userdata));
}

static PACKFILE_VTABLE stdio_vtable = {stdio_fclose, stdio_getc, stdio_ungetc,
                                       stdio_fread,  stdio_putc, stdio_fwrite,
                                       stdio_fseek,  stdio_feof, stdio_ferror};

PACKFILE* open_stdio_packfile(FILE* file) {
    return pack_fopen_vtable(&stdio_vtable, file);
}

// A private copy read from its start. Each step of it that the reader has
// passed is given back to the system, since the picture being made needs the
// memory: the library's readers go only forward, apart from putting back the
// one byte they have just read.
constexpr std::uint64_t RELEASE_STEP = 1 << 20;

struct copy_reader {
    private_copy* copy;
    const unsigned char* data;
    std::uint64_t size;
    std::uint64_t pos;
    std::uint64_t release_at; // where the next step is given back
    std::uint64_t fast_end;   // bytes before it are read straight: the nearer of the two
};

static copy_reader* reader_of(void* userdata) {
    return static_cast<copy_reader*>(userdata);
}

// Gives back what is a step or more behind, once a step has been read.
static void release_behind(copy_reader* reader) {
    if (reader->pos >= reader->release_at) {
        release_pages_before(reader->copy, reader->pos - RELEASE_STEP / 2);
        reader->release_at = reader->pos + RELEASE_STEP;
    }
    reader->fast_end = std::min(reader->size, reader->release_at);
}

static int copy_fclose(void*) {
    return 0;
}

// Most pictures are read a byte at a time: kept to a compare and a load.
static int copy_getc(void* userdata) {
    copy_reader* reader = reader_of(userdata);
    if (reader->pos < reader->fast_end) {
        return reader->data[reader->pos++];
    }
    release_behind(reader);
    return reader->pos < reader->size ? reader->data[reader->pos++] : EOF;
}

static int copy_ungetc(int c, void* userdata) {
    copy_reader* reader = reader_of(userdata);
    if (reader->pos == 0) {
        return EOF;
    }
    --reader->pos;
    return c;
}

static long copy_fread(void* p, long n, void* userdata) {
    copy_reader* reader = reader_of(userdata);
    release_behind(reader);
    const std::uint64_t left = reader->size - std::min(reader->pos, reader->size);
    const std::uint64_t count =
        std::min<std::uint64_t>(n <= 0 ? 0 : static_cast<std::uint64_t>(n), left);
    if (count > 0) {
        std::memcpy(p, reader->data + reader->pos, count);
    }
    reader->pos += count;
    return static_cast<long>(count);
}

static int copy_putc(int, void*) {
    return EOF;
}

static long copy_fwrite(const void*, long, void*) {
    return 0;
}

static int copy_fseek(void* userdata, int offset) {
    copy_reader* reader = reader_of(userdata);
    if (offset < 0 ||
        reader->size - std::min(reader->pos, reader->size) < static_cast<std::uint64_t>(offset)) {
        reader->pos = reader->size;
        return -1;
    }
    reader->pos += static_cast<std::uint64_t>(offset);
    return 0;
}

static int copy_feof(void* userdata) {
    return reader_of(userdata)->pos >= reader_of(userdata)->size;
}

static int copy_ferror(void*) {
    return 0;
}

static PACKFILE_VTABLE copy_vtable = {copy_fclose, copy_getc,  copy_ungetc, copy_fread, copy_putc,
                                      copy_fwrite, copy_fseek, copy_feof,   copy_ferror};

BITMAP* read_copy_with_library(private_copy* copy, BITMAP* (*load)(PACKFILE*, RGB*)) {
    copy_reader reader = {copy, copy->data, copy->size, 0, RELEASE_STEP, 0};
    release_behind(&reader);
    return read_with_library(pack_fopen_vtable(&copy_vtable, &reader), load);
}

BITMAP* read_with_library(PACKFILE* packfile, BITMAP* (*load)(PACKFILE*, RGB*)) {
    if (packfile == nullptr) {
        return nullptr;
    }
    PALETTE palette = {};
    BITMAP* image = load(packfile, palette);
    pack_fclose(packfile);
    return image;
}
