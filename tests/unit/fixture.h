// A temporary directory tree for tests that touch the file system, removed afterwards.
#pragma once

#include "file_system.h"
#include "made_entry.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

class Temp_tree : public ::testing::Test {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vortilan-unit.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root = pattern;
    char here[4096];
    ASSERT_TRUE(getcwd(here, sizeof here));
    previous_dir = here;
  }
  void TearDown() override {
    for (auto at = mounted.rbegin(); at != mounted.rend(); ++at)
      umount2(at->c_str(), MNT_DETACH);
    ASSERT_EQ(chdir(previous_dir.c_str()), 0);
    std::string error;
    ASSERT_TRUE(remove_tree(root, error)) << error;
  }
  // Mounts a tmpfs with `options` on the directory `path`, made here; unmounted with the
  // fixture. Needs root.
  void mount_tmpfs(const std::string &path, const char *options) {
    dir(path);
    const std::string at = root + "/" + path;
    ASSERT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, options), 0) << std::strerror(errno);
    mounted.push_back(at);
  }
  // Mounts what is at `from` (an absolute path, a directory or a file) on `path` (relative
  // to root, there already) as well; unmounted with the fixture. Needs root.
  void bind_mount(const std::string &from, const std::string &path) {
    const std::string at = root + "/" + path;
    ASSERT_EQ(mount(from.c_str(), at.c_str(), nullptr, MS_BIND, nullptr), 0)
        << std::strerror(errno);
    mounted.push_back(at);
  }
  // Whether the file system mounted at `at` could be unmounted, within a few seconds: a
  // flush that a failed copy left running on it (it does not wait for a disk that may not
  // answer) lets it go once done.
  static bool unmounted(const std::string &at) {
    for (int tries = 0; umount(at.c_str()) != 0; ++tries) {
      if (errno != EBUSY || tries == 500)
        return false;
      usleep(10000);
    }
    return true;
  }
  // The entry at `path` (relative to root) as it is now.
  Made_entry looked_at(const std::string &path) {
    Made_entry seen;
    std::string error;
    EXPECT_TRUE(look_at(root + "/" + path, seen, error)) << error;
    return seen;
  }
  void dir(const std::string &path) {
    ASSERT_EQ(mkdir((root + "/" + path).c_str(), 0755), 0) << path;
  }
  void file(const std::string &path, const std::string &text) {
    std::ofstream(root + "/" + path) << text;
  }
  void link(const std::string &target, const std::string &path) {
    ASSERT_EQ(symlink(target.c_str(), (root + "/" + path).c_str()), 0) << path;
  }
  std::string read(const std::string &path) {
    std::ifstream in(root + "/" + path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }
  bool exists(const std::string &path) {
    struct stat st;
    return lstat((root + "/" + path).c_str(), &st) == 0;
  }
  // Every entry under `path` (relative to root) with its type and mode, and a file's
  // contents or a link's target, in name order: to compare trees byte for byte.
  std::string tree(const std::string &path) {
    std::string text;
    std::vector<std::string> names;
    if (DIR *listing = opendir((root + "/" + path).c_str())) {
      while (const struct dirent *item = readdir(listing))
        if (std::string(item->d_name) != "." && std::string(item->d_name) != "..")
          names.push_back(item->d_name);
      closedir(listing);
    }
    std::sort(names.begin(), names.end());
    for (const std::string &name : names) {
      const std::string inner = path + "/" + name;
      struct stat st;
      if (lstat((root + "/" + inner).c_str(), &st) != 0)
        continue;
      text += inner + " " + std::to_string(st.st_mode) + " ";
      if (S_ISREG(st.st_mode))
        text += read(inner);
      if (S_ISLNK(st.st_mode)) {
        char target[256] = "";
        text += std::string(target, std::max<ssize_t>(0, readlink((root + "/" + inner).c_str(),
                                                                  target, sizeof target)));
      }
      text += "\n";
      if (S_ISDIR(st.st_mode))
        text += tree(inner);
    }
    return text;
  }
  std::string root, previous_dir;
  std::vector<std::string> mounted;
};

// Runs the tool `argv` (found on PATH, as in a test script), its output and errors to
// /dev/null; whether it ran and succeeded.
inline bool tool(const std::vector<std::string> &argv) {
  const pid_t child = fork();
  if (child == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    dup2(null, 2);
    std::vector<char *> args;
    for (const std::string &arg : argv)
      args.push_back(const_cast<char *>(arg.c_str()));
    args.push_back(nullptr);
    execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  return child > 0 && waitpid(child, &status, 0) == child && WIFEXITED(status) &&
         WEXITSTATUS(status) == 0;
}

// What `run` returns when it runs in a process of its own (to become another user there,
// say, without changing this one); the text it returns is all it hands back.
inline std::string in_child(const std::function<std::string()> &run) {
  int out[2];
  EXPECT_EQ(pipe(out), 0);
  std::fflush(nullptr);
  const pid_t child = fork();
  if (child == 0) {
    close(out[0]);
    const std::string text = run();
    _exit(write(out[1], text.data(), text.size()) == (ssize_t)text.size() ? 0 : 1);
  }
  close(out[1]);
  std::string text;
  char chunk[512];
  for (ssize_t n; (n = ::read(out[0], chunk, sizeof chunk)) > 0;)
    text.append(chunk, n);
  close(out[0]);
  waitpid(child, nullptr, 0);
  return text;
}

// The paths of `entries`, in their order.
inline std::vector<std::string> paths_of(const std::vector<Made_entry> &entries) {
  std::vector<std::string> paths;
  for (const Made_entry &entry : entries)
    paths.push_back(entry.path);
  return paths;
}
