// The home's disk: its traits from its type or a look with the building mark on it, and the
// package's entries held against them.
#include "home_disk.h"

#include "failure_words.h"
#include "file_system.h"
#include "hidden_names.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace {

constexpr long msdos_magic = 0x4d44, exfat_magic = 0x2011bab0;

Disk_traits fat_like(const char *type) {
  Disk_traits t;
  t.type = type;
  t.case_blind = t.refuses_names = true;
  t.keeps_holes = false;
  if (std::strcmp(type, "FAT") == 0) {
    t.keeps_modes = false;
    t.largest_file = (4ull << 30) - 1;
  }
  return t;
}

// The family a boot sector tells: "FAT", "exFAT" or null.
const char *boot_sector_type(const std::string &device) {
  const int fd = open(device.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0)
    return nullptr;
  char sector[512] = {};
  const bool read = pread(fd, sector, sizeof sector, 0) == (ssize_t)sizeof sector;
  close(fd);
  if (!read)
    return nullptr;
  if (std::memcmp(sector + 3, "EXFAT   ", 8) == 0)
    return "exFAT";
  if (std::memcmp(sector + 82, "FAT32   ", 8) == 0 || std::memcmp(sector + 54, "FAT1", 4) == 0)
    return "FAT";
  return nullptr;
}

// The family of the FUSE file system of device `dev`, from the mount table.
const char *fuse_type(dev_t dev) {
  FILE *table = std::fopen("/proc/self/mountinfo", "re");
  if (!table)
    return nullptr;
  char line[8192];
  const std::string id = std::to_string(major(dev)) + ":" + std::to_string(minor(dev));
  const char *found = nullptr;
  while (!found && std::fgets(line, sizeof line, table)) {
    char number[32];
    // "ID PARENT MAJOR:MINOR ROOT MOUNT OPTIONS [TAGS...] - TYPE SOURCE SUPER-OPTIONS"
    if (std::sscanf(line, "%*s %*s %31s", number) != 1 || id != number)
      continue;
    const char *rest = std::strstr(line, " - ");
    char type[256], source[4096];
    if (!rest || std::sscanf(rest, " - %255s %4095s", type, source) != 2)
      continue;
    const std::string t = type;
    if (t == "fuse.fusefat" || t == "fuse.vfat")
      found = "FAT";
    else if (t == "fuse.exfat" || t == "fuse.exfat-fuse")
      found = "exFAT";
    else if (t == "fuseblk")
      found = boot_sector_type(source);
    else
      break;
  }
  std::fclose(table);
  return found;
}

// The lowercase letters of `name` in upper case.
std::string upper_case(std::string name) {
  for (char &c : name)
    if (c >= 'a' && c <= 'z')
      c = c - 'a' + 'A';
  return name;
}

} // namespace

Disk_traits disk_traits(const std::string &directory) {
  const long type = file_system_type(directory);
  struct stat st;
  if (type == 0 || stat(directory.c_str(), &st) != 0)
    return Disk_traits();
  if (type == msdos_magic)
    return fat_like("FAT");
  if (type == exfat_magic)
    return fat_like("exFAT");
  if (type == fuse_file_system)
    if (const char *type = fuse_type(st.st_dev))
      return fat_like(type);
  return Disk_traits();
}

