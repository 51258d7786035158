/*
 * Ends the process with a given status, after an optional line on standard error.
 */
#include "fatal_exit.h"

#include <allegro.h>
#include <cstdio>
#include <cstdlib>

void fatal_exit(int status, const char* message) {
    allegro_exit();
    if (message != nullptr) {
        std::fputs(message, stderr);
        std::fputc('\n', stderr);
    }
    std::exit(status);
}
