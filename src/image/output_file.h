// TO_FILE as both converters write it: created or emptied, and closed so that a
// failed write is never taken for a finished file.
#pragma once

#include <cstdio>

// Opens path for binary writing, creating or emptying it. Null when it cannot.
// Until the file is closed, a run ended by SIGINT, SIGTERM or SIGHUP leaves
// no partial file, by the rule of close_output_file, and a write to a pipe
// whose reader has gone fails instead of ending the process.
FILE* open_output_file(const char* path);

// Flushes and closes out, which was opened on path. True only when written_ok
// holds and every byte reached the file. On failure a regular file is emptied
// and, when path names it directly, removed, so no partial output is left to
// pass for a good one; devices, pipes and what a link points to are never
// removed.
bool close_output_file(FILE* out, const char* path, bool written_ok);
