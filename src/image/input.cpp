/*
 * Serves bytes from a file, a pipe or memory through one window, next to end, which fill_input
 * refills from the descriptor once it is empty. The number readers, read_up_to and skip_bytes
 * consume that window, and end_offset moves with each refill or seek so that positions can be
 * worked out from it. read_at works beside the window without moving it. Once failed is set,
 * fill_input reads no more, so an error lasts until the input is closed.
 */
#include "input.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using std::uint32_t;
using std::uint64_t;

bool open_input_file(const char* path, image_input* in) {
    *in = {};
    in->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (in->fd < 0) {
        return false;
    }
    struct stat info;
    const bool regular = fstat(in->fd, &info) == 0 && S_ISREG(info.st_mode);
    // Whatever isn't a regular file, or can't be examined, gets the size that marks a pipe: it is
    // read in order and never sought in.
    in->size = regular ? static_cast<uint64_t>(info.st_size) : UINT64_MAX;
    in->buffer = static_cast<unsigned char*>(std::malloc(INPUT_BUFFER_SIZE));
    if ((regular && in->size > MAX_IMAGE_FILE_BYTES) || in->buffer == nullptr) {
        close_input(in);
        return false;
    }
    in->next = in->end = in->buffer;
    return true;
}

image_input input_from_memory(const unsigned char* data, std::size_t size) {
    image_input in = {};
    in.next = data;
    in.end = data + size;
    // With all the bytes at hand from the start, end stands at size, so input_position begins at
    // size - size = 0. buffer stays null, so close_input never frees the caller's data.
    in.end_offset = size;
    in.size = size;
    in.fd = -1;
    return in;
}

void close_input(image_input* in) {
    if (in->fd >= 0) {
        close(in->fd);
    }
    std::free(in->buffer);
    *in = {};
    // Zero is a valid descriptor, so the cleared struct needs -1 here; without it a second
    // close_input would close descriptor 0.
    in->fd = -1;
}

bool fill_input(image_input* in) {
    // Unread bytes are kept: a refill overwrites the buffer from its start, so it happens only
    // when the window is empty.
    if (in->next != in->end) {
        return true;
    }
    if (in->fd < 0 || in->failed) {
        return false;
    }
    ssize_t got;
    do {
        got = read(in->fd, in->buffer, INPUT_BUFFER_SIZE);
    } while (got < 0 && errno == EINTR);
    if (got <= 0) {
        in->failed = got < 0;
        return false;
    }
    in->next = in->buffer;
    in->end = in->buffer + got;
    in->end_offset += static_cast<uint64_t>(got);
    // A pipe has no size to refuse it by beforehand.
    if (in->end_offset > MAX_IMAGE_FILE_BYTES) {
        // The bytes just read are dropped as well, so the window is empty and later calls stop at
        // the failed test above.
        in->failed = true;
        in->next = in->end;
        return false;
    }
    return true;
}

bool read_byte(image_input* in, uint32_t* value) {
    const int byte = read_u8(in);
    *value = static_cast<uint32_t>(byte);
    // At the end of the file the -1 has already been stored as the largest 32-bit number, so
    // callers must go by the result and not the value.
    return byte >= 0;
}

// count bytes as one number, least significant first (little) or last (big).
static bool read_number(image_input* in, int count, bool little_endian, uint32_t* value) {
    *value = 0;
    // The bytes 34 12 (hex) give 0x1234 when little-endian and 0x3412 when big-endian. If the file
    // ends midway, value holds only the bytes read so far.
    for (int i = 0; i < count; ++i) {
        const int byte = read_u8(in);
        if (byte < 0) {
            return false;
        }
        const uint32_t b = static_cast<uint32_t>(byte);
        *value = little_endian ? (*value | b << (8 * i)) : (*value << 8 | b);
    }
    return true;
}

bool read_le16(image_input* in, uint32_t* value) {
    return read_number(in, 2, true, value);
}

bool read_le32(image_input* in, uint32_t* value) {
    return read_number(in, 4, true, value);
}

