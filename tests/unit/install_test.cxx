// The installation given its plan, on a real directory tree: the layout, all or nothing on a
// failure, Cancel or a signal, a package copied across file systems, a link as the home
// removed as a link, and a plan that no longer holds carried out not at all.
#include "install.h"

#include "fixture.h"
#include "launcher.h"
#include "package_sums.h"
#include "removal.h"

#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <linux/fs.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/statvfs.h>
#include <thread>

class Installation : public Temp_tree {
protected:
  void SetUp() override {
    Temp_tree::SetUp();
    dir("work");
    package();
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  }
  // The package in the working directory: each part holds a file that names it.
  void package() {
    for (const char *part : {"_0", "_1", "_2"}) {
      dir(std::string("work/") + part);
      file(std::string("work/") + part + "/part", part);
    }
  }
  void TearDown() override {
    for (const std::string &path : mounts)
      umount2(path.c_str(), MNT_DETACH);
    std::fclose(out);
    std::free(buffer);
    Temp_tree::TearDown();
  }
  // An installation made before into `home`, once used, with a file the user added.
  void old_installation(const std::string &home) {
    dir(home);
    old_installation_in(home);
  }
  // The same in the directory `home`, which exists.
  void old_installation_in(const std::string &home) {
    for (const char *part : {"/system", "/public", "/update", "/public/deep"})
      dir(home + part);
    file(home + "/v", launcher_text("/bin/bash", root + "/" + home));
    file(home + "/vortilan", "the old program");
    file(home + "/public/deep/data", "old data");
    file(home + "/notes", "the user's own");
  }
  // The names in the fixture's root, in order: nothing may be left beside the homes.
  std::string beside_homes() {
    std::vector<std::string> names;
    DIR *listing = opendir(root.c_str());
    while (const struct dirent *item = listing ? readdir(listing) : nullptr)
      if (item->d_name[0] != '.' || (item->d_name[1] && std::strcmp(item->d_name, "..") != 0))
        names.push_back(item->d_name);
    if (listing)
      closedir(listing);
    std::sort(names.begin(), names.end());
    std::string text;
    for (const std::string &name : names)
      text += name + " ";
    return text;
  }
  bool install(const std::string &home, const std::string &shell = "/bin/bash") {
    return installs(root + "/" + home, shell) == Outcome::installed;
  }
  Outcome installs(const std::string &home, const std::string &shell = "/bin/bash",
                   Copy_watch *watch = nullptr) {
    return carries_out(plan_for(home), shell, watch);
  }
  // The plan made when Install is pressed; the working directory is the current one.
  Plan plan_for(const std::string &home) {
    char here[4096];
    EXPECT_TRUE(getcwd(here, sizeof here));
    return make_plan(home, here, root + "/user");
  }
  Outcome carries_out(const Plan &plan, const std::string &shell = "/bin/bash",
                      Copy_watch *watch = nullptr) {
    const Outcome outcome = install_package(plan, shell, out, report, watch);
    error = report.error;
    return outcome;
  }
  // A part of the package that cannot be renamed, as no look at it can tell beforehand:
  // a mount point (EBUSY). Needs root; the mount goes with the fixture.
  void busy(const std::string &part) {
    const std::string path = root + "/work/" + part;
    ASSERT_EQ(mount(path.c_str(), path.c_str(), nullptr, MS_BIND, nullptr), 0);
    mounts.push_back(path);
  }
  // The package's SHA256SUMS in the working directory, listing the files `names` (below it)
  // as they are now.
  void write_sums(const std::vector<std::string> &names) {
    std::string text;
    for (const std::string &name : names) {
      Sha256 hash;
      std::stringstream contents;
      contents << std::ifstream(name).rdbuf();
      const std::string data = contents.str();
      hash.add(data.data(), data.size());
      char two[3];
      for (unsigned char byte : hash.sum()) {
        std::snprintf(two, sizeof two, "%02x", byte);
        text += two;
      }
      text += "  " + name + "\n";
    }
    std::ofstream("SHA256SUMS") << text;
  }
  // What was printed as progress so far.
  std::string progress() {
    std::fflush(out);
    return std::string(buffer, size);
  }
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  Install_report report;
  std::string error;
  std::vector<std::string> mounts;
};

#define NEEDS_ROOT()                                                                               \
  if (geteuid() != 0)                                                                              \
  GTEST_SKIP() << "a mount point needs root"

