// The plan made when Install is pressed: where the home really lies, which homes the
// installation must not remove, what kind of home stands there, and how the package goes in.
#include "plan.h"

#include "file_system.h"
#include "fixture.h"
#include "launcher.h"

#include <fcntl.h>
#include <functional>
#include <sys/mount.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <utility>
#include <vector>

class Location : public Temp_tree {
protected:
  void SetUp() override {
    Temp_tree::SetUp();
    for (const char *d : {"work", "work/_0", "work/_1", "work/_2", "home", "home/sub", "other"})
      dir(d);
    file("work/file", "x");
    link(root + "/work", "to-work");
    link(root, "to-root");
    link("home/sub", "to-sub");
    link(root + "/nowhere", "dangling");
  }
  bool safe(const std::string &home) {
    return removal_is_safe(home, root + "/work", root + "/home");
  }
  Plan plan(const std::string &home) {
    return make_plan(root + "/" + home, root + "/work", root + "/home");
  }
  // The refusal of the plan for a new home in the fixture, made by the user nobody in a
  // process of its own.
  std::string refusal_for_nobody() {
    return as_nobody([&] { return plan("new").refusal; });
  }
  // What `look` tells in the working directory when the user nobody runs it, in a process of
  // its own.
  std::string as_nobody(const std::function<std::string()> &look) {
    return in_child([&] {
      if (setgid(65534) == 0 && setuid(65534) == 0 && chdir((root + "/work").c_str()) == 0)
        return look();
      return std::string("cannot become nobody");
    });
  }
};