bool read_be16(image_input* in, uint32_t* value) {
    return read_number(in, 2, false, value);
}

bool read_be32(image_input* in, uint32_t* value) {
    return read_number(in, 4, false, value);
}

std::size_t read_up_to(image_input* in, void* out, std::size_t count) {
    unsigned char* to = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    // Each turn copies what the window holds, so a request may span several refills; a short count
    // means the end of the file or a failed read.
    while (done < count && fill_input(in)) {
        const std::size_t n = std::min(count - done, static_cast<std::size_t>(in->end - in->next));
        std::memcpy(to + done, in->next, n);
        in->next += n;
        done += n;
    }
    return done;
}

bool read_bytes(image_input* in, void* out, std::size_t count) {
    return read_up_to(in, out, count) == count;
}

bool skip_bytes(image_input* in, uint64_t count) {
    const uint64_t at_hand = static_cast<uint64_t>(in->end - in->next);
    if (count <= at_hand) {
        in->next += count;
        return true;
    }
    count -= at_hand;
    in->next = in->end;
    // A regular file is passed over by seeking, as far as it reaches; a pipe
    // is read through.
    if (in->fd >= 0 && in->size != UINT64_MAX && !in->failed) {
        // The descriptor stands at end_offset, not at next, so the target is counted from there.
        // With end_offset 65536, size 66000 and 900 bytes left to skip, the target is 66000, 464
        // bytes are passed over and 436 remain, so the result is false.
        const uint64_t target = std::min(in->end_offset + count, in->size);
        if (lseek(in->fd, static_cast<off_t>(target), SEEK_SET) < 0) {
            in->failed = true;
            return false;
        }
        count -= target - in->end_offset;
        in->end_offset = target;
        return count == 0;
    }
    // Bytes in memory come here too when count runs past them; fill_input then gives nothing and
    // the skip fails.
    while (count > 0 && fill_input(in)) {
        const uint64_t n = std::min(count, static_cast<uint64_t>(in->end - in->next));
        in->next += n;
        count -= n;
    }
    return count == 0;
}

bool input_is_seekable(const image_input* in) {
    return in->fd < 0 || in->size != UINT64_MAX;
}

std::size_t read_at(image_input* in, uint64_t offset, void* out, std::size_t count) {
    // Ruling out an offset at or past the end also keeps the subtraction below from wrapping
    // round.
    if (offset >= in->size || count == 0) { // a library may ask for nothing, at a null
        return 0;
    }
    count = static_cast<std::size_t>(std::min<uint64_t>(count, in->size - offset));
    if (in->fd < 0) {
        // Bytes in memory: next and end stand within the one buffer, whose
        // start is end_offset bytes before end.
        std::memcpy(out, in->end - in->end_offset + offset, count);
        return count;
    }
    unsigned char* to = static_cast<unsigned char*>(out);
    std::size_t done = 0;
    while (done < count) {
        // pread leaves the descriptor's own position alone, which fill_input and skip_bytes rely
        // on to match end_offset.
        const ssize_t got =
            pread(in->fd, to + done, count - done, static_cast<off_t>(offset + done));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got <= 0) {
            // Getting 0 means the file ended before its recorded size; that gives a short count
            // without setting failed.
            in->failed = in->failed || got < 0;
            break;
        }
        done += static_cast<std::size_t>(got);
    }
    return done;
}

bool hold_rest_of_input(image_input* in, uint64_t most, std::vector<unsigned char>* bytes) {
    bytes->clear();
    while (fill_input(in)) {
        const std::size_t at_hand = static_cast<std::size_t>(in->end - in->next);
        // Tested before the bytes are added, so the vector never grows past most; exactly most
        // bytes are accepted.
        if (bytes->size() + at_hand > most) {
            return false;
        }
        bytes->insert(bytes->end(), in->next, in->end);
        in->next = in->end;
    }
    // fill_input stops the loop both at the end and on a failure, and only failed tells them
    // apart.
    return !in->failed;
}
