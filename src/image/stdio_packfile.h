// The image library's packfile interface over a standard stream, so that the
// library reads and writes through files this tool opened and closes itself.
#pragma once

#include <allegro.h>
#include <cstdio>

// A packfile that reads and writes file, from its current position. Closing it
// with pack_fclose releases only the packfile; file stays open for its owner,
// who learns of write errors from ferror and fclose.
PACKFILE* open_stdio_packfile(FILE* file);
