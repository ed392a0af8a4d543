// Power cuts during an installation, on loop-mounted ext4 images: the file systems are shut
// down without a flush (as xfstests does it: nothing more reaches the disk), unmounted and
// mounted again, and what they hold then is what a reboot would find. After every cut each
// file of the package is whole, byte for byte, in the working directory or in the home;
// once the package has begun to leave the working directory the home is whole with its
// launcher; and once the installation has reported completion, the home is whole with its
// launcher however the package was carried. A reinstall over an old home keeps the old one
// whole (in its place or moved aside) until the new one is on the disk. After every cut,
// trying again into the same home completes and leaves nothing of the run cut short. Needs root and
// loop devices; says "SKIPPED: " with the reason where they are not to be had.
#include "file_system.h"
#include "install.h"
#include "launcher.h"

#include "fixture.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <memory>
#include <poll.h>
#include <sstream>
#include <sys/inotify.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

// FS_IOC_SHUTDOWN with FS_SHUTDOWN_FLAGS_NOLOGFLUSH: the file system stops at once, its
// journal not written out, as when the power goes.
const unsigned long shutdown_request = _IOR('X', 125, unsigned);
const unsigned no_log_flush = 2;

std::string run(std::vector<std::string> args) {
  std::vector<const char *> argv;
  for (const std::string &a : args)
    argv.push_back(a.c_str());
  argv.push_back(nullptr);
  std::string reason;
  return run_utility(argv.data(), reason) ? "" : reason;
}

std::string read_file(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return in ? text.str() : "(missing)";
}

// Mounts the ext4 image in `dir` on `dir`/mnt with `options`; empty, or what went wrong.
std::string mount_image(const std::string &dir, const std::string &options = "") {
  return run({"/bin/mount", "-o", "loop" + options, dir + "/disk.img", dir + "/mnt"});
}

// An ext4 image in `dir`, loop-mounted on `dir`/mnt; empty, or what went wrong.
std::string make_disk(const std::string &dir) {
  const std::string image = dir + "/disk.img";
  if (mkdir(dir.c_str(), 0755) != 0 || mkdir((dir + "/mnt").c_str(), 0755) != 0)
    return "cannot create " + dir;
  std::ofstream{image};
  if (truncate(image.c_str(), 256 << 20) != 0)
    return "cannot size " + image;
  const std::string why = run({"/sbin/mkfs.ext4", "-q", "-F", image});
  return why.empty() ? mount_image(dir) : why;
}

// The file systems of the test: one or two images, each in a directory of its own.
struct Disks {
  std::vector<std::string> dirs;
  std::string mnt(size_t i) const { return dirs[i] + "/mnt"; }

