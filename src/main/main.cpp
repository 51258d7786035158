// prnconv ACTION FROM_FILE TO_FILE [OPTION...]: converts an image file into a
// prn printer stream (encode) or a prn stream back into an image file
// (decode). The options (key=value) say how encode makes dots.
#include "../image/ascii.h"
#include "../prn/prn.h"
#include "fatal_exit.h"

#include <allegro.h>
#include <cstring>
#include <string>

constexpr int PATH_BUFFER_SIZE = 260; // a path of at most 259 bytes and its zero

enum action { ACTION_UNKNOWN = -1, ACTION_ENCODE = 1, ACTION_DECODE = 2 };

[[noreturn]] static void print_usage(const char* program_name) {
    std::string text = "Usage: ";
    text += program_name;
    text += " ACTION FROM_FILE TO_FILE\n"
            "ACTION:\n"
            "\tencode - convert bmp to prn\n"
            "\tdecode - convert prn to bmp";
    fatal_exit(STATUS_FAILED, text.c_str());
}

// A word that is not an option with an allowed value ends the run before
// anything is read or written.
[[noreturn]] static void refuse_option(const char* word) {
    const std::string text = std::string(MSG_BAD_OPTION) + word;
    fatal_exit(STATUS_FAILED, text.c_str());
}

static action parse_action(const char* text) {
    if (equal_ignoring_case(text, "encode")) {
        return ACTION_ENCODE;
    }
    if (equal_ignoring_case(text, "decode")) {
        return ACTION_DECODE;
    }
    return ACTION_UNKNOWN;
}

// The library is started with its system driver that needs no display,
// keyboard or console: the tool draws nothing and must run from scripts, over
// ssh and in CI, where automatic detection finds no driver.
static bool start_image_library() {
    return install_allegro(SYSTEM_NONE, &errno, atexit) == 0;
}

int main(int argc, char* argv[]) {
    if (!start_image_library()) {
        fatal_exit(STATUS_FAILED, MSG_INIT_FAILED);
    }
    // A process can be started with no argv[0] at all.
    const char* program_name = (argc > 0 && argv[0] != nullptr) ? argv[0] : "prnconv";
    if (argc < 4) {
        print_usage(program_name);
    }
    const action chosen = parse_action(argv[1]);
    if (chosen == ACTION_UNKNOWN) {
        print_usage(program_name);
    }
    if (std::strlen(argv[2]) >= PATH_BUFFER_SIZE || std::strlen(argv[3]) >= PATH_BUFFER_SIZE) {
        print_usage(program_name);
    }
    encode_options options = DEFAULT_OPTIONS;
    const char* bad_word = chosen == ACTION_ENCODE
                               ? parse_encode_options(argc - 4, argv + 4, &options)
                               : first_option_word(argc - 4, argv + 4);
    if (bad_word != nullptr) {
        refuse_option(bad_word);
    }
    char from_path[PATH_BUFFER_SIZE];
    char to_path[PATH_BUFFER_SIZE];
    std::strcpy(from_path, argv[2]);
    std::strcpy(to_path, argv[3]);

    set_color_depth(24);
    if (chosen == ACTION_ENCODE) {
        encode_to_prn(from_path, to_path, options);
    } else {
        decode_from_prn(from_path, to_path);
    }
    fatal_exit(STATUS_OK, nullptr);
}
END_OF_MAIN()
