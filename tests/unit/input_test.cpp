// The input's random access, which the formats read out of order by a
// library use: a regular file and bytes in memory read anywhere and leave
// the sequential reading where it was; a pipe is held whole, up to a cap.
#include "input.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

const std::vector<unsigned char> BYTES = {'0', '1', '2', '3', '4', '5', '6', '7', '8', '9'};

// The bytes read at offset, count asked for, after the sequential reading
// has taken the first two; and the next byte read in sequence after it.
std::string read_somewhere(image_input* in, std::uint64_t offset, std::size_t count,
                           int* next_byte) {
    read_u8(in);
    read_u8(in);
    std::string got(count, '\0');
    got.resize(read_at(in, offset, &got[0], count));
    *next_byte = read_u8(in);
    return got;
}

struct read_at_case {
    std::uint64_t offset;
    std::size_t count;
    const char* expected;
};

const read_at_case READ_AT_CASES[] = {
    {0, 3, "012"}, // behind where reading stands
    {7, 3, "789"}, // ahead of it, to the last byte
    {8, 5, "89"},  // past the end: what the file holds
    {10, 1, ""},   // at the end
    {1000, 4, ""}, // far past it
};

TEST(InputReadAt, FileAndMemoryAlike) {
    char path[] = "/tmp/prnconv-input-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(write(fd, BYTES.data(), BYTES.size()), static_cast<ssize_t>(BYTES.size()));
    close(fd);
    for (const read_at_case& c : READ_AT_CASES) {
        SCOPED_TRACE(c.offset);
        image_input file;
        ASSERT_TRUE(open_input_file(path, &file));
        EXPECT_TRUE(input_is_seekable(&file));
        int next = 0;
        EXPECT_EQ(read_somewhere(&file, c.offset, c.count, &next), c.expected);
        EXPECT_EQ(next, '2');
        close_input(&file);

        image_input memory = input_from_memory(BYTES.data(), BYTES.size());
        EXPECT_TRUE(input_is_seekable(&memory));
        EXPECT_EQ(read_somewhere(&memory, c.offset, c.count, &next), c.expected);
        EXPECT_EQ(next, '2');
    }
    std::remove(path);
}

TEST(InputHoldRest, PipeHeldUpToItsCap) {
    for (const std::uint64_t most : {std::uint64_t{8}, std::uint64_t{7}}) {
        int ends[2];
        ASSERT_EQ(pipe(ends), 0);
        ASSERT_EQ(write(ends[1], BYTES.data(), BYTES.size()), static_cast<ssize_t>(BYTES.size()));
        close(ends[1]);
        image_input in;
        ASSERT_TRUE(open_input_file(("/dev/fd/" + std::to_string(ends[0])).c_str(), &in));
        close(ends[0]);
        EXPECT_FALSE(input_is_seekable(&in));
        read_u8(&in);
        read_u8(&in);
        std::vector<unsigned char> held;
        // Eight bytes are left after the two read.
        EXPECT_EQ(hold_rest_of_input(&in, most, &held), most == 8);
        if (most == 8) {
            EXPECT_EQ(held, std::vector<unsigned char>(BYTES.begin() + 2, BYTES.end()));
        }
        close_input(&in);
    }
}

} // namespace
