// Standard output carries what scripts read: listings, the per-entry lines, the data of `p`.
// A write that fails there (a full disk, /dev/full) must not end in success with a truncated
// listing, so every failure is noted here and reported once at the end. A closed pipe stays
// the quiet end that SIGPIPE gives it.
#pragma once

// errno of the write that has just failed on this thread, for the calls below. A pipe whose
// reader has gone fails on Windows with ERROR_NO_DATA (wine: ERROR_PIPE_NOT_CONNECTED), which
// the C runtime reports as EINVAL: it is EPIPE here, as on POSIX, so a closed pipe ends quill
// as quietly there.
int WriteFailureErrno();

// Remembers that a write to standard output failed with `error` (an errno value, 0 when
// unknown). Safe from several threads; the first error is kept.
void NoteStdoutFailure(int error);

// Whether a write to standard output has failed so far; `p` stops at the first one.
bool StdoutFailed();

// Flushes standard output and reports a failure, once, on standard error. False when
// standard output failed at any time.
bool FinishStdout();
