// The installation's file-system steps. Each returns whether it succeeded and, when it did
// not, leaves a sentence naming the step, the path and the system's reason in `error`.
#pragma once

#include <cstdio>
#include <string>

// Runs the utility argv[0] (an absolute path; argv ends with a null pointer) and waits for
// it; the utility writes its own complaint. False, with the reason, unless it exits with 0.
bool run_utility(const char *const argv[], std::string &reason);

// Removes `path` with everything in it, as `rm -rf` does: a link is removed, not followed.
// A path that does not exist is no failure.
bool remove_tree(const std::string &path, std::string &error);

// Creates the single directory `path`; its parent must exist.
bool make_directory(const std::string &path, std::string &error);

// Moves the directory `from` to the new name `to`: a rename, or `mv` when the two lie on
// different file systems.
bool move_directory(const std::string &from, const std::string &to, std::string &error);

// Creates or empties the launcher `home`/v, prints the shell's progress line to `progress`,
// writes the launcher for `shell` and sets its mode to 755.
bool write_launcher(const std::string &home, const std::string &shell, FILE *progress,
                    std::string &error);

// The whole installation into `home`, from the payload directories `_0`, `_1`, `_2` of the
// working directory, with the launcher for `shell`; the progress line goes to `progress`
// (plain stdio keeps the C++ stream machinery out of the installer). Stops at the first
// step that fails.
bool install_package(const std::string &home, const std::string &shell, FILE *progress,
                     std::string &error);
