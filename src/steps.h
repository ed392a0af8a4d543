// The installation's file-system steps. Each returns whether it succeeded and, when it did
// not, leaves a sentence naming the step, the path and the system's reason in `error`.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

// Runs the utility argv[0] (an absolute path; argv ends with a null pointer) and waits for
// it; the utility writes its own complaint. False, with the reason, unless it exits with 0.
bool run_utility(const char *const argv[], std::string &reason);

// Whether `path` is a directory itself (not a link to one).
bool is_directory(const std::string &path);

// The names in the directory `path`, but "." and ".."; false with the reason when it
// cannot be read.
bool directory_names(const std::string &path, std::vector<std::string> &names, std::string &error);

// Removes `path` with everything in it, as `rm -rf` does: a link is removed, not followed.
// A path that does not exist is no failure.
bool remove_tree(const std::string &path, std::string &error);

// Creates the single directory `path`; its parent must exist.
bool make_directory(const std::string &path, std::string &error);

// Creates or empties the launcher `home`/v, prints the shell's progress line to `progress`,
// writes the launcher for `shell` and sets its mode to 755.
bool write_launcher(const std::string &home, const std::string &shell, FILE *progress,
                    std::string &error);

// The file system that holds a directory, to be flushed to the disk. Opened before the
// writes it is to see to the disk, so that a write-back that fails in the meantime (EIO,
// ENOSPC) is reported by `now` too.
class Disk_flush {
public:
  explicit Disk_flush(const std::string &directory);
  ~Disk_flush();
  Disk_flush(const Disk_flush &) = delete;
  Disk_flush &operator=(const Disk_flush &) = delete;
  // Writes all that waits for the disk on that file system, names and sizes as well as
  // contents; false with the reason when that, or a write-back since the opening, failed.
  bool now(std::string &error);

private:
  std::string directory;
  int fd;
  int open_errno;
};

// How a payload directory goes into the home: renamed on its own file system; copied and
// then removed across file systems; copied and left where it is when the user may not
// change it (a read-only medium, a package shared by its owner).
enum class Carry { rename, copy_and_remove, copy_and_keep };

// How `part` (a payload directory of the working directory) will go into a new directory of
// `holder`.
Carry how_to_carry(const char *part, const std::string &holder);

// The payload directories of the working directory.
extern const char *const payload_parts[3];

// What an installation ended with.
enum class Outcome { installed, failed, cancelled, interrupted };

// How the installation went, for the user's standard error: the failed step, what was put
// back after a failure, Cancel or a signal, the signal that came (also one that came once
// all was in place), and what of a package copied across could not be removed from the
// working directory afterwards, or of the old home once the new one was complete.
struct Install_report {
  std::string error;
  std::string put_back;
  int signal = 0;
  std::string left_over;
  std::string old_left_over;
};

// How far the copies have come; `go_on` answers whether to carry on (false is Cancel).
// Once the new installation is complete, `completed` is said, and go_on then follows the
// removal of the old home (entries removed of all its entries), its answer no longer heeded:
// there is nothing left to cancel.
class Copy_watch {
public:
  virtual bool go_on(unsigned long long done, unsigned long long total) = 0;
  virtual void completed() {}

protected:
  ~Copy_watch() = default;
};

// The whole installation into `home`, from the payload directories `_0`, `_1`, `_2` of the
// working directory, with the launcher for `shell`; the progress line goes to `progress`
// (plain stdio keeps the C++ stream machinery out of the installer). An existing empty
// directory is installed into as it is; anything else at `home` is first moved aside (see
// set_aside) and removed only once the new installation is complete. All or nothing: the
// first step that fails, a Cancel from `watch` or SIGINT, SIGTERM or SIGHUP undoes the
// steps done so far in reverse order, so that the package is whole in the working directory
// again and the old home, if any, is back as it was. A package is removed from the working
// directory, and the old home from beside the new one, only once all of the package and the
// launcher are in the home and on its disk; the package's leaving is on the disk too before
// the installation is reported complete.
Outcome install_package(const std::string &home, const std::string &shell, FILE *progress,
                        Install_report &report, Copy_watch *watch = nullptr);
