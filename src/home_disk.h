// What the disk that is to hold the home can hold: known from its type, without writing to
// it (FAT, exFAT), or found by looking once the home's building mark is on it; and the
// package's entries to be copied held against it, so that what it cannot hold is refused
// before the first file is copied, naming the first such names.
#pragma once

#include <map>
#include <string>
#include <sys/stat.h>
#include <vector>

struct Disk_traits {
  std::string type;            // "FAT" or "exFAT" where known, else empty
  bool case_blind = false;     // it takes names that differ only in case for one
  bool refuses_names = false;  // it refuses \ : * ? " < > |, control characters, a last dot or blank
  bool keeps_modes = true;     // a mode can be set on it
  bool keeps_holes = true;     // a file's holes stay holes, taking no room
  unsigned long long largest_file = 0; // the most bytes a file may hold; 0: no limit known
};

// The traits of the disk that holds `directory`, from its type in statfs, the mount table
// (the subtype of a FUSE file system) and, for a FUSE file system on a block device, the
// boot sector of the device where this process may read it.
Disk_traits disk_traits(const std::string &directory);

// The traits `known` of the disk that holds the building mark `mark`, with what looking at
// it finds: the mark's name in upper case leads to the mark (the disk does not tell case),
// a name with a colon beside it is refused (made and removed at once where it is not), its
// mode cannot be changed.
Disk_traits traits_with_mark(const std::string &mark, Disk_traits known);

// Whether a disk that refuses names refuses `name`.
bool refused_name(const std::string &name);

// The entries of the parts to be copied held against the disk's traits: the first file too
// large for it, the first name it refuses, the first two names it takes for one.
class Disk_fit {
public:
  explicit Disk_fit(const Disk_traits &traits) : traits(traits) {}
  // One entry to be copied, `shown` its path as the user knows it, met in the order of
  // walk_tree (what a directory holds before the directory).
  void entry(const std::string &shown, const struct stat &st);
  // Whether any entry can be one the disk cannot hold: else entry() need not be called.
  bool looks() const { return traits.largest_file || traits.refuses_names || traits.case_blind; }
  // Whether a file's holes take room on the disk, as its data does.
  bool holes_take_room() const { return !traits.keeps_holes; }
  // The alert that names what the disk cannot hold, "Installation failed!" first; empty
  // when it can hold all of it. `disk` names the disk's directory.
  std::string refusal(const std::string &disk) const;

private:
  Disk_traits traits;
  std::string too_large, refused, clash, clash_with;
  // The names met so far in each directory whose walk is not over, by their folded form.
  std::map<std::string, std::map<std::string, std::string>> names_in;
};

// The alert for what the disk of the building mark `mark` cannot hold of the parts `parts`
// (payload directories to be copied, as the user knows them), found by looking at the disk
// with the mark on it beyond what `known` (the plan's traits) told already; empty when there
// is nothing more it cannot hold. `disk` names the disk's directory.
std::string refusal_with_mark(const std::string &mark, const Disk_traits &known,
                              const std::vector<std::string> &parts, const std::string &disk);
