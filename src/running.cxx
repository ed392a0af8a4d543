// The look through /proc for programs running from a place to be removed. Each entry of a
// process is known by its device and inode: a directory is walked up by ".." from the
// process's own link to it, and a file by its parent, so that no spelling of a path (a link
// on the way, a bind mount, a name that only begins like the place's) decides.
#include "running.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <map>
#include <set>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <unistd.h>
#include <utility>

namespace {

using Id = std::pair<dev_t, ino_t>;

// What a link of /proc leads to as a path; empty when it cannot be read.
std::string link_text(const std::string &link) {
  char buffer[4096];
  const ssize_t n = readlink(link.c_str(), buffer, sizeof buffer);
  return n > 0 && (size_t)n < sizeof buffer ? std::string(buffer, n) : std::string();
}

// The value of the field `key` (as "Uid:") of the process's status; empty when none.
std::string status_field(const std::string &process, const char *key) {
  FILE *file = std::fopen((process + "/status").c_str(), "re");
  if (!file)
    return "";
  char line[512];
  std::string value;
  while (std::fgets(line, sizeof line, file))
    if (std::strncmp(line, key, std::strlen(key)) == 0) {
      value = line + std::strlen(key) + std::strspn(line + std::strlen(key), " \t");
      break;
    }
  std::fclose(file);
  if (!value.empty() && value.back() == '\n')
    value.pop_back();
  return value;
}

// Whether the process is this user's: its real or effective user is this process's real or
// effective user.
bool of_this_user(const std::string &process) {
  unsigned long real, effective;
  if (std::sscanf(status_field(process, "Uid:").c_str(), "%lu %lu", &real, &effective) != 2)
    return false;
  for (unsigned long own : {(unsigned long)getuid(), (unsigned long)geteuid()})
    if (real == own || effective == own)
      return true;
  return false;
}

// What the link `link` of a process leads to, as the kernel last knew it: a disk that does
// not answer (a network disk cut off) is not waited for, where the kernel can tell that.
bool last_known(const std::string &link, Id &id, bool &is_dir) {
#if defined(SYS_statx) && defined(STATX_TYPE)
  struct statx stx;
  if (syscall(SYS_statx, AT_FDCWD, link.c_str(), AT_STATX_DONT_SYNC, STATX_TYPE | STATX_INO,
              &stx) == 0) {
    id = {makedev(stx.stx_dev_major, stx.stx_dev_minor), stx.stx_ino};
    is_dir = S_ISDIR(stx.stx_mode);
    return true;
  }
  if (errno != ENOSYS)
    return false;
#endif
  struct stat st;
  if (stat(link.c_str(), &st) != 0)
    return false;
  id = {st.st_dev, st.st_ino};
  is_dir = S_ISDIR(st.st_mode);
  return true;
}

class Scan {
public:
  explicit Scan(const std::vector<std::string> &places) {
    for (size_t i = 0; i < places.size(); ++i) {
      struct stat st;
      if (lstat(places[i].c_str(), &st) != 0)
        continue;
      known[{st.st_dev, st.st_ino}] = i + 1;
      devices.insert(st.st_dev);
      char real[PATH_MAX];
      if (realpath(places[i].c_str(), real))
        locations.push_back(real);
    }
  }
  bool empty() const { return devices.empty(); }

