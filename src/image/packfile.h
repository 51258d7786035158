// The image library's packfile interface over what this tool holds itself, so
// that the library reads and writes through files the tool opened and checks.
#pragma once

#include "private_copy.h"

#include <allegro.h>
#include <cstdio>

// A packfile that reads and writes file, from its current position. Closing it
// with pack_fclose releases only the packfile; file stays open for its owner,
// who learns of write errors from ferror and fclose.
PACKFILE* open_stdio_packfile(FILE* file);

// The picture that load reads from packfile, which is then closed. The palette
// the library converts through is cleared first: the readers fill in only the
// entries a file has, and the others are not read uninitialised.
BITMAP* read_with_library(PACKFILE* packfile, BITMAP* (*load)(PACKFILE*, RGB*));

// The picture that load reads from copy, from its start. The read uses the
// copy up: what the reader has passed is given back to the system.
BITMAP* read_copy_with_library(private_copy* copy, BITMAP* (*load)(PACKFILE*, RGB*));
