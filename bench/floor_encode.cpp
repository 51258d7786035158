// The image library's part of an encode and nothing else: start the library
// and load the picture. What prnconv spends above this is its own.
//
//   floor_encode PICTURE
#include <allegro.h>

int main(int argc, char* argv[]) {
    if (argc < 2 || install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        return 1;
    }
    set_color_depth(24);
    return load_bitmap(argv[1], nullptr) != nullptr ? 0 : 2;
}
