// The look for programs running from an old home: processes of their own, each holding a
// place of the home (or one that only looks like it) as a user's program does, and the look
// made by root or by the user nobody.
#include "running.h"

#include "fixture.h"
#include "launcher.h"
#include "plan.h"

#include <csignal>
#include <fcntl.h>
#include <functional>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/wait.h>

namespace {

constexpr uid_t nobody = 65534;

class Running : public Temp_tree {
protected:
  void SetUp() override {
    Temp_tree::SetUp();
    // The user nobody may reach the home, as a user reaches their own.
    ASSERT_EQ(chmod(root.c_str(), 0755), 0);
    for (const char *d :
         {"home", "home/system", "home/public", "home/data", "homex", "other", "other/alias"})
      dir(d);
    file("home/public/log", "first run\n");
    file("home/public/gone", "");
    file("home/public/lib.so", std::string(8192, 'x'));
    link(root + "/home", "to-home");
    home = root + "/home";
  }
  void TearDown() override {
    for (pid_t pid : started) {
      kill(pid, SIGKILL);
      waitpid(pid, nullptr, 0);
    }
    Temp_tree::TearDown();
  }
  // A process of its own that runs `prepare` (a chdir, an open...), becomes the user `as`
  // (keeping /proc open to that user, as a program started by that user is), and waits to be
  // ended; started once it has prepared.
  pid_t start(const std::function<void()> &prepare, uid_t as = 0) {
    int ready[2];
    EXPECT_EQ(pipe(ready), 0);
    const pid_t pid = fork();
    if (pid == 0) {
      close(ready[0]);
      prepare();
      if (as && (setgid(as) != 0 || setuid(as) != 0))
        _exit(1);
      prctl(PR_SET_DUMPABLE, 1);
      if (write(ready[1], "r", 1) != 1)
        _exit(1);
      for (;;)
        pause();
    }
    close(ready[1]);
    char byte;
    EXPECT_EQ(::read(ready[0], &byte, 1), 1) << "the process did not prepare";
    close(ready[0]);
    started.push_back(pid);
    return pid;
  }
  // What the look for `places` finds, made by the user `as` in a process of its own.
  Running_program look(const std::vector<std::string> &places, uid_t as = 0) {
    if (!as)
      return running_from(places);
    const std::string text = in_child([&] {
      Running_program found;
      if (setgid(as) == 0 && setuid(as) == 0)
        found = running_from(places);
      return std::to_string(found.pid) + " " + std::to_string(found.place) + " " + found.what;
    });
    Running_program found;
    std::istringstream fields(text);
    fields >> found.pid >> found.place;
    fields.get();
    std::getline(fields, found.what);
    return found;
  }
  std::string home;
  std::vector<pid_t> started;
};

// Makes `path` the working directory.
void enter(const std::string &path) {
  if (chdir(path.c_str()) != 0)
    _exit(1);
}

// Opens `path` and keeps it open, as a program writing its log does.
void hold_open(const std::string &path) {
  if (open(path.c_str(), O_WRONLY | O_APPEND) < 0)
    _exit(1);
}

} // namespace