  // Shuts every file system down without a flush: the power goes.
  void cut() {
    for (size_t i = 0; i < dirs.size(); ++i) {
      int fd = open(mnt(i).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
      unsigned flag = no_log_flush;
      EXPECT_EQ(fd >= 0 ? ioctl(fd, shutdown_request, &flag) : -1, 0)
          << "cannot shut down " << mnt(i) << ": " << std::strerror(errno);
      if (fd >= 0)
        close(fd);
    }
  }
  // Image `i` unmounted and mounted again with `options`.
  std::string remount(size_t i, const std::string &options = "") {
    const std::string why = run({"/bin/umount", mnt(i)});
    return why.empty() ? mount_image(dirs[i], options) : why;
  }
  // What a reboot finds: each image unmounted and mounted again.
  std::string reboot() {
    for (size_t i = 0; i < dirs.size(); ++i)
      if (std::string why = remount(i); !why.empty())
        return why;
    return "";
  }
  void unmount() {
    for (size_t i = 0; i < dirs.size(); ++i)
      if (!run({"/bin/umount", mnt(i)}).empty())
        run({"/bin/umount", "-l", mnt(i)});
  }
};

// Where the package lies and how it goes into the home.
enum class Layout {
  across,    // the working directory on one image, the home on another: copied, then removed
  kept,      // the same, the working directory read-only: copied and kept
  same,      // both on one image: renamed
  reinstall, // as across, over an old installation in the home
};
// When the power goes.
enum class Instant {
  during_copy,
  after_copy,
  during_removal,
  during_old_removal,
  after_completion
};

// Cuts the power when the copy has come half way, or once all of it is copied. A quarter
// of the way, the disks are flushed as the journal's own commit (every 5 seconds) would
// flush them during a longer copy, so that the half-built home is on the disk at the cut.
struct Cutting_watch : Copy_watch {
  bool go_on(unsigned long long done, unsigned long long total) override {
    if (!committed && 4 * done >= total) {
      sync();
      committed = true;
    }
    if (!cut_done && (at_end ? done == total : 2 * done >= total)) {
      disks->cut();
      cut_done = true;
    }
    return true;
  }
  Disks *disks = nullptr;
  bool at_end = false;
  bool committed = false, cut_done = false;
};

// Cuts the power at the first entry removed from `part` of the working directory: the
// removal of the sources has begun.
class Cut_at_removal {
public:
  Cut_at_removal(Disks &disks, const std::string &part)
      : watch(inotify_init1(IN_CLOEXEC | IN_NONBLOCK)) {
    EXPECT_GE(inotify_add_watch(watch, part.c_str(), IN_DELETE), 0) << std::strerror(errno);
    waiter = std::thread([this, &disks] {
      struct pollfd p = {watch, POLLIN, 0};
      while (!finished)
        if (poll(&p, 1, 100) == 1) {
          disks.cut();
          cut_done = true;
          return;
        }
    });
  }
  // Ends the wait; true when the power was cut.
  bool end() {
    finished = true;
    waiter.join();
    close(watch); // its mark on the directory would keep the file system busy
    return cut_done;
  }

private:
  int watch;
  std::thread waiter;
  std::atomic<bool> finished{false}, cut_done{false};
};

// One cut: how the package is carried, and when the power goes.
struct Cut {
  const char *name;
  Layout layout;
  Instant when;
};
// A cut as the test lists name it.
void PrintTo(const Cut &cut, std::ostream *out) {
  *out << cut.name;
}

class Power_cut : public Temp_tree, public ::testing::WithParamInterface<Cut> {
protected:
  void TearDown() override {
    ASSERT_EQ(chdir(previous_dir.c_str()), 0); // out of the file systems, to unmount them
    disks.unmount();
    Temp_tree::TearDown();
  }

  // The disks for `layout` with the package in the working directory, on the disk before
  // the installation starts; sets `work` and `home`.
  void prepare(Layout layout) {
    for (int i = 0; i < (layout == Layout::same ? 1 : 2); ++i) {
      disks.dirs.push_back(root + "/disk" + std::to_string(i));
      const std::string why = make_disk(disks.dirs.back());
      ASSERT_EQ(why, "");
    }
    work = disks.mnt(0) + "/work";
    home = disks.mnt(disks.dirs.size() - 1) + "/inst";
    aside = disks.mnt(disks.dirs.size() - 1) + "/.inst.vortilan-old-" + std::to_string(getpid());
    ASSERT_EQ(mkdir(work.c_str(), 0755), 0);
    make_package();
    if (layout == Layout::reinstall) {
      ASSERT_NO_FATAL_FAILURE(make_old_home());
      sync(); // the old installation is on its disk before the reinstall starts
    }
    // Across, the working directory's changes (the sources' removal) reach the disk at once,
    // each committed as it is made: the harshest case for the home, which must then hold
    // all. Or it is read-only, and the package is copied and kept.
    if (layout != Layout::same) {
      ASSERT_EQ(disks.remount(0, layout == Layout::kept ? ",ro" : ",dirsync"), "");
    }
  }

  // A package of some 40 MB: large files, many small ones, a directory in each part.
  void make_package() {
    unsigned seed = 17;
    for (int part = 0; part < 3; ++part) {
      const std::string dir = "_" + std::to_string(part);
      ASSERT_EQ(mkdir((work + "/" + dir).c_str(), 0755), 0);
      ASSERT_EQ(mkdir((work + "/" + dir + "/sub").c_str(), 0755), 0);
      for (int n = 0; n < 120; ++n) {
        const std::string name = (n % 2 ? "sub/f" : "f") + std::to_string(n);
        const size_t size = n % 40 == 0 ? (9u << 20) + n : 1000u * (n % 17) + n;
        // Contents of its own for each file, four bytes at a step: made quickly, also
        // under the sanitizers.
        std::string data(size, '\0');
        for (size_t at = 0; at < size; at += 4) {
          seed = seed * 1103515245 + 12345;
          const uint32_t word = seed ^ (seed >> 15);
          std::memcpy(&data[at], &word, std::min<size_t>(4, size - at));
        }
        std::ofstream(work + "/" + dir + "/" + name, std::ios::binary) << data;
        files.push_back({part, name, data});
      }
    }
  }

