// What the installation made, or looked at and means to remove, known by its device and
// inode; and the one way anything of it is removed: only while its path still leads to it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <sys/types.h>

// An entry of the file system as it was when made or looked at: its path, its device and
// inode and those of the directory that held it. It holds the entry open meanwhile (without
// reading it), so that a file system that numbers its inodes only while they are in use, as
// sshfs does, keeps its number. Copies share that hold.
struct Made_entry {
  std::string path;
  dev_t dev = 0, parent_dev = 0;
  ino_t ino = 0, parent_ino = 0;
  bool is_dir = false;
  std::shared_ptr<const int> held;
};

// What stands at `path` now (not following a link at its end), into `made`; false with the
// reason when it cannot be looked at.
bool look_at(const std::string &path, Made_entry &made, std::string &error);

// How a removal of what was made went.
enum class Unmade {
  removed,   // it was there, and is gone now
  gone,      // it was not there any more; its directory is still the one that held it
  elsewhere, // the path leads elsewhere now (its disk unmounted, another in its place): left
  failed     // it could not be removed (all or part of it); `error` says why
};

// Empties the open directory `dir`, named `path` in messages (it stays open); false with
// the reason, or with none when it was stopped.
using Emptier = std::function<bool(int dir, const std::string &path, std::string &error)>;

// Removes `made` with everything in it, but only while its path still leads to it: the
// directory that holds it is opened by its path and must be the one that held it, the entry
// is looked at in that directory and must be the same one, a directory is opened there and
// emptied through its descriptor (by `empty` when given, else entry by entry), and the
// entry is removed below the parent's descriptor. No link is followed inside it, nor any
// disk mounted there entered: a directory that is itself a mount point is not emptied
// (failed: "PATH is a mount point (a disk of its own): nothing on it was removed").
Unmade remove_made(const Made_entry &made, std::string &error, const Emptier &empty = nullptr);

// "PATH no longer leads to the directory this installation WHAT (was its disk unmounted?)",
// or "the file", for what remove_made left alone as elsewhere.
std::string no_longer_leads(const Made_entry &made, const char *what = "made");

// remove_made as the removals of the installation take it: true when `made` is removed, or
// was not there any more (`gone` then says so); false with the reason in `error` when it
// could not be removed, or when its path leads elsewhere now (no_longer_leads, with `what`).
bool remove_if_made(const Made_entry &made, bool &gone, std::string &error,
                    const char *what = "made", const Emptier &empty = nullptr);