TEST_F(Installation, ReplacesTheHomeWithTheLayoutAndTheLauncher) {
  old_installation("inst");
  file("inst/old", "old");
  ASSERT_TRUE(install("inst")) << error;
  EXPECT_EQ(read("inst/system/part"), "_0");
  EXPECT_EQ(read("inst/public/part"), "_1");
  EXPECT_EQ(read("inst/update/part"), "_2");
  EXPECT_FALSE(exists("inst/old"));
  EXPECT_FALSE(exists("work/_0") || exists("work/_1") || exists("work/_2"));
  EXPECT_EQ(read("inst/v").substr(0, 17), "#!/bin/bash -f\n\ne");
  struct stat st;
  ASSERT_EQ(stat((root + "/inst/v").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(progress(), "\n bash installation ...\n\n");
}

TEST_F(Installation, OtherShellsGetTheNoticeAndNoProgressLine) {
  ASSERT_TRUE(install("inst", "/bin/sh")) << error;
  EXPECT_EQ(read("inst/v"), "echo Please install a csh/tcsh/bash shell!\n");
  EXPECT_EQ(progress(), "");
}

TEST_F(Installation, AFailureHalfWayPutsEverythingBack) {
  NEEDS_ROOT();
  busy("_1");
  EXPECT_FALSE(install("inst"));
  EXPECT_EQ(error, "cannot move _1 to " + root + "/inst/public: Device or resource busy");
  EXPECT_EQ(report.put_back,
            "_0 moved back from " + root + "/inst/system; removed " + root + "/inst");
  EXPECT_EQ(read("work/_0/part"), "_0");
  EXPECT_EQ(read("work/_2/part"), "_2");
  EXPECT_FALSE(exists("inst"));
  EXPECT_EQ(progress(), "");
}

TEST_F(Installation, AHomeWithoutParentMovesNothing) {
  EXPECT_EQ(plan_for(root + "/missing/inst").refusal,
            "Please choose another installation HOME!\n\nThe folder " + root +
                "/missing does not exist.");
  EXPECT_FALSE(install("missing/inst"));
  EXPECT_EQ(read("work/_0/part"), "_0");
  EXPECT_FALSE(exists("missing"));
}

// A home that is a link is the directory it leads to, and the link stays: a link to a
// directory of the user's is refused as that directory, one to an empty directory installs
// there (and a reinstall replaces what is there), one to no directory is refused, saying
// where it leads.
TEST_F(Installation, AHomeThatIsALinkIsFollowedAndKept) {
  dir("kept");
  file("kept/mine", "mine");
  dir("empty");
  link(root + "/kept", "to-kept");
  link("empty", "to-empty");
  link(root + "/kept/mine", "to-file");
  link("nowhere", "to-nothing");
  EXPECT_EQ(plan_for(root + "/to-kept").refusal, "Please choose another installation HOME!\n\n" +
                                                     root +
                                                     "/kept holds files that are not a "
                                                     "VORTILAN installation.");
  for (const char *to : {"to-file", "to-nothing"})
    EXPECT_EQ(plan_for(root + "/" + to).refusal,
              "Please choose another installation HOME!\n\n" + root + "/" + to + " is a link to " +
                  (to == std::string("to-file") ? root + "/kept/mine" : "nowhere") +
                  ", which is not a directory.");
  for (int round = 0; round < 2; ++round) {
    const Plan plan = plan_for(root + "/to-empty");
    EXPECT_EQ(plan.home, root + "/empty");
    EXPECT_EQ(plan.kind, round == 0 ? Home_kind::empty_directory : Home_kind::installation);
    ASSERT_EQ(carries_out(plan), Outcome::installed) << error;
    struct stat st;
    ASSERT_EQ(lstat((root + "/to-empty").c_str(), &st), 0);
    EXPECT_TRUE(S_ISLNK(st.st_mode));
    EXPECT_EQ(read("empty/system/part"), "_0");
    EXPECT_EQ(read("empty/v"), launcher_text("/bin/bash", root + "/empty"));
    package();
  }
  EXPECT_EQ(read("kept/mine"), "mine");
}

// What was agreed is what is done, between installers too: an old home replaced by another
// installer's installation after the plan, or the package taken by another installer, stops
// the installation with nothing changed.
TEST_F(Installation, AnotherInstallersWorkIsLeftAlone) {
  ASSERT_TRUE(install("inst")) << error;
  package();
  const Plan agreed = plan_for(root + "/inst");
  ASSERT_EQ(agreed.kind, Home_kind::installation);
  // Another installer replaces the home meanwhile.
  ASSERT_EQ(rename((root + "/inst").c_str(), (root + "/older").c_str()), 0);
  dir("inst");
  for (const char *d : {"inst/system", "inst/public", "inst/update"})
    dir(d);
  file("inst/v", launcher_text("/bin/bash", root + "/inst"));
  file("inst/system/theirs", "theirs");
  EXPECT_EQ(carries_out(agreed), Outcome::changed);
  EXPECT_EQ(report.alert, "Installation stopped!\n\n" + root +
                              "/inst has changed since Install was pressed, so nothing was "
                              "done.\n\nPlease press Install again.");
  EXPECT_EQ(read("inst/system/theirs"), "theirs");
  // Another installer holds the package.
  const Plan fresh = plan_for(root + "/fresh");
  const int part = open("_1", O_RDONLY | O_DIRECTORY);
  ASSERT_EQ(flock(part, LOCK_EX | LOCK_NB), 0);
  EXPECT_EQ(carries_out(fresh), Outcome::changed);
  EXPECT_EQ(report.alert, "Installation stopped!\n\nAnother VORTILAN installer is installing "
                          "this VORTILAN package.");
  EXPECT_FALSE(path_exists(root + "/fresh"));
  EXPECT_EQ(plan_for(root + "/fresh").refusal, report.alert);
  close(part);
  EXPECT_EQ(carries_out(fresh), Outcome::installed) << error;
  // The folder that was to hold a new home is renamed meanwhile.
  package();
  dir("folder");
  const Plan in_folder = plan_for(root + "/folder/new");
  ASSERT_EQ(rename((root + "/folder").c_str(), (root + "/moved").c_str()), 0);
  EXPECT_EQ(carries_out(in_folder), Outcome::changed);
  EXPECT_EQ(report.alert, "Installation stopped!\n\nThe folder " + root +
                              "/folder that was to hold " + root +
                              "/folder/new is gone, so nothing was done.\n\nPlease choose "
                              "the installation HOME again.");
  EXPECT_EQ(error,
            root + "/folder, the folder of " + root + "/folder/new, is gone; nothing was changed");
}

TEST_F(Installation, ALauncherThatCannotBeWrittenIsAFailure) {
  EXPECT_FALSE(write_launcher(root + "/nowhere", "/bin/bash", out, error));
  EXPECT_EQ(error, "cannot create " + root + "/nowhere/v: No such file or directory");
  EXPECT_EQ(progress(), "");
}

// A package on another file system than the home (the fixture's /tmp and /dev/shm).
class Across : public Installation {
protected:
  void SetUp() override {
    Installation::SetUp();
    char pattern[] = "/dev/shm/vortilan-unit.XXXXXX";
    ASSERT_TRUE(mkdtemp(pattern));
    away = pattern;
    package_again();
    ASSERT_EQ(chdir(away.c_str()), 0);
    before = listing();
    struct stat st;
    ASSERT_EQ(stat(root.c_str(), &st), 0);
    struct stat there;
    ASSERT_EQ(stat(away.c_str(), &there), 0);
    if (st.st_dev == there.st_dev)
      GTEST_SKIP() << "/tmp and /dev/shm are one file system here";
  }
  // The package on the other file system.
  void package_again() {
    for (std::string part : {"_0", "_1", "_2"}) {
      ASSERT_EQ(mkdir((away + "/" + part).c_str(), 0755), 0);
      std::ofstream(away + "/" + part + "/part") << part;
    }
    std::ofstream(away + "/_1/big") << std::string(3u << 20, 'x');
    ASSERT_EQ(symlink("part", (away + "/_2/link").c_str()), 0);
    ASSERT_EQ(chmod((away + "/_2/part").c_str(), 0640), 0);
  }
  void TearDown() override {
    std::string ignored;
    remove_tree(away, ignored);
    Installation::TearDown();
  }
  // Every entry of the package with its type, mode, size, link target and contents.
  std::string listing() {
    std::string text;
    for (const char *path :
         {"_0", "_0/part", "_1", "_1/part", "_1/big", "_2", "_2/part", "_2/link"}) {
      struct stat st;
      if (lstat((away + "/" + path).c_str(), &st) != 0) {
        text += std::string(path) + " missing\n";
        continue;
      }
      char target[64] = "";
      if (S_ISLNK(st.st_mode))
        target[readlink((away + "/" + path).c_str(), target, sizeof target - 1)] = '\0';
      std::ifstream in(away + "/" + path);
      std::stringstream contents;
      if (S_ISREG(st.st_mode))
        contents << in.rdbuf();
      text += std::string(path) + " " + std::to_string(st.st_mode) + " " +
              std::to_string(st.st_size) + " " + target + " " +
              std::to_string(std::hash<std::string>()(contents.str())) + "\n";
    }
    return text;
  }
  std::string away, before;
};

TEST_F(Across, CopiesThePackageWholeThenRemovesIt) {
  ASSERT_TRUE(install("inst")) << error;
  EXPECT_EQ(read("inst/public/big"), std::string(3u << 20, 'x'));
  EXPECT_EQ(read("inst/update/part"), "_2");
  char target[16] = "";
  ASSERT_EQ(readlink((root + "/inst/update/link").c_str(), target, sizeof target), 4);
  struct stat st;
  ASSERT_EQ(stat((root + "/inst/update/part").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(listing(), "_0 missing\n_0/part missing\n_1 missing\n_1/part missing\n"
                       "_1/big missing\n_2 missing\n_2/part missing\n_2/link missing\n");
  EXPECT_EQ(report.left_over, "");
}

// Answers the copy's progress: counts the calls and stops when told to. It notes whether
// it was ever asked on another thread than the one that made it (the toolkit's), or told
// of less done than before, in the copy and in the package's leaving after it.
struct Watch : Copy_watch {
  bool go_on(unsigned long long done, unsigned long long total) override {
    ++calls;
    other_thread = other_thread || std::this_thread::get_id() != made_on;
    went_back = went_back || (!fresh && (done < last_done || total != last_total));
    fresh = false;
    last_done = done;
    last_total = total;
    if (signal_at && done > 0)
      std::raise(signal_at);
    return !(cancel && done > 0);
  }
  // From now on entries, not bytes.
  void leaving_begins() override {
    ++leavings;
    copied_done = last_done;
    copied_total = last_total;
    fresh = true;
  }
  int calls = 0, signal_at = 0, leavings = 0;
  bool cancel = false, other_thread = false, went_back = false, fresh = true;
  std::thread::id made_on = std::this_thread::get_id();
  unsigned long long last_done = 0, last_total = 0, copied_done = 0, copied_total = 0;
};

// The bytes copied of all, then the entries of the package removed from the working
// directory of all those the plan found in it.
TEST_F(Across, ReportsTheBytesCopiedThenTheEntriesLeaving) {
  Watch watch;
  ASSERT_EQ(installs(root + "/inst", "/bin/bash", &watch), Outcome::installed) << error;
  EXPECT_GT(watch.calls, 1);
  EXPECT_EQ(watch.copied_total, (3u << 20) + 2 + 2 + 2); // files only: a link is no payload
  EXPECT_EQ(watch.copied_done, watch.copied_total);
  EXPECT_EQ(watch.leavings, 1);
  EXPECT_EQ(watch.last_total, 8u); // the parts, their four files and the link
  EXPECT_EQ(watch.last_done, watch.last_total);
  EXPECT_EQ(listing(), "_0 missing\n_0/part missing\n_1 missing\n_1/part missing\n"
                       "_1/big missing\n_2 missing\n_2/part missing\n_2/link missing\n");
  EXPECT_FALSE(watch.other_thread);
  EXPECT_FALSE(watch.went_back);
}

TEST_F(Across, CancelPutsThePackageAndTheOldHomeBackWhole) {
  old_installation("inst");
  const std::string old = tree("inst");
  Watch watch;
  watch.cancel = true;
  EXPECT_EQ(installs(root + "/inst", "/bin/bash", &watch), Outcome::cancelled);
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(tree("inst"), old);
  EXPECT_EQ(beside_homes(), "inst work ");
  EXPECT_EQ(progress(), "");
}

TEST_F(Across, ASignalPutsThePackageBackAndIsReported) {
  for (int number : {SIGINT, SIGTERM, SIGHUP}) {
    Watch watch;
    watch.signal_at = number;
    EXPECT_EQ(installs(root + "/inst", "/bin/bash", &watch), Outcome::interrupted);
    EXPECT_EQ(report.signal, number);
    EXPECT_EQ(listing(), before);
    EXPECT_FALSE(exists("inst"));
    EXPECT_NE(report.put_back.find("removed the copy " + root + "/inst/"), std::string::npos)
        << report.put_back;
  }
  ASSERT_TRUE(install("inst")) << error; // the signals' own handling is back afterwards
  EXPECT_EQ(signal(SIGTERM, SIG_DFL), SIG_DFL);
}

// The installer ending at once from inside the copy's progress (its display lost): by the
// time end_now returns, the copy's workers have stopped and everything is back, the old
// home in its place and the package whole, and nothing of the copy comes back afterwards.
TEST_F(Across, EndingFromInsideTheProgressPutsEverythingBackAtOnce) {
  old_installation("inst");
  const std::string old = tree("inst");
  struct Ending : Copy_watch {
    explicit Ending(std::function<bool()> all_back) : all_back(std::move(all_back)) {}
    bool go_on(unsigned long long done, unsigned long long) override {
      if (done == 0 || ended)
        return true;
      ended = end_now(report);
      back = all_back();
      return true; // as if the installer went on: the copy stays stopped
    }
    std::function<bool()> all_back;
    Install_report report;
    bool ended = false, back = false;
  } ending(
      [&] { return listing() == before && tree("inst") == old && beside_homes() == "inst work "; });
  Install_report nothing;
  EXPECT_FALSE(end_now(nothing)) << "nothing runs yet";
  EXPECT_EQ(installs(root + "/inst", "/bin/bash", &ending), Outcome::interrupted);
  ASSERT_TRUE(ending.ended);
  EXPECT_TRUE(ending.back);
  EXPECT_EQ(ending.report.signal, 0);
  EXPECT_NE(ending.report.put_back.find("removed the copy " + root + "/inst/"), std::string::npos)
      << ending.report.put_back;
  EXPECT_NE(ending.report.put_back.find("the old home moved back"), std::string::npos)
      << ending.report.put_back;
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(tree("inst"), old);
  EXPECT_EQ(beside_homes(), "inst work ");
  EXPECT_FALSE(end_now(nothing)) << "nothing runs any more";
  ASSERT_TRUE(install("inst")) << error; // the next installation is not stopped
}

// The home's disk goes away during the copy (unmounted lazily, as a network disk that is cut
// goes), uncovering a directory of the user's own at the home's path: the undo leaves it
// alone and says what is left on the disk that went.
TEST_F(Across, AHomeWhoseDiskWentAwayIsLeftAndNamed) {
  NEEDS_ROOT();
  dir("m");
  dir("m/inst");
  file("m/inst/mine", "mine");
  const std::string at = root + "/m", home = at + "/inst";
  ASSERT_EQ(mount("tmpfs", at.c_str(), "tmpfs", 0, "mode=755"), 0) << std::strerror(errno);
  mounts.push_back(at);
  struct Unmounting : Watch {
    std::string at;
    bool go_on(unsigned long long done, unsigned long long) override {
      if (done > 0 && calls++ == 0)
        umount2(at.c_str(), MNT_DETACH);
      return done == 0;
    }
  } watch;
  watch.at = at;
  EXPECT_EQ(installs(home, "/bin/bash", &watch), Outcome::cancelled);
  mounts.pop_back();
  EXPECT_EQ(read("m/inst/mine"), "mine");
  EXPECT_EQ(beside_homes(), "m work ");
  EXPECT_EQ(tree("m/inst"), "m/inst/mine " + std::to_string(S_IFREG | 0644) + " mine\n");
  EXPECT_EQ(listing(), before);
  const std::string left = " no longer leads to the directory this installation made (was its "
                           "disk unmounted?); left as it is: the copy " +
                           home + "/";
  EXPECT_EQ(report.put_back.rfind("could not put back: " + home + "/", 0), 0u) << report.put_back;
  EXPECT_NE(report.put_back.find(left), std::string::npos) << report.put_back;
  const std::string end = home + " with its building mark";
  EXPECT_EQ(report.put_back.substr(report.put_back.size() - end.size()), end) << report.put_back;
}

// Another program takes the last inodes of the tmpfs at `at` at the copy's first look, which
// comes while the first part is copied: no look at the disk at Install foresees it.
struct Inodes_taken : Copy_watch {
  explicit Inodes_taken(std::string at) : at(std::move(at)) {}
  bool go_on(unsigned long long, unsigned long long) override {
    struct statvfs fs;
    if (!taken && statvfs(at.c_str(), &fs) == 0) {
      const std::string options = "nr_inodes=" + std::to_string(fs.f_files - fs.f_ffree);
      taken = mount("tmpfs", at.c_str(), "tmpfs", MS_REMOUNT, options.c_str()) == 0;
    }
    return true;
  }
  std::string at;
  bool taken = false;
};

// The home's file system runs out of inodes while the package is copied, taken by another
// program: the failure names the cause.
TEST_F(Across, AFailedCopyPutsThePackageBack) {
  NEEDS_ROOT();
  ASSERT_EQ(mkfifo((away + "/_2/pipe").c_str(), 0600), 0);
  before = listing();
  mount_tmpfs("few", "mode=755");
  const std::string few = root + "/few";
  Inodes_taken other(few);
  EXPECT_EQ(installs(few + "/inst", "/bin/bash", &other), Outcome::failed);
  EXPECT_TRUE(other.taken);
  EXPECT_EQ(error.rfind("cannot copy _", 0), 0u) << error;
  EXPECT_NE(error.find(": No space left on device"), std::string::npos) << error;
  EXPECT_NE(failure_alert(report.failure).find("The disk of " + few + " has no room for more files: _"),
            std::string::npos)
      << failure_alert(report.failure);
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(exists("few/inst"));
}

// Across file systems each listed file is checked as it is copied, a sparse one kept sparse;
// one cut short fails the copy, which is undone: no home, the old one back, the package as
// it was.
TEST_F(Across, ListedFilesAreCheckedAsTheyAreCopied) {
  const int sparse = open("_1/sparse", O_WRONLY | O_CREAT | O_EXCL, 0644);
  ASSERT_GE(sparse, 0);
  ASSERT_EQ(pwrite(sparse, "data", 4, 1 << 20), 4);
  ASSERT_EQ(ftruncate(sparse, 8 << 20), 0);
  close(sparse);
  std::ofstream("_0/large") << std::string(5u << 20, 'l'); // its pieces written back one by one
  // A file of two names, only one of them listed: checked whichever the copy meets first.
  std::ofstream("_2/first") << "one file";
  ASSERT_EQ(::link("_2/first", "_2/second"), 0);
  write_sums({"_0/large", "_0/part", "_1/big", "_1/part", "_1/sparse", "_2/part", "_2/second"});
  std::ofstream("_0/._x") << "a desktop's";
  ASSERT_TRUE(install("inst")) << error;
  struct stat st;
  ASSERT_EQ(stat((root + "/inst/public/sparse").c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 8 << 20);
  EXPECT_LT(st.st_blocks * 512, st.st_size);
  EXPECT_EQ(read("inst/system/._x"), "a desktop's");
  EXPECT_EQ(read("inst/system/large"), std::string(5u << 20, 'l'));
  EXPECT_EQ(read("inst/update/second"), "one file");

  std::string ignored;
  ASSERT_TRUE(remove_tree(root + "/inst", ignored));
  package_again();
  // Made in the other order: a walk that met the listed name first above meets it later.
  std::ofstream("_2/second") << "one file";
  ASSERT_EQ(::link("_2/second", "_2/first"), 0);
  write_sums({"_2/second"});
  std::ofstream("_2/first") << "another"; // both names changed
  before = listing();
  EXPECT_EQ(installs(root + "/inst"), Outcome::failed);
  EXPECT_EQ(report.alert, damaged_content("_2/second"));
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(exists("inst"));
  ASSERT_EQ(unlink("_2/first"), 0);
  ASSERT_EQ(unlink("_2/second"), 0);
  // A listed link of a part copied (_2/link -> part) is read through, where it is installed.
  write_sums({"_2/link"});
  std::ofstream("_2/part") << "changed";
  before = listing();
  EXPECT_EQ(installs(root + "/inst"), Outcome::failed);
  EXPECT_EQ(report.alert, damaged_content("_2/link"));
  EXPECT_EQ(listing(), before);
  EXPECT_FALSE(exists("inst"));
  std::ofstream("_2/part") << "_2";
  write_sums({"_0/part", "_1/big", "_1/part", "_2/part"});
  ASSERT_EQ(truncate("_1/big", (3 << 20) - 1), 0);
  before = listing();
  old_installation("inst");
  const std::string old = tree("inst");
  EXPECT_EQ(installs(root + "/inst"), Outcome::failed);
  EXPECT_EQ(report.alert, damaged_content("_1/big"));
  EXPECT_EQ(error, one_line(damaged_content("_1/big")));
  EXPECT_EQ(listing(), before);
  EXPECT_EQ(tree("inst"), old);
  EXPECT_EQ(beside_homes(), "inst work ");
}

// Answers the check of the package: counts its looks and cancels when told to.
struct Check_watch : Copy_watch {
  bool go_on(unsigned long long done, unsigned long long total) override {
    if (checking) {
      ++checks;
      last_done = done;
      last_total = total;
    }
    return !(cancel && checking);
  }
  void check_begins() override { checking = true, ++begun; }
  void check_ends() override { checking = false, ++ended; }
  bool cancel = false, checking = false;
  int begun = 0, ended = 0, checks = 0;
  unsigned long long last_done = 0, last_total = 0;
};

// On one file system the listed files are read where they are installed, before the
// launcher; one that differs (or a Cancel) leaves the old home and the package as they were,
// everything renamed moved back.
TEST_F(Installation, ThePackageIsCheckedAgainstItsSumsWhereItIsInstalled) {
  file("work/_1/.DS_Store", "not listed");
  write_sums({"_0/part", "_1/part", "_2/part"});
  old_installation("inst");
  const std::string old = tree("inst"), package = tree("work");
  // A byte changed, then the whole package cancelled (a Cancel is heeded at the check's
  // first look; a difference may be found before any).
  for (bool cancel : {false, true}) {
    file("work/_1/part", cancel ? "_1" : "_X");
    const std::string before = tree("work");
    Check_watch watch;
    watch.cancel = cancel;
    EXPECT_EQ(installs(root + "/inst", "/bin/bash", &watch),
              cancel ? Outcome::cancelled : Outcome::failed);
    EXPECT_EQ(watch.begun, 1);
    EXPECT_EQ(watch.ended, 1);
    EXPECT_EQ(watch.checks, cancel ? 1 : watch.checks);
    EXPECT_EQ(report.alert, cancel ? "" : damaged_content("_1/part"));
    EXPECT_EQ(report.error, cancel ? "" : one_line(damaged_content("_1/part")));
    EXPECT_EQ(tree("inst"), old);
    EXPECT_EQ(tree("work"), before);
    EXPECT_EQ(beside_homes(), "inst work ");
    EXPECT_EQ(progress(), "");
  }
  EXPECT_EQ(tree("work"), package);
  Check_watch watch;
  ASSERT_EQ(installs(root + "/inst", "/bin/bash", &watch), Outcome::installed) << error;
  EXPECT_EQ(watch.last_total, 6u);
  EXPECT_EQ(watch.last_done, 6u);
  EXPECT_EQ(read("inst/public/.DS_Store"), "not listed");
}

// Rewrites a file through a descriptor opened before the installation, once the check has
// read every file: the moment a program that holds it open could write it unseen by a read.
struct Rewrite_watch : Check_watch {
  bool go_on(unsigned long long done, unsigned long long total) override {
    if (checking && done == total && fd >= 0 && !rewritten)
      rewritten = pwrite(fd, "rewritten", 9, 0) == 9;
    return Check_watch::go_on(done, total);
  }
  int fd = -1;
  bool rewritten = false;
};

// Every file the list names is checked, also those beside the parts, and a link by what it
// leads to (installed as the link it is); a file changed after its read is found all the
// same, and its change kept in the package put back.
TEST_F(Installation, EveryListedFileIsCheckedAndNothingChangedAfterItsReadGoesIn) {
  file("work/README", "read me");
  link("part", "work/_2/link");
  write_sums({"README", "_0/part", "_2/link", "_2/part"});
  const std::string package = tree("work");
  file("work/README", "damaged");
  EXPECT_EQ(installs(root + "/inst"), Outcome::failed);
  EXPECT_EQ(report.alert, damaged_content("README"));
  EXPECT_FALSE(exists("inst"));
  file("work/README", "read me");
  EXPECT_EQ(tree("work"), package);

  Rewrite_watch watch;
  watch.fd = open("_0/part", O_WRONLY | O_CLOEXEC);
  ASSERT_GE(watch.fd, 0);
  EXPECT_EQ(installs(root + "/inst", "/bin/bash", &watch), Outcome::failed);
  close(watch.fd);
  EXPECT_TRUE(watch.rewritten);
  EXPECT_EQ(report.alert, damaged_content("_0/part"));
  EXPECT_FALSE(exists("inst"));
  EXPECT_EQ(read("work/_0/part"), "rewritten"); // the user's change is not lost
  file("work/_0/part", "_0");

  // Of two files damaged, the first by name is named, however long it takes to read.
  std::ofstream("_0/big") << std::string(16u << 20, 'b');
  write_sums({"README", "_0/big", "_0/part", "_2/link", "_2/part"});
  ASSERT_EQ(truncate("_0/big", 1 << 20), 0);
  file("work/_2/part", "X");
  EXPECT_EQ(installs(root + "/inst"), Outcome::failed);
  EXPECT_EQ(report.alert, damaged_content("_0/big"));
  ASSERT_EQ(unlink("_0/big"), 0);
  file("work/_2/part", "_2");
  write_sums({"README", "_0/part", "_2/link", "_2/part"});

  ASSERT_TRUE(install("inst")) << error;
  char target[16] = {};
  EXPECT_EQ(readlink((root + "/inst/update/link").c_str(), target, sizeof target - 1), 4);
  EXPECT_STREQ(target, "part");
  EXPECT_EQ(read("work/README"), "read me");
}

TEST_F(Installation, AReinstallReplacesTheOldHomeAndLeavesNothingBeside) {
  old_installation("inst");
  ASSERT_TRUE(install("inst")) << error;
  EXPECT_EQ(read("inst/system/part"), "_0");
  EXPECT_FALSE(exists("inst/notes") || exists("inst/vortilan"));
  EXPECT_EQ(beside_homes(), "inst work ");
  EXPECT_EQ(report.old_left_over, "");
}

TEST_F(Installation, AFailedReinstallPutsTheOldHomeBackAsItWas) {
  NEEDS_ROOT();
  old_installation("inst");
  const std::string old = tree("inst");
  busy("_2");
  EXPECT_FALSE(install("inst"));
  EXPECT_EQ(report.put_back, "_1 moved back from " + root + "/inst/public; _0 moved back from " +
                                 root + "/inst/system; removed " + root +
                                 "/inst; the old home moved back from " + root + "/.inst" +
                                 ".vortilan-old-" + std::to_string(getpid()));
  EXPECT_EQ(tree("inst"), old);
  EXPECT_EQ(beside_homes(), "inst work ");
  EXPECT_EQ(read("work/_0/part"), "_0");
}

TEST_F(Installation, AnEmptyDirectoryIsInstalledIntoAndKept) {
  NEEDS_ROOT();
  dir("inst");
  ASSERT_EQ(chmod((root + "/inst").c_str(), 0750), 0);
  busy("_2");
  EXPECT_FALSE(install("inst"));
  EXPECT_EQ(tree("inst"), "");
  EXPECT_EQ(beside_homes(), "inst work ");
  ASSERT_EQ(umount2(mounts.back().c_str(), MNT_DETACH), 0);
  mounts.pop_back();
  ASSERT_TRUE(install("inst")) << error;
  struct stat st;
  ASSERT_EQ(stat((root + "/inst").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0750u);
  EXPECT_EQ(read("inst/public/part"), "_1");
}

// A home that may not be renamed within its parent (here a mount point, as a home made for
// the user in /opt may be): its entries go aside inside it, and come back on a failure.
TEST_F(Installation, AHomeThatCannotBeRenamedHasItsEntriesSetAside) {
  if (geteuid() != 0)
    GTEST_SKIP() << "making a mount point needs root";
  // The home is open to its group, which the installation closes and an undo opens again.
  mount_tmpfs("inst", "mode=775");
  const std::string home = root + "/inst";
  const auto mode = [&] {
    struct stat st = {};
    EXPECT_EQ(stat(home.c_str(), &st), 0);
    return st.st_mode & 07777;
  };
  old_installation_in("inst");
  const std::string old = tree("inst");
  // The parts are copied into the home of a mount of its own, which runs out of inodes.
  Inodes_taken other(home);
  EXPECT_EQ(installs(home, "/bin/bash", &other), Outcome::failed);
  EXPECT_NE(
      report.put_back.find("the old home's entries moved back from " + home + "/.vortilan-old-"),
      std::string::npos)
      << report.put_back;
  EXPECT_NE(error.find(": No space left on device"), std::string::npos) << error;
  EXPECT_EQ(tree("inst"), old);
  EXPECT_EQ(mode(), 0775u);
  ASSERT_EQ(mount("tmpfs", home.c_str(), "tmpfs", MS_REMOUNT, "nr_inodes=100"), 0);
  ASSERT_TRUE(install("inst")) << error;
  EXPECT_EQ(mode(), 0755u);
  EXPECT_EQ(report.old_left_over, "");
  EXPECT_EQ(tree("inst").find("vortilan-old"), std::string::npos);
  EXPECT_FALSE(exists("inst/notes"));
  EXPECT_EQ(read("inst/update/part"), "_2");
}

// The old home's removal tells how far it has come, on the calling thread only, and never
// follows a link.
TEST_F(Installation, TheOldHomeIsRemovedEntryByEntry) {
  old_installation("old");
  dir("kept");
  file("kept/mine", "mine");
  link(root + "/kept", "old/public/link");
  Watch watch;
  std::string why;
  ASSERT_TRUE(remove_tree_watched(looked_at("old"), &watch, why)) << why;
  EXPECT_FALSE(exists("old"));
  EXPECT_EQ(read("kept/mine"), "mine");
  EXPECT_EQ(watch.last_total, 10u); // old, 4 directories, 4 files and the link in it
  EXPECT_EQ(watch.last_done, 10u);
  EXPECT_FALSE(watch.other_thread);
  EXPECT_FALSE(watch.went_back);
}

// A large old home, wide and deep, with links into a tree that must stay, is removed whole
// by the workers, every entry counted.
TEST_F(Installation, ALargeOldHomeIsRemovedWhole) {
  dir("kept");
  file("kept/mine", "mine");
  dir("old");
  std::string deep = "old";
  for (int level = 0; level < 40; ++level) { // deeper than the workers are many
    deep += "/d";
    dir(deep);
    file(deep + "/f", "x");
  }
  link(root + "/kept", deep + "/to-kept");
  for (int d = 0; d < 30; ++d) {
    const std::string wide = "old/w" + std::to_string(d);
    dir(wide);
    for (int f = 0; f < 60; ++f)
      file(wide + "/f" + std::to_string(f), "y");
    link(root + "/kept/mine", wide + "/to-mine");
    link(root + "/kept", wide + "/to-kept");
  }
  Watch watch;
  std::string why;
  ASSERT_TRUE(remove_tree_watched(looked_at("old"), &watch, why)) << why;
  EXPECT_FALSE(exists("old"));
  EXPECT_EQ(read("kept/mine"), "mine");
  const unsigned long long entries = 1 + 40 * 2 + 1 + 30 * (1 + 60 + 2);
  EXPECT_EQ(watch.last_total, entries);
  EXPECT_EQ(watch.last_done, entries);
  EXPECT_FALSE(watch.other_thread);
  EXPECT_FALSE(watch.went_back);
}

// An entry that cannot be removed stays with the directories that hold it, and the rest of
// the old home goes; the error names the directory that may not be changed and what to do.
TEST_F(Installation, AnEntryThatCannotBeRemovedLeavesTheRest) {
  old_installation("old");
  const std::string locked = root + "/old/public/deep";
  int fd = open(locked.c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(fd, 0);
  int flags = 0;
  const bool immutable = geteuid() == 0; // root may remove anything else
  if (immutable) {
    ASSERT_EQ(ioctl(fd, FS_IOC_GETFLAGS, &flags), 0) << std::strerror(errno);
    const int locked_flags = flags | FS_IMMUTABLE_FL;
    ASSERT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &locked_flags), 0) << std::strerror(errno);
  } else {
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
  }
  Watch watch;
  std::string why;
  EXPECT_FALSE(remove_tree_watched(looked_at("old"), &watch, why));
  EXPECT_EQ(why, locked + " could not be removed: " + std::strerror(immutable ? EPERM : EACCES) +
                     "; what is left of it is in " + root +
                     "/old; please remove that directory yourself");
  EXPECT_EQ(read("old/public/deep/data"), "old data");
  EXPECT_TRUE(exists("old/public"));
  for (const char *gone : {"old/system", "old/update", "old/v", "old/vortilan", "old/notes"})
    EXPECT_FALSE(exists(gone)) << gone << " is left, which could be removed";
  if (immutable)
    EXPECT_EQ(ioctl(fd, FS_IOC_SETFLAGS, &flags), 0);
  else
    EXPECT_EQ(chmod(locked.c_str(), 0755), 0);
  close(fd);
}

// The plan agreed is carried out only while the disk still matches it: what the user's own
// programs put there meanwhile, or a package gone, stops the installation before it changes
// anything, and says what changed.
TEST_F(Installation, APlanThatNoLongerHoldsChangesNothing) {
  const std::string another = "Please choose another installation HOME!\n\n";
  struct Case {
    std::string name;
    std::function<void()> before, meanwhile;
    std::string error, alert;
  } cases[] = {
      {"files land in the empty directory chosen", [this] { dir("inst"); },
       [this] {
         file("inst/thesis.txt", "my thesis");
         dir("inst/photos");
         file("inst/photos/a.jpg", "a photo");
       },
       "{H} was an empty directory when Install was pressed and now is a directory of other "
       "files; nothing was changed",
       another + "{H} holds files that are not a VORTILAN installation."},
      {"a directory of other files appears where the home was to be made", [] {},
       [this] {
         dir("inst");
         file("inst/thesis.txt", "my thesis");
       },
       "{H} was nothing when Install was pressed and now is a directory of other files; "
       "nothing was changed",
       another + "{H} holds files that are not a VORTILAN installation."},
      {"an installation takes the empty directory's place", [this] { dir("inst"); },
       [this] {
         ASSERT_EQ(rmdir((root + "/inst").c_str()), 0);
         old_installation("inst");
       },
       "{H} was an empty directory when Install was pressed and now is a VORTILAN installation; "
       "nothing was changed",
       "Installation stopped!\n\n{H} has changed since Install was pressed, so nothing was "
       "done.\n\nPlease press Install again."},
      {"the package goes", [] {}, [] { ASSERT_EQ(rename("_1", "../_1.gone"), 0); },
       "The VORTILAN package (_0, _1, _2) is missing from the working "
       "directory; nothing was changed",
       "Installation failed!\n\nThe VORTILAN package (_0, _1, _2) is missing from the working "
       "directory."},
  };
  const std::string home = root + "/inst";
  for (Case &c : cases) {
    SCOPED_TRACE(c.name);
    c.before();
    const Plan agreed = plan_for(home);
    ASSERT_EQ(agreed.refusal, "");
    c.meanwhile();
    const std::string disk = tree("") + beside_homes();
    EXPECT_EQ(carries_out(agreed), Outcome::changed);
    EXPECT_EQ(tree("") + beside_homes(), disk);
    for (std::string *text : {&c.error, &c.alert})
      for (size_t at; (at = text->find("{H}")) != std::string::npos;)
        text->replace(at, 3, home);
    EXPECT_EQ(error, c.error);
    EXPECT_EQ(report.alert, c.alert);
    EXPECT_EQ(report.put_back, "");
    EXPECT_EQ(progress(), "");
    std::string ignored;
    ASSERT_TRUE(remove_tree(home, ignored)) << ignored;
    if (exists("_1.gone")) {
      ASSERT_EQ(rename("../_1.gone", "_1"), 0);
    }
  }
  // Once the disk matches a new plan again, that plan is carried out.
  ASSERT_TRUE(install("inst")) << error;
}

// While it is built, the home carries the mark, locked by the running installation; the
// completed home does not.
TEST_F(Across, TheHomeCarriesTheLockedMarkWhileItIsBuilt) {
  struct Looking : Copy_watch {
    bool go_on(unsigned long long, unsigned long long) override {
      if (!looked) {
        looked = true;
        marked = path_exists(mark);
        locked = in_use(mark);
        kind = home_kind(home);
      }
      return true;
    }
    std::string home, mark;
    bool looked = false, marked = false, locked = false;
    Home_kind kind = Home_kind::absent;
  } looking;
  looking.home = root + "/inst";
  looking.mark = looking.home + "/.vortilan-installing";
  ASSERT_EQ(installs(root + "/inst", "/bin/bash", &looking), Outcome::installed) << error;
  EXPECT_TRUE(looking.looked && looking.marked && looking.locked);
  EXPECT_EQ(looking.kind, Home_kind::being_built);
  EXPECT_FALSE(exists("inst/.vortilan-installing"));
  EXPECT_EQ(home_kind(root + "/inst"), Home_kind::installation);
}

// A run cut short (killed, or the power gone) left a home that carries the mark, an old
// home moved aside beside it and a part of the package set aside for removal: the next
// installation replaces the unfinished home after the user's Yes and, once complete,
// removes what was left behind. Until then, a failure puts all of it back as it was.
TEST_F(Installation, ARunCutShortIsReplacedAndItsLeftoversGo) {
  NEEDS_ROOT();
  dir("inst");
  dir("inst/system");
  file("inst/system/part", "_");
  file("inst/.vortilan-installing", "");
  old_installation(".inst.vortilan-old-42");
  dir("work/.vortilan-installed_1-42");
  file("work/.vortilan-installed_1-42/part", "_1");
  dir("work/.vortilan-installed_1-mine"); // not the installer's name
  const std::string before = tree("");
  ASSERT_EQ(plan_for(root + "/inst").kind, Home_kind::unfinished);
  busy("_2");
  EXPECT_FALSE(install("inst"));
  EXPECT_EQ(tree(""), before);
  ASSERT_EQ(umount2(mounts.back().c_str(), MNT_DETACH), 0);
  mounts.pop_back();
  ASSERT_TRUE(install("inst")) << error;
  EXPECT_EQ(read("inst/update/part"), "_2");
  EXPECT_FALSE(exists("inst/.vortilan-installing"));
  EXPECT_EQ(beside_homes(), "inst work ");
  EXPECT_FALSE(exists("work/.vortilan-installed_1-42"));
  EXPECT_TRUE(exists("work/.vortilan-installed_1-mine"));
  EXPECT_EQ(report.old_left_over, "");
}

// Handed to the caller, the old home's removal waits for it: the installation returns
// complete with the old home still beside it under the installer's name, and once started,
// the removal on its workers leaves nothing beside the home.
TEST_F(Installation, TheOldHomeIsRemovedAfterTheCompletionByTheCaller) {
  old_installation("inst");
  const std::string aside = root + "/.inst.vortilan-old-" + std::to_string(getpid());
  Removal_after after;
  ASSERT_EQ(install_package(plan_for(root + "/inst"), "/bin/bash", out, report, nullptr, &after),
            Outcome::installed)
      << report.error;
  EXPECT_EQ(read("inst/update/part"), "_2");
  EXPECT_TRUE(exists(".inst.vortilan-old-" + std::to_string(getpid())));
  EXPECT_TRUE(in_use(aside)) << "another installer could take it for a leftover";
  after.start();
  after.finish(report);
  EXPECT_EQ(report.old_left_over, "");
  EXPECT_EQ(report.signal, 0);
  EXPECT_EQ(beside_homes(), "inst work ");
  EXPECT_EQ(after.removed(), 0u); // finished: nothing more to tell
}

// A stop during that removal, by a signal or by the installer's own end at once (end_now,
// its display lost), ends it where it stands: what is left keeps the installer's name, says
// so, and goes with the next completed installation into that home.
TEST_F(Installation, AStopDuringTheRemovalLeavesTheRestForTheNextInstallation) {
  old_installation("inst");
  const std::string aside = ".inst.vortilan-old-" + std::to_string(getpid());
  for (const bool by_signal : {true, false}) {
    Install_report stopped;
    {
      Removal_after after;
      ASSERT_EQ(
          install_package(plan_for(root + "/inst"), "/bin/bash", out, report, nullptr, &after),
          Outcome::installed)
          << report.error;
      if (by_signal) {
        raise(SIGTERM); // only noted while the removal may run
        after.start();
        after.finish(stopped);
      } else {
        ASSERT_TRUE(end_now(stopped));
        EXPECT_FALSE(end_now(report)) << "nothing runs any more";
      }
    }
    EXPECT_EQ(stopped.signal, by_signal ? SIGTERM : 0);
    EXPECT_EQ(stopped.old_left_over, "stopped before its end, leaving " + root + "/" + aside);
    EXPECT_TRUE(exists(aside + "/v"));
    EXPECT_EQ(signal(SIGTERM, SIG_DFL), SIG_DFL) << "the signal's own handling is not back";
    package(); // brought again
    ASSERT_TRUE(install("inst")) << error;
    EXPECT_EQ(beside_homes(), "inst work ");
    package(); // and for the next way
  }
}
