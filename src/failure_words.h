// What the user is told of a failed installation: the system's error, with what was being
// done and where, turned into a sentence in the user's words that names the file or the
// directory and says what to do. Below the window: it knows nothing of the toolkit.
#pragma once

#include <string>

// What was being done to the entry when the system refused it.
enum class Act {
  other,    // anything else: reading the package, flushing, looking
  make,     // making a file, a directory, a link or another entry by its name
  write,    // writing a file's data
  set_mode, // giving an entry its mode (or, as root, its owner), its times
  move,     // renaming an entry
  threads,  // starting the threads of a piece of work
};

// A failure of one system call of the installation, with the facts looked up at the moment it
// failed (failure_facts) that the sentence needs.
struct Failure {
  Failure() = default;
  Failure(int err, Act act, const std::string &path) : err(err), act(act), path(path) {}
  int err = 0;
  Act act = Act::other;
  std::string path;  // the entry, as the user knows it: the package's file or the home's
  std::string disk;  // the directory whose disk holds the home
  // Bytes still to be written when it failed; with the room then free, how much more the
  // disk must have (0: not known).
  unsigned long long still_to_write = 0, more_needed = 0;
  bool no_inodes = false; // the disk's room for files, not bytes, ran out
  std::string clash;      // on EEXIST: the name the disk took for the same, when found
  std::string owner;      // on EACCES: the other user whose entry it is
  std::string owned;      // that entry: the path or the directory that holds it
  // For threads that could not start: the work they were to do ("copying").
  std::string work;
  // On EAGAIN, ENOMEM, EMFILE: the limit the process was given that it met, the address space
  // in bytes (ulimit -v), the descriptors (ulimit -n) or the threads (ulimit -u); 0 for none.
  unsigned long long limit = 0;
};

// Whether anything was noted.
inline bool noted(const Failure &failure) {
  return failure.err != 0;
}

// The sentence that names the cause of `failure`, from its error and what was done (the table
// of failure_words.cxx); empty when the installer cannot name it.
std::string failure_sentence(const Failure &failure);

// The sentence of a shortage of the process by its errno (EAGAIN: threads that could not
// start for the `work` they were to do; ENOMEM; EMFILE; ENFILE), naming the limit it was
// given, looked up now; empty for another error.
std::string limit_sentence(int err, const std::string &work);

// The alert of a failed installation: "Installation failed!", then the sentence, or, when the
// cause cannot be named, the sentence that sends the user to support.
std::string failure_alert(const Failure &failure);

// Looks at the disk and the process's limits at the moment of the failure, before anything
// is put back, for what the sentence needs: for a shortage of threads, memory or descriptors
// the limit met, for ENOSPC whether files or bytes ran out and how much more is needed, for
// EEXIST the name in the package that the disk took for the same (a name of the directory
// of `failure.path` equal to it but for case), for EACCES whose the entry or its directory is.
void failure_facts(Failure &failure, const std::string &disk);

// An amount of bytes as the user reads it, rounded up: "3 MiB", "12 KiB".
std::string amount(unsigned long long bytes);

// `name` with the letters A to Z as a to z: the names that a disk which does not tell upper
// from lower case takes for one.
std::string case_folded(const std::string &name);
