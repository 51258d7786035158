// The image library's packfile interface over what this tool holds itself, so
// that the library reads and writes through files the tool opened and checks.
#pragma once

#include "bounded_reader.h"

#include <allegro.h>
#include <cstdio>

// A packfile that reads and writes file, from its current position. Closing it
// with pack_fclose releases only the packfile; file stays open for its owner,
// who learns of write errors from ferror and fclose.
PACKFILE* open_stdio_packfile(FILE* file);

// A packfile that reads the bytes of source from where it stands; source must
// outlive it. Closing it releases only the packfile.
PACKFILE* open_memory_packfile(image_source* source);

// The picture that load reads from packfile, which is then closed. The palette
// the library converts through is cleared first: the readers fill in only the
// entries a file has, and the others are not read uninitialised.
BITMAP* read_with_library(PACKFILE* packfile, BITMAP* (*load)(PACKFILE*, RGB*));