  // An installation made before, with a file the user added to it.
  void make_old_home() {
    ASSERT_EQ(mkdir(home.c_str(), 0755), 0);
    for (const char *dir : layout_names)
      ASSERT_EQ(mkdir((home + "/" + dir).c_str(), 0755), 0);
    old_files = {{"v", launcher_text("/bin/bash", home)}, {"notes.txt", "the user's own notes\n"}};
    for (int n = 0; n < 30; ++n)
      old_files.push_back({std::string(layout_names[n % 3]) + "/old" + std::to_string(n),
                           std::string(1000u * n + 1, (char)('a' + n % 26))});
    for (const auto &[name, data] : old_files)
      std::ofstream(home + "/" + name, std::ios::binary) << data;
  }

  // Every file of the old installation is whole, in the home or where it was moved aside.
  void old_home_survived() {
    for (const auto &[name, data] : old_files)
      EXPECT_TRUE(read_file(home + "/" + name) == data || read_file(aside + "/" + name) == data)
          << "the old home's " << name << " is lost";
  }

  // Installs with the power cut at `when`, then looks at what the disks hold.
  void install_and_cut(Instant when) {
    ASSERT_EQ(chdir(work.c_str()), 0);
    Cutting_watch watch;
    watch.disks = &disks;
    watch.at_end = when == Instant::after_copy;
    std::unique_ptr<Cut_at_removal> removal;
    if (when == Instant::during_removal)
      removal = std::make_unique<Cut_at_removal>(disks, work + "/_0");
    if (when == Instant::during_old_removal) // the watch follows the directory moved aside
      removal = std::make_unique<Cut_at_removal>(disks, home + "/system");
    FILE *out = std::fopen("/dev/null", "w");
    Install_report report;
    const Plan plan = make_plan(home, work, "");
    ASSERT_EQ(plan.refusal, "");
    const Outcome outcome = install_package(plan, "/bin/bash", out, report,
                                            when <= Instant::after_copy ? &watch : nullptr);
    std::fclose(out);
    bool cut = removal ? removal->end() : watch.cut_done;
    if (when <= Instant::after_copy) {
      // The disks gone before the installation was done: a failed step.
      EXPECT_EQ(outcome, Outcome::failed);
      EXPECT_NE(report.error.find("Input/output error"), std::string::npos) << report.error;
    } else {
      ASSERT_EQ(outcome, Outcome::installed) << report.error;
    }
    if (when == Instant::after_completion) {
      disks.cut();
      cut = true;
    }
    ASSERT_TRUE(cut) << "the power was not cut at the instant meant";
    ASSERT_EQ(chdir("/"), 0);
    ASSERT_EQ(disks.reboot(), "");
  }

  // Every file of the package is whole in the working directory or in the home. Sets
  // `in_work` and `in_home`: all of it is whole there.
  void package_survived() {
    in_work = in_home = true;
    for (const Payload_file &f : files) {
      const std::string rel = "/" + f.name;
      const bool here = read_file(work + "/_" + std::to_string(f.part) + rel) == f.data;
      const bool there = read_file(home + "/" + layout_names[f.part] + rel) == f.data;
      EXPECT_TRUE(here || there) << "_" << f.part << rel << " is lost";
      in_work = in_work && here;
      in_home = in_home && there;
    }
  }

  void launcher_whole() {
    EXPECT_EQ(read_file(home + "/v"), launcher_text("/bin/bash", home));
    struct stat st;
    EXPECT_TRUE(stat((home + "/v").c_str(), &st) == 0 && (st.st_mode & 07777) == 0755);
  }

  // The user tries again once the machine is up, choosing the same home (with the package
  // brought again where it left the working directory): a new plan, Yes, and the
  // installation completes, leaving nothing with the installer's hidden names beside or in
  // the home, or in the working directory.
  void retry_completes() {
    ASSERT_EQ(chdir(work.c_str()), 0);
    if (!in_work) {
      std::string error;
      for (const char *part : payload_parts)
        ASSERT_TRUE(remove_tree(part, error)) << error;
      files.clear();
      ASSERT_NO_FATAL_FAILURE(make_package());
    }
    const Plan plan = make_plan(home, work, "");
    ASSERT_EQ(plan.refusal, "");
    FILE *out = std::fopen("/dev/null", "w");
    Install_report report;
    const Outcome outcome = install_package(plan, "/bin/bash", out, report);
    std::fclose(out);
    ASSERT_EQ(outcome, Outcome::installed) << report.error;
    EXPECT_EQ(report.old_left_over, "");
    package_survived();
    EXPECT_TRUE(in_home) << "the home is not whole after the retry";
    launcher_whole();
    const std::string parent = home.substr(0, home.find_last_of('/'));
    for (const std::string &dir : {parent, home, work}) {
      std::vector<std::string> names;
      std::string error;
      ASSERT_TRUE(directory_names(dir, names, error)) << error;
      for (const std::string &name : names)
        EXPECT_EQ(name.find(".vortilan-"), std::string::npos) << "left in " << dir << ": " << name;
    }
  }

