// Times the installation's file-system steps, the same code the Install button runs, each
// against a baseline measured side by side in the same run (median of the runs), and prints
// the rows of the results table.
//   install_bench DISK_DIR SHM_DIR RUNS
#include "copy.h"
#include "file_system.h"
#include "install.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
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
  std::vector<char> data(size, 'v');
  for (int f = 0; f < files; ++f) {
    std::string path = places[f % places.size()] + "/f" + std::to_string(f);
    int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    check(fd >= 0 && write(fd, data.data(), size) == (ssize_t)size && close(fd) == 0,
          "write " + path);
  }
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

void row(const char *figure, const std::vector<double> &ours, const char *baseline,
         const std::vector<double> &theirs, double goal) {
  double a = median(ours), b = median(theirs), ratio = a / b;
  std::printf("| %s | %.4f s | %s: %.4f s | %.3f | %.2f | %s |\n", figure, a, baseline, b, ratio,
              goal, ratio <= goal ? "met" : "missed");
  std::fflush(stdout);
}

// A row without a goal: how close the installer comes to a floor that it cannot beat.
void reference_row(const char *figure, const std::vector<double> &ours, const char *baseline,
                   const std::vector<double> &theirs) {
  double a = median(ours), b = median(theirs);
  std::printf("| %s | %.4f s | %s: %.4f s | %.3f | - | reference |\n", figure, a, baseline, b,
              a / b);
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
// its plan, then the plan carried out.
void install_from(const std::string &work, const std::string &home) {
  check(chdir(work.c_str()) == 0, "chdir " + work);
  Install_report report;
  Clock_watch watch;
  static FILE *nowhere = std::fopen("/dev/null", "w");
  const Plan plan = make_plan(home, work, "");
  check(plan.refusal.empty(), plan.refusal);
  check(install_package(plan, "/bin/bash", nowhere, report, &watch) == Outcome::installed,
        report.error);
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: install_bench DISK_DIR SHM_DIR RUNS\n");
    return 2;
  }
  const std::string disk = argv[1], shm = argv[2];
  runs = std::atoi(argv[3]);

  // One file system: the moves are renames, whatever the package holds.
  std::vector<double> small, large;
  for (int r = 0; r < runs; ++r) {
    make_payload(disk + "/small", 10, 0, 1024);
    small.push_back(seconds([&] { install_from(disk + "/small", disk + "/home-small"); }));
    make_payload(disk + "/large", 100000, 1000, 64);
    large.push_back(seconds([&] { install_from(disk + "/large", disk + "/home-large"); }));
    for (const char *p : {"/small", "/large", "/home-small", "/home-large"})
      remove(disk + p);
  }
  row("Installation on one file system, 100,000 files in 1,000 directories", large, "10 files",
      small, 1.2);

  // Across file systems: the payload on /dev/shm, the home on the disk, the installation
  // with its flush against cp -a of the same three directories followed by sync, and the
  // disk's own floor: the same bytes in one file written by dd, flushed.
  std::vector<double> ours, cp_sync, dd;
  const int files = 10000;
  const size_t size = (1u << 30) / files;
  const std::string target = disk + "/cp-across", floor = disk + "/dd-floor";
  const std::string dd_size = "bs=" + std::to_string(size),
                    dd_count = "count=" + std::to_string(files);
  const std::string dd_to = "of=" + floor;
  for (int r = 0; r < runs; ++r) {
    make_payload(shm + "/work", files, 100, size);
    ours.push_back(seconds([&] { install_from(shm + "/work", disk + "/home-across"); }));
    remove(shm + "/work");
    remove(disk + "/home-across");
    make_payload(shm + "/work", files, 100, size);
    check(mkdir(target.c_str(), 0755) == 0, "mkdir");
    check(chdir((shm + "/work").c_str()) == 0, "chdir");
    cp_sync.push_back(seconds([&] { copy_and_sync(target); }));
    remove(shm + "/work");
    remove(target);
    dd.push_back(seconds([&] {
      run({"/bin/dd", "if=/dev/zero", dd_to.c_str(), dd_size.c_str(), dd_count.c_str(),
           "conv=fsync", "status=none"});
    }));
    remove(floor);
  }
  row("Installation across file systems, 1 GiB in 10,000 files, on the disk, progress taken", ours,
      "cp -a + sync", cp_sync, 1.05);
  reference_row("Installation across file systems, against the disk's own floor", ours,
                "dd conv=fsync, the same bytes in one file", dd);

  // A package that may not be moved (read-only, or someone else's) is copied and kept: the
  // copier the installation runs for it and its flush, against cp -a of the same three
  // directories followed by sync.
  std::vector<double> kept, cp;
  make_payload(shm + "/work", files, 100, size);
  check(chdir((shm + "/work").c_str()) == 0, "chdir");
  for (int r = 0; r < runs; ++r) {
    const std::string home = disk + "/home-kept";
    check(mkdir(home.c_str(), 0755) == 0, "mkdir");
    kept.push_back(seconds([&] {
      Copy_progress progress;
      std::string error;
      Disk_flush home_disk(home);
      for (const char *part : {"_0", "_1", "_2"})
        check(copy_tree(part, home + "/" + part, progress, error), error);
      check(home_disk.now(error), error);
    }));
    remove(home);
    check(mkdir(target.c_str(), 0755) == 0, "mkdir");
    cp.push_back(seconds([&] { copy_and_sync(target); }));
    remove(target);
  }
  remove(shm + "/work");
  row("Copy of a package that is kept, 1 GiB in 10,000 files, on the disk", kept, "cp -a + sync",
      cp, 1.05);

  // A reinstall over an existing home of many small files, as the Install button runs it
  // (the old home moved aside, the new one made, then the old one removed entry by entry
  // with its progress taken), against rm -rf of the old home followed by the installation.
  std::vector<double> reinstall, rm;
  const std::string home = disk + "/home-old";
  for (int r = 0; r < runs; ++r) {
    make_payload(disk + "/small", 10, 0, 1024);
    make_payload(home, 100000, 1000, 64);
    reinstall.push_back(seconds([&] { install_from(disk + "/small", home); }));
    remove(home);
    remove(disk + "/small");
    make_payload(disk + "/small", 10, 0, 1024);
    make_payload(home, 100000, 1000, 64);
    rm.push_back(seconds([&] {
      run({"/bin/rm", "-rf", "--", home.c_str()});
      install_from(disk + "/small", home);
    }));
    remove(home);
    remove(disk + "/small");
  }
  row("Reinstall over an existing home of 100,000 files", reinstall, "rm -rf, then install", rm,
      1.05);
  return 0;
}