TEST_F(Location, ResolvesEveryComponentButAFinalLink) {
  struct Case {
    std::string path, location;
  } cases[] = {
      {"/", "/"},
      {"//", "/"},
      {root + "/work/./_0/../file", root + "/work/file"},
      {root + "//work//_1", root + "/work/_1"},
      {root + "/to-work", root + "/to-work"},
      {root + "/to-work/", root + "/work"},
      {root + "/to-work/.", root + "/work"},
      {root + "/to-work/_0", root + "/work/_0"},
      {root + "/to-root/to-sub/new", root + "/home/sub/new"},
      {root + "/dangling", root + "/dangling"},
      {root + "/missing/deeper/../new", root + "/missing/new"},
      {root + "/work/new/..", root + "/work"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(real_location(c.path), c.location) << c.path;
}

TEST_F(Location, RefusesRootOwnDirectoriesAndThePackage) {
  struct Case {
    std::string home;
    bool safe;
  } cases[] = {
      {"/", false},
      {"//", false},
      {root, false}, // holds the working directory and HOME
      {root + "/", false},
      {root + "/work", false}, // the working directory
      {root + "/work/.", false},
      {root + "/work/new/..", false},
      {root + "/other/../work", false},
      {root + "/missing/../work", false},
      {root + "/to-work/", false}, // the link followed, as rm does with a slash
      {root + "/to-root/work", false},
      {root + "/home", false}, // the user's home directory
      {root + "/to-root/home/.", false},
      {root + "/work/_0", false}, // a payload directory
      {root + "//work//_1", false},
      {root + "/work/_0/inst", false}, // inside one
      {root + "/to-work/_2/a/b", false},
      {root + "/work/_0/..", false},
      {root + "/work/new", true},
      {root + "/work/file", true},
      {root + "/work/_00", true},
      {root + "/home/sub", true},
      {root + "/other", true},
      {root + "/to-work", true}, // the link is removed, not what it points to
      {root + "/to-sub", true},
      {root + "/dangling", true},
      {root + "/missing/new", true},
  };
  for (const Case &c : cases)
    EXPECT_EQ(safe(c.home), c.safe) << c.home;
}

TEST_F(Location, AnUnknownUserHomeIsNoReasonToRefuse) {
  EXPECT_TRUE(removal_is_safe(root + "/home", root + "/work", ""));
  EXPECT_FALSE(removal_is_safe(root + "/home", root + "/work", root + "/to-root/home/"));
  EXPECT_FALSE(removal_is_safe("/", "", ""));
}

TEST_F(Location, ThePackageMustBeThreeDirectories) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  const std::string missing =
      "Installation failed!\n\nThe VORTILAN package (_0, _1, _2) is missing from the working "
      "directory.";
  EXPECT_EQ(plan("new").refusal, "");
  ASSERT_EQ(rmdir("_2"), 0);
  EXPECT_EQ(plan("new").refusal, missing);
  file("work/_2", "not a directory");
  EXPECT_EQ(plan("new").refusal, missing);
}

// A package with SHA256SUMS: every file listed must be a file of the package before the
// first question; what it does not list is the package's all the same.
TEST_F(Location, ThePackagesSumsListOnlyItsFiles) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  dir("work/_0/lib");
  file("work/_0/lib/data.txt", "data");
  file("work/_2/vortilan", "program");
  file("work/_1/.DS_Store", "a desktop's");
  link("vortilan", "work/_2/link");
  link("nothing", "work/_2/dangling");
  const std::string sum = std::string(64, '0') + "  ";
  const std::string damaged = "Installation failed!\n\nThe VORTILAN package is damaged: ";
  const std::string malformed =
      "Installation failed!\n\nThe list of the VORTILAN package's files, SHA256SUMS, is "
      "malformed: line 2: ";
  struct Case {
    std::string sums, refusal;
  } cases[] = {
      {sum + "_0/lib/data.txt\n" + sum + "_2/vortilan\n", ""},
      {"", malformed.substr(0, malformed.size() - 8) +
               "it is empty.\n\nPlease copy the VORTILAN package again."},
      {sum + "_2/vortilan\n" + sum + "_2/gone\n" + sum + "_0/gone\n",
       damaged + "_0/gone is missing.\n\nPlease copy the VORTILAN package again."},
      {sum + "_2/vortilan\n" + sum + "README\n",
       damaged + "README is missing.\n\nPlease copy the VORTILAN package again."},
      {sum + "_0/lib\n",
       damaged + "_0/lib is a directory, not a file.\n\nPlease copy the VORTILAN package again."},
      {sum + "_2/link\n", ""}, // read through to _2/vortilan
      {sum + "_2/dangling\n",
       damaged + "_2/dangling is a link to nothing.\n\nPlease copy the VORTILAN package again."},
      {"\\" + sum + "_2/new\\nline\n",
       damaged + "_2/new\\nline is missing.\n\nPlease copy the VORTILAN package again."},
      {sum + "_2/vortilan\n" + sum + "../etc/passwd\n",
       malformed + "its name ../etc/passwd holds ...\n\nPlease copy the VORTILAN package again."},
      {sum + "_2/vortilan\nnot a sum\n",
       malformed + "it is not a SHA-256 sum and a name.\n\nPlease copy "
                   "the VORTILAN package again."},
  };
  for (const Case &c : cases) {
    file("work/SHA256SUMS", c.sums);
    const Plan p = plan("new");
    EXPECT_EQ(p.refusal, c.refusal) << c.sums;
    EXPECT_NE(p.sums, nullptr);
  }
  // A list changed after the question is a plan that no longer holds.
  file("work/SHA256SUMS", sum + "_2/vortilan\n");
  const Plan agreed = plan("new");
  file("work/SHA256SUMS", sum + "_0/lib/data.txt\n");
  EXPECT_EQ(plan_changes(agreed, plan("new")), "the package's SHA256SUMS changed");
  ASSERT_EQ(unlink("SHA256SUMS"), 0);
  EXPECT_EQ(plan("new").sums, nullptr);
  EXPECT_EQ(plan_changes(agreed, plan("new")), "the package's SHA256SUMS changed");
  // A look stopped by a refusal before the list tells that refusal, not a list changed.
  file("work/SHA256SUMS", sum + "_2/vortilan\n");
  ASSERT_EQ(rename("_1", "../_1.gone"), 0);
  EXPECT_EQ(plan_changes(agreed, plan("new")),
            "The VORTILAN package (_0, _1, _2) is missing from the working directory");
}

