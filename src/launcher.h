// The user's shell family and the text of the launcher script `v`.
#pragma once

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
