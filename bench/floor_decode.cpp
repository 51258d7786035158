// The image library's part of a decode and nothing else: start the library,
// create a picture of the stream's size and save it.
//
//   floor_decode WIDTH ROWS PICTURE   (bmp, pcx, tga or png)
#include <allegro.h>
#include <cstdlib>
#ifdef FLOOR_PNG
#include <loadpng.h>
#endif

int main(int argc, char* argv[]) {
    if (argc < 4 || install_allegro(SYSTEM_NONE, &errno, atexit) != 0) {
        return 1;
    }
    set_color_depth(24);
#ifdef FLOOR_PNG
    register_png_file_type(); // .png through the library's PNG addon
#endif
    BITMAP* picture = create_bitmap(std::atoi(argv[1]), std::atoi(argv[2]));
    if (picture == nullptr) {
        return 2;
    }
    return save_bitmap(argv[3], picture, nullptr) == 0 ? 0 : 3;
}