  // Which place (its index + 1, 0 for none) the entry that the link `link` of a process
  // leads to lies in; `what` names it.
  size_t entry(const std::string &link, const char *kind, std::string &what) {
    Id id;
    bool is_dir;
    if (!last_known(link, id, is_dir) || !devices.count(id.first))
      return 0;
    // An entry is looked at once, however many processes use it.
    const auto found = known.find(id);
    size_t place;
    if (found != known.end())
      place = found->second;
    else if (is_dir)
      place = directory(id, open(link.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
    else
      place = known[id] = file(link_text(link), id);
    if (place)
      what = std::string(kind) + " " + link_text(link);
    return place;
  }

  // Whether the path of `size` bytes at `path` is named inside a place's real location:
  // only those files of a process's maps are looked at, as the libraries of the system are
  // many.
  bool may_hold(const char *path, size_t size) const {
    return std::any_of(locations.begin(), locations.end(), [&](const std::string &location) {
      return size >= location.size() &&
             location.compare(0, location.size(), path, location.size()) == 0 &&
             (size == location.size() || path[location.size()] == '/');
    });
  }

  // Which place a file of the process's maps, with the inode `ino`, lies in.
  size_t mapped(const std::string &path, ino_t ino) {
    const auto seen = mapped_files.find(path);
    if (seen != mapped_files.end() && seen->second.first == ino)
      return seen->second.second;
    struct stat st;
    const size_t place = lstat(path.c_str(), &st) == 0 ? file(path, {st.st_dev, ino}) : 0;
    mapped_files[path] = {ino, place};
    return place;
  }

private:
  // Which place the file named `path` lies in, when that name still leads to the entry
  // `id` on a place's disk: a file removed ("… (deleted)"), or named as another mount
  // namespace names it, lies in none.
  size_t file(const std::string &path, Id id) {
    struct stat st;
    if (path.empty() || path[0] != '/' || !devices.count(id.first) ||
        lstat(path.c_str(), &st) != 0 || Id(st.st_dev, st.st_ino) != id)
      return 0;
    const std::string parent = path.substr(0, std::max<size_t>(path.find_last_of('/'), 1));
    const auto seen = parents.find(parent);
    if (seen != parents.end())
      return seen->second;
    size_t place = 0;
    const int fd = open(parent.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0 && fstat(fd, &st) == 0)
      place = directory({st.st_dev, st.st_ino}, fd);
    else if (fd >= 0)
      close(fd);
    return parents[parent] = place;
  }

  // Which place the directory `id`, open as `fd` (which is closed), lies in: it and each
  // directory above it, up to the root, are looked at, and all of them remembered.
  size_t directory(Id id, int fd) {
    std::vector<Id> walked;
    size_t place = 0;
    while (fd >= 0) {
      const auto found = known.find(id);
      if (found != known.end()) {
        place = found->second;
        break;
      }
      walked.push_back(id);
      const int up = openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
      close(fd);
      fd = up;
      struct stat st;
      if (fd < 0 || fstat(fd, &st) != 0 || Id(st.st_dev, st.st_ino) == id)
        break; // the root, or a directory that cannot be gone up from
      id = {st.st_dev, st.st_ino};
    }
    if (fd >= 0)
      close(fd);
    for (const Id &each : walked)
      known[each] = place;
    return place;
  }

  std::map<Id, size_t> known;         // the places, and the entries looked at: where they lie
  std::set<dev_t> devices;            // the places' devices
  std::vector<std::string> locations; // and their real locations
  std::map<std::string, size_t> parents;
  std::map<std::string, std::pair<ino_t, size_t>> mapped_files;
};

// Which place the files mapped by the process lie in; `what` names the first. A line of the
// maps is "ADDRESSES PERMS OFFSET DEVICE INODE PATH": only a path inside a place's real
// location is read further.
size_t maps_entry(Scan &scan, const std::string &process, std::string &what) {
  const int fd = open((process + "/maps").c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0)
    return 0;
  std::string text, last;
  char chunk[16384];
  for (ssize_t n; (n = read(fd, chunk, sizeof chunk)) > 0;)
    text.append(chunk, n);
  close(fd);
  size_t place = 0;
  for (size_t at = 0, end; !place && at < text.size(); at = end + 1) {
    end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    const size_t slash = text.find('/', at); // the fields before the path hold none
    if (slash >= end || !scan.may_hold(text.c_str() + slash, end - slash))
      continue;
    const std::string path = text.substr(slash, end - slash);
    unsigned long ino;
    if (path == last || std::sscanf(text.c_str() + at, "%*s %*s %*s %*s %lu", &ino) != 1)
      continue; // a file is mapped in several pieces, one after another
    last = path;
    if ((place = scan.mapped(path, ino)))
      what = "the mapped file " + path;
  }
  return place;
}

// Which place the process lies in, as far as `scan` finds; `what` names what of it does.
size_t process_in(Scan &scan, const std::string &process, std::string &what) {
  if (size_t place = scan.entry(process + "/cwd", "its working directory", what))
    return place;
  if (size_t place = scan.entry(process + "/root", "its root directory", what))
    return place;
  if (size_t place = scan.entry(process + "/exe", "its program", what))
    return place;
  const std::string fds = process + "/fd";
  size_t place = 0;
  if (DIR *dir = opendir(fds.c_str())) {
    while (const dirent *fd = readdir(dir))
      if (fd->d_name[0] != '.' &&
          (place = scan.entry(fds + "/" + fd->d_name, "the open file", what)))
        break;
    closedir(dir);
  }
  return place ? place : maps_entry(scan, process, what);
}

} // namespace

Running_program running_from(const std::vector<std::string> &places) {
  Running_program found;
  Scan scan(places);
  DIR *proc = scan.empty() ? nullptr : opendir("/proc");
  if (!proc)
    return found;
  const bool everyone = geteuid() == 0;
  const pid_t self = getpid();
  while (const dirent *entry = readdir(proc)) {
    char *end;
    const long pid = std::strtol(entry->d_name, &end, 10);
    if (*end || pid <= 0 || pid == self)
      continue;
    const std::string process = std::string("/proc/") + entry->d_name;
    if (!everyone && !of_this_user(process))
      continue;
    std::string what;
    if (const size_t place = process_in(scan, process, what)) {
      found.pid = pid;
      found.place = place - 1;
      found.what = what;
      found.name = status_field(process, "Name:");
      break;
    }
  }
  closedir(proc);
  return found;
}

std::string still_running(const std::vector<std::string> &places, std::string &program) {
  const Running_program found = running_from(places);
  if (!found.pid)
    return "";
  const std::string &place = places[found.place];
  program = found.name + " (process " + std::to_string(found.pid) + ") is running from " + place +
            ": " + found.what;
  return "Installation stopped!\n\nVORTILAN is still running from " + place +
         ": close it, then press Install again.";
}
