// The installation as a transaction: its steps in the order they run, each entered with
// its undo once done, and undone in reverse on a failure, Cancel or a signal. Paths go to
// system calls as single arguments; no shell ever reads them.
#include "install.h"

#include "acl.h"
#include "copy.h"
#include "file_system.h"
#include "hidden_names.h"
#include "home_disk.h"
#include "launcher.h"
#include "made_entry.h"
#include "modes.h"
#include "old_home.h"
#include "package_check.h"
#include "package_hold.h"
#include "process_limits.h"
#include "removal.h"
#include "signals.h"
#include "transaction.h"
#include "workers.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <unistd.h>
#include <vector>

namespace {

// What runs now of an installation, on the thread that started it, for end_now: the steps
// done and the report while install_package runs, the copy while one runs, and the removal
// after a completed installation from its hand-over until it has ended.
struct Under_way {
  Transaction *undo = nullptr;
  Install_report *report = nullptr;
  Copy_progress *copy = nullptr;
  Removal_after *removal = nullptr;
} under_way;

// The one way an installation ends before it is complete, whatever stops it (a failed step,
// Cancel, a signal, or the installer's own end): the steps done are undone in reverse, and
// the report says what was put back and, for a signal, which one stopped it.
void end_early(Outcome outcome, Transaction &undo, Install_report &report) {
  under_way.undo = nullptr; // put back once only
  report.put_back = undo.roll_back();
  report.signal = signal_stopped();
  if (outcome == Outcome::interrupted && report.signal)
    report.error = std::string("stopped by a signal: ") + strsignal(report.signal);
}

// What an installation holds open at once: the parts locked, the home made, its mark and its
// lock, its disk to flush, the old home's lock, the copies made; a copy beginning (copy.cxx
// needs at least seven), and room to put everything back should it fail.
constexpr unsigned long long installation_descriptors = 3 + 2 + 2 + 1 + 3 + 7 + 2;

// The payload part (0 to 2) that holds the file the package's sums list as `name`, or 3 for
// one beside the parts.
int part_of(const std::string &name) {
  for (int i = 0; i < 3; ++i)
    if (name.compare(0, 3, std::string(payload_parts[i]) + "/") == 0)
      return i;
  return 3;
}

// One installation of a plan, its steps in the order they run; each step done is entered
// in `undo`.
class Installation {
public:
  Installation(const Plan &plan, const std::string &shell, FILE *progress, Install_report &report,
               Copy_watch *watch, Transaction &undo)
      : plan(plan), home(plan.home), shell(shell), progress(progress), report(report), watch(watch),
        undo(undo) {
    for (int i = 0; i < 3; ++i)
      how[i] = plan.carry[i];
  }

  // The steps in the order they run; the first that does not complete ends the installation
  // with its outcome, what was done left in `undo` for the caller to put back.
  Outcome run();

  // Once the new installation is complete, what is left to remove: the old home, and what
  // runs cut short left behind; the lock on the old home goes with it.
  void hand_over(std::vector<Made_entry> &gone, Entry_lock &lock);

private:
  // Enough descriptors are left for what the installation holds open at once: fewer, and it
  // fails before anything is done, with the limit named.
  bool within_limits();

  // The disk looked at again: the home is still of the kind agreed and the package still
  // there to be carried as planned, or nothing is done.
  bool plan_holds();

  // The alert of an installation that stops, nothing done, as `what` (the home or the
  // package) has changed since the plan was made.
  void changed_since_install(const std::string &what);

  // The alert of an installation whose home's folder is gone.
  std::string folder_gone() const;

  // The payload parts locked for this installation, still the ones the plan found; nothing
  // is done when another installer has taken them or they have changed.
  bool package_held();

  // An old home to be replaced, locked before anything is set aside, and still the entry
  // the plan found: never another installer's new installation, nor one that it replaces.
  bool home_held();

  // The files that the package's sums list and no copy reads are read and compared with
  // their sums: those beside the parts (a README, the installer itself) before anything
  // changes; once the parts are in the home (`parts`), those of the parts renamed, and the
  // links of the parts copied, read through to what they lead to, where they are installed.
  // A difference, a Cancel or a signal undoes the installation so far.
  Outcome check_package(bool parts);

