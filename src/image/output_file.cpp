#include "output_file.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// A run that ends while TO_FILE is being written must not leave the first
// part of it to pass for a whole file. While a file is open for writing, its
// descriptor, path and identity wait in static storage, and a handler for the
// signals that end a run from outside, using only async-signal-safe calls,
// empties a regular file (ftruncate), removes it when its path still names it
// directly (lstat, unlink), then lets the signal's default action end the
// process, as a shell expects. Once every byte is out the file is whole: the
// handler is disarmed, and the earlier actions come back at close. Signals the
// process was started to ignore (nohup, a shell's background jobs) stay
// ignored.
//
// The signals handled so are every one whose default action ends the process
// and that comes from outside the program: a user or a supervisor (HUP, INT,
// QUIT, TERM, USR1, USR2, `timeout -s` any of them), a timer (ALRM, VTALRM,
// PROF), a CPU time limit (XCPU), I/O and power notices (POLL, PWR) and the
// real-time signals. Not the faults the program's own code raises (SEGV,
// BUS, FPE, ILL, TRAP, SYS, ABRT): a process that raised one is not trusted
// to clean up, and their handlers belong to the sanitizers and core dumps.
// SIGKILL cannot be caught. The two signals a write itself raises, SIGPIPE (a
// pipe whose reader has gone) and SIGXFSZ (past the file size limit), are
// ignored while the file is open, so that the write fails instead, like any
// other failed write.
//
// Opening: the file is opened without waiting (O_NONBLOCK) and without
// emptying it, with the handled signals held, and noted before they are let
// through, so that no signal comes between creating a file and noting it.
// Only then is it compared with the input, emptied and made to wait again. A
// named pipe with no reader yet (ENXIO), or a device that asks to be waited
// for, is opened again in an open that waits with the signals let through:
// that open creates nothing (no O_CREAT; a pipe is never created or removed
// here), so a signal then leaves nothing behind.

constexpr int CLEANUP_SIGNALS[] = {SIGHUP,  SIGINT,  SIGQUIT,   SIGTERM, SIGUSR1, SIGUSR2,
                                   SIGALRM, SIGXCPU, SIGVTALRM, SIGPROF, SIGPOLL, SIGPWR};
constexpr int WRITE_SIGNALS[] = {SIGPIPE, SIGXFSZ};

struct open_output {
    volatile sig_atomic_t armed; // the file is being written and not yet whole
    volatile sig_atomic_t fd;
    bool regular;
    dev_t device;
    ino_t inode;
    char path[PATH_MAX];
    sigset_t signals;               // those whose handler cleans up
    struct sigaction earlier[NSIG]; // the actions before, of the signals changed
    bool changed[NSIG];
};

// The file the run reads, which it must not write. A descriptor of it is held
// until TO_FILE is opened: a file's inode number passes to a new file once
// the old one is removed and closed, and the input may be removed while it
// is read.
struct input_identity {
    int held; // -1 when none
    bool noted;
    dev_t device;
    ino_t inode;
};

static open_output output;
static input_identity input = {-1, false, 0, 0};

static bool same_file(const struct stat& named, dev_t device, ino_t inode) {
    return named.st_dev == device && named.st_ino == inode;
}

void note_input_file(int fd) {
    if (input.held >= 0) {
        close(input.held);
    }
    input.held = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    struct stat opened;
    input.noted = fstat(fd, &opened) == 0;
    input.device = opened.st_dev;
    input.inode = opened.st_ino;
}

// True when the file opened is the input; the input's descriptor is let go.
static bool is_the_input(const struct stat& opened) {
    const bool same = input.noted && same_file(opened, input.device, input.inode);
    if (input.held >= 0) {
        close(input.held);
        input.held = -1;
    }
    return same;
}

// Empties the file being written, when it is a regular file, and removes it
// when path still names it directly; async-signal-safe.
static void discard_output(const char* path) {
    if (!output.regular) {
        return;
    }
    if (ftruncate(output.fd, 0) != 0) {
        // Nothing more can be done: the file is removed below when it can be.
    }
    struct stat named;
    if (lstat(path, &named) == 0 && S_ISREG(named.st_mode) &&
        same_file(named, output.device, output.inode)) {
        unlink(path);
    }
}

static void remove_partial_output(int signal_number) {
    if (output.armed) {
        discard_output(output.path);
    }
    // The action is back to the default (SA_RESETHAND): the signal, raised
    // again, ends the process as soon as this handler returns.
    raise(signal_number);
}

