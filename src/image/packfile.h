// The image library's packfile interface over a file this tool opened, so
// that the library writes BMP, PCX and TGA through the tool's own stream and
// the tool learns of every failed write.
#pragma once

#include <allegro.h>
#include <cstdio>

// A packfile that writes to file, from its current position. Closing it with
// pack_fclose releases only the packfile; file stays open for its owner, who
// learns of write errors from ferror and fclose.
PACKFILE* open_stdio_packfile(FILE* file);
