// TO_FILE as both converters write it: created or emptied, never the input,
// and closed so that a failed write is never taken for a finished file.
#pragma once

#include <cstdio>

// Notes the file open at fd as the run's input: open_output_file refuses to
// write to that same file (the same device and inode), whatever path or link
// names it.
void note_input_file(int fd);

// Opens path for binary writing, creating or emptying it. Null when it cannot,
// and, with the file untouched, when it is the input. A named pipe with no
// reader yet is waited for. Until the file is closed, a run ended by a signal
// from outside (SIGINT, SIGTERM, SIGHUP and the others whose default action
// ends the process) leaves no partial file, by the rule of close_output_file,
// and a write that would raise SIGPIPE or SIGXFSZ fails instead.
FILE* open_output_file(const char* path);

// Flushes and closes out, which was opened on path. True only when written_ok
// holds and every byte reached the file. On failure a regular file is emptied
// and, when path names it directly, removed, so no partial output is left to
// pass for a good one; devices, pipes and what a link points to are never
// removed.
bool close_output_file(FILE* out, const char* path, bool written_ok);
