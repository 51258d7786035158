#include "private_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

constexpr std::uint64_t COPY_BLOCK = 64 * 1024;

// Room for size bytes, its pages made at once: one call instead of a page
// fault for each page, which costs a small picture's conversion more than
// reading it.
static unsigned char* allocate_room(std::uint64_t size) {
    void* room = mmap(nullptr, size, PROT_READ | PROT_WRITE,
                      MAP_PRIVATE | MAP_ANONYMOUS | MAP_POPULATE, -1, 0);
    return room == MAP_FAILED ? nullptr : static_cast<unsigned char*>(room);
}

static unsigned char* grow_room(unsigned char* data, std::uint64_t size, std::uint64_t new_size) {
    void* room = mremap(data, size, new_size, MREMAP_MAYMOVE);
    return room == MAP_FAILED ? nullptr : static_cast<unsigned char*>(room);
}

bool copy_file(int fd, private_copy* copy) {
    *copy = {nullptr, 0, 0};
    struct stat info;
    if (fstat(fd, &info) != 0) {
        return false;
    }
    // A regular file is read into room for its size and one byte more, where
    // the end shows; anything else (a pipe, a device) into room that doubles
    // as it fills. A file that says it is too large is not read at all.
    const std::uint64_t first_room =
        S_ISREG(info.st_mode) ? static_cast<std::uint64_t>(info.st_size) + 1 : COPY_BLOCK;
    if (first_room > MAX_IMAGE_FILE_BYTES + 1) {
        return false;
    }
    for (;;) {
        if (copy->size == copy->room) {
            if (copy->room > MAX_IMAGE_FILE_BYTES) {
                break;
            }
            const std::uint64_t next =
                copy->room == 0 ? first_room : std::min(copy->room * 2, MAX_IMAGE_FILE_BYTES + 1);
            unsigned char* grown =
                copy->room == 0 ? allocate_room(next) : grow_room(copy->data, copy->room, next);
            if (grown == nullptr) {
                break;
            }
            copy->data = grown;
            copy->room = next;
        }
        const ssize_t got = read(fd, copy->data + copy->size, copy->room - copy->size);
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            break;
        }
        if (got == 0) {
            return true;
        }
        copy->size += static_cast<std::uint64_t>(got);
    }
    release_copy(copy);
    return false;
}

bool copy_bytes(const unsigned char* data, std::size_t size, private_copy* copy) {
    *copy = {nullptr, 0, 0};
    if (size > MAX_IMAGE_FILE_BYTES) {
        return false;
    }
    copy->data = allocate_room(size + 1);
    if (copy->data == nullptr) {
        return false;
    }
    copy->room = size + 1;
    if (size > 0) {
        std::memcpy(copy->data, data, size);
    }
    copy->size = size;
    return true;
}

void release_copy(private_copy* copy) {
    if (copy->data != nullptr) {
        munmap(copy->data, copy->room);
    }
    *copy = {nullptr, 0, 0};
}

void release_pages_before(private_copy* copy, std::uint64_t offset) {
    const std::uint64_t page = static_cast<std::uint64_t>(sysconf(_SC_PAGESIZE));
    const std::uint64_t end = offset / page * page;
    if (copy->data != nullptr && end > 0) {
        madvise(copy->data, end, MADV_DONTNEED);
    }
}
