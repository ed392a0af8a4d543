// The plan of an installation, made from one look at the disk when Install is pressed: what
// stands at the chosen home, whether it may be the home (and if not, why), and how each part
// of the package goes into it. The user's questions are asked from the plan, and the
// installation carries out the plan it is given, once it has made sure that it still holds.
#pragma once

#include "home_disk.h"
#include "made_entry.h"
#include "package_entries.h"
#include "package_sums.h"

#include <atomic>
#include <memory>
#include <string>
#include <vector>

// Longest path the installation builds from the home: home/update/vortilan must fit this.
constexpr size_t max_path_length = 4095;

// The real location of `path` (absolute): ".", ".." and links resolved in every component
// except a final component that is itself a link, which is kept as the link's own location.
// Components that do not exist yet are appended as written, "." and ".." taken lexically.
std::string real_location(const std::string &path);

// Whether removing `home` spares "/", the user's home directory, the working directory,
// every directory holding one of them, and the payload directories with all they hold.
bool removal_is_safe(const std::string &home, const std::string &working_dir,
                     const std::string &user_home);

// What stands where the home is to be, which decides what the installation may do there.
enum class Home_kind {
  absent,          // nothing: the home is made
  empty_directory, // installed into as it is, its owner and mode kept
  installation,    // a VORTILAN installation: its launcher v, system, public and update
  unfinished,      // an installation that did not complete: the mark and only what we make
  being_built,     // a home that a running installer is building now: never the home
  other_files,     // a directory holding anything else: never the home
  not_a_directory, // a plain file, a link or another entry
};
Home_kind home_kind(const std::string &home);

// Whether an installation into a home of `kind` replaces what stands there (after the
// user's explicit Yes): an installation, finished or not, or a file.
inline bool is_replaced(Home_kind kind) {
  return kind == Home_kind::installation || kind == Home_kind::unfinished ||
         kind == Home_kind::not_a_directory;
}

// The payload directories of the working directory, and what each becomes in the home.
extern const char *const payload_parts[3];
extern const char *const layout_names[3];

// How a payload directory goes into the home: renamed on its own file system; copied and
// then removed across file systems; copied and left where it is when the user may not
// change it (a read-only medium, a package shared by its owner), or when it is a link to a
// directory elsewhere, which stays with what it leads to.
enum class Carry { rename, copy_and_remove, copy_and_keep };

// How `part` (a payload directory of the working directory, or a link to one) will go into
// a new directory of `holder`, as far as its place tells: renamed, or copied. A copy is
// kept for a link; otherwise it is to be removed, unless its measure (below) finds that
// the user may not remove it.
Carry how_to_carry(const char *part, const std::string &holder);

// What the copy of one payload part takes, from one walk of it: the bytes it writes (the
// files' data, holes left out, a file of several names once), the room that takes on the
// disk with the directories and links, whether the user may remove the part once it is
// copied (it may be unlinked, and each of its directories read and written), and, when an
// entry cannot be carried (one the user may not read, a device the user may not make), the
// refusal the user is told, naming the first such entry as `shown` (the part's path) leads
// to it.
// With `fit`, each entry is also held against what the home's disk can hold, and the room is
// what that disk will use: holes count as data where it cannot keep them, each file rounded
// up to whole blocks of `block` bytes. `entries` counts the entries the copy makes.
// `found` is the part's entries as the walk found them, for the copy to hold them to.
// `looked_at`, when given, counts the entries as the walk meets them, for the user to be
// shown while the walk lasts (read by another thread).
struct Part_copy {
  unsigned long long bytes = 0, room = 0, entries = 0;
  bool removable = true;
  std::string refusal;
  std::shared_ptr<Package_entries> found = std::make_shared<Package_entries>();
};
Part_copy measure_copy(const char *part, const std::string &shown, Disk_fit *fit = nullptr,
                       unsigned long long block = 4096,
                       std::atomic<unsigned long long> *looked_at = nullptr);

