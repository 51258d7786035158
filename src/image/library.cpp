#include "library.h"

#include <cstring>
#include <dlfcn.h>
#include <vector>

bool load_library(const char* soname, const library_function* functions, std::size_t count) {
    // A library stays loaded until the process ends; dlopen counts the opens
    // of each, so a second load finds it at once.
    void* handle = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) {
        return false;
    }
    std::vector<void*> addresses(count);
    for (std::size_t i = 0; i < count; ++i) {
        addresses[i] = dlsym(handle, functions[i].name);
        if (addresses[i] == nullptr) {
            return false;
        }
    }
    // POSIX gives a function pointer the representation of a void pointer,
    // which is what lets dlsym hand out functions.
    for (std::size_t i = 0; i < count; ++i) {
        std::memcpy(functions[i].pointer, &addresses[i], sizeof addresses[i]);
    }
    return true;
}