// The handled signals: the named ones and the real-time ones.
static void fill_cleanup_signals(sigset_t* signals) {
    sigemptyset(signals);
    for (const int signal_number : CLEANUP_SIGNALS) {
        sigaddset(signals, signal_number);
    }
    for (int signal_number = SIGRTMIN; signal_number <= SIGRTMAX; ++signal_number) {
        sigaddset(signals, signal_number);
    }
}

// Sets the action of signal_number, unless the process was started to ignore
// it; the earlier action is kept for restore_actions.
static void replace_action(int signal_number, const struct sigaction& action) {
    output.changed[signal_number] =
        sigaction(signal_number, nullptr, &output.earlier[signal_number]) == 0 &&
        output.earlier[signal_number].sa_handler != SIG_IGN &&
        sigaction(signal_number, &action, nullptr) == 0;
}

// The cleanup handler for the handled signals (disarmed: a signal ends the
// run with nothing to remove), and SIGPIPE and SIGXFSZ ignored.
static void install_actions() {
    struct sigaction cleanup = {};
    cleanup.sa_handler = remove_partial_output;
    cleanup.sa_mask = output.signals;
    // glibc's SA_RESETHAND is an unsigned constant; sa_flags is an int.
    cleanup.sa_flags = static_cast<int>(SA_RESETHAND);
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (sigismember(&output.signals, signal_number) == 1) {
            replace_action(signal_number, cleanup);
        }
    }
    for (const int signal_number : WRITE_SIGNALS) {
        replace_action(signal_number, ignore);
    }
}

static void restore_actions() {
    for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
        if (output.changed[signal_number]) {
            sigaction(signal_number, &output.earlier[signal_number], nullptr);
            output.changed[signal_number] = false;
        }
    }
}

// Opens path again, waiting as long as it takes (a pipe's reader), without
// creating anything; -1 when it cannot be opened.
static int open_waiting(const char* path) {
    int fd;
    do {
        fd = open(path, O_WRONLY | O_NOCTTY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

// The open descriptor fd as the output: refused when it is the input file;
// noted, emptied when regular, made to wait again, and buffered. Null, with fd
// closed and the file emptied and removed as a failed write leaves it, when
// any of that fails.
static FILE* start_output(int fd, const char* path) {
    struct stat opened;
    if (fstat(fd, &opened) != 0 || is_the_input(opened)) {
        close(fd);
        return nullptr;
    }
    output.fd = fd;
    output.regular = S_ISREG(opened.st_mode);
    output.device = opened.st_dev;
    output.inode = opened.st_ino;
    std::strncpy(output.path, path, sizeof output.path - 1);
    output.path[sizeof output.path - 1] = '\0';
    output.armed = 1;

    const int flags = fcntl(fd, F_GETFL);
    FILE* out = nullptr;
    if ((!output.regular || ftruncate(fd, 0) == 0) && flags >= 0 &&
        fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0) {
        out = fdopen(fd, "wb");
    }
    if (out == nullptr) {
        discard_output(path);
        output.armed = 0;
        close(fd);
    }
    return out;
}

FILE* open_output_file(const char* path) {
    fill_cleanup_signals(&output.signals);
    sigset_t earlier_mask;
    sigprocmask(SIG_BLOCK, &output.signals, &earlier_mask);
    install_actions();
    int fd = open(path, O_WRONLY | O_CREAT | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0666);
    if (fd < 0 && (errno == ENXIO || errno == EAGAIN || errno == EWOULDBLOCK)) {
        sigprocmask(SIG_SETMASK, &earlier_mask, nullptr);
        fd = open_waiting(path);
        sigprocmask(SIG_BLOCK, &output.signals, nullptr);
    }
    FILE* out = fd >= 0 ? start_output(fd, path) : nullptr;
    if (out == nullptr) {
        restore_actions();
    }
    sigprocmask(SIG_SETMASK, &earlier_mask, nullptr);
    return out;
}

bool close_output_file(FILE* out, const char* path, bool written_ok) {
    // A descriptor of its own, so that the file can still be emptied once
    // fclose has written what its buffer holds.
    const int kept = fcntl(fileno(out), F_DUPFD_CLOEXEC, 0);
    bool ok = written_ok && std::fflush(out) == 0;
    if (ok) {
        output.armed = 0; // every byte is out
    }
    output.fd = kept;
    ok = std::fclose(out) == 0 && ok;
    if (!ok) {
        discard_output(path);
    }
    output.armed = 0;
    if (kept >= 0) {
        close(kept);
    }
    restore_actions();
    return ok;
}