// Which entry of the file system stood at a path when it was looked at; zero when none did.
struct Entry_id {
  dev_t dev = 0;
  ino_t ino = 0;
  bool operator==(const Entry_id &other) const { return dev == other.dev && ino == other.ino; }
  bool operator!=(const Entry_id &other) const { return !(*this == other); }
};
// What stands at `path` now: the entry itself, or with `follow` what a link there leads to.
Entry_id entry_id(const std::string &path, bool follow = false);

// What one look at the disk found for the home chosen, and what the installation will do.
struct Plan {
  // What the look was made for: the home (as chosen, or the directory it leads to when it
  // is a link), and the places it must spare.
  std::string home, working_dir, user_home;
  // Which entry the home is (zero when there is none yet), and which directory holds it (the
  // folder it is made in): the installation goes into these or not at all.
  Entry_id home_id, folder_id;
  // Which directory each payload part is (what it leads to, for a link), and for each part
  // to be copied its entries, which the copy holds to what it meets.
  Entry_id part_id[3];
  std::shared_ptr<const Package_entries> entries[3];
  Home_kind kind = Home_kind::absent;
  // Empty when the home may be installed into; otherwise what the user is told, whole.
  std::string refusal;
  // How each payload part is carried, and the bytes of the files to be copied.
  Carry carry[3] = {Carry::rename, Carry::rename, Carry::rename};
  unsigned long long copy_bytes = 0;
  // For each part to be renamed, its entries that group or others may write, relative to
  // the part (find_open_entries): closed once the part is in the home.
  std::vector<std::string> open_entries[3];
  // The package's SHA256SUMS, when it has one: every entry it lists is a file of the
  // package (or a link to one), and its content is checked during the installation.
  // `sums_read` says whether the look went as far as reading it (a refusal may stop it before).
  std::shared_ptr<const Package_sums> sums;
  bool sums_read = false;
  // The directory whose file system will hold the home, which must let programs run and
  // have room for the copies (the home itself when it is a directory already, since it may
  // be a file system of its own; its parent otherwise).
  std::string room_in;
  // What that file system can hold, as far as its type tells.
  Disk_traits disk;
  // What runs cut short left behind (an old home moved aside beside the home, parts of the
  // package set aside for removal in the working directory) and no running installer is
  // working on, each as it was looked at: removed once this installation is complete, while
  // its path still leads to it.
  std::vector<Made_entry> leftovers;
  // When a program runs from what is to be removed (the home replaced, the leftovers), and
  // the installation is refused for it: that program, for the user's standard error.
  std::string running;
};

// The plan for installing into `home` from the working directory `working_dir` (the
// process's own; empty when it has no name), for the user whose home directory is
// `user_home`. A home that is a link to a directory is that directory: the plan is made for
// it, and the link stays as it is. Its refusals, in the order they are looked at: a link
// that leads to no directory, a working directory that is no longer there (removed, or its
// disk gone), a path too long or holding a line break, a home whose removal would take the
// user's own files or the package, a home another installer is building, a directory of
// other files, a new home in a folder that does not exist, a home or a directory on the way
// to it that other users may change (by owner, mode or ACL), an old home that cannot be moved
// aside (append-only or immutable), a home on a file system where programs may not be run,
// a package missing or taken by another installer, a mount point inside an old home to be
// replaced or inside a part, a malformed SHA256SUMS of the package or an entry it lists not
// a file
// (missing, a link to nothing, a directory...), an entry of a part to be copied that cannot
// be carried, too little room for what must be copied, a program running from what is to
// be removed. The parts to be renamed are looked
// at for their open entries unless `modes` is
// false: the look again when the user has said Yes leaves them as the first look found them,
// since only an entry's owner may change its mode, and what lies in a directory others may
// write is looked at again once that directory is closed. `looked_at`, when given, counts
// the entries of the parts to be copied as they are looked at (measure_copy).
Plan make_plan(const std::string &home, const std::string &working_dir,
               const std::string &user_home, bool modes = true,
               std::atomic<unsigned long long> *looked_at = nullptr);

// A message of the dialogs as one line, for standard error: its paragraphs joined by a blank.
std::string one_line(std::string text);

// What differs between the plan `agreed` and `now`, a plan made again for the same home:
// a sentence for the user's standard error, empty when the plan still holds.
std::string plan_changes(const Plan &agreed, const Plan &now);
