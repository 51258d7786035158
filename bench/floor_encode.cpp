// The image library's part of an encode and nothing else: start the library
// and load the picture. What prnconv spends above this is its own.
//
//   floor_encode PICTURE   (bmp, pcx, tga, lbm or png)
#include <allegro.h>
#ifdef FLOOR_PNG
#include <loadpng.h>
#endif

int main(int argc, char* argv[]) {
    if (argc < 2 || install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        return 1;
    }
    set_color_depth(24);
#ifdef FLOOR_PNG
    register_png_file_type(); // .png through the library's PNG addon
#endif
    return load_bitmap(argv[1], nullptr) != nullptr ? 0 : 2;
}
