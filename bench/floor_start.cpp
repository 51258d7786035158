// The image library started and nothing else: the memory every run begins
// with, which the benchmark's memory target is measured above.
#include <allegro.h>

int main() {
    return install_allegro(SYSTEM_NONE, &errno, atexit) == 0 ? 0 : 1;
}
