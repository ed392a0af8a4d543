// The installation's file-system steps: the removal of the old home, its creation, the
// payload carried in, the launcher, and the transaction that undoes them on a failure.
// Paths go to system calls or, for `rm`, as single arguments to the utility run as a child
// process; no shell ever reads them.
#include "steps.h"

#include "checks.h"
#include "copy.h"
#include "launcher.h"
#include "removal.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace {

std::string failed(const char *what, const std::string &path, const std::string &reason) {
  return std::string(what) + " " + path + ": " + reason;
}

} // namespace

bool run_utility(const char *const argv[], std::string &reason) {
  // In a process group of its own, the utility is not stopped half way by a Ctrl+C or a
  // closed terminal meant for the installer, which then stops at a sound point instead.
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  pid_t pid;
  int err =
      posix_spawn(&pid, argv[0], nullptr, &attributes, const_cast<char *const *>(argv), environ);
  posix_spawnattr_destroy(&attributes);
  if (err != 0) {
    reason = std::string("cannot run ") + argv[0] + ": " + std::strerror(err);
    return false;
  }
  int status;
  while (waitpid(pid, &status, 0) < 0)
    if (errno != EINTR) {
      reason = std::string("cannot wait for ") + argv[0] + ": " + std::strerror(errno);
      return false;
    }
  if (WIFEXITED(status) && WEXITSTATUS(status) == 0)
    return true;
  reason = std::string(argv[0]) +
           (WIFEXITED(status) ? " exited with status " + std::to_string(WEXITSTATUS(status))
                              : " was killed by a signal");
  return false;
}

bool remove_tree(const std::string &path, std::string &error) {
  struct stat st;
  if (lstat(path.c_str(), &st) != 0 && errno == ENOENT)
    return true;
  const char *argv[] = {"/bin/rm", "-rf", "--", path.c_str(), nullptr};
  std::string reason;
  if (run_utility(argv, reason))
    return true;
  error = failed("cannot remove", path, reason);
  return false;
}

bool is_directory(const std::string &path) {
  struct stat st;
  return lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool directory_names(const std::string &path, std::vector<std::string> &names, std::string &error) {
  DIR *listing = opendir(path.c_str());
  if (!listing) {
    error = failed("cannot read", path, std::strerror(errno));
    return false;
  }
  errno = 0;
  while (const struct dirent *item = readdir(listing))
    if (std::strcmp(item->d_name, ".") != 0 && std::strcmp(item->d_name, "..") != 0)
      names.push_back(item->d_name);
  const int why = errno;
  closedir(listing);
  if (why == 0)
    return true;
  error = failed("cannot read", path, std::strerror(why));
  return false;
}

bool make_directory(const std::string &path, std::string &error) {
  if (mkdir(path.c_str(), 0777) == 0)
    return true;
  error = failed("cannot create directory", path, std::strerror(errno));
  return false;
}

bool write_launcher(const std::string &home, const std::string &shell, FILE *progress,
                    std::string &error) {
  const std::string path = home + "/v";
  FILE *file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = failed("cannot create", path, std::strerror(errno));
    return false;
  }
  std::fputs(progress_line(shell_family(shell)).c_str(), progress);
  std::fflush(progress);
  const std::string text = launcher_text(shell, home);
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  int write_errno = errno;
  if (std::fclose(file) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) {
    error = failed("cannot write", path, std::strerror(write_errno));
    return false;
  }
  if (chmod(path.c_str(), 0755) != 0) {
    error = failed("cannot set the mode of", path, std::strerror(errno));
    return false;
  }
  return true;
}

// One syncfs for the whole file system rather than an fsync of each file and directory:
// one commit of the journal and one flush of the disk's cache instead of thousands, and it
// covers the directories' entries (the home's own in its parent too) without a walk of
// the tree. The copies' contents are already on their way (see copy.cxx), so little is left.
Disk_flush::Disk_flush(const std::string &directory)
    : directory(directory), fd(open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC)),
      open_errno(errno) {}

Disk_flush::~Disk_flush() {
  if (fd >= 0)
    close(fd);
}

bool Disk_flush::now(std::string &error) {
  if (fd >= 0 && syncfs(fd) == 0)
    return true;
  error =
      "cannot flush " + directory + " to the disk: " + std::strerror(fd >= 0 ? errno : open_errno);
  return false;
}

const char *const payload_parts[3] = {"_0", "_1", "_2"};

Carry how_to_carry(const char *part, const std::string &holder) {
  struct stat from, to;
  if (stat(part, &from) != 0 || stat(holder.c_str(), &to) != 0)
    return Carry::rename; // the step itself then says what is wrong
  // Moving a directory to another parent rewrites its "..": it must be writable itself.
  if (from.st_dev == to.st_dev && may_unlink(part) && access(part, W_OK) == 0)
    return Carry::rename;
  return tree_removable(part) ? Carry::copy_and_remove : Carry::copy_and_keep;
}

