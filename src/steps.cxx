// The installation's file-system steps: the removal of the old home, its creation, the moves
// of the payload and the launcher. Paths go to system calls or, for `rm` and `mv`, as single
// arguments to the utility run as a child process; no shell ever reads them.
#include "steps.h"

#include "launcher.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

std::string failed(const char *what, const std::string &path, const std::string &reason) {
  return std::string(what) + " " + path + ": " + reason;
}

} // namespace

bool run_utility(const char *const argv[], std::string &reason) {
  pid_t pid;
  int err = posix_spawn(&pid, argv[0], nullptr, nullptr, const_cast<char *const *>(argv), environ);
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

bool make_directory(const std::string &path, std::string &error) {
  if (mkdir(path.c_str(), 0777) == 0)
    return true;
  error = failed("cannot create directory", path, std::strerror(errno));
  return false;
}

bool move_directory(const std::string &from, const std::string &to, std::string &error) {
  if (rename(from.c_str(), to.c_str()) == 0)
    return true;
  std::string reason = std::strerror(errno);
  if (errno == EXDEV) {
    const char *argv[] = {"/bin/mv", "-T", "--", from.c_str(), to.c_str(), nullptr};
    if (run_utility(argv, reason))
      return true;
  }
  error = failed("cannot move", from + " to " + to, reason);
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

bool install_package(const std::string &home, const std::string &shell, FILE *progress,
                     std::string &error) {
  if (!remove_tree(home, error) || !make_directory(home, error) ||
      !move_directory("_0", home + "/system", error) ||
      !move_directory("_1", home + "/public", error) ||
      !move_directory("_2", home + "/update", error))
    return false;
  return write_launcher(home, shell, progress, error);
}
