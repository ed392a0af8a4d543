// The entries of a part of the package to be copied, as the plan found them when Install was
// pressed: for each of its directories, the names it held and which entry each was (device,
// inode and type). The copy holds what it meets to them, so that an entry gone or replaced
// since then fails the copy instead of leaving a home without it.
#pragma once

#include <cstdint>
#include <string>
#include <sys/stat.h>
#include <unordered_map>
#include <vector>

class Package_entries {
public:
  Package_entries() = default;
  Package_entries(const Package_entries &) = delete;
  Package_entries &operator=(const Package_entries &) = delete;
  // One entry as it was found.
  struct Entry {
    dev_t dev;
    ino_t ino;
    uint32_t name_at; // its name's place in its directory's names
    uint32_t type;    // st_mode & S_IFMT
  };
  // The entries of one directory, by name.
  class Directory {
  public:
    // The entry named `name`, or null when the directory held none of that name.
    const Entry *find(const char *name) const;
    size_t size() const { return entries.size(); }
    const Entry &operator[](size_t i) const { return entries[i]; }
    const char *name(const Entry &entry) const { return names.data() + entry.name_at; }
    size_t index(const Entry &entry) const { return &entry - entries.data(); }
    // The same names of the same types, and with `numbered` the same devices and inodes.
    bool same_as(const Directory &other, bool numbered) const;

  private:
    friend class Package_entries;
    std::string names; // each followed by a '\0'
    std::vector<Entry> entries;
  };

  // Notes the entry at `path` ("_0/lib/x"; the part itself at "_0", as in the directory "")
  // as `st` (from lstat; for the part itself, from stat) describes it.
  void add(const std::string &path, const struct stat &st);
  // Once every entry is added: the entries of each directory put in the order of their names.
  void done();
  // The directory at `path` ("" for the one that holds the part), or null when none was found
  // there.
  const Directory *find(const std::string &path) const;
  // How many entries were added, the part itself among them.
  unsigned long long count() const;
  bool operator==(const Package_entries &other) const;

  // Whether `st` describes the entry `entry` as it was: the same type, and the same device
  // and inode where they are lasting.
  bool same(const Entry &entry, const struct stat &st) const {
    return entry.type == (uint32_t)(st.st_mode & S_IFMT) &&
           (!numbered || (entry.dev == st.st_dev && entry.ino == st.st_ino));
  }

  // Whether the part's file system gives each entry a lasting number: a FUSE file system
  // (a stick read through exfat-fuse, a network disk) may number an entry only while it is
  // in use, so that there the entries are known by their names and types alone.
  bool numbered = true;

private:
  std::unordered_map<std::string, Directory> directories;
  // The directory the last entry was added to, while entries are added.
  std::string last_parent;
  Directory *last = nullptr;
};
