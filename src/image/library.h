// A format library loaded the first time a file of its format is read,
// rather than at every start: libtiff and what it loads cost a run 1.3 M
// instructions, libheif and its codecs 26 M, where the whole of a small
// conversion takes 5 M. A run pays for loading only the libraries it uses.
#pragma once

#include <cstddef>

// A function the tool calls, by its name in the library, and the pointer
// that takes its address.
struct library_function {
    const char* name;
    void* pointer; // the address of a function pointer of the function's type
};

// Opens the library soname, once, and sets every function's pointer. False,
// with no pointer set, when the library or one of the functions is missing.
bool load_library(const char* soname, const library_function* functions, std::size_t count);