// The refusals that depend on the home alone, in the order they are looked at: the first
// that applies is the one the user is told.
TEST_F(Location, RefusesInOrder) {
  ASSERT_EQ(rmdir((root + "/work/_2").c_str()), 0); // the package's absence comes last
  dir("documents");
  file("documents/letter", "Dear");
  const std::string another = "Please choose another installation HOME!\n\n";
  struct Case {
    std::string home, refusal;
  } cases[] = {
      {root + "/" + std::string(4080, 'x'), "The installation HOME path is too long!"},
      {root + "/work/line\nbreak", another + "Its path must not hold a line break."},
      {root + "/work", another + "Installing into " + root +
                           "/work would delete your own files or the VORTILAN package."},
      {root + "/documents", another + root +
                                "/documents holds files that are not a VORTILAN "
                                "installation."},
      {root + "/missing/deeper/new",
       another + "The folder " + root + "/missing/deeper does not exist."},
      {root + "/work/file/new", another + root + "/work/file is not a folder."},
      {root + "/work/file/deeper/new",
       another + "The folder " + root + "/work/file/deeper does not exist."},
  };
  for (const Case &c : cases)
    EXPECT_EQ(make_plan(c.home, root + "/work", root + "/home").refusal, c.refusal) << c.home;
}

TEST_F(Location, OnOneFileSystemThePackageIsRenamedAndNothingIsCopied) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  const Plan p = plan("new");
  EXPECT_EQ(p.refusal, "");
  EXPECT_EQ(p.kind, Home_kind::absent);
  EXPECT_EQ(p.room_in, root);
  for (Carry how : p.carry)
    EXPECT_EQ(how, Carry::rename);
  EXPECT_EQ(p.copy_bytes, 0u);
}

// A plan made again tells what changed since the first, or nothing when it still holds.
TEST_F(Location, APlanMadeAgainTellsWhatChanged) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  dir("empty");
  const Plan agreed = plan("empty");
  EXPECT_EQ(plan_changes(agreed, plan("empty")), "");
  file("empty/thesis.txt", "mine");
  EXPECT_EQ(plan_changes(agreed, plan("empty")),
            root + "/empty was an empty directory when Install was pressed and now is a "
                   "directory of other files");
  Plan copied = plan("new");
  copied.carry[1] = Carry::copy_and_remove;
  EXPECT_EQ(plan_changes(copied, plan("new")),
            "_1 was to be copied and removed and now would be renamed");
  ASSERT_EQ(rmdir("_1"), 0);
  EXPECT_EQ(plan_changes(plan("new"), plan("new")), "");
  EXPECT_NE(plan_changes(agreed, plan("new")), "");
}