  struct Payload_file {
    int part;
    std::string name, data;
  };
  std::vector<Payload_file> files;
  std::vector<std::pair<std::string, std::string>> old_files; // name in the home, contents
  Disks disks;
  std::string work, home, aside;
  bool in_work = false, in_home = false;
};

TEST_P(Power_cut, NothingOfThePackageIsLost) {
  const Cut c = GetParam();
  ASSERT_NO_FATAL_FAILURE(prepare(c.layout));
  ASSERT_NO_FATAL_FAILURE(install_and_cut(c.when));
  package_survived();
  if (c.when <= Instant::after_copy || c.layout == Layout::kept) {
    EXPECT_TRUE(in_work) << "the package left the working directory before it was installed";
  } else if (c.layout == Layout::across || c.layout == Layout::reinstall) {
    EXPECT_FALSE(in_work) << "the sources' removal did not reach the disk before the cut";
  }
  if (c.when >= Instant::during_removal) {
    EXPECT_TRUE(in_home) << "the home is not whole";
    launcher_whole();
  }
  if (c.layout == Layout::reinstall && c.when <= Instant::after_copy)
    old_home_survived();
  retry_completes();
}

INSTANTIATE_TEST_SUITE_P(
    Instants, Power_cut,
    ::testing::Values(
        Cut{"AcrossDuringTheCopy", Layout::across, Instant::during_copy},
        Cut{"AcrossAfterTheCopy", Layout::across, Instant::after_copy},
        Cut{"AcrossWhileTheSourcesAreRemoved", Layout::across, Instant::during_removal},
        Cut{"AcrossAfterCompletion", Layout::across, Instant::after_completion},
        Cut{"CopiedAndKeptAfterCompletion", Layout::kept, Instant::after_completion},
        Cut{"RenamedAfterCompletion", Layout::same, Instant::after_completion},
        Cut{"ReinstallDuringTheCopy", Layout::reinstall, Instant::during_copy},
        Cut{"ReinstallAfterTheCopy", Layout::reinstall, Instant::after_copy},
        Cut{"ReinstallWhileTheOldHomeIsRemoved", Layout::reinstall, Instant::during_old_removal}),
    [](const ::testing::TestParamInfo<Cut> &info) { return std::string(info.param.name); });

// Whether power cuts can be made here: root, a loop-mounted ext4 image, the shutdown
// request. Empty, or why not.
std::string cuts_possible() {
  if (geteuid() != 0)
    return "power cuts need root (loop devices, mounts)";
  char pattern[] = "/tmp/vortilan-power-cut.XXXXXX";
  if (!mkdtemp(pattern))
    return "cannot create a temporary directory";
  const std::string dir = std::string(pattern) + "/probe";
  std::string why = access("/sbin/mkfs.ext4", X_OK) == 0 ? make_disk(dir) : "no mkfs.ext4";
  if (why.empty()) {
    int fd = open((dir + "/mnt").c_str(), O_RDONLY | O_DIRECTORY);
    unsigned flag = no_log_flush;
    if (ioctl(fd, shutdown_request, &flag) != 0)
      why = std::string("the file system cannot be shut down: ") + std::strerror(errno);
    close(fd);
    run({"/bin/umount", dir + "/mnt"});
  } else {
    why = "no loop-mounted ext4 image: " + why;
  }
  std::string ignored;
  remove_tree(pattern, ignored);
  return why;
}

} // namespace

int main(int argc, char **argv) {
  // Listing the cases (as CTest does, to run each on its own) needs no disk of its own.
  for (int i = 1; i < argc; ++i)
    if (std::strcmp(argv[i], "--gtest_list_tests") == 0) {
      ::testing::InitGoogleTest(&argc, argv);
      return RUN_ALL_TESTS();
    }
  const std::string why_not = cuts_possible();
  if (!why_not.empty()) {
    std::printf("SKIPPED: %s\n", why_not.c_str());
    return 0;
  }
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
