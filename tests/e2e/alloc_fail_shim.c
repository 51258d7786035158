/* Preloaded by the tests to make creating a picture fail, as it does when
 * memory runs out. */
#include <stddef.h>

struct BITMAP;

struct BITMAP* create_bitmap(int width, int height);

struct BITMAP* create_bitmap(int width, int height) {
    (void)width;
    (void)height;
    return NULL;
}
