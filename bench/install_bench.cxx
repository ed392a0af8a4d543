// Times the installation's file-system steps, the same code the Install button runs, each
// against a baseline measured side by side in the same run (median of the runs), and prints
// the rows of the results table.
//   install_bench DISK_DIR SHM_DIR RUNS [--pinned | --reinstall | --linked | --renamed |
//                                        --sums | --address]
#include "copy.h"
#include "file_system.h"
#include "install.h"
#include "launcher.h"
#include "package_sums.h"
#include "removal.h"
#include "sha256.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <dirent.h>
#include <fcntl.h>
#include <functional>
#include <openssl/evp.h>
#include <string>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

int runs = 5;

void check(bool ok, const std::string &what) {
  if (!ok) {
    std::fprintf(stderr, "install_bench: %s failed\n", what.c_str());
    std::exit(1);
  }
}

// A payload of `files` files of `size` bytes spread over `dirs` directories (or lying in the
// parts themselves when `dirs` is 0), under `root`/_0, _1, _2.
void make_payload(const std::string &root, int files, int dirs, size_t size) {
  const std::string parts[] = {root + "/_0", root + "/_1", root + "/_2"};
  check(mkdir(root.c_str(), 0755) == 0, "mkdir " + root);
  std::vector<std::string> places;
  for (const std::string &part : parts)
    check(mkdir(part.c_str(), 0755) == 0, "mkdir " + part);
  for (int d = 0; d < dirs; ++d) {
    places.push_back(parts[d % 3] + "/d" + std::to_string(d));
    check(mkdir(places.back().c_str(), 0755) == 0, "mkdir " + places.back());
  }
  if (dirs == 0)
    places.assign(parts, parts + 3);
  std::vector<char> data(std::min(size, (size_t)1 << 20), 'v'); // the bench stays small
  for (int f = 0; f < files; ++f) {
    std::string path = places[f % places.size()] + "/f" + std::to_string(f);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    bool ok = fd >= 0;
    for (size_t at = 0; ok && at < size; at += data.size()) {
      const size_t n = std::min(data.size(), size - at);
      ok = write(fd, data.data(), n) == (ssize_t)n;
    }
    check(ok && close(fd) == 0, "write " + path);
  }
}

