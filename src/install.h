// The installation: the plan agreed carried out as a transaction of steps, each with its
// undo, undone in reverse on a failure, Cancel or a signal.
#pragma once

#include "copy.h"
#include "plan.h"

#include <cstdio>
#include <string>

// What an installation ended with; `changed` is a plan that no longer held, nothing done.
enum class Outcome { installed, failed, cancelled, interrupted, changed };

// How the installation went, for the user's standard error: the failed step (or what
// changed since the plan was made), what was put back after a failure, Cancel or a signal,
// the signal that came (also one that came once all was in place), and what of a package
// copied across could not be removed from the working directory afterwards, or of the old
// home once the new one was complete. When the plan no longer held, `alert` is what the
// user is told: the refusal the home would meet now, or that something changed.
struct Install_report {
  std::string error;
  std::string put_back;
  int signal = 0;
  std::string left_over;
  std::string old_left_over;
  std::string alert;
};

// Creates or empties the launcher `home`/v, prints the shell's progress line to `progress`,
// writes the launcher for `shell` and sets its mode to 755.
bool write_launcher(const std::string &home, const std::string &shell, FILE *progress,
                    std::string &error);

// Carries out `plan` (one that allows the installation), with the launcher for `shell`; the
// progress line goes to `progress` (plain stdio keeps the C++ stream machinery out of the
// installer). First it looks again: if the home or the package is no longer as planned,
// nothing is done and the outcome is `changed`. An existing empty directory is installed
// into as it is; anything else at the home is first moved aside and removed only once the
// new installation is complete. All or nothing: the first step that fails, a Cancel from
// `watch` or SIGINT, SIGTERM or SIGHUP undoes the steps done so far in reverse order, so that
// the package is whole in the working directory again and the old home, if any, is back as
// it was. A package is removed from the working directory, and the old home from beside the
// new one, only once all of the package and the launcher are in the home and on its disk;
// the package's leaving is on the disk too before the installation is reported complete.
Outcome install_package(const Plan &plan, const std::string &shell, FILE *progress,
                        Install_report &report, Copy_watch *watch = nullptr);
