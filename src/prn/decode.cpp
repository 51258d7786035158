// The decode action: a prn stream in, an image file out.
#include "prn.h"

#include "../image/image.h"
#include "../image/output_file.h"
#include "../main/fatal_exit.h"

#include <allegro.h>

// Sets the cells of column x in the band that starts at row top from one
// column byte: bit 7 lands in row top, bit 0 in row top + 7.
static void unpack_column(dot_raster* raster, int x, int top, int column) {
    unsigned char* cells = raster->dot_buffer + x * RASTER_ROWS + top;
    for (int j = 0; j < BAND_ROWS; ++j) {
        cells[BAND_ROWS - 1 - j] = (column >> j) & 1;
    }
}

constexpr std::size_t STREAM_BUFFER_SIZE = 65536;

// The stream's bytes, read through a buffer of their own: at most
// MAX_STREAM_BYTES of them.
struct stream_input {
    FILE* file;
    std::uint64_t taken; // bytes read from the file so far
    const unsigned char* next;
    const unsigned char* end;
    unsigned char buffer[STREAM_BUFFER_SIZE];
};

// More bytes at hand; false at the end of the stream. A byte past
// MAX_STREAM_BYTES refuses the stream.
static bool refill(stream_input* in) {
    const std::uint64_t room = MAX_STREAM_BYTES - in->taken;
    // With no room left, one byte more is enough to know.
    const std::size_t wanted = room == 0                   ? 1
                               : room < STREAM_BUFFER_SIZE ? static_cast<std::size_t>(room)
                                                           : STREAM_BUFFER_SIZE;
    const std::size_t got = std::fread(in->buffer, 1, wanted, in->file);
    if (got == 0) {
        return false;
    }
    if (room == 0) {
        throw static_cast<int>(PRN_TOO_LONG);
    }
    in->taken += got;
    in->next = in->buffer;
    in->end = in->buffer + got;
    return true;
}

// The next byte of the stream, or EOF at its end.
static int next_byte(stream_input* in) {
    if (in->next == in->end && !refill(in)) {
        return EOF;
    }
    return *in->next++;
}

// The next byte of the stream; the end of input here is the error code.
static int read_byte_or(stream_input* in, prn_error code) {
    const int byte = next_byte(in);
    if (byte == EOF) {
        throw static_cast<int>(code);
    }
    return byte;
}

// ESC "*" has been read: m nL nH, then nL column bytes.
static void read_bit_image(stream_input* in, dot_raster* raster) {
    if (read_byte_or(in, PRN_END_BEFORE_MODE) != SINGLE_DENSITY) {
        throw static_cast<int>(PRN_BAD_MODE);
    }
    const int columns = read_byte_or(in, PRN_END_BEFORE_NL);
    if (read_byte_or(in, PRN_END_BEFORE_NH) != 0) {
        throw static_cast<int>(PRN_BAD_NH);
    }
    raster->width = columns;
    for (int x = 0; x < columns; ++x) {
        unpack_column(raster, x, raster->rows, read_byte_or(in, PRN_END_IN_COLUMNS));
    }
    // The columns the band does not have are paper.
    for (int x = columns; x < RASTER_COLUMNS; ++x) {
        unpack_column(raster, x, raster->rows, 0);
    }
    raster->rows += BAND_ROWS;
    if (raster->rows > MAX_STREAM_ROWS) {
        throw static_cast<int>(PRN_TOO_MANY_BANDS);
    }
}

void read_prn_stream(FILE* file, dot_raster* raster) {
    raster->width = 0;
    raster->rows = 0;
    stream_input in;
    in.file = file;
    in.taken = 0;
    in.next = in.end = in.buffer;
    for (;;) {
        const int byte = next_byte(&in);
        if (byte == EOF) {
            return;
        }
        if (byte == CR || byte == LF) {
            continue;
        }
        if (byte != ESC) {
            throw static_cast<int>(PRN_NOT_A_COMMAND);
        }
        const int command = read_byte_or(&in, PRN_END_AFTER_ESC);
        if (command == SET_LINE_SPACING) {
            // The spacing is the printer's business. Its parameter may be
            // missing at the very end of the stream: that is still a good end.
            if (next_byte(&in) == EOF) {
                return;
            }
        } else if (command == BIT_IMAGE) {
            read_bit_image(&in, raster);
        }
        // Any other command, ESC "2" included, is ignored as a pair.
    }
}

// Every pixel once, from the top row down and left to right, straight into
// the rows of the 24-bit memory bitmap: black for a dot, white for paper.
// Both colours have the same value in each of a pixel's three bytes, so the
// bitmap's order of red, green and blue does not matter.
static void paint_picture(BITMAP* image, const dot_raster* raster) {
    for (int y = 0; y < raster->rows; ++y) {
        unsigned char* row = image->line[y];
        const unsigned char* cells = raster->dot_buffer + y;
        for (int x = 0; x < raster->width; ++x, row += 3) {
            const unsigned char value = cells[x * RASTER_ROWS] != 0 ? 0 : 255;
            row[0] = value;
            row[1] = value;
            row[2] = value;
        }
    }
}

// The whole stream, or the process ends: a read error is an unreadable file,
// anything else the stream's own error code.
static void read_input_file(const char* from_path, dot_raster* raster) {
    FILE* in = std::fopen(from_path, "rb");
    if (in == nullptr) {
        fatal_exit(STATUS_CANT_READ, MSG_CANT_READ);
    }
    note_input_file(fileno(in)); // never to be written over
    int code = 0;
    try {
        read_prn_stream(in, raster);
    } catch (int error) {
        code = error;
    }
    const bool read_failed = std::ferror(in) != 0;
    std::fclose(in);
    if (read_failed) {
        fatal_exit(STATUS_CANT_READ, MSG_CANT_READ);
    }
    if (code != 0) {
        fatal_exit(code, MSG_WRONG_INPUT);
    }
}

void decode_from_prn(const char* from_path, const char* to_path) {
    static dot_raster raster;
    read_input_file(from_path, &raster);
    if (raster.width == 0 || raster.rows == 0) {
        fatal_exit(STATUS_BAD_SIZE, MSG_BAD_SIZE);
    }
    BITMAP* image = create_bitmap(raster.width, raster.rows);
    if (image == nullptr) {
        fatal_exit(STATUS_FAILED, MSG_BAD_ALLOC);
    }
    paint_picture(image, &raster);
    if (!save_image_file(image, to_path)) {
        fatal_exit(STATUS_CANT_WRITE, MSG_CANT_WRITE);
    }
    std::puts(MSG_CONVERTED_OK);
}