// The three kinds of existing directory, told apart before anything changes: empty, an
// installation this installer made (also once used and with the user's files added), and
// anything else; a file or a link is none of them.
TEST_F(Location, TellsTheKindsOfHomeApart) {
  const std::string bash = launcher_text("/bin/bash", root + "/x"),
                    csh = launcher_text("/bin/tcsh", root + "/x"),
                    other = launcher_text("/bin/sh", root + "/x");
  struct Case {
    std::string name;
    std::vector<std::string> dirs;
    std::vector<std::pair<std::string, std::string>> files;
    Home_kind kind;
  } cases[] = {
      {"empty", {}, {}, Home_kind::empty_directory},
      {"fresh", {"system", "public", "update"}, {{"v", bash}}, Home_kind::installation},
      {"used",
       {"system", "public", "update"},
       {{"v", csh}, {"vortilan", "x"}, {"mine", "y"}},
       Home_kind::installation},
      {"other-shell", {"system", "public", "update"}, {{"v", other}}, Home_kind::installation},
      {"no-update", {"system", "public"}, {{"v", bash}}, Home_kind::other_files},
      {"no-launcher", {"system", "public", "update"}, {}, Home_kind::other_files},
      {"foreign-v",
       {"system", "public", "update"},
       {{"v", "#!/bin/sh\nrm -rf ~\n"}},
       Home_kind::other_files},
      {"cut-launcher",
       {"system", "public", "update"},
       {{"v", bash.substr(0, 60)}},
       Home_kind::other_files},
      {"documents", {"photos"}, {{"letter.txt", "Dear"}}, Home_kind::other_files},
      {"hidden-only", {}, {{".profile", "x"}}, Home_kind::other_files},
      // Homes that carry the mark of an installer that no longer runs: what it made there
      // is an installation that did not complete, and anything else is still the user's.
      {"cut-at-start", {}, {{".vortilan-installing", ""}}, Home_kind::unfinished},
      {"cut-in-copy", {"system", "public"}, {{".vortilan-installing", "x"}}, Home_kind::unfinished},
      {"cut-looking-at-its-disk", {}, {{".vortilan-installing", ""}, {".vortilan-installing:", ""}},
       Home_kind::unfinished},
      {"cut-in-reinstall",
       {"system", "public", "update", ".vortilan-old-77", ".vortilan-old-77-2"},
       {{".vortilan-installing", ""}, {"v", ""}},
       Home_kind::unfinished},
      {"marked-with-mine",
       {"system"},
       {{".vortilan-installing", ""}, {"thesis.txt", "mine"}},
       Home_kind::other_files},
      {"marked-with-a-name-like-ours",
       {".vortilan-old-77x"},
       {{".vortilan-installing", ""}},
       Home_kind::other_files},
      {"marked-with-a-large-v",
       {},
       {{".vortilan-installing", ""}, {"v", std::string(70000, 'v')}},
       Home_kind::other_files},
  };
  for (const Case &c : cases) {
    dir(c.name);
    for (const std::string &d : c.dirs)
      dir(c.name + "/" + d);
    for (const auto &f : c.files)
      file(c.name + "/" + f.first, f.second);
    EXPECT_EQ(home_kind(root + "/" + c.name), c.kind) << c.name;
  }
  dir("linked");
  link("../fresh/system", "linked/system"); // a layout part that is a link is not ours
  for (const char *d : {"public", "update"})
    dir(std::string("linked/") + d);
  file("linked/v", bash);
  EXPECT_EQ(home_kind(root + "/linked"), Home_kind::other_files);
  EXPECT_EQ(home_kind(root + "/work/file"), Home_kind::not_a_directory);
  EXPECT_EQ(home_kind(root + "/to-work"), Home_kind::not_a_directory); // a link, kept as one
  EXPECT_EQ(home_kind(root + "/dangling"), Home_kind::not_a_directory);
  EXPECT_EQ(home_kind(root + "/new"), Home_kind::absent);
}

// An existing directory as the home may be a file system of its own (a mount point): the
// room is looked for there, with the old home's room not counted free.
TEST_F(Location, SpaceIsLookedForInAnExistingHomeOfItsOwn) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  mount_tmpfs("small", "size=1m,mode=755");
  const std::string home = root + "/small";
  // The old home, an installation, with its own files.
  for (const char *d : {"small/system", "small/public", "small/update"})
    dir(d);
  file("small/v", launcher_text("/bin/bash", home));
  file("small/public/old", std::string(600 << 10, 'o'));
  file("work/_1/big", std::string(600 << 10, 'x'));
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  // How much more the disk must have, when it is not all there.
  const std::string full =
      "Installation failed!\n\nNot enough free space for VORTILAN in " + home + ".\n\nIt needs ";
  const std::string advice = " KiB more: please make room there, or choose an installation HOME on "
                             "another disk.";
  for (const char *in : {"small", "small/new"}) {
    const std::string refusal = plan(in).refusal;
    EXPECT_EQ(refusal.rfind(full, 0), 0u) << refusal;
    EXPECT_NE(refusal.find(advice), std::string::npos) << refusal;
  }
  ASSERT_EQ(unlink((home + "/public/old").c_str()), 0);
  const Plan fits = plan("small");
  EXPECT_EQ(fits.refusal, "");
  EXPECT_EQ(fits.room_in, home);
  EXPECT_EQ(fits.copy_bytes, 600u << 10);
}

