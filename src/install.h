// The installation: the plan agreed carried out as a transaction of steps, each with its
// undo, undone in reverse on a failure, Cancel or a signal.
#pragma once

#include "copy_watch.h"
#include "failure_words.h"
#include "file_system.h"
#include "made_entry.h"
#include "plan.h"

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

class Background_removal;
class Signals_noted;

// What an installation ended with; `changed` is a plan that no longer held, nothing done.
enum class Outcome { installed, failed, cancelled, interrupted, changed };

// How the installation went, for the user's standard error: the failed step (or what
// changed since the plan was made), what was put back after a failure, Cancel or a signal,
// the signal that came (also one that came once all was in place), and what of a package
// copied across could not be removed from the working directory afterwards, or of the old
// home once the new one was complete. When the plan no longer held, `alert` is what the
// user is told: the refusal the home would meet now, or that something changed. After a
// failure that lies with the home's disk (it did not keep the launcher's mode), it is what
// the user is told of that; when the package differs from its SHA256SUMS, that it is
// damaged, naming the file; empty after the other failures.
// `not_kept` names the extended attributes the copies could not keep (which fails
// nothing), each once. `failure` is the failed call, with the facts of the disk at that
// moment, from which the user is told the cause (failure_words.h) when `alert` is empty.
// `old_left_alert` is what the user is told when entries of the old
// home (or of what runs cut short left) could not be removed: which, why, and what to do.
struct Install_report {
  std::string error;
  std::string put_back;
  int signal = 0;
  std::string left_over;
  std::string old_left_over;
  std::string old_left_alert;
  std::string alert;
  std::vector<std::string> not_kept;
  Failure failure;
};

// What a completed installation leaves to remove: the old home moved aside and what runs cut
// short left behind, each under one of the installer's hidden names, so that should it not
// all go, the next completed installation into that home removes the rest. It is removed on
// worker threads once started, while the thread that started it shows the user that the
// installation is complete. Until it has ended, SIGINT, SIGTERM and SIGHUP are still only
// noted, and one that comes ends the removal where it stands. Destroying it ends the removal
// where it stands too, and gives those signals their earlier handling back.
class Removal_after {
public:
  Removal_after();
  ~Removal_after();
  Removal_after(const Removal_after &) = delete;
  Removal_after &operator=(const Removal_after &) = delete;

  // Whether there is anything to remove.
  bool empty() const { return paths.empty(); }
  // The removal begins on its worker threads.
  void start();
  // Whether it still runs, after waiting up to `most` for its end; a signal noted meanwhile
  // stops it.
  bool running(std::chrono::milliseconds most = std::chrono::milliseconds(0));
  // Entries removed so far of all its entries (0 while they are counted).
  unsigned long long removed() const;
  unsigned long long total() const;
  // The signal that came since the installation began, or 0.
  int signal_noted() const;
  // Waits for the end of the removal, and adds to `report` what could not be removed and
  // the signal that came, if one did.
  void finish(Install_report &report);

private:
  friend Outcome install_package(const Plan &, const std::string &, FILE *, Install_report &,
                                 Copy_watch *, Removal_after *);
  void clear();

  std::unique_ptr<Signals_noted> noted;
  std::vector<Made_entry> paths;
  Entry_lock old_lock; // on the old home moved aside, held until it is removed
  std::unique_ptr<Background_removal> removal;
};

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
// With `after`, the installation returns as soon as it is complete and leaves the removal of
// the old home and of what runs cut short left behind to `after`, not yet started; without
// it, that removal is done before it returns, its progress told to `watch`.
Outcome install_package(const Plan &plan, const std::string &shell, FILE *progress,
                        Install_report &report, Copy_watch *watch = nullptr,
                        Removal_after *after = nullptr);

// Ends at once, where it stands, what an installation has under way on the calling thread,
// for an installer that is to end now from deep inside a call of Copy_watch::go_on or of a
// dialog, and will never return into the installation (its user is gone: the display was
// lost). An installation that runs stops as on SIGHUP: its copy's workers stop and are
// waited for, and everything is put back, `report.put_back` saying what. A removal after a
// completed installation ends where it stands, `report.old_left_over` naming what is left.
// False, `report` untouched, when nothing was under way (before the Yes, or once all is
// over).
bool end_now(Install_report &report);