Disk_traits traits_with_mark(const std::string &mark, Disk_traits t) {
  // The mark's name in upper case leads to an entry that is the mark, or that its directory
  // does not list (a FUSE disk may number one entry anew for each name it is looked up by).
  const size_t slash = mark.find_last_of('/') + 1;
  const std::string upper_name = upper_case(mark.substr(slash));
  struct stat own, upper;
  std::vector<std::string> names;
  std::string unread;
  if (lstat(mark.c_str(), &own) == 0 &&
      lstat((mark.substr(0, slash) + upper_name).c_str(), &upper) == 0 &&
      ((own.st_dev == upper.st_dev && own.st_ino == upper.st_ino) ||
       (directory_names(mark.substr(0, slash), names, unread) &&
        std::find(names.begin(), names.end(), upper_name) == names.end())))
    t.case_blind = true;
  const std::string probe = name_probe(mark);
  const int fd = open(probe.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd >= 0) {
    close(fd);
    unlink(probe.c_str());
  } else if (errno == EINVAL || errno == ENOENT || errno == EILSEQ) {
    t.refuses_names = true;
  }
  // The mark's mode, changed and put back: a disk that keeps no modes refuses either.
  if (chmod(mark.c_str(), (own.st_mode & 07777) ^ S_IRGRP) != 0 ||
      chmod(mark.c_str(), own.st_mode & 07777) != 0)
    if (errno == ENOSYS || errno == EPERM || errno == EOPNOTSUPP)
      t.keeps_modes = false;
  return t;
}

bool refused_name(const std::string &name) {
  if (name.empty())
    return false;
  for (unsigned char c : name)
    if (c < 0x20 || std::strchr("\\:*?\"<>|", c))
      return true;
  return name.back() == '.' || name.back() == ' ';
}

void Disk_fit::entry(const std::string &shown, const struct stat &st) {
  if (traits.largest_file && too_large.empty() && S_ISREG(st.st_mode) &&
      (unsigned long long)st.st_size > traits.largest_file)
    too_large = shown;
  const size_t slash = shown.find_last_of('/');
  const std::string name = shown.substr(slash + 1);
  if (traits.refuses_names && refused.empty() && refused_name(name))
    refused = shown;
  if (!traits.case_blind)
    return;
  if (S_ISDIR(st.st_mode))
    names_in.erase(shown); // all it holds has been met
  if (slash == std::string::npos || !clash.empty())
    return;
  auto &names = names_in[shown.substr(0, slash)];
  const auto met = names.emplace(case_folded(name), shown);
  if (!met.second) {
    clash = shown;
    clash_with = met.first->second;
  }
}

std::string Disk_fit::refusal(const std::string &disk) const {
  std::vector<Failure> found;
  if (!too_large.empty())
    found.push_back({EFBIG, Act::write, too_large});
  if (!refused.empty())
    found.push_back({EINVAL, Act::make, refused});
  if (!clash.empty())
    found.push_back({EEXIST, Act::make, clash_with});
  if (!traits.keeps_modes)
    found.push_back({EPERM, Act::set_mode, disk});
  std::string text, advice;
  for (Failure &failure : found) {
    failure.disk = disk + (traits.type.empty() ? "" : " (" + traits.type + ")");
    failure.clash = failure.err == EEXIST ? clash : "";
    const std::string sentence = failure_sentence(failure);
    const size_t end = sentence.rfind("\n\n"); // what to do, the last paragraph
    text += (text.empty() ? "" : "\n\n") + sentence.substr(0, end);
    advice = end == std::string::npos ? "" : sentence.substr(end);
  }
  return text.empty() ? "" : "Installation failed!\n\n" + text + advice;
}

std::string refusal_with_mark(const std::string &mark, const Disk_traits &known,
                              const std::vector<std::string> &parts, const std::string &disk) {
  Disk_traits now = traits_with_mark(mark, known);
  // Only what the plan did not know already.
  Disk_traits more;
  more.type = now.type;
  more.case_blind = now.case_blind && !known.case_blind;
  more.refuses_names = now.refuses_names && !known.refuses_names;
  more.keeps_modes = now.keeps_modes || !known.keeps_modes;
  Disk_fit fit(more);
  if (more.case_blind || more.refuses_names)
    for (const std::string &part : parts) {
      std::string error;
      walk_tree(
          part,
          [&](const Tree_entry &entry, std::string &) {
            fit.entry(entry.path, entry.st);
            return true;
          },
          error, nullptr, true);
    }
  return fit.refusal(disk);
}
