// A temporary directory tree for tests that touch the file system, removed afterwards.
#pragma once

#include "steps.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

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
    ASSERT_EQ(chdir(previous_dir.c_str()), 0);
    std::string error;
    ASSERT_TRUE(remove_tree(root, error)) << error;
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
  std::string root, previous_dir;
};