namespace {

const char *const layout_names[3] = {"system", "public", "update"};

volatile sig_atomic_t stop_signal = 0;
void note_signal(int number) {
  stop_signal = number;
}

// While the installation runs, SIGINT, SIGTERM and SIGHUP are only noted, so that it stops
// at the next step and puts everything back; the earlier handling returns afterwards.
class Signals_noted {
public:
  Signals_noted() {
    stop_signal = 0;
    struct sigaction noting = {};
    noting.sa_handler = note_signal;
    sigemptyset(&noting.sa_mask);
    noting.sa_flags = SA_RESTART;
    for (int i = 0; i < 3; ++i)
      sigaction(numbers[i], &noting, &earlier[i]);
  }
  ~Signals_noted() {
    for (int i = 0; i < 3; ++i)
      sigaction(numbers[i], &earlier[i], nullptr);
  }

private:
  const int numbers[3] = {SIGINT, SIGTERM, SIGHUP};
  struct sigaction earlier[3];
};

// The steps done so far, each with its undo and a word on what the undo puts back.
class Transaction {
public:
  void add(const std::string &put_back, std::function<bool(std::string &)> undo) {
    steps.push_back({put_back, std::move(undo)});
  }
  // Undoes the steps in reverse order and says what was put back. An undo that fails
  // stops the rest, so that nothing is removed that may still hold the package.
  std::string roll_back() {
    std::string said;
    while (!steps.empty()) {
      std::string reason;
      if (!steps.back().undo(reason))
        return said + (said.empty() ? "" : "; ") + "could not put back: " + reason +
               "; everything else left as it is";
      said += (said.empty() ? "" : "; ") + steps.back().put_back;
      steps.pop_back();
    }
    return said;
  }

private:
  struct Step {
    std::string put_back;
    std::function<bool(std::string &)> undo;
  };
  std::vector<Step> steps;
};

bool rename_back(const std::string &from, const std::string &to, std::string &error) {
  if (rename(from.c_str(), to.c_str()) == 0)
    return true;
  error = failed("cannot move", from + " back to " + to, std::strerror(errno));
  return false;
}

// Moves the entries of the directory `from` into the directory `to`, all but `except`.
bool move_entries(const std::string &from, const std::string &to, const std::string &except,
                  std::string &error) {
  std::vector<std::string> names;
  if (!directory_names(from, names, error))
    return false;
  for (const std::string &name : names)
    if (name != except && rename((from + "/" + name).c_str(), (to + "/" + name).c_str()) != 0) {
      error = failed("cannot move", from + "/" + name + " to " + to, std::strerror(errno));
      return false;
    }
  return true;
}

// Puts the entries set aside in `inside` back into `home`, and removes `inside`.
bool entries_back(const std::string &inside, const std::string &home, std::string &error) {
  if (!move_entries(inside, home, "", error))
    return false;
  if (rmdir(inside.c_str()) == 0)
    return true;
  error = failed("cannot remove", inside, std::strerror(errno));
  return false;
}

// Moves what stands at `home` (not an empty directory) out of the way of the new
// installation, by renames on its own file system: the home itself to a hidden name in its
// parent, or, where the parent does not allow that (the user may not write it, or the home
// is a mount point), the home's entries into a hidden directory inside it. Enters the step
// and its undo in `undo`, and sets `old` to what is to be removed once the new
// installation is complete.
bool set_aside(const std::string &home, Transaction &undo, std::string &old, std::string &error) {
  const size_t slash = home.find_last_of('/');
  const std::string parent = home.substr(0, slash + 1), name = home.substr(slash + 1);
  const std::string mark = ".vortilan-old-" + std::to_string(getpid());
  const bool name_fits = name.size() + 1 + mark.size() <= NAME_MAX;
  const std::string aside = parent + (name_fits ? "." + name + mark : mark);
  int why = EEXIST;
  if (!path_exists(aside)) {
    if (rename(home.c_str(), aside.c_str()) == 0) {
      undo.add("the old home moved back from " + aside,
               [home, aside](std::string &error) { return rename_back(aside, home, error); });
      old = aside;
      return true;
    }
    why = errno;
  }
  if ((why != EACCES && why != EPERM && why != EBUSY) || !is_directory(home)) {
    error = failed("cannot move the old home", home + " to " + aside, std::strerror(why));
    return false;
  }
  const std::string inside = home + "/" + mark;
  if (!make_directory(inside, error))
    return false;
  undo.add("the old home's entries moved back from " + inside,
           [home, inside](std::string &error) { return entries_back(inside, home, error); });
  old = inside;
  return move_entries(home, inside, mark, error);
}

// A watch that only looks on.
struct No_watch : Copy_watch {
  bool go_on(unsigned long long, unsigned long long) override { return true; }
};

// The installation proper, once the old home is out of the way; each step done is entered
// in `undo`.
Outcome carry_out(const std::string &home, const std::string &shell, FILE *progress,
                  Install_report &report, Copy_watch *watch, Transaction &undo) {
  if (!is_directory(home)) {
    if (!make_directory(home, report.error))
      return Outcome::failed;
    undo.add("removed " + home, [home](std::string &error) { return remove_tree(home, error); });
  }
  Disk_flush home_disk(home);

  Carry how[3];
  Copy_progress copied;
  for (int i = 0; i < 3; ++i) {
    how[i] = how_to_carry(payload_parts[i], home);
    if (how[i] != Carry::rename)
      copied.total += tree_bytes(payload_parts[i]);
  }
  copied.go_on = [&] {
    return !stop_signal && (!watch || watch->go_on(copied.done, copied.total));
  };

  for (int i = 0; i < 3; ++i) {
    const std::string part = payload_parts[i], to = home + "/" + layout_names[i];
    if (how[i] == Carry::rename) {
      if (rename(part.c_str(), to.c_str()) == 0) {
        undo.add(part + " moved back from " + to,
                 [part, to](std::string &error) { return rename_back(to, part, error); });
        continue;
      }
      if (errno != EXDEV && errno != EACCES && errno != EPERM && errno != EROFS) {
        report.error = failed("cannot move", part + " to " + to, std::strerror(errno));
        return Outcome::failed;
      }
      how[i] = Carry::copy_and_keep; // renaming is not allowed here: a copy will do
      copied.total += tree_bytes(part);
    }
    undo.add("removed the copy " + to, [to](std::string &error) { return remove_tree(to, error); });
    std::string why;
    if (!copy_tree(part, to, copied, why)) {
      if (copied.stopped)
        return stop_signal ? Outcome::interrupted : Outcome::cancelled;
      report.error = failed("cannot copy", part + " to " + to, why);
      return Outcome::failed;
    }
    if (stop_signal)
      return Outcome::interrupted;
  }
  if (!write_launcher(home, shell, progress, report.error))
    return Outcome::failed;
  const std::string launcher = home + "/v";
  undo.add("removed " + launcher,
           [launcher](std::string &error) { return remove_tree(launcher, error); });
  if (stop_signal)
    return Outcome::interrupted;
  // Before any source leaves, and before the user hears it is complete, all of it is on
  // the disk: a power cut then loses nothing.
  if (!home_disk.now(report.error))
    return Outcome::failed;

  // All of it is in the home: now the parts that were copied across leave the working
  // directory. Each is first renamed out of the way, so that no half-removed part is ever
  // left under its own name. What cannot be removed only costs room.
  Disk_flush working_disk(".");
  bool removed = false;
  for (int i = 0; i < 3; ++i) {
    if (how[i] != Carry::copy_and_remove)
      continue;
    const std::string part = payload_parts[i];
    const std::string aside = ".vortilan-installed" + part + "-" + std::to_string(getpid());
    std::string why;
    removed = true;
    No_watch quiet; // the copy is complete: its dialog has nothing more to show
    if (rename(part.c_str(), aside.c_str()) != 0)
      report.left_over += failed("cannot remove", part, std::strerror(errno)) + "\n";
    else if (!remove_tree_watched(aside, quiet, why))
      report.left_over += why + "\n";
  }
  // The package's leaving is on the disk too, so that what the user is told holds after a
  // power cut; should it not be, the package may come back there.
  std::string why;
  if (removed && !working_disk.now(why))
    report.left_over += why + "\n";
  return Outcome::installed;
}

// Removes the old home once the new installation is complete: a failure only leaves it
// where it was moved, which the report says.
void remove_old_home(const std::string &old, Install_report &report, Copy_watch *watch) {
  No_watch none;
  Copy_watch &told = watch ? *watch : none;
  told.completed();
  std::string why;
  if (!remove_tree_watched(old, told, why))
    report.old_left_over = why;
}

} // namespace

Outcome install_package(const std::string &home, const std::string &shell, FILE *progress,
                        Install_report &report, Copy_watch *watch) {
  Signals_noted noted;
  report = Install_report();
  Transaction undo;
  std::string old; // the old home, moved aside until the new one is complete
  Outcome outcome = Outcome::installed;
  if (is_replaced(home_kind(home)) && !set_aside(home, undo, old, report.error))
    outcome = Outcome::failed;
  if (outcome == Outcome::installed)
    outcome =
        stop_signal ? Outcome::interrupted : carry_out(home, shell, progress, report, watch, undo);
  if (outcome != Outcome::installed)
    report.put_back = undo.roll_back();
  else if (!old.empty())
    remove_old_home(old, report, watch);
  // A signal that came once all was in place (while the package left the working
  // directory) is reported too: the installation is complete, and the signal then ends it.
  report.signal = stop_signal;
  if (outcome == Outcome::interrupted)
    report.error = std::string("stopped by a signal: ") + strsignal(stop_signal);
  else if (outcome == Outcome::installed && stop_signal)
    report.error =
        std::string("the installation had completed when a signal came: ") + strsignal(stop_signal);
  return outcome;
}