  // The package differs from its sums at `name` (its content, or it is what `fault` says
  // instead of a file): the user is told so, and standard error.
  Outcome package_damaged(const std::string &name, const std::string &fault = "");

  // A new home is made; an empty directory is installed into as it is. Either carries the
  // building mark, locked, until the new installation is complete: a run cut short leaves a
  // home that says what it is, and that the next installation may replace.
  bool make_home();

  // A home made in a folder with a default ACL takes it, as its own ACL and as the default
  // of all that is made in it: before anything is, no one but its owner may write through
  // either.
  bool close_home_acls();

  // What the home's disk cannot hold, found by looking at it with the mark on it beyond what
  // the plan knew, fails the installation before anything is copied.
  bool disk_holds_package();

  // The mark goes only while the home's path still leads to it: a home whose disk went away
  // is not complete.
  bool unmark_home();

  // The payload parts into the home, each renamed or copied as planned.
  Outcome carry_parts();

  // How a part planned to be renamed went: renamed into the home and closed to others,
  // refused where renaming is not allowed there (across file systems, a parent the user may
  // not write, a read-only medium) so that a copy will do, or failed.
  enum class Moved { renamed, refused, failed };
  // The payload part `i` renamed into the home at `to`, its undo entered.
  Moved rename_part(int i, const std::string &to);

  // The payload part `part` copied into the home at `to` with `copied`, the copy's undo
  // entered the moment its top directory is made; `installed` once it is whole.
  Outcome copy_part(const std::string &part, const std::string &to, Copy_progress &copied);

  // What the user is told of a copy of `part` to `to` that ended before it was whole, as
  // `copied` and `why` say: stopped, the package damaged or changed, or a call failed.
  Outcome copy_failed(const std::string &part, const std::string &to,
                      const Copy_progress &copied, const std::string &why);

  // Every file listed in the parts copied (`listed` of them) was read and found as listed;
  // the links listed are checked through to what they lead to once all is in the home.
  Outcome all_listed_read(const Copy_progress &copied, unsigned long long listed);

  // How many files the package's sums list in the payload part `part`.
  unsigned long long listed_in(const std::string &part) const;

  // The entries of a part renamed into the home at `to` that group or others may write are
  // closed to them, as a copy would have made them; the modes they had go back with the
  // part on an undo.
  bool close_part(const std::string &to, const std::vector<std::string> &found);

  // The launcher, which must be left as one that its owner may run: where the disk does not
  // keep its mode, neither it nor the program it starts could run from the home.
  bool launcher();

  // All of it is in the home: now the parts that were copied across leave the working
  // directory. Each is first renamed out of the way, so that no half-removed part is ever
  // left under its own name. What cannot be removed only costs room.
  void sources_leave();

