// The user's shell family, the text of the launcher script `v`, and its writing.
#include "launcher.h"

#include "file_system.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

// The size test must come first: for a text shorter than the tail the subtraction would wrap
// around and compare would throw.
bool ends_with(const std::string &text, const char *tail) {
  size_t n = std::strlen(tail);
  return text.size() >= n && text.compare(text.size() - n, n, tail) == 0;
}

// A text that runs out before `start` does simply compares unequal, but `at` must not exceed
// text.size(), or compare throws std::out_of_range.
bool starts_with(const std::string &text, size_t at, const char *start) {
  return text.compare(at, std::strlen(start), start) == 0;
}

// is_launcher_text matches this text whole, so a launcher written with another wording would no
// longer be recognised.
const char *const other_shell_notice = "echo Please install a csh/tcsh/bash shell!\n";

bool usable(const char *value) {
  return value && std::strlen(value) >= 3;
}

} // namespace

std::string find_shell(const char *SHELL_value, const char *shell_value) {
  if (usable(SHELL_value))
    return SHELL_value;
  if (usable(shell_value))
    return shell_value;
  return "";
}

// Only the end of the path counts: "/bin/tcsh" is a C shell, while "/bin/sh" and "/bin/zsh" fall
// through to other.
Shell_family shell_family(const std::string &shell) {
  if (ends_with(shell, "csh"))
    return Shell_family::c_shell;
  if (ends_with(shell, "bash"))
    return Shell_family::bash;
  return Shell_family::other;
}

std::string progress_line(Shell_family family) {
  switch (family) {
  case Shell_family::c_shell:
    return "\n csh/tcsh installation ...\n\n";
  case Shell_family::bash:
    return "\n bash installation ...\n\n";
  case Shell_family::other:
    break;
  }
  return "";
}

std::string shell_word(const std::string &path, Shell_family family) {
  std::string word = "'";
  for (char c : path) {
    // A single quote cannot be escaped inside single quotes, so the word is closed, an escaped
    // quote added and the word reopened: /tmp/it's becomes '/tmp/it'\''s'.
    if (c == '\'')
      word += "'\\''";
    else if (c == '!' && family == Shell_family::c_shell)
      word += "\\!"; // the C shells expand history marks even inside single quotes
    else
      word += c;
  }
  return word + "'";
}

std::string launcher_text(const std::string &shell, const std::string &home) {
  Shell_family family = shell_family(shell);
  if (family == Shell_family::other)
    return other_shell_notice;

  const std::string h = shell_word(home, family);
  const std::string program = shell_word(home + "/update/vortilan", family);
  const std::string installed = shell_word(home + "/vortilan", family);
  // is_launcher_text looks for this " -f" with its blank line, and for the assignment right after
  // it, so both functions must change together.
  std::string text = "#!" + shell + " -f\n\n";
  if (family == Shell_family::c_shell) {
    text += "setenv VORTILAN_HOME " + h + "\n\n";
    text += "if ( -e " + program + " ) then\n";
  } else {
    text += "export VORTILAN_HOME=" + h + "\n\n";
    text += "if [ -e " + program + " ]\nthen\n";
  }
  // A program waiting in update/ replaces the installed one before the launch below, so the next
  // start already runs it.
  text += "   mv " + program + " " + h + "\n";
  text += "   chmod 755 " + installed + "\n";
  text += family == Shell_family::c_shell ? "endif\n\n" : "fi\n\n";
  text += installed + "\n\n";
  return text + "# END\n";
}

bool is_launcher_text(const std::string &text) {
  if (text == other_shell_notice)
    return true;
  // The interpreter line, then the setting of VORTILAN_HOME, and the last line "# END".
  const size_t body = text.find(" -f\n\n");
  const char *const end = "\n# END\n";
  // For "#!/bin/bash -f" body is 11, the first newline must be at 14 and the assignment starts at
  // 16. The npos test guards the sums after it, and finding the five characters of " -f\n\n" keeps
  // body + 5 within the text.
  return starts_with(text, 0, "#!") && body != std::string::npos && text.find('\n') == body + 3 &&
         (starts_with(text, body + 5, "setenv VORTILAN_HOME ") ||
          starts_with(text, body + 5, "export VORTILAN_HOME=")) &&
         ends_with(text, end);
}

namespace {

// The launcher's mode: its owner may read, write and run it; everyone else read and run it.
constexpr mode_t launcher_mode = 0755;

} // namespace

bool launcher_mode_kept(const std::string &path, std::string &error) {
  struct stat st;
  if (stat(path.c_str(), &st) != 0) {
    error = failed("cannot look at", path, std::strerror(errno));
    return false;
  }
  // Extra bits do not matter: 0777 passes, while 0644 lacks the execute bits and fails.
  if ((st.st_mode & launcher_mode) == launcher_mode)
    return true;
  char modes[64];
  std::snprintf(modes, sizeof modes, " shows %o where %o was set", (unsigned)(st.st_mode & 07777),
                (unsigned)launcher_mode);
  error = "the disk did not keep the launcher's mode: " + path + modes;
  return false;
}

bool write_launcher(const std::string &home, const std::string &shell, FILE *progress,
                    std::string &error) {
  const std::string path = home + "/v";
  // Opening with "w" empties an existing launcher at once, and a later failure leaves the file as
  // it then stands.
  FILE *file = std::fopen(path.c_str(), "w");
  if (!file) {
    error = failed("cannot create", path, std::strerror(errno));
    return false;
  }
  std::fputs(progress_line(shell_family(shell)).c_str(), progress);
  std::fflush(progress);
  const std::string text = launcher_text(shell, home);
  bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
  // Its contents on their way to the disk and there before the home's mark goes, as the
  // copies' are: a home without the mark is then whole after a power cut.
  const unsigned to_disk =
      SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE | SYNC_FILE_RANGE_WAIT_AFTER;
  // The flush must precede the sync, which sees only what has left the stdio buffer; a length of 0
  // means up to the end of the file. The chain stops at the first failure, so errno still belongs
  // to it.
  written = written && std::fflush(file) == 0 && sync_file_range(fileno(file), 0, 0, to_disk) == 0;
  int write_errno = errno;
  // The stream is closed whatever happened before, but a failing close is reported only when
  // nothing failed earlier, so the first cause is kept.
  if (std::fclose(file) != 0 && written) {
    written = false;
    write_errno = errno;
  }
  if (!written) {
    error = failed("cannot write", path, std::strerror(write_errno));
    // Building the message may change errno, so the caller gets the saved value back.
    errno = write_errno;
    return false;
  }
  // The mode comes last, so a newly created launcher becomes executable only once its contents are
  // written.
  if (chmod(path.c_str(), launcher_mode) != 0) {
    error = failed("cannot set the mode of", path, std::strerror(errno));
    return false;
  }
  return true;
}

