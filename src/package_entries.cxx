// The entries of a part of the package as the plan found them, for the copy to hold what it
// meets to.
#include "package_entries.h"

#include <algorithm>
#include <cstring>

// Binary search by strcmp, the order done() sorts in, so it finds names reliably only once done()
// has run. lower_bound gives the first name not less than the wanted one, hence the second
// comparison for equality.
const Package_entries::Entry *Package_entries::Directory::find(const char *name) const {
  const auto at = std::lower_bound(entries.begin(), entries.end(), name,
                                   [this](const Entry &entry, const char *wanted) {
                                     return std::strcmp(names.data() + entry.name_at, wanted) < 0;
                                   });
  return at != entries.end() && std::strcmp(names.data() + at->name_at, name) == 0 ? &*at : nullptr;
}

// Compares position by position, which needs both sides sorted by done(). The names are compared
// as text, since name_at depends on the order of adding.
bool Package_entries::Directory::same_as(const Directory &other, bool numbered) const {
  if (entries.size() != other.entries.size())
    return false;
  for (size_t i = 0; i < entries.size(); ++i) {
    const Entry &a = entries[i], &b = other.entries[i];
    if (a.type != b.type || std::strcmp(name(a), other.name(b)) != 0 ||
        (numbered && (a.dev != b.dev || a.ino != b.ino)))
      return false;
  }
  return true;
}

bool Package_entries::operator==(const Package_entries &other) const {
  if (directories.size() != other.directories.size() || numbered != other.numbered)
    return false;
  // With equal numbers of directories, finding each path of this one in the other proves that the
  // paths are the same.
  for (const auto &named : directories) {
    const Directory *there = other.find(named.first);
    if (!there || !named.second.same_as(*there, numbered))
      return false;
  }
  return true;
}

void Package_entries::add(const std::string &path, const struct stat &st) {
  // "_0/lib/x" gives the directory "_0/lib" and the name "x". For "_0" there is no slash: the
  // directory is "", and slash + 1 wraps to 0, so the whole path is the name.
  const size_t slash = path.find_last_of('/');
  const size_t length = slash == std::string::npos ? 0 : slash;
  // The entries of a directory come one after another, but for what its directories hold.
  if (!last || last_parent.compare(0, std::string::npos, path, 0, length) != 0) {
    last_parent.assign(path, 0, length);
    last = &directories[last_parent];
  }
  Directory &dir = *last;
  // The entry goes in before its name, so that names.size() is where the name will start: after
  // "bin" at 0, "lib" starts at 4.
  dir.entries.push_back(
      {st.st_dev, st.st_ino, (uint32_t)dir.names.size(), (uint32_t)(st.st_mode & S_IFMT)});
  dir.names.append(path, slash + 1, std::string::npos);
  dir.names.push_back('\0');
  if (S_ISDIR(st.st_mode))
    directories[path]; // an empty one holds nothing, and is known to (references stay)
}

unsigned long long Package_entries::count() const {
  unsigned long long n = 0;
  for (const auto &named : directories)
    n += named.second.size();
  return n;
}

void Package_entries::done() {
  for (auto &named : directories) {
    Directory &dir = named.second;
    // Only the entries move; names stays as it is, so each name_at still holds.
    std::sort(dir.entries.begin(), dir.entries.end(), [&dir](const Entry &a, const Entry &b) {
      return std::strcmp(dir.name(a), dir.name(b)) < 0;
    });
  }
}

const Package_entries::Directory *Package_entries::find(const std::string &path) const {
  const auto at = directories.find(path);
  return at != directories.end() ? &at->second : nullptr;
}
