/*
 * Turns key=value words into an encode_options and reports the first bad one by returning its
 * pointer. The options start from the defaults, then each word with an equals sign is matched
 * against the key table and its value converted by the rule for that key. An array local to one
 * parse records the keys seen, so repeats are caught across words but not across calls.
 */
#include "options.h"

#include <cstring>

// A number written in decimal digits, without sign or leading zero, from
// least to most; false for anything else.
static bool parse_number(const char* text, long least, long most, long* value) {
    // Also turns away empty text, since its first character is the terminator.
    if (text[0] < '1' || text[0] > '9') {
        return false;
    }
    long n = 0;
    for (const char* p = text; *p != '\0'; ++p) {
        // Testing n before it grows keeps the arithmetic small: with most at 255, "2559" reaches
        // 2559 and fails the range test below, while a fifth digit stops here.
        if (*p < '0' || *p > '9' || n > most) {
            return false;
        }
        n = n * 10 + (*p - '0');
    }
    if (n < least || n > most) {
        return false;
    }
    *value = n;
    return true;
}

struct named_dither {
    const char* name;
    dither_kind kind;
};

constexpr named_dither DITHERS[] = {
    {"none", DITHER_NONE},
    {"fs", DITHER_FLOYD_STEINBERG},
    {"atkinson", DITHER_ATKINSON},
    {"bayer", DITHER_BAYER},
};

// The values index both KEYS and the given array, so a new key goes before KEY_COUNT, with its
// name at the same position in KEYS.
enum option_key { KEY_THRESHOLD, KEY_DITHER, KEY_WIDTH, KEY_PINS, KEY_COUNT };

constexpr const char* KEYS[KEY_COUNT] = {"threshold", "dither", "width", "pins"};

// One word's value for key into options; false when the value is not allowed.
static bool parse_value(option_key key, const char* value, encode_options* options) {
    long n = 0;
    switch (key) {
    case KEY_THRESHOLD:
        if (!parse_number(value, 1, 255, &n)) {
            return false;
        }
        options->threshold = static_cast<int>(n);
        return true;
    case KEY_DITHER:
        for (const named_dither& dither : DITHERS) {
            if (std::strcmp(value, dither.name) == 0) {
                options->dither = dither.kind;
                return true;
            }
        }
        return false;
    case KEY_WIDTH:
        if (!parse_number(value, 1, 255, &n)) {
            return false;
        }
        options->width = static_cast<std::uint32_t>(n);
        return true;
    case KEY_PINS:
        if (std::strcmp(value, "9") != 0 && std::strcmp(value, "24") != 0) {
            return false;
        }
        options->pins = value[0] == '9' ? 9 : 24;
        return true;
    case KEY_COUNT:
        break;
    }
    return false;
}

// One option word into options; false when it is not one, or its key was
// given before.
static bool parse_word(const char* word, bool given[KEY_COUNT], encode_options* options) {
    // The word must contain an equals sign; the caller tests for it first.
    const char* equals = std::strchr(word, '=');
    const std::size_t key_length = static_cast<std::size_t>(equals - word);
    for (int key = 0; key < KEY_COUNT; ++key) {
        // Comparing lengths first stops a prefix such as "wid=5" from matching width.
        if (std::strlen(KEYS[key]) == key_length &&
            std::strncmp(word, KEYS[key], key_length) == 0) {
            if (given[key]) {
                return false;
            }
            given[key] = true;
            return parse_value(static_cast<option_key>(key), equals + 1, options);
        }
    }
    return false;
}

const char* parse_encode_options(int count, char* const* words, encode_options* options) {
    *options = DEFAULT_OPTIONS;
    bool given[KEY_COUNT] = {};
    for (int i = 0; i < count; ++i) {
        // On failure, options keeps the values set by earlier words.
        if (std::strchr(words[i], '=') != nullptr && !parse_word(words[i], given, options)) {
            return words[i];
        }
    }
    return nullptr;
}

const char* first_option_word(int count, char* const* words) {
    for (int i = 0; i < count; ++i) {
        if (std::strchr(words[i], '=') != nullptr) {
            return words[i];
        }
    }
    return nullptr;
}
