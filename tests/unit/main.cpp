// Runs the unit tests with the image library started as the tool starts it,
// at the working colour depth of 24 bits.
#include <allegro.h>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    if (install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        return 1;
    }
    set_color_depth(24);
    return RUN_ALL_TESTS();
}