TEST_F(Running, FindsWhatLiesInTheHomeHoweverItIsReached) {
  // A bind mount of the home elsewhere is the home under another name.
  ASSERT_EQ(mount(home.c_str(), (root + "/other/alias").c_str(), nullptr, MS_BIND, nullptr), 0)
      << std::strerror(errno);
  mounted.push_back(root + "/other/alias");
  mount_tmpfs("home/data/disk", "size=1m");
  struct Case {
    const char *name;
    std::function<void()> prepare;
    uid_t process_user, looking_user;
    std::string what; // what of the process is named; empty when it does not count
  } cases[] = {
      {"its working directory in the home", [&] { enter(home + "/public"); }, 0, 0,
       "its working directory " + home + "/public"},
      {"its working directory the home itself", [&] { enter(home); }, 0, 0,
       "its working directory " + home},
      {"a file of the home open", [&] { hold_open(home + "/public/log"); }, 0, 0,
       "the open file " + home + "/public/log"},
      {"a file of the home mapped, its descriptor closed",
       [&] {
         const int fd = open((home + "/public/lib.so").c_str(), O_RDONLY);
         if (fd < 0 || mmap(nullptr, 8192, PROT_READ, MAP_PRIVATE, fd, 0) == MAP_FAILED)
           _exit(1);
         close(fd);
       },
       0, 0, "the mapped file " + home + "/public/lib.so"},
      {"its root directory in the home",
       [&] {
         enter(root + "/other"); // left outside the new root
         if (chroot((home + "/system").c_str()) != 0)
           _exit(1);
       },
       0, 0, "its root directory " + home + "/system"},
      {"its working directory reached through a link to the home",
       [&] { enter(root + "/to-home/public"); }, 0, 0, "its working directory " + home + "/public"},
      {"its working directory in a bind mount of the home",
       [&] { enter(root + "/other/alias/public"); }, 0, 0,
       "its working directory " + root + "/other/alias/public"},
      {"a directory whose name begins with the home's", [&] { enter(home + "x"); }, 0, 0, ""},
      {"a directory beside the home", [&] { enter(root + "/other"); }, 0, 0, ""},
      {"a disk mounted inside the home, which its removal leaves alone",
       [&] { enter(home + "/data/disk"); }, 0, 0, ""},
      {"a file of the home open but removed from it",
       [&] {
         hold_open(home + "/public/gone");
         unlink((home + "/public/gone").c_str());
       },
       0, 0, ""},
      {"another user's process, looked for by the user nobody", [&] { enter(home + "/public"); }, 0,
       nobody, ""},
      {"a process of nobody's own, looked for by nobody", [&] { enter(home + "/public"); }, nobody,
       nobody, "its working directory " + home + "/public"},
      {"a process of nobody's, looked for by root", [&] { enter(home + "/public"); }, nobody, 0,
       "its working directory " + home + "/public"},
  };
  for (const Case &c : cases) {
    const pid_t pid = start(c.prepare, c.process_user);
    const Running_program found = look({root + "/elsewhere", home}, c.looking_user);
    EXPECT_EQ(found.pid, c.what.empty() ? 0 : pid) << c.name << ": " << found.what;
    EXPECT_EQ(found.what, c.what) << c.name;
    EXPECT_EQ(found.place, c.what.empty() ? 0u : 1u) << c.name;
    kill(pid, SIGKILL);
    waitpid(pid, nullptr, 0);
    started.pop_back();
  }
}

// The plan looks at what the installation removes: the home it replaces, and what runs cut
// short left beside it; not an empty directory, which is installed into as it is.
TEST_F(Running, ThePlanIsRefusedWhileAProgramRunsFromWhatIsRemoved) {
  for (const char *d :
       {"work", "work/_0", "work/_1", "work/_2", "home/update", ".home.vortilan-old-3", "empty"})
    dir(d);
  file("home/v", launcher_text("/bin/bash", home));
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  const auto plan = [&](const std::string &name) {
    return make_plan(root + "/" + name, root + "/work", root + "/user");
  };
  const auto refusal = [](const std::string &place) {
    return "Installation stopped!\n\nVORTILAN is still running from " + place +
           ": close it, then press Install again.";
  };
  EXPECT_EQ(plan("home").refusal, "");
  pid_t pid = start([&] { enter(home + "/public"); });
  Plan made = plan("home");
  EXPECT_EQ(made.refusal, refusal(home));
  EXPECT_EQ(made.running, "unit_tests (process " + std::to_string(pid) + ") is running from " +
                              home + ": its working directory " + home + "/public");
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
  started.clear();
  EXPECT_EQ(plan("home").refusal, "");
  start([&] { enter(root + "/.home.vortilan-old-3"); });
  EXPECT_EQ(plan("home").refusal, refusal(root + "/.home.vortilan-old-3"));
  start([&] { enter(root + "/empty"); });
  EXPECT_EQ(plan("empty").refusal, "");
}