// A home on a file system mounted noexec is refused, since neither the launcher nor the
// program could run there: the file system looked at is the home's own where it is a
// directory already, else that of the directory that will hold it. One that becomes so
// after Install is pressed is told as what holds now.
TEST_F(Location, RefusesAHomeWhereProgramsMayNotRun) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a file system needs root";
  const auto no_exec = [this](const std::string &path) {
    const std::string at = root + "/" + path;
    ASSERT_EQ(mount(nullptr, at.c_str(), nullptr, MS_REMOUNT | MS_NOEXEC, "mode=755"), 0)
        << std::strerror(errno);
  };
  mount_tmpfs("no-run", "mode=755");
  mount_tmpfs("shut", "mode=755"); // an empty home of its own
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  const Plan agreed = plan("no-run/new");
  ASSERT_EQ(agreed.refusal, "");
  no_exec("no-run");
  no_exec("shut");
  mount_tmpfs("no-run/own", "mode=755"); // a file system of its own, where programs run
  dir("no-run/empty");
  for (const char *d :
       {"no-run/old", "no-run/old/system", "no-run/old/public", "no-run/old/update"})
    dir(d);
  file("no-run/old/v", launcher_text("/bin/bash", root + "/no-run/old"));
  const auto refused = [this](const std::string &home) {
    return "Please choose another installation HOME!\n\n" + root + "/" + home +
           " lies on a file system where programs may not be run.";
  };
  struct Case {
    std::string home, refusal;
  } cases[] = {
      {"shut", refused("shut")},
      {"no-run/new", refused("no-run/new")},
      {"no-run/empty", refused("no-run/empty")},
      {"no-run/old", refused("no-run/old")},
      {"no-run/own", ""},
      {"no-run/own/new", ""},
  };
  for (const Case &c : cases)
    EXPECT_EQ(plan(c.home).refusal, c.refusal) << c.home;
  EXPECT_EQ(plan_changes(agreed, plan("no-run/new")),
            root + "/no-run/new lies on a file system where programs may not be run");
}

// A home that a running installer is building (it holds the lock on the mark) is nobody
// else's to install into, however it looks.
TEST_F(Location, AHomeBeingBuiltIsRefused) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  dir("inst");
  dir("inst/system");
  Entry_lock building;
  std::string error;
  ASSERT_TRUE(building.take(root + "/inst/.vortilan-installing", error, "")) << error;
  EXPECT_EQ(home_kind(root + "/inst"), Home_kind::being_built);
  EXPECT_EQ(plan("inst").refusal, "Please choose another installation HOME!\n\n" + root +
                                      "/inst is being installed by another VORTILAN installer.");
  building.release();
  EXPECT_EQ(home_kind(root + "/inst"), Home_kind::unfinished);
  EXPECT_EQ(plan("inst").refusal, "");
}

