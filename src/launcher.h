// The user's shell family, the text of the launcher script `v`, and its writing.
#pragma once

#include <cstdio>
#include <string>

enum class Shell_family { c_shell, bash, other };

// The shell path: SHELL, or `shell` when SHELL is unset or shorter than three
// characters; empty when neither is usable. Null pointers count as unset.
std::string find_shell(const char *SHELL_value, const char *shell_value);

// C shell when the path ends in "csh", bash when it ends in "bash", other otherwise.
Shell_family shell_family(const std::string &shell);

// The line printed on standard output before the launcher is written (empty for other shells).
std::string progress_line(Shell_family family);

// `path` as one literal word for the given shell family: in single quotes, a quote inside
// written as '\'', and for the C shells a history mark "!" written as "\!".
std::string shell_word(const std::string &path, Shell_family family);

// The whole launcher for the shell at `shell`, installing into `home`.
std::string launcher_text(const std::string &shell, const std::string &home);

// Whether `text` is a launcher that launcher_text wrote, for any shell and home.
bool is_launcher_text(const std::string &text);

// Creates or empties the launcher `home`/v, prints the shell's progress line to `progress`,
// writes the launcher for `shell` and sets its mode to 755.
bool write_launcher(const std::string &home, const std::string &shell, FILE *progress,
                    std::string &error);

// Whether the launcher `path` shows every permission bit just set: a disk may take the change
// and not keep it (a FAT stick mounted showexec, a FUSE file system that ignores it).
bool launcher_mode_kept(const std::string &path, std::string &error);
