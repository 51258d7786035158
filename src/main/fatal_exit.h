// The single way a run ends, and the table of how runs end.
//
// Status  Message                              When
//   0     (none; "Converted OK" on stdout)     the conversion succeeded
//   1     "INIT failed"                        the image library does not start
//   1     the usage text                       bad arguments
//   1     "Bad option: " and the word          an option word that is not one
//   1     "Bad alloc"                          decode: the picture cannot be created
//   2     "Can't read input file!"             FROM_FILE cannot be opened or loaded
//   3     "Can't write to output file!"        TO_FILE cannot be created or written,
//                                              or is FROM_FILE
//   4     "Bad size!"                          decode: the stream holds no picture
//  2..11  "Wrong or unsupported input file!"   decode: a malformed stream; the status
//                                              is the stream's error code (11: a
//                                              stream longer than 16 MiB)
#pragma once

constexpr int STATUS_OK = 0;
constexpr int STATUS_FAILED = 1;
constexpr int STATUS_CANT_READ = 2;
constexpr int STATUS_CANT_WRITE = 3;
constexpr int STATUS_BAD_SIZE = 4;

constexpr char MSG_CONVERTED_OK[] = "Converted OK"; // on standard output
constexpr char MSG_INIT_FAILED[] = "INIT failed";
constexpr char MSG_BAD_OPTION[] = "Bad option: "; // followed by the word, as given
constexpr char MSG_BAD_ALLOC[] = "Bad alloc";
constexpr char MSG_CANT_READ[] = "Can't read input file!";
constexpr char MSG_CANT_WRITE[] = "Can't write to output file!";
constexpr char MSG_BAD_SIZE[] = "Bad size!";
constexpr char MSG_WRONG_INPUT[] = "Wrong or unsupported input file!";

// Shuts the image library down, writes message and a newline to standard error
// when it is not null, and exits with status. Standard output is flushed by exit.
[[noreturn]] void fatal_exit(int status, const char* message);