  const Plan &plan;
  const std::string &home, &shell;
  FILE *progress;
  Install_report &report;
  Copy_watch *watch;
  Transaction &undo;
  Carry how[3];
  std::optional<Disk_flush> home_disk;
  const std::string mark_path = building_mark_in(home);
  Entry_lock mark;
  Made_entry made_mark;
  Made_entry old; // the old home, moved aside until the new one is complete
  Entry_lock old_lock;
  Package_hold package;                  // the parts, locked while they are carried
  std::vector<std::string> links_copied; // listed links of the parts copied
};

bool Installation::within_limits() {
  if (room_left().descriptors >= installation_descriptors)
    return true;
  note_shortage(EMFILE, nullptr);
  report.failure = {EMFILE, Act::other, ""};
  report.error = std::string("cannot install: ") + std::strerror(EMFILE) + " (nothing was done)";
  return false;
}

Outcome Installation::run() {
  if (!within_limits())
    return Outcome::failed;
  if (!plan_holds() || !package_held())
    return Outcome::changed;
  // The files beside the parts, which stay where they are, before anything changes.
  if (const Outcome checked = check_package(false); checked != Outcome::installed)
    return checked;
  if (is_replaced(plan.kind) && !home_held())
    return Outcome::changed;
  if (is_replaced(plan.kind) &&
      !set_aside(home, undo, old, old_lock, report.error, report.failure))
    return Outcome::failed;
  if (stop_signal)
    return Outcome::interrupted;
  if (!make_home() || !disk_holds_package())
    return Outcome::failed;
  const Outcome carried = carry_parts();
  if (carried != Outcome::installed)
    return carried;
  // What no copy read is checked where it now is, before the launcher: a file changed
  // after its check can then not be installed, on one file system as across.
  if (const Outcome checked = check_package(true); checked != Outcome::installed)
    return checked;
  if (!launcher())
    return Outcome::failed;
  if (stop_signal)
    return Outcome::interrupted;
  // The home is complete: its mark goes, and with the flush that follows it is on the disk
  // that it is. Before any source leaves, and before the user hears it is complete, all
  // of it is on the disk: a power cut then loses nothing.
  if (!unmark_home())
    return Outcome::failed;
  if (!home_disk->now(report.error)) {
    report.failure = {errno, Act::write, home};
    return Outcome::failed;
  }
  // Complete now: nothing thrown from here on puts anything back.
  try {
    sources_leave();
  } catch (...) {
    report.left_over += std::string("cannot remove the package from the working directory: ") +
                        std::strerror(caught_errno()) + "\n";
  }
  return Outcome::installed;
}

void Installation::hand_over(std::vector<Made_entry> &gone, Entry_lock &lock) {
  if (!old.path.empty())
    gone.push_back(old);
  for (const Made_entry &left : plan.leftovers)
    if (!in_use(left.path)) // since the plan was made, another installer may have taken it
      gone.push_back(left);
  lock = std::move(old_lock);
}

bool Installation::plan_holds() {
  const Plan now = make_plan(plan.home, plan.working_dir, plan.user_home, false);
  report.error = plan_changes(plan, now);
  if (report.error.empty() && now.refusal.empty())
    return true;
  if (report.error.empty())
    report.error = "the plan given refuses the installation"; // never asked of the user
  if (!now.running.empty())
    report.error += " (" + now.running + ")";
  report.error += "; nothing was changed";
  const bool home_changed =
      now.kind != plan.kind || now.home_id != plan.home_id || now.folder_id != plan.folder_id;
  if (now.folder_id == Entry_id() && plan.folder_id != Entry_id())
    report.alert = folder_gone();
  else if (!now.refusal.empty())
    report.alert = now.refusal;
  else
    changed_since_install(home_changed ? home : "The VORTILAN package");
  return false;
}

void Installation::changed_since_install(const std::string &what) {
  report.alert = "Installation stopped!\n\n" + what +
                 " has changed since Install was pressed, so nothing was done."
                 "\n\nPlease press Install again.";
}

std::string Installation::folder_gone() const {
  return "Installation stopped!\n\nThe folder " + parent_of(home) + " that was to hold " + home +
         " is gone, so nothing was done.\n\nPlease choose the installation HOME again.";
}

bool Installation::package_held() {
  const Package_hold::Result result = package.take(plan, how);
  if (result == Package_hold::held)
    return true;
  if (result == Package_hold::taken) {
    report.error = "another VORTILAN installer has taken the package; nothing was changed";
    report.alert = "Installation stopped!\n\nAnother VORTILAN installer has taken the "
                   "VORTILAN package, so nothing was done.";
    return false;
  }
  report.error = "the package changed since Install was pressed; nothing was changed";
  changed_since_install("The VORTILAN package");
  return false;
}

bool Installation::home_held() {
  std::string unlocked; // an entry that cannot be opened, a socket say, goes without
  if (!old_lock.take(home, unlocked) && in_use(home)) {
    report.error = "another VORTILAN installer is replacing " + home + "; nothing was changed";
    report.alert = "Installation stopped!\n\nAnother VORTILAN installer is replacing " + home +
                   ", so nothing was done.";
    return false;
  }
  if (entry_id(home) == plan.home_id)
    return true;
  report.error = home + " is not the one it was when Install was pressed; nothing was changed";
  changed_since_install(home);
  return false;
}

Outcome Installation::check_package(bool parts) {
  if (!plan.sums)
    return Outcome::installed;
  std::vector<Listed_file> files;
  const auto there = [this](int part) { return home + "/" + layout_names[part]; };
  for (const auto &listed : plan.sums->files) {
    const std::string &name = listed.first;
    const int part = part_of(name);
    if (part == 3 && !parts)
      files.push_back({name, ".", name, &listed.second});
    else if (part != 3 && parts && how[part] == Carry::rename)
      files.push_back({name, there(part), name.substr(3), &listed.second});
  }
  for (const std::string &link : parts ? links_copied : std::vector<std::string>())
    files.push_back({link, there(part_of(link)), link.substr(3), &plan.sums->files.at(link)});
  if (files.empty())
    return Outcome::installed;
  Check_progress checked;
  checked.go_on = [&] {
    return !stop_signal && (!watch || watch->go_on(checked.done, checked.total));
  };
  if (watch)
    watch->check_begins();
  std::string damaged, fault, why;
  const bool whole = check_files(std::move(files), checked, damaged, fault, why);
  if (watch)
    watch->check_ends();
  if (whole)
    return Outcome::installed;
  if (checked.stopped)
    return stop_signal ? Outcome::interrupted : Outcome::cancelled;
  if (!damaged.empty())
    return package_damaged(damaged, fault);
  report.error = failed("cannot check", "the VORTILAN package", why);
  return Outcome::failed;
}

Outcome Installation::package_damaged(const std::string &name, const std::string &fault) {
  report.alert = fault.empty() ? damaged_content(name) : damaged_entry(name, fault);
  report.error = one_line(report.alert);
  return Outcome::failed;
}

bool Installation::make_home() {
  // Where nothing stood, whatever stands now is not to be installed into.
  const bool made = plan.kind == Home_kind::absent || !is_directory(home);
  Made_entry made_home;
  if (made) {
    if (!make_directory(home, report.error)) {
      // A missing parent is not a name the disk refused.
      report.failure = {errno, errno == ENOENT ? Act::other : Act::make, home};
      if (path_exists(home))
        changed_since_install(home); // made meanwhile: not this installation's
      else if (plan.folder_id != Entry_id() && !leads_to_directory(parent_of(home)))
        report.alert = folder_gone(); // there when Install was pressed
      return false;
    }
    if (!look_at(home, made_home, report.error)) {
      rmdir(home.c_str()); // no more than the empty directory just made
      return false;
    }
    undo.add_removal("", made_home, " with its building mark", [this] { mark.release(); });
    if (!close_home_acls())
      return false;
  }
  if (!mark.take(mark_path, report.error,
                 "A VORTILAN installer is building this installation; it is not complete.\n")) {
    report.failure = {errno, Act::make, mark_path};
    if (in_use(mark_path))
      report.alert = "Installation stopped!\n\n" + home +
                     " is being installed by another VORTILAN installer, so nothing was done.";
    return false;
  }
  home_disk.emplace(home);
  if (!look_at(mark_path, made_mark, report.error))
    return false;
  if (made)
    return true; // the mark goes with the home
  // The mark of a home kept; gone already once the home is complete.
  undo.add_removal("the building mark ", made_mark, "", [this] { mark.release(); });
  return true;
}

bool Installation::close_home_acls() {
  const int fd = open(home.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  std::string was; // the home goes with the undo: nothing of it to put back
  const bool closed = fd >= 0 && close_acl(fd, access_acl, was) && close_acl(fd, default_acl, was);
  const int err = errno;
  if (fd >= 0)
    close(fd);
  if (closed)
    return true;
  report.failure = {err, Act::set_mode, home};
  report.error = failed("cannot set the ACL of", home, std::strerror(err));
  return false;
}

bool Installation::disk_holds_package() {
  std::vector<std::string> copied;
  for (int i = 0; i < 3; ++i)
    if (how[i] != Carry::rename)
      copied.push_back(payload_parts[i]);
  report.alert = refusal_with_mark(mark_path, plan.disk, copied, plan.room_in);
  if (report.alert.empty())
    return true;
  report.error = one_line(report.alert) + " (nothing was copied)";
  return false;
}

bool Installation::unmark_home() {
  bool gone;
  if (!remove_if_made(made_mark, gone, report.error))
    return false;
  if (gone) {
    report.error = failed("cannot remove", mark_path, std::strerror(ENOENT));
    return false;
  }
  mark.release();
  return true;
}

Outcome Installation::carry_parts() {
  unsigned long long listed = 0; // of the files the sums list, those in the parts copied
  std::shared_ptr<Package_entries> unplanned; // of a part the plan meant to rename
  Copy_progress copied;
  copied.total = plan.copy_bytes;
  copied.sums = plan.sums.get();
  copied.go_on = [&] {
    return !stop_signal && (!watch || watch->go_on(copied.done, copied.total));
  };
  for (int i = 0; i < 3; ++i) {
    const std::string part = payload_parts[i], to = home + "/" + layout_names[i];
    if (how[i] == Carry::rename) {
      const Moved moved = rename_part(i, to);
      if (moved == Moved::renamed)
        continue;
      if (moved == Moved::failed)
        return Outcome::failed;
      how[i] = Carry::copy_and_keep; // renaming is not allowed here: a copy will do
      const Part_copy size = measure_copy(part.c_str(), part);
      copied.total += size.bytes;
      unplanned = size.found;
      copied.entries = unplanned.get();
    } else {
      copied.entries = plan.entries[i].get();
    }
    listed += listed_in(part);
    if (const Outcome done = copy_part(part, to, copied); done != Outcome::installed)
      return done;
  }
  return all_listed_read(copied, listed);
}

Installation::Moved Installation::rename_part(int i, const std::string &to) {
  const std::string part = payload_parts[i];
  if (rename(part.c_str(), to.c_str()) == 0) {
    undo.add(part + " moved back from " + to, "the package's " + part + " as " + to,
             [part, to](std::string &error) { return rename_back(to, part, error); });
    return close_part(to, plan.open_entries[i]) ? Moved::renamed : Moved::failed;
  }
  if (errno == EXDEV || errno == EACCES || errno == EPERM || errno == EROFS)
    return Moved::refused;
  report.failure = {errno, Act::move, part};
  report.error = failed("cannot move", part + " to " + to, std::strerror(errno));
  return Moved::failed;
}

Outcome Installation::copy_part(const std::string &part, const std::string &to,
                                Copy_progress &copied) {
  // The copy's undo is entered the moment its top directory is made.
  std::string why, unseen;
  copied.top_made = [&] {
    Made_entry copy;
    if (look_at(to, copy, unseen))
      undo.add_removal("the copy ", copy);
  };
  under_way.copy = &copied;
  const bool copied_whole = copy_tree(part, to, copied, why);
  under_way.copy = nullptr;
  copied.top_made = nullptr;
  if (!unseen.empty()) { // a copy that its undo could not tell from another
    report.error = unseen;
    return Outcome::failed;
  }
  links_copied = copied.links_listed;
  report.not_kept.clear();
  for (const Attribute_lost &lost : copied.not_kept)
    report.not_kept.push_back(described(lost));
  if (!copied_whole)
    return copy_failed(part, to, copied, why);
  return stop_signal ? Outcome::interrupted : Outcome::installed;
}

Outcome Installation::copy_failed(const std::string &part, const std::string &to,
                                  const Copy_progress &copied, const std::string &why) {
  if (copied.stopped)
    return stop_signal ? Outcome::interrupted : Outcome::cancelled;
  if (!copied.damaged.empty())
    return package_damaged(copied.damaged);
  report.error = failed("cannot copy", part + " to " + to, why);
  report.failure = copied.failure;
  report.failure.still_to_write = copied.total > copied.done ? copied.total - copied.done : 0;
  if (!copied.changed.empty())
    report.alert = "Installation failed!\n\nThe VORTILAN package changed while it was "
                   "copied: " +
                   copied.changed + ".";
  return Outcome::failed;
}

Outcome Installation::all_listed_read(const Copy_progress &copied, unsigned long long listed) {
  const unsigned long long read = copied.matched + copied.links_listed.size();
  if (read >= listed)
    return Outcome::installed;
  report.error = "cannot copy the VORTILAN package: " + std::to_string(read) + " of the " +
                 std::to_string(listed) + " entries its " + sums_name +
                 " lists in the parts copied were read";
  report.alert = "Installation failed!\n\nThe VORTILAN package changed while it was copied: "
                 "not every file its " +
                 std::string(sums_name) + " lists was there.";
  return Outcome::failed;
}

unsigned long long Installation::listed_in(const std::string &part) const {
  unsigned long long n = 0;
  if (plan.sums)
    for (const auto &file : plan.sums->files)
      n += file.first.compare(0, part.size() + 1, part + "/") == 0;
  return n;
}

bool Installation::close_part(const std::string &to, const std::vector<std::string> &found) {
  if (found.empty())
    return true;
  auto changes = std::make_shared<Mode_changes>();
  const bool closed = close_entries(to, found, *changes, report.error);
  if (!changes->empty())
    undo.add("the modes in " + to + " put back", "the modes in " + to + " closed to others",
             [to, changes](std::string &error) { return restore_modes(to, *changes, error); });
  return closed;
}

bool Installation::launcher() {
  Made_entry made;
  if (!write_launcher(home, shell, progress, report.error)) {
    const int err = errno; // a refused mode, or the file's making or writing
    report.failure = {err, err == EPERM || err == ENOSYS || err == EOPNOTSUPP ? Act::set_mode
                                                                              : Act::make,
                      home + "/v"};
    return false;
  }
  if (!look_at(home + "/v", made, report.error))
    return false;
  undo.add_removal("", made);
  if (launcher_mode_kept(made.path, report.error))
    return true;
  report.alert = "Installation failed!\n\nThe disk did not keep the launcher's mode: programs "
                 "cannot be run from " +
                 home + ".";
  return false;
}

void Installation::sources_leave() {
  Disk_flush working_disk(".");
  bool removed = false;
  // The user is shown how far the parts have gone, of the entries the plan found in them.
  Entries_known entries;
  for (int i = 0; i < 3; ++i)
    if (how[i] == Carry::copy_and_remove && plan.entries[i])
      entries.total += plan.entries[i]->count();
  if (watch && entries.total > 0) {
    watch->leaving_begins();
    watch->go_on(0, entries.total); // shown from the start, should the disk not answer
  }
  for (int i = 0; i < 3; ++i) {
    if (how[i] != Carry::copy_and_remove)
      continue;
    const std::string part = payload_parts[i];
    const std::string aside = part_leaving_name(part);
    std::string why, unlocked; // a part that cannot be locked is removed all the same
    removed = true;
    Entry_lock lock; // held while it is removed: no other installer's leftover
    lock.take(part, unlocked);
    Made_entry leaving;
    if (!look_at(part, leaving, why))
      report.left_over += why + "\n";
    else if (rename(part.c_str(), aside.c_str()) != 0)
      report.left_over += failed("cannot remove", part, std::strerror(errno)) + "\n";
    else if (leaving.path = aside; !remove_tree_watched(leaving, watch, why, &entries))
      report.left_over += why + "\n";
    if (plan.entries[i])
      entries.before += plan.entries[i]->count();
  }
  if (watch && entries.total > 0)
    watch->go_on(entries.total, entries.total); // all gone: now to the disk
  // The package's leaving is on the disk too, so that what the user is told holds after a
  // power cut; should it not be, the package may come back there.
  std::string why;
  if (removed && !working_disk.now(why))
    report.left_over += why + "\n";
}

} // namespace

Removal_after::Removal_after() = default;
Removal_after::~Removal_after() {
  clear();
}

void Removal_after::clear() {
  if (under_way.removal == this)
    under_way.removal = nullptr;
  removal.reset();
  old_lock.release();
  paths.clear();
  noted.reset();
}

void Removal_after::start() {
  removal = std::make_unique<Background_removal>(paths, &stop_signal);
  removal->start();
}

bool Removal_after::running(std::chrono::milliseconds most) {
  if (!removal)
    return false;
  if (stop_signal)
    removal->stop();
  return !removal->wait_for(most);
}

unsigned long long Removal_after::removed() const {
  return removal ? removal->removed() : 0;
}

unsigned long long Removal_after::total() const {
  return removal ? removal->total() : 0;
}

int Removal_after::signal_noted() const {
  return signal_stopped();
}

void Removal_after::finish(Install_report &report) {
  if (!removal)
    start();
  while (!removal->wait_for(std::chrono::milliseconds(10)))
    if (stop_signal)
      removal->stop();
  report.old_left_over = removal->left_over();
  report.old_left_alert = removal->left_alert();
  if (signal_stopped() && !report.signal) {
    report.signal = signal_stopped();
    report.error = std::string("the installation had completed when a signal came: ") +
                   strsignal(report.signal);
  }
  clear();
}

namespace {

// The removal after a completed installation, done before install_package returns: `watch`
// is told that the installation is complete, then how far the removal has come.
void remove_watched(Removal_after &after, Copy_watch *watch, Install_report &report) {
  if (watch)
    watch->completed();
  after.start();
  while (after.running(std::chrono::milliseconds(10)))
    if (watch && after.total() > 0) // counted
      watch->go_on(after.removed(), after.total());
  if (watch)
    watch->go_on(after.removed(), after.total());
  after.finish(report);
}

} // namespace

Outcome install_package(const Plan &plan, const std::string &shell, FILE *progress,
                        Install_report &report, Copy_watch *watch, Removal_after *given) {
  Removal_after here; // the removal when the caller leaves it to the installation
  Removal_after &after = given ? *given : here;
  after.clear();
  after.noted = std::make_unique<Signals_noted>();
  report = Install_report();
  Transaction undo;
  Installation installation(plan, shell, progress, report, watch, undo);
  under_way.undo = &undo;
  under_way.report = &report;
  clear_shortage();
  Outcome outcome;
  try {
    outcome = installation.run();
  } catch (...) { // out of memory: a failed step, undone as any other
    const int err = caught_errno();
    note_shortage(err, nullptr);
    report.error = std::string("cannot install: ") + std::strerror(err);
    outcome = Outcome::failed;
  }
  // A limit of the process met is the cause, where the failure names none of its own.
  if (outcome == Outcome::failed && shortage_noted() && report.alert.empty() &&
      (!noted(report.failure) || failure_sentence(report.failure).empty())) {
    const int err = shortage_noted();
    report.failure = {err, err == EAGAIN ? Act::threads : Act::other, ""};
    report.failure.work = shortage_work();
  }
  if (outcome == Outcome::failed && noted(report.failure))
    failure_facts(report.failure, plan.room_in); // before the undo frees what was taken
  if (outcome != Outcome::installed) {
    if (under_way.undo) // not put back already by end_now
      end_early(outcome, undo, report);
  } else {
    under_way.undo = nullptr;
    installation.hand_over(after.paths, after.old_lock);
    under_way.removal = &after;
    // A signal that came once all was in place (while the package left the working
    // directory) is reported too: the installation is complete, and the signal then ends it.
    report.signal = signal_stopped();
    if (report.signal)
      report.error = std::string("the installation had completed when a signal came: ") +
                     strsignal(report.signal);
  }
  under_way.report = nullptr;
  if (outcome != Outcome::installed || stop_signal) {
    after.clear(); // nothing to remove, or a signal to end the installer with
    return outcome;
  }
  if (!given && !after.empty())
    remove_watched(after, watch, report);
  return outcome;
}

bool end_now(Install_report &report) {
  stop_unasked(); // the removal's workers stop too
  if (under_way.undo) {
    if (under_way.copy && under_way.copy->halt)
      under_way.copy->halt();
    end_early(Outcome::interrupted, *under_way.undo, *under_way.report);
    report = *under_way.report;
    return true;
  }
  if (!under_way.removal)
    return false;
  under_way.removal->finish(report);
  return true;
}
