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

static image_source* source_of(void* userdata) {
    return static_cast<image_source*>(userdata);
}

static int memory_fclose(void*) {
    return 0;
}

static int memory_getc(void* userdata) {
    return read_u8(source_of(userdata));
}

static int memory_ungetc(int c, void* userdata) {
    image_source* source = source_of(userdata);
    if (source->pos == 0) {
        return EOF;
    }
    --source->pos;
    return c;
}

static long memory_fread(void* p, long n, void* userdata) {
    image_source* source = source_of(userdata);
    const std::uint64_t count =
        std::min<std::uint64_t>(n <= 0 ? 0 : static_cast<std::uint64_t>(n), bytes_left(source));
    if (count > 0) {
        std::memcpy(p, source->data + source->pos, count);
    }
    source->pos += count;
    return static_cast<long>(count);
}

static int memory_putc(int, void*) {
    return EOF;
}

static long memory_fwrite(const void*, long, void*) {
    return 0;
}

static int memory_fseek(void* userdata, int offset) {
    image_source* source = source_of(userdata);
    if (offset < 0 || !skip_bytes(source, static_cast<std::uint64_t>(offset))) {
        source->pos = source->size;
        return -1;
    }
    return 0;
}

static int memory_feof(void* userdata) {
    return bytes_left(source_of(userdata)) == 0;
}

static int memory_ferror(void*) {
    return 0;
}

static PACKFILE_VTABLE memory_vtable = {memory_fclose, memory_getc, memory_ungetc,
                                        memory_fread,  memory_putc, memory_fwrite,
                                        memory_fseek,  memory_feof, memory_ferror};

PACKFILE* open_memory_packfile(image_source* source) {
    return pack_fopen_vtable(&memory_vtable, source);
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
