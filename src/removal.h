// The removal of trees entry by entry through directory descriptors, by a few worker threads
// spread over their directories: on workers of its own, watched from the thread that started
// it, or with its progress told to a watch on the calling thread.
#pragma once

#include "copy_watch.h"
#include "made_entry.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

class Worker_crew;

// What a removal could not remove: its path and the system's reason; where the reason is a
// permission, whose it is (`owned`, and `owner`): the directory that may not be changed, or
// in a sticky directory the entry that is not ours; or a mount point (`mount`), left with
// all it holds.
struct Left_behind {
  std::string path;
  int err = 0;
  uid_t owner = 0;
  bool owned = false;
  bool mount = false;
};

// Removes the trees `trees`, one after the other, each only while its path still leads to
// it (remove_made), entry by entry, never following a link, on threads of its own once
// started (SIGINT, SIGTERM and SIGHUP blocked in them), so that the thread that started it
// stays free for the window: it only looks at the counts. All entries are counted first,
// unless `counted` is false (no one is shown how far it has come), when total() stays 0.
// An entry that cannot be removed stays, with the directories that hold it, and the removal
// goes on with the rest of the tree, then with the next tree, as it does past a path that
// leads elsewhere now; a stop leaves all that is not yet removed where it is. Destroying it
// stops it and waits. A mount point inside a tree (a directory on another device, or the
// root of a mount: a bind mount on the same disk too) is never entered: it stays with all
// it holds, as an entry that cannot be removed does, and is named so.
// `signal`, when given, is a signal's number set by its handler: once it is not 0, the
// workers stop too, before their next entry.
class Background_removal {
public:
  explicit Background_removal(std::vector<Made_entry> trees,
                              const std::atomic<int> *signal = nullptr, bool counted = true);
  ~Background_removal();
  Background_removal(const Background_removal &) = delete;
  Background_removal &operator=(const Background_removal &) = delete;

  void start();
  // Waits up to `most` for the removal to end; true once it has (or was never started).
  bool wait_for(std::chrono::milliseconds most);
  // Ends the removal where it stands: the workers remove no more.
  void stop();
  // Entries removed so far of all the trees' entries (0 while they are counted).
  unsigned long long removed() const { return removed_.load(); }
  unsigned long long total() const { return total_.load(); }
  // Once it has ended: for each tree of which entries could not be removed, each of them
  // (a few) "PATH could not be removed: it belongs to USER" or ": reason", or "PATH is a mount
  // point (a disk of its own): nothing on it was removed", then "what is left of it is in [the
  // hidden directory ]TREE; please [unmount the disk mounted there, then ]remove that
  // directory as USER" (or "yourself"), joined by "; "; "cannot read PATH: reason" for a tree that could not be looked at,
  // and for one left alone as its path leads elsewhere now "PATH no longer leads to the directory
  // this installation was to remove (was its disk unmounted?)", joined by "; "; "stopped before its
  // end, leaving PATH, PATH" when a stop left any; empty when all went.
  const std::string &left_over() const { return left_over_; }
  // Once it has ended: what the user is told when entries of a tree could not be removed,
  // the same as left_over() says of them, in paragraphs below a heading, each path at the
  // start of a line; empty when none were.
  const std::string &left_alert() const { return left_alert_; }

private:
  void run();
  bool halted() const;
  // The removal ended early for `err` (its thread could not start for the `work` it was to
  // do, or it ran out of memory): what is left, and the limit it met, noted.
  void cut_short(int err, const char *work = nullptr);
  // The heading of left_alert(), once there is anything below it.
  void headed();

  const std::vector<Made_entry> trees;
  const std::atomic<int> *const signal;
  const bool counted;
  std::atomic<unsigned long long> removed_{0}, total_{0};
  std::atomic<bool> stopping{false};
  std::string left_over_, left_alert_;
  std::unique_ptr<Worker_crew> crew;
};

// The entries of trees removed one after another, known before: `before` of them gone
// already, of `total`.
struct Entries_known {
  unsigned long long before = 0, total = 0;
};

// Removes `tree` with everything in it as a Background_removal does, and waits for it. With
// a `watch`, `watch` is told every few milliseconds how many entries are gone, on the
// calling thread only; its answer is not heeded: of the entries `known` gives, when given,
// else of the tree's, counted first. `error` then says "cannot remove PATH: reason" or
// "cannot read PATH: reason".
bool remove_tree_watched(const Made_entry &tree, Copy_watch *watch, std::string &error,
                         const Entries_known *known = nullptr);
