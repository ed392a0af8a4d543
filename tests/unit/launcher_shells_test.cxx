// The launcher under the real shells: for home paths with blanks, tabs, every printable
// ASCII character and UTF-8 text, it must start the right program with VORTILAN_HOME equal
// to the home byte for byte, on its first run (which moves the program) and on later runs.
#include "file_system.h"
#include "launcher.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

std::string all_printable_ascii() {
  std::string s;
  for (char c = ' '; c <= '~'; ++c)
    if (c != '/')
      s += c;
  return s;
}

const std::vector<std::string> home_names = {
    "plain",
    "with  two blanks ",
    "tab\there",
    all_printable_ascii(),
    "it's",
    "a!b",
    "!!",
    "!$",
    "a\\!b",
    "a\\",
    "$HOME",
    "~root",
    "`id`",
    "$(id)",
    "-n",
    "*",
    "[ab]?",
    "{a,b}",
    "a;b&c|d>e<f",
    "(x)",
    "\"q\"",
    "#hash",
    "%s%n",
    "\xc3\xbc"
    "ber Stra\xc3\x9f"
    "e \xe6\x97\xa5\xe6\x9c\xac",
    "one b/tw'o/thr!ee/\t4",
};

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::string &path, const std::string &text, mode_t mode) {
  std::ofstream(path, std::ios::binary) << text;
  ASSERT_EQ(chmod(path.c_str(), mode), 0) << path;
}

// Runs argv from the working directory `dir` with stderr sent to `err`; the exit status.
int run(const std::vector<std::string> &argv, const std::string &dir, const std::string &err) {
  pid_t pid = fork();
  if (pid == 0) {
    if (chdir(dir.c_str()) != 0 || !freopen(err.c_str(), "w", stderr))
      _exit(126);
    std::vector<char *> args;
    for (const std::string &a : argv)
      args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}

void make_dirs(const std::string &path) {
  for (size_t slash = path.find('/', 1);; slash = path.find('/', slash + 1)) {
    mkdir(path.substr(0, slash).c_str(), 0755);
    if (slash == std::string::npos)
      break;
  }
}

class LauncherUnderShell : public ::testing::TestWithParam<const char *> {
protected:
  void SetUp() override {
    char pattern[] = "/tmp/vortilan-launcher.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    root = pattern;
    if (access(GetParam(), X_OK) != 0)
      FAIL() << GetParam() << " is not installed";
  }
  void TearDown() override {
    std::string error;
    EXPECT_TRUE(remove_tree(root, error)) << error;
  }
  std::string root;
};

// One run of H/v from another working directory: no complaint, the program moved in place
// and started with the right VORTILAN_HOME.
void expect_run(const std::string &home, const std::string &shell, const std::string &result) {
  const std::string err = result + ".err";
  std::remove(result.c_str());
  EXPECT_EQ(run({home + "/v"}, "/", err), 0) << shell << " " << home;
  EXPECT_EQ(read_file(err), "") << shell << " " << home;
  EXPECT_EQ(read_file(result), home) << shell;
  EXPECT_EQ(read_file(result + ".argv0"), home + "/vortilan") << shell;
  struct stat st;
  EXPECT_EQ(stat((home + "/update/vortilan").c_str(), &st), -1) << shell << " " << home;
  ASSERT_EQ(stat((home + "/vortilan").c_str(), &st), 0) << shell << " " << home;
  EXPECT_EQ(st.st_mode & 07777, 0755u);
}

} // namespace

TEST_P(LauncherUnderShell, StartsTheProgramWithTheHomeByteForByte) {
  const std::string shell = GetParam();
  const std::string result = root + "/seen";
  setenv("RESULT", result.c_str(), 1);
  for (const std::string &name : home_names) {
    const std::string home = root + "/" + name;
    make_dirs(home + "/update");
    write_file(home + "/update/vortilan",
               "#!/bin/sh\nprintf '%s' \"$VORTILAN_HOME\" > \"$RESULT\"\n"
               "printf '%s' \"$0\" > \"$RESULT.argv0\"\n",
               0644);
    write_file(home + "/v", launcher_text(shell, home), 0755);
    expect_run(home, shell, result); // the first run moves the program into the home
    expect_run(home, shell, result); // later runs start it where it is
  }
}

INSTANTIATE_TEST_SUITE_P(Shells, LauncherUnderShell,
                         ::testing::Values("/bin/bash", "/bin/csh", "/bin/tcsh"),
                         [](const auto &info) { return std::string(info.param).substr(5); });

// The bash launcher is clean for shellcheck; a tab in a command name (SC2289) is expected
// where the home holds one.
TEST(LauncherForBash, PassesShellcheck) {
  if (access("/usr/bin/shellcheck", X_OK) != 0)
    FAIL() << "shellcheck is not installed";
  char pattern[] = "/tmp/vortilan-shellcheck.XXXXXX";
  ASSERT_TRUE(mkdtemp(pattern));
  const std::string script = std::string(pattern) + "/v";
  for (const std::string &name : home_names) {
    write_file(script, launcher_text("/bin/bash", "/tmp/" + name), 0755);
    std::vector<std::string> argv = {"/usr/bin/shellcheck", "-S", "error", script};
    if (name.find('\t') != std::string::npos)
      argv.insert(argv.begin() + 1, {"-e", "SC2289"});
    EXPECT_EQ(run(argv, "/", std::string(pattern) + "/err"), 0)
        << name << "\n"
        << read_file(std::string(pattern) + "/err");
  }
  std::string error;
  EXPECT_TRUE(remove_tree(pattern, error)) << error;
}