// What runs cut short left behind: only entries with exactly the installer's names, beside
// the home or in the working directory, and none that a running installer works on.
TEST_F(Location, FindsWhatRunsCutShortLeftBehind) {
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  const std::string too_long(240, 'n');
  struct Case {
    std::string path;
    bool left_over;
  } cases[] = {
      {"/.inst.vortilan-old-123", true},
      {"/.inst.vortilan-old-123-2", true},
      {"/work/.vortilan-installed_0-9", true},
      {"/work/.vortilan-installed_2-9-3", true},
      {"/.vortilan-old-5", false}, // the bare mark beside a home whose name had room
      {"/.other.vortilan-old-123", false},
      {"/.inst.vortilan-old-", false},
      {"/.inst.vortilan-old-12a", false},
      {"/inst.vortilan-old-123", false},
      {"/.inst.vortilan-old-1-2-3", false},
      {"/work/.vortilan-installed_3-9", false},
      {"/work/.vortilan-installed_0-", false},
      {"/.vortilan-installed_0-9", false}, // not in the working directory
      {"/work/.inst.vortilan-old-123", false},
      {"/.inst.vortilan-old-99", false}, // locked below: its installer still runs
  };
  for (const Case &c : cases)
    dir(c.path.substr(1));
  file("work/.vortilan-installed_1-4", "a file moved aside is one too");
  Entry_lock running;
  std::string error;
  ASSERT_TRUE(running.take(root + "/.inst.vortilan-old-99", error)) << error;
  std::vector<std::string> expected = {root + "/work/.vortilan-installed_1-4"};
  for (const Case &c : cases)
    if (c.left_over)
      expected.push_back(root + c.path);
  std::vector<std::string> found = paths_of(plan("inst").leftovers);
  std::sort(found.begin(), found.end());
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(found, expected);
  // Beside a home whose name leaves no room for its own, the bare mark is ours.
  dir("long");
  dir("long/.vortilan-old-5");
  found = paths_of(make_plan(root + "/long/" + too_long, root + "/work", root + "/home").leftovers);
  EXPECT_NE(std::find(found.begin(), found.end(), root + "/long/.vortilan-old-5"), found.end());
}

// The room asked for is what the copy takes: a file of ten names once, a sparse image by its
// data. Summed by their sizes they would not fit.
TEST_F(Location, RoomIsCountedAsTheCopyTakesIt) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a small file system needs root";
  mount_tmpfs("small", "size=4m,mode=755");
  const std::string small = root + "/small";
  file("work/_0/program", std::string(1u << 20, 'p'));
  for (int n = 1; n < 10; ++n)
    ASSERT_EQ(::link((root + "/work/_0/program").c_str(),
                     (root + "/work/_0/name" + std::to_string(n)).c_str()),
              0);
  const int fd = open((root + "/work/_1/disk.img").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(pwrite(fd, "abc", 3, 0), 3);
  EXPECT_EQ(ftruncate(fd, 1ll << 30), 0);
  close(fd);
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  const Plan p = plan("small/new");
  EXPECT_EQ(p.refusal, "");
  EXPECT_EQ(p.carry[0], Carry::copy_and_remove);
  EXPECT_GE(p.copy_bytes, (1u << 20) + 3 + 3u); // the program, the image's data, the parts
  EXPECT_LE(p.copy_bytes, (1u << 20) + (64u << 10));
}

// An entry that cannot be carried is refused before anything is asked, naming the first
// one and why: here for the user nobody, who may read none of these.
TEST_F(Location, RefusesWhatCannotBeCarried) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the entries are root's, the plan made as another user";
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  const std::string copied = "Installation failed!\n\nThe VORTILAN package cannot be copied: ";
  const auto mode = [&](const std::string &path, mode_t m) {
    ASSERT_EQ(chmod((root + "/" + path).c_str(), m), 0) << path;
  };
  struct Case {
    std::string made; // removed after the case
    std::function<void()> make;
    std::string refusal;
  } cases[] = {
      {"work/_0/secret", [&] { file("work/_0/secret", "mine"), mode("work/_0/secret", 0); },
       "you may not read " + root + "/work/_0/secret."},
      {"work/_1/closed",
       [&] { dir("work/_1/closed"), file("work/_1/closed/in", "x"), mode("work/_1/closed", 0); },
       "you may not read " + root + "/work/_1/closed."},
      {"work/_1/dark", // listed, not searched
       [&] { dir("work/_1/dark"), file("work/_1/dark/in", "x"), mode("work/_1/dark", 0644); },
       "you may not read " + root + "/work/_1/dark."},
      {"work/_2/null",
       [&] {
         ASSERT_EQ(mknod((root + "/work/_2/null").c_str(), S_IFCHR | 0666, makedev(1, 3)), 0);
       },
       root + "/work/_2/null is a device, which only the administrator may make."},
  };
  for (const Case &c : cases) {
    c.make();
    EXPECT_EQ(refusal_for_nobody(), copied + c.refusal) << c.made;
    mode(c.made, 0755);
    std::string error;
    ASSERT_TRUE(remove_tree(root + "/" + c.made, error)) << error;
  }
  EXPECT_EQ(refusal_for_nobody(), "");
}

