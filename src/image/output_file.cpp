#include "output_file.h"

#include <climits>
#include <csignal>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

// A run ended by SIGINT, SIGTERM or SIGHUP while TO_FILE is being written
// must not leave the first part of it to pass for a whole file. While a file
// is open for writing, its descriptor, path and identity wait in static
// storage, and a handler for those signals, using only async-signal-safe
// calls, empties a regular file (ftruncate), removes it when its path still
// names it directly (lstat, unlink), then lets the signal's default action end
// the process, as a shell expects. Once every byte is out the file is whole:
// the handler is disarmed, and the earlier actions come back at close.
// SIGPIPE is ignored meanwhile, so a pipe whose reader has gone is a failed
// write like any other.

constexpr int CLEANUP_SIGNALS[] = {SIGINT, SIGTERM, SIGHUP};
constexpr int SIGNAL_COUNT = sizeof CLEANUP_SIGNALS / sizeof CLEANUP_SIGNALS[0];

struct open_output {
    volatile sig_atomic_t armed; // the file is being written and not yet whole
    int fd;
    bool regular;
    dev_t device;
    ino_t inode;
    char path[PATH_MAX];
    struct sigaction earlier[SIGNAL_COUNT];
    struct sigaction earlier_pipe;
};

static open_output output;

static bool same_file(const struct stat& named, dev_t device, ino_t inode) {
    return named.st_dev == device && named.st_ino == inode;
}

static void remove_partial_output(int signal_number) {
    if (output.armed && output.regular) {
        struct stat named;
        if (ftruncate(output.fd, 0) != 0) {
            // Nothing more can be done: the file is removed below when it can be.
        }
        if (lstat(output.path, &named) == 0 && S_ISREG(named.st_mode) &&
            same_file(named, output.device, output.inode)) {
            unlink(output.path);
        }
    }
    // The action is back to the default (SA_RESETHAND): the signal, raised
    // again, ends the process as soon as this handler returns.
    raise(signal_number);
}

// Handlers for the cleanup signals, but for those the process was started
// to ignore (as `nohup` and background jobs of a shell start it).
static void arm(int fd, const char* path, const struct stat& opened) {
    output.fd = fd;
    output.regular = S_ISREG(opened.st_mode);
    output.device = opened.st_dev;
    output.inode = opened.st_ino;
    std::strncpy(output.path, path, sizeof output.path - 1);
    output.path[sizeof output.path - 1] = '\0';
    output.armed = 1;

    struct sigaction cleanup = {};
    cleanup.sa_handler = remove_partial_output;
    sigemptyset(&cleanup.sa_mask);
    for (const int signal_number : CLEANUP_SIGNALS) {
        sigaddset(&cleanup.sa_mask, signal_number);
    }
    // glibc's SA_RESETHAND is an unsigned constant; sa_flags is an int.
    cleanup.sa_flags = static_cast<int>(SA_RESETHAND);
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(CLEANUP_SIGNALS[i], nullptr, &output.earlier[i]);
        if (output.earlier[i].sa_handler != SIG_IGN) {
            sigaction(CLEANUP_SIGNALS[i], &cleanup, nullptr);
        }
    }
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGPIPE, &ignore, &output.earlier_pipe);
}

static void restore_actions() {
    for (int i = 0; i < SIGNAL_COUNT; ++i) {
        sigaction(CLEANUP_SIGNALS[i], &output.earlier[i], nullptr);
    }
    sigaction(SIGPIPE, &output.earlier_pipe, nullptr);
}

FILE* open_output_file(const char* path) {
    // The cleanup signals wait while the file is created and noted, so none
    // comes between the two.
    sigset_t cleanup_signals, earlier_mask;
    sigemptyset(&cleanup_signals);
    for (const int signal_number : CLEANUP_SIGNALS) {
        sigaddset(&cleanup_signals, signal_number);
    }
    sigprocmask(SIG_BLOCK, &cleanup_signals, &earlier_mask);
    FILE* out = std::fopen(path, "wb");
    struct stat opened;
    if (out != nullptr && fstat(fileno(out), &opened) == 0) {
        arm(fileno(out), path, opened);
    } else if (out != nullptr) {
        std::fclose(out);
        out = nullptr;
    }
    sigprocmask(SIG_SETMASK, &earlier_mask, nullptr);
    return out;
}

bool close_output_file(FILE* out, const char* path, bool written_ok) {
    bool ok = written_ok && std::fflush(out) == 0;
    if (ok) {
        output.armed = 0; // every byte is out
    }
    if (!ok && output.regular && ftruncate(fileno(out), 0) != 0) {
        // Nothing more can be done here: the file is removed below when possible.
    }
    ok = std::fclose(out) == 0 && ok;

    struct stat named;
    if (!ok && output.regular && lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
        same_file(named, output.device, output.inode)) {
        unlink(path);
    }
    output.armed = 0;
    restore_actions();
    return ok;
}