// A payload of one program of 1 MiB with 10,000 names over 100 directories in `root`/_0,
// a sparse disk image of 4 GiB holding 2 MiB of data in _1, and one small file in _2.
void make_linked_and_sparse(const std::string &root) {
  make_payload(root, 0, 0, 0);
  const std::string program = root + "/_0/program";
  int fd = open(program.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  const std::vector<char> data(1u << 20, 'v');
  check(fd >= 0 && write(fd, data.data(), data.size()) == (ssize_t)data.size() && close(fd) == 0,
        "write " + program);
  for (int d = 0; d < 100; ++d)
    check(mkdir((root + "/_0/d" + std::to_string(d)).c_str(), 0755) == 0, "mkdir");
  for (int n = 1; n < 10000; ++n) {
    const std::string name = root + "/_0/d" + std::to_string(n % 100) + "/name" + std::to_string(n);
    check(link(program.c_str(), name.c_str()) == 0, "link " + name);
  }
  const std::string image = root + "/_1/disk.img";
  fd = open(image.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0 && pwrite(fd, data.data(), data.size(), 0) == (ssize_t)data.size() &&
            pwrite(fd, data.data(), data.size(), 2ll << 30) == (ssize_t)data.size() &&
            ftruncate(fd, 4ll << 30) == 0 && close(fd) == 0,
        "write " + image);
  fd = open((root + "/_2/vortilan").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0755);
  check(fd >= 0 && write(fd, "v", 1) == 1 && close(fd) == 0, "write vortilan");
}

void run(std::vector<const char *> argv) {
  argv.push_back(nullptr);
  std::string reason;
  check(run_utility(argv.data(), reason), reason);
}

void remove(const std::string &path) {
  std::string error;
  check(remove_tree(path, error), error);
}

// The baseline of a copy to the disk: cp -a of the payload in the working directory into
// `target`, then sync.
void copy_and_sync(const std::string &target) {
  run({"/bin/cp", "-a", "_0", "_1", "_2", target.c_str()});
  run({"/bin/sync"});
}

double seconds(const std::function<void()> &work) {
  sync();
  auto start = std::chrono::steady_clock::now();
  work();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

// A row with a goal for the ratio; in seconds, or in KiB with no decimals.
void row(const char *figure, const std::vector<double> &ours, const char *baseline,
         const std::vector<double> &theirs, double goal, const char *unit = "s") {
  const int digits = std::string(unit) == "s" ? 4 : 0;
  double a = median(ours), b = median(theirs), ratio = a / b;
  std::printf("| %s | %.*f %s | %s: %.*f %s | %.3f | %.2f | %s |\n", figure, digits, a, unit,
              baseline, digits, b, unit, ratio, goal, ratio <= goal ? "met" : "missed");
  std::fflush(stdout);
}

// A row without a goal: how close the installer comes to a floor that it cannot beat, or
// what it costs beside a baseline; in seconds, or in KiB with no decimals.
void reference_row(const char *figure, const std::vector<double> &ours, const char *baseline,
                   const std::vector<double> &theirs, const char *unit = "s") {
  const int digits = std::string(unit) == "s" ? 4 : 0;
  double a = median(ours), b = median(theirs);
  std::printf("| %s | %.*f %s | %s: %.*f %s | %.3f | - | reference |\n", figure, digits, a, unit,
              baseline, digits, b, unit, a / b);
  std::fflush(stdout);
}

// Takes the copy's progress as the installer's dialog does, but for the drawing: a look at
// the clock each time, and the share worked out every twentieth of a second.
struct Clock_watch : Copy_watch {
  bool go_on(unsigned long long done, unsigned long long total) override {
    auto now = std::chrono::steady_clock::now();
    if (now - last > std::chrono::milliseconds(50)) {
      last = now;
      share = total ? (double)done / total : 1;
    }
    return true;
  }
  std::chrono::steady_clock::time_point last;
  double share = 0;
};

// The installation into `home` from the payload in `work`, as the Install button runs it:
// its plan, made when Install is pressed, then, once the user has said Yes, the plan carried
// out. The seconds of the latter, from the Yes to the completion, the user's wait. With
// `after`, the removal after the completion is left to `then`, told the seconds so far and
// run within the time. Without `modes`, the plan does not look for the entries others may
// write, as the installer of before made it.
double install_from(const std::string &work, const std::string &home,
                    Removal_after *after = nullptr,
                    const std::function<void(double)> &then = nullptr, bool modes = true) {
  check(chdir(work.c_str()) == 0, "chdir " + work);
  Install_report report;
  Clock_watch watch;
  static FILE *nowhere = std::fopen("/dev/null", "w");
  const Plan plan = make_plan(home, work, "", modes);
  check(plan.refusal.empty(), plan.refusal);
  return seconds([&] {
    const auto start = std::chrono::steady_clock::now();
    check(install_package(plan, "/bin/bash", nowhere, report, &watch, after) == Outcome::installed,
          report.error);
    if (then)
      then(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
  });
}

// An installation made before at `home`, of `files` files of 64 bytes in `dirs`
// directories, as the installer leaves it.
void make_old_installation(const std::string &home, int files, int dirs) {
  make_payload(home, files, dirs, 64);
  for (int i = 0; i < 3; ++i)
    check(rename((home + "/" + payload_parts[i]).c_str(), (home + "/" + layout_names[i]).c_str()) ==
              0,
          "rename in " + home);
  const std::string launcher = launcher_text("/bin/bash", home);
  const int fd = open((home + "/v").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0755);
  check(fd >= 0 && write(fd, launcher.data(), launcher.size()) == (ssize_t)launcher.size() &&
            close(fd) == 0,
        "write " + home + "/v");
}

} // namespace

#ifdef HAVE_BASELINE_COPY
// Today's single-threaded copier (one file at a time, at most 128 pieces in flight), built
// from its source of before the copier took worker threads (see CMakeLists.txt).
bool baseline_copy_tree(const std::string &from, const std::string &to, Copy_progress &progress,
                        std::string &error);
#endif

namespace {

using Copy_fn = bool (*)(const std::string &, const std::string &, Copy_progress &, std::string &);
#ifdef HAVE_BASELINE_COPY
const Copy_fn todays_copier = baseline_copy_tree;
constexpr bool have_today = true;
#else
const Copy_fn todays_copier = nullptr;
constexpr bool have_today = false;
#endif

// The copy of the three parts of the payload in the working directory into the new
// directory `home`, by `copy`, with the progress taken as the dialog takes it and the flush
// that the installation makes after it.
void copy_and_flush(Copy_fn copy, const std::string &home, const Package_sums *sums = nullptr) {
  check(mkdir(home.c_str(), 0755) == 0, "mkdir " + home);
  Copy_progress progress;
  progress.sums = sums;
  Clock_watch watch;
  for (const char *part : {"_0", "_1", "_2"})
    progress.total += measure_copy(part, part).bytes;
  progress.go_on = [&] { return watch.go_on(progress.done, progress.total); };
  std::string error;
  Disk_flush home_disk(home);
  for (const char *part : {"_0", "_1", "_2"})
    check(copy(part, home + "/" + part, progress, error), error);
  check(home_disk.now(error), error);
}

// A package to copy across file systems, and the dd that writes the same bytes into one file.
struct Package {
  const char *what;
  int files, dirs;
  size_t size;
  const char *dd_block; // dd's bs= and count= for the same bytes
  int dd_count;
};
const Package ten_thousand = {"1 GiB in 10,000 files", 10000,   100,
                              (1u << 30) / 10000,      nullptr, 10000};
const Package one_file = {"one file of 1 GiB", 1, 0, 1u << 30, "4M", 256};
const Package small_files = {"100,000 files of 4 KiB", 100000, 1000, 4096, nullptr, 0};

// dd of the package's bytes into one file on the disk, with its fsync.
double dd_floor(const Package &p, const std::string &disk) {
  const std::string to = "of=" + disk + "/dd-floor";
  const std::string bs = "bs=" + (p.dd_block ? std::string(p.dd_block) : std::to_string(p.size));
  const std::string count = "count=" + std::to_string(p.dd_count);
  const double t = seconds([&] {
    run({"/bin/dd", "if=/dev/zero", to.c_str(), bs.c_str(), count.c_str(), "conv=fsync",
         "status=none"});
  });
  remove(disk + "/dd-floor");
  return t;
}

// The package made afresh in `shm`/work, that directory the working directory.
void fresh_package(const Package &p, const std::string &shm) {
  make_payload(shm + "/work", p.files, p.dirs, p.size);
  check(chdir((shm + "/work").c_str()) == 0, "chdir");
}

// The files below `dir` (relative to `root`), in `names`.
void files_below(const std::string &root, const std::string &dir, std::vector<std::string> &names) {
  DIR *listing = opendir((root + "/" + dir).c_str());
  check(listing != nullptr, "opendir " + dir);
  while (const struct dirent *item = readdir(listing)) {
    const std::string name = item->d_name;
    if (name == "." || name == "..")
      continue;
    struct stat st;
    check(lstat((root + "/" + dir + "/" + name).c_str(), &st) == 0, "lstat " + name);
    if (S_ISDIR(st.st_mode))
      files_below(root, dir + "/" + name, names);
    else if (S_ISREG(st.st_mode))
      names.push_back(dir + "/" + name);
  }
  closedir(listing);
}

// The package in `root` given its SHA256SUMS, as a maker writes it.
void write_sums(const std::string &root) {
  std::vector<std::string> names;
  for (const char *part : payload_parts)
    files_below(root, part, names);
  std::sort(names.begin(), names.end());
  std::string text;
  std::vector<char> buffer;
  for (const std::string &name : names) {
    const int fd = open((root + "/" + name).c_str(), O_RDONLY);
    Digest sum;
    check(fd >= 0 && file_sum(fd, sum, buffer) && close(fd) == 0, "the sum of " + name);
    char hex[3];
    for (unsigned char byte : sum) {
      std::snprintf(hex, sizeof hex, "%02x", byte);
      text += hex;
    }
    text += "  " + name + "\n";
  }
  const int fd = open((root + "/" + sums_name).c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  check(fd >= 0 && write(fd, text.data(), text.size()) == (ssize_t)text.size() && close(fd) == 0,
        "write the sums");
}

// One timed run of a copy of the package to `home` on the disk, all removed afterwards.
double timed(const Package &p, const std::string &shm, const std::string &home,
             const std::function<double()> &copy) {
  fresh_package(p, shm);
  const double t = copy();
  remove(shm + "/work");
  remove(home);
  return t;
}

// The peak resident set, in KiB, of a child process that copies the package by `copy`;
// with `sums`, its SHA256SUMS written first and each file checked as it is copied.
long peak_of_copy(const Package &p, const std::string &shm, const std::string &disk, Copy_fn copy,
                  bool sums = false) {
  fresh_package(p, shm);
  if (sums)
    write_sums(shm + "/work");
  std::fflush(stdout);
  const pid_t child = fork();
  if (child == 0) {
    const auto listed = read_sums(".");
    check(!sums || (listed && listed->files.size() == (size_t)p.files), "the package's sums");
    copy_and_flush(copy, disk + "/home-peak", listed.get());
    _exit(0);
  }
  int status;
  struct rusage usage;
  check(wait4(child, &status, 0, &usage) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0,
        "the copy in a child");
  remove(shm + "/work");
  remove(disk + "/home-peak");
  return usage.ru_maxrss;
}

// The peak address space (VmPeak), in KiB, of a child process that copies the package across
// file systems, from `shm` to `disk`: what ulimit -v holds it to.
long address_peak_of_copy(const Package &p, const std::string &shm, const std::string &disk) {
  fresh_package(p, shm);
  std::fflush(stdout);
  int pipe_ends[2];
  check(pipe(pipe_ends) == 0, "pipe");
  const pid_t child = fork();
  if (child == 0) {
    close(pipe_ends[0]);
    copy_and_flush(copy_tree, disk + "/home-peak");
    std::FILE *status = std::fopen("/proc/self/status", "r");
    char line[256];
    long peak = 0;
    while (status && std::fgets(line, sizeof line, status))
      if (std::sscanf(line, "VmPeak: %ld", &peak) == 1)
        break;
    _exit(write(pipe_ends[1], &peak, sizeof peak) == sizeof peak ? 0 : 1);
  }
  close(pipe_ends[1]);
  long peak = 0;
  const bool read_it = read(pipe_ends[0], &peak, sizeof peak) == sizeof peak;
  close(pipe_ends[0]);
  int status;
  check(waitpid(child, &status, 0) == child && WIFEXITED(status) && WEXITSTATUS(status) == 0 &&
            read_it,
        "the copy in a child");
  remove(shm + "/work");
  remove(disk + "/home-peak");
  return peak;
}

// The address space of a copy of 20,000 small files across file systems: against the room
// that ulimit -v 150000 gives, which it must fit in, and against the copier before its
// threads and descriptors were fitted to the limits (main at bae06ff: four workers and their
// write-backs on std::thread's 8 MiB stacks, an allocator arena of 64 MiB for each), measured
// the same way on the same machine.
void address_rows(const std::string &disk, const std::string &shm) {
  const Package twenty_thousand = {"20,000 files of 1 KiB", 20000, 100, 1024, nullptr, 0};
  std::vector<double> peak;
  for (int r = 0; r < runs; ++r)
    peak.push_back(address_peak_of_copy(twenty_thousand, shm, disk));
  row("Peak address space (VmPeak) of a copy of 20,000 files of 1 KiB across file systems", peak,
      "the room of ulimit -v 150000", {150000}, 1.0, "KiB");
  reference_row("The same, against the copier before it read the limits", peak,
                "main at bae06ff, measured: median of 7", {609136}, "KiB");
}

// A package of many names of one file and a sparse image, which the copy keeps as they
// are: against cp -a (which keeps them too) followed by sync, and against mv, which also
// removes the package from where it was, as the installation does.
void linked_rows(const std::string &disk, const std::string &shm) {
  const std::string across = disk + "/home-across", target = disk + "/cp-across";
  std::vector<double> ours, cp_sync, mv_sync;
  // The package made afresh, `carry` timed (by itself), and all of it removed afterwards.
  const auto linked = [&](const std::string &to, const std::function<double()> &carry) {
    make_linked_and_sparse(shm + "/work");
    check(chdir((shm + "/work").c_str()) == 0, "chdir");
    const double t = carry();
    remove(shm + "/work");
    remove(to);
    return t;
  };
  const auto tool = [&](std::vector<const char *> argv) {
    return [&, argv] {
      check(mkdir(target.c_str(), 0755) == 0, "mkdir");
      return seconds([&] {
        run(argv);
        run({"/bin/sync"});
      });
    };
  };
  for (int r = 0; r < runs; ++r) {
    ours.push_back(linked(across, [&] { return install_from(shm + "/work", across); }));
    cp_sync.push_back(linked(target, tool({"/bin/cp", "-a", "_0", "_1", "_2", target.c_str()})));
    mv_sync.push_back(linked(target, tool({"/bin/mv", "_0", "_1", "_2", target.c_str()})));
  }
  const char *figure = "Installation across file systems, 10,000 names of one file and a sparse "
                       "4 GiB image, on the disk, progress taken";
  reference_row(figure, ours, "cp -a + sync", cp_sync);
  row("The same, against a move", ours, "mv + sync", mv_sync, 1.05);
}

// The copies pinned to two cores (the whole run under taskset -c 0,1): each package copied
// with its flush by the copier against today's single-threaded one, and beside the tool.
void pinned_rows(const std::string &disk, const std::string &shm) {
  const std::string home = disk + "/home-pinned", target = disk + "/cp-pinned";
  for (const Package *p : {&ten_thousand, &one_file, &small_files}) {
    std::vector<double> ours, today, tool;
    for (int r = 0; r < runs; ++r) {
      ours.push_back(
          timed(*p, shm, home, [&] { return seconds([&] { copy_and_flush(copy_tree, home); }); }));
      if (have_today)
        today.push_back(timed(
            *p, shm, home, [&] { return seconds([&] { copy_and_flush(todays_copier, home); }); }));
      if (p->dd_count) {
        tool.push_back(dd_floor(*p, disk));
      } else {
        fresh_package(*p, shm);
        check(mkdir(target.c_str(), 0755) == 0, "mkdir");
        tool.push_back(seconds([&] { copy_and_sync(target); }));
        remove(shm + "/work");
        remove(target);
      }
    }
    const std::string figure = std::string("Pinned to two cores: copy across, ") + p->what +
                               ", on the disk, progress taken";
    if (have_today)
      row(figure.c_str(), ours, "today's copier on the same cores", today, 1.0);
    else
      std::printf("| %s | - | today's copier was not built | - | - | - |\n", figure.c_str());
    reference_row((std::string("Pinned to two cores: the same, ") + p->what).c_str(), ours,
                  p->dd_count ? "dd conv=fsync, the same bytes in one file" : "cp -a + sync", tool);
  }
}

// A reinstall over an existing home of 100,000 small files, a small package copied across
// as the Install button runs it: the old home moved aside, the new one made and on the disk,
// then the old one removed entry by entry on workers while the completion message is up.
// Timed from the Yes to the completion message, and to the installer's exit (the removal's
// end, its progress taken), against rm -rf of the old home, cp -a of the package into the
// home and sync. Both start from an old home that is on the disk.
void reinstall_rows(const std::string &disk, const std::string &shm) {
  std::vector<double> to_alert, to_exit, rm_cp;
  const std::string home = disk + "/home-old";
  const Package small_package = {"10 files of 1 KiB", 10, 0, 1024, nullptr, 0};
  const auto old_home_on_disk = [&] {
    fresh_package(small_package, shm);
    make_old_installation(home, 100000, 1000);
    sync();
  };
  for (int r = 0; r < runs; ++r) {
    old_home_on_disk();
    Removal_after after;
    Clock_watch removal_watch;
    double alert = 0;
    const double exit = install_from(shm + "/work", home, &after, [&](double at) {
      alert = at;
      after.start();
      Install_report report;
      while (after.running(std::chrono::milliseconds(10)))
        removal_watch.go_on(after.removed(), after.total());
      after.finish(report);
      check(report.old_left_over.empty(), report.old_left_over);
    });
    to_alert.push_back(alert);
    to_exit.push_back(exit);
    remove(home);
    remove(shm + "/work");
    old_home_on_disk();
    rm_cp.push_back(seconds([&] {
      run({"/bin/rm", "-rf", "--", home.c_str()});
      check(mkdir(home.c_str(), 0755) == 0, "mkdir " + home);
      copy_and_sync(home);
    }));
    remove(home);
    remove(shm + "/work");
  }
  row("Reinstall over an old home of 100,000 files, a small package across, Yes to the "
      "completion message",
      to_alert, "rm -rf + cp -a + sync", rm_cp, 0.10);
  row("The same reinstall, Yes to the installer's exit", to_exit, "rm -rf + cp -a + sync", rm_cp,
      0.50);
}

// One file system: the moves are renames, whatever the package holds; the entries that
// others may write are then closed in place.
void renamed_rows(const std::string &disk) {
  std::vector<double> small, large, large_today, look, look_today, open, chmod_r, chmod_sync;
  const std::string work = disk + "/large", home = disk + "/home-large";
  // The package installed into `home` goes back to the working directory, as it was
  // renamed, for the next run; the launcher and the home go.
  const auto move_back = [&] {
    for (int i = 0; i < 3; ++i)
      check(rename((home + "/" + layout_names[i]).c_str(),
                   (work + "/" + payload_parts[i]).c_str()) == 0,
            "rename back");
    check(unlink((home + "/v").c_str()) == 0 && rmdir(home.c_str()) == 0, "remove " + home);
    sync();
  };
  const auto open_to_all = [&] {
    run({"/bin/chmod", "-R", "777", work.c_str()});
    sync();
  };
  for (int r = 0; r < runs; ++r) {
    // Each package on the disk before the clock starts, so that the installation's flush
    // writes the installation, not the making of the package.
    make_payload(disk + "/small", 10, 0, 1024);
    sync();
    small.push_back(install_from(disk + "/small", disk + "/home-small"));
    for (const char *p : {"/small", "/home-small"})
      remove(disk + p);
    make_payload(work, 100000, 1000, 64);
    sync();
    check(chdir(work.c_str()) == 0, "chdir");
    look.push_back(seconds([&] { make_plan(home, work, ""); }));
    look_today.push_back(seconds([&] { make_plan(home, work, "", false); }));
    // Today's and ours in turns, each run the other first, from the same package.
    for (int turn = 0; turn < 2; ++turn) {
      if ((turn + r) % 2 == 0)
        large.push_back(install_from(work, home));
      else
        large_today.push_back(install_from(work, home, nullptr, nullptr, false));
      move_back();
    }
    open_to_all();
    open.push_back(install_from(work, home));
    move_back();
    open_to_all();
    check(chdir(work.c_str()) == 0, "chdir");
    chmod_r.push_back(seconds([&] { run({"/bin/chmod", "-R", "go-w", "_0", "_1", "_2"}); }));
    // The same with the changes taken to the disk, as the installation takes them before it
    // says it is complete.
    open_to_all();
    chmod_sync.push_back(seconds([&] {
      run({"/bin/chmod", "-R", "go-w", "_0", "_1", "_2"});
      run({"/bin/sync"});
    }));
    std::string error;
    Made_entry tree;
    check(look_at(work, tree, error), error);
    check(remove_tree_watched(tree, nullptr, error), error); // on the removal's workers
  }
  row("Installation on one file system, 100,000 files in 1,000 directories", large, "10 files",
      small, 1.2);
  row("The same, nothing others may write", large, "today's rename, the plan not looking",
      large_today, 1.2);
  reference_row("The same, the plan's look when Install is pressed", look,
                "today's plan, not looking", look_today);
  row("The same, every entry open to all, closed in the home", open,
      "chmod -R go-w of the same tree", chmod_r, 0.5);
  reference_row("The same, against the change taken to the disk", open,
                "chmod -R go-w + sync of the same tree", chmod_sync);
}

// A package with SHA256SUMS: across file systems, the installation with its files checked
// as they are copied against the same without sums; on one file system, from the Yes to
// the completion (the check of the package read on workers, then the renames) against
// sha256sum -c of the same package; and the peak resident set of a copy with sums, of a
// package of 1 GiB against one of the same 10,000 names and an eighth of the bytes.
void hashing_rows() {
  // The hashing alone, of 256 MiB in memory in pieces of 1 MiB as the check reads them:
  // the installer's SHA-256 against libcrypto's (EVP, which takes the processor's SHA
  // instructions where it has them), and its portable code for reference.
  std::vector<char> data(1 << 20);
  for (size_t i = 0; i < data.size(); ++i)
    data[i] = static_cast<char>(i * 2654435761u >> 13);
  std::vector<double> ours, theirs, portable;
  for (int r = 0; r < runs; ++r) {
    ours.push_back(seconds([&] {
      Sha256 hash;
      for (int i = 0; i < 256; ++i)
        hash.add(data.data(), data.size());
      hash.sum();
    }));
    theirs.push_back(seconds([&] {
      EVP_MD_CTX *context = EVP_MD_CTX_new();
      EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
      for (int i = 0; i < 256; ++i)
        EVP_DigestUpdate(context, data.data(), data.size());
      unsigned char sum[32];
      EVP_DigestFinal_ex(context, sum, nullptr);
      EVP_MD_CTX_free(context);
    }));
    portable.push_back(seconds([&] {
      Sha256_context context;
      sha256_start(context, Sha256_way::portable);
      for (int i = 0; i < 256; ++i)
        sha256_add(context, data.data(), data.size());
      unsigned char sum[32];
      sha256_end(context, sum);
    }));
  }
  row("SHA-256 of 256 MiB in memory", ours, "libcrypto's EVP SHA-256", theirs, 1.05);
  reference_row("The same, the portable code (processors without the SHA instructions)",
                portable, "libcrypto's EVP SHA-256", theirs);
}

void sums_rows(const std::string &disk, const std::string &shm) {
  hashing_rows();

  const std::string across = disk + "/home-across";
  std::vector<double> with, without;
  // Which of the two goes first alternates, so that neither always meets the disk as the
  // other left it.
  for (int r = 0; r < 2 * runs; ++r) {
    const bool sums = (r % 2 == 0) == (r / 2 % 2 == 0);
    (sums ? with : without).push_back(timed(ten_thousand, shm, across, [&] {
      if (sums)
        write_sums(shm + "/work");
      return install_from(shm + "/work", across);
    }));
  }
  row("Installation across file systems, 1 GiB in 10,000 files, with SHA256SUMS checked", with,
      "the same without SHA256SUMS", without, 1.10);

  const Package sixty_four = {"1 GiB in 64 files", 64, 0, (1u << 30) / 64, nullptr, 0};
  const std::string work = disk + "/checked", home = disk + "/home-checked";
  std::vector<double> checked, tool;
  for (int r = 0; r < runs; ++r) {
    make_payload(work, sixty_four.files, sixty_four.dirs, sixty_four.size);
    write_sums(work);
    sync();
    check(chdir(work.c_str()) == 0, "chdir " + work);
    tool.push_back(seconds([&] { run({"/usr/bin/sha256sum", "--quiet", "-c", sums_name}); }));
    checked.push_back(install_from(work, home));
    remove(work);
    remove(home);
  }
  row("Installation on one file system, 1 GiB in 64 files with SHA256SUMS, Yes to completed",
      checked, "sha256sum -c", tool, 0.5);

  const Package eighth = {"128 MiB in 10,000 files", 10000, 100, (1u << 27) / 10000, nullptr, 0};
  std::vector<double> peak, peak_small;
  for (int r = 0; r < runs; ++r) {
    peak.push_back(peak_of_copy(ten_thousand, shm, disk, copy_tree, true));
    peak_small.push_back(peak_of_copy(eighth, shm, disk, copy_tree, true));
  }
  row("Peak resident set of a copy with SHA256SUMS checked, 1 GiB in 10,000 files", peak,
      "128 MiB in the same 10,000 files", peak_small, 1.10, "KiB");
}

} // namespace

int main(int argc, char **argv) {
  if (argc < 4) {
    std::fprintf(stderr, "usage: install_bench DISK_DIR SHM_DIR RUNS [--pinned | --reinstall | "
                         "--linked | --renamed | --sums | --hashing | --address]\n");
    return 2;
  }
  const std::string disk = argv[1], shm = argv[2];
  runs = std::atoi(argv[3]);
  if (argc > 4 && std::string(argv[4]) == "--pinned") {
    pinned_rows(disk, shm);
    return 0;
  }
  if (argc > 4 && std::string(argv[4]) == "--reinstall") { // its rows alone
    reinstall_rows(disk, shm);
    return 0;
  }
  if (argc > 4 && std::string(argv[4]) == "--renamed") { // its rows alone
    renamed_rows(disk);
    return 0;
  }
  if (argc > 4 && std::string(argv[4]) == "--linked") { // its rows alone
    linked_rows(disk, shm);
    return 0;
  }
  if (argc > 4 && std::string(argv[4]) == "--hashing") { // its rows alone
    hashing_rows();
    return 0;
  }
  if (argc > 4 && std::string(argv[4]) == "--address") { // its rows alone
    address_rows(disk, shm);
    return 0;
  }
  if (argc > 4 && std::string(argv[4]) == "--sums") { // its rows alone
    sums_rows(disk, shm);
    return 0;
  }

  renamed_rows(disk);

  // Across file systems: the payload on /dev/shm, the home on the disk, the installation
  // with its flush against cp -a of the same three directories followed by sync, and
  // against the disk's own floor: the same bytes in one file written by dd, flushed.
  const std::string across = disk + "/home-across", target = disk + "/cp-across";
  for (const Package *p : {&ten_thousand, &one_file, &small_files}) {
    std::vector<double> ours, cp_sync, dd;
    for (int r = 0; r < runs; ++r) {
      ours.push_back(timed(*p, shm, across, [&] { return install_from(shm + "/work", across); }));
      if (p != &one_file)
        cp_sync.push_back(timed(*p, shm, target, [&] {
          return seconds([&] {
            check(mkdir(target.c_str(), 0755) == 0, "mkdir");
            copy_and_sync(target);
          });
        }));
      if (p->dd_count)
        dd.push_back(dd_floor(*p, disk));
    }
    const std::string figure = std::string("Installation across file systems, ") + p->what +
                               ", on the disk, progress taken";
    if (p == &ten_thousand) {
      row(figure.c_str(), ours, "cp -a + sync", cp_sync, 1.05);
      row("The same, against the disk's own floor", ours,
          "dd conv=fsync, the same bytes in one file", dd, 1.2);
    } else if (p == &one_file) {
      row(figure.c_str(), ours, "dd conv=fsync of 1 GiB", dd, 1.05);
    } else {
      row(figure.c_str(), ours, "cp -a + sync", cp_sync, 0.5);
    }
  }

  linked_rows(disk, shm);

  // A package that may not be moved (read-only, or someone else's) is copied and kept: the
  // copier the installation runs for it and its flush, against cp -a of the same three
  // directories followed by sync.
  std::vector<double> kept, cp;
  fresh_package(ten_thousand, shm);
  for (int r = 0; r < runs; ++r) {
    kept.push_back(seconds([&] { copy_and_flush(copy_tree, disk + "/home-kept"); }));
    remove(disk + "/home-kept");
    check(mkdir(target.c_str(), 0755) == 0, "mkdir");
    cp.push_back(seconds([&] { copy_and_sync(target); }));
    remove(target);
  }
  remove(shm + "/work");
  row("Copy of a package that is kept, 1 GiB in 10,000 files, on the disk", kept, "cp -a + sync",
      cp, 1.05);

  // The peak resident set of a process copying 1 GiB in 10,000 files, against today's copier.
  std::vector<double> peak, peak_today;
  for (int r = 0; r < runs && have_today; ++r) {
    peak.push_back(peak_of_copy(ten_thousand, shm, disk, copy_tree));
    peak_today.push_back(peak_of_copy(ten_thousand, shm, disk, todays_copier));
  }
  if (have_today)
    reference_row(
        "Peak resident set (VmHWM) of the benchmark during a copy of 1 GiB in 10,000 files", peak,
        "today's copier", peak_today, "KiB");
  address_rows(disk, shm);

  reinstall_rows(disk, shm);
  sums_rows(disk, shm);
  return 0;
}