// Across file systems a part leaves the working directory once copied only where the user
// may empty it: here for the user nobody, whose package holds a directory of root's.
TEST_F(Location, APartTheUserMayNotEmptyIsCopiedAndKept) {
  if (geteuid() != 0)
    GTEST_SKIP() << "the package is nobody's but for a directory of root's";
  mount_tmpfs("disk", "size=4m,mode=755,uid=65534,gid=65534");
  ASSERT_EQ(chmod(root.c_str(), 0755), 0);
  dir("work/_1/roots");
  file("work/_1/roots/f", "r");
  for (const char *path : {"work", "work/file", "work/_0", "work/_1", "work/_2"})
    ASSERT_EQ(lchown((root + "/" + path).c_str(), 65534, 65534), 0) << path;
  const auto carried = [&] {
    return as_nobody([&] {
      const Plan p = plan("disk/new");
      std::string how = p.refusal;
      for (Carry c : p.carry)
        how += c == Carry::rename ? " renamed" : c == Carry::copy_and_remove ? " removed" : " kept";
      return how;
    });
  };
  EXPECT_EQ(carried(), " removed kept removed");
  ASSERT_EQ(lchown((root + "/work/_1/roots").c_str(), 65534, 65534), 0);
  EXPECT_EQ(carried(), " removed removed removed");
}

// A disk mounted inside what the installation takes away, an old home to be replaced or a
// part of the package (a link's too), is refused at Install, each named as the user knows
// it: nothing on it would be removed or carried. An old home that is a disk of its own is
// no reason, nor is a disk mounted beside them.
TEST_F(Location, MountPointsInsideTheOldHomeOrThePackageAreRefused) {
  if (geteuid() != 0)
    GTEST_SKIP() << "mounting a disk needs root";
  ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  const auto installation = [&](const std::string &home) {
    if (!exists(home))
      dir(home);
    for (const char *d : {"system", "public", "update"})
      dir(home + "/" + d);
    file(home + "/v", launcher_text("/bin/bash", root + "/" + home));
  };
  const std::string stopped = "Installation stopped!\n\n";
  const auto named = [&](const std::string &path) {
    return root + "/" + path + " is a mount point (a disk of its own): unmount it first.";
  };
  mount_tmpfs("own", "mode=755"); // a home of its own
  installation("own");
  EXPECT_EQ(plan("own").refusal, "");
  mount_tmpfs("beside", "mode=755");
  EXPECT_EQ(plan("own").refusal, "");

  installation("inst");
  mount_tmpfs("inst/public/my data", "mode=755");
  file("inst/public/my data/thesis", "mine");
  EXPECT_EQ(plan("inst").refusal, stopped + named("inst/public/my data"));
  dir("own/public/photos");
  bind_mount(root + "/other", "own/public/photos");
  EXPECT_EQ(plan("own").refusal, stopped + named("own/public/photos"));
  EXPECT_EQ(plan("new").refusal, "");

  dir("work/_1/sub");
  dir("work/_1/sub/deeper");
  bind_mount(root + "/work", "work/_1/sub/deeper");
  ASSERT_EQ(rmdir((root + "/work/_2").c_str()), 0);
  link(root + "/other", "work/_2");
  dir("other/m");
  bind_mount(root + "/home", "other/m");
  EXPECT_EQ(plan("new").refusal,
            stopped + named("work/_1/sub/deeper") + "\n\n" + named("work/_2/m"));
  EXPECT_EQ(plan("inst").refusal, stopped + named("inst/public/my data") + "\n\n" +
                                      named("work/_1/sub/deeper") + "\n\n" + named("work/_2/m"));
  EXPECT_EQ(read("inst/public/my data/thesis"), "mine");
}
