// What the limits the process is given (ulimit -n, ulimit -v) allow its work: how many
// workers, each with its descriptors and its memory, fit in what is left of them now; and
// the shortage it met when they did not, for the sentence the user reads.
#pragma once

#include <string>

// Descriptors and bytes of address space: what a piece of work needs, or what is left.
struct Needs {
  unsigned long long descriptors = 0, bytes = 0;
};

// What the limits leave now: the descriptors not yet open below RLIMIT_NOFILE, the address
// space not yet taken below RLIMIT_AS; either is "all" (~0) where no limit is set.
Needs room_left();

// How many workers fit in `room`, when the work needs `shared` besides `each` for each
// worker: as many as fit, at most `most`, and at least one, which the work then tries.
unsigned workers_within(unsigned most, const Needs &room, const Needs &shared, const Needs &each);

// The soft limit of `resource` (RLIMIT_AS, RLIMIT_NOFILE, RLIMIT_NPROC), or 0 where none is
// set.
unsigned long long limit_of(int resource);

// A shortage of the process, by its errno: threads that could not start (EAGAIN), memory
// (ENOMEM) or descriptors (EMFILE, ENFILE). The first one met since the last clear is kept,
// with the work it stopped ("copying", "checking", "removing"), for the failure's sentence,
// whichever thread met it.
void note_shortage(int err, const char *work);
int shortage_noted();
std::string shortage_work();
void clear_shortage();
// Whether `err` is one of those shortages.
bool is_shortage(int err);

// The errno that stands for the exception being handled: ENOMEM for memory that could not be
// had, the error of a system_error (a thread that could not start: EAGAIN), and
// ENOTRECOVERABLE for anything else. Only inside a catch.
int caught_errno();
