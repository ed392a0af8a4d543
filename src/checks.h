// Checks made before the installation touches the disk: the chosen home must not hold the
// user's own files or the package, the package must be there, and it must fit where it goes.
#pragma once

#include <string>

// Longest path the installation builds from the home: home/update/vortilan must fit this.
constexpr size_t max_path_length = 4095;

// The real location of `path` (absolute): ".", ".." and links resolved in every component
// except a final component that is itself a link, which is kept as the link's own location.
// Components that do not exist yet are appended as written, "." and ".." taken lexically.
std::string real_location(const std::string &path);

// Whether removing `home` spares "/", the user's home directory, the working directory,
// every directory holding one of them, and the payload directories with all they hold.
bool removal_is_safe(const std::string &home, const std::string &working_dir,
                     const std::string &user_home);

// Whether anything is at `path`, a dangling link included.
bool path_exists(const std::string &path);

// What stands where the home is to be, which decides what the installation may do there.
enum class Home_kind {
  absent,          // nothing: the home is made
  empty_directory, // installed into as it is, its owner and mode kept
  installation,    // a VORTILAN installation: its launcher v, system, public and update
  other_files,     // a directory holding anything else: never the home
  not_a_directory, // a plain file, a link or another entry
};
Home_kind home_kind(const std::string &home);

// Whether an installation into a home of `kind` replaces what stands there (after the
// user's explicit Yes): anything but nothing or an empty directory.
inline bool is_replaced(Home_kind kind) {
  return kind != Home_kind::absent && kind != Home_kind::empty_directory;
}

// Whether `_0`, `_1` and `_2` are directories in the working directory.
bool payload_present();

// The directory that will hold the payload (`home` itself when it is a directory already,
// since it may be a file system of its own; its parent otherwise), when the payload directories
// that must be copied there (because they lie on another file system, or may not be moved) do not
// fit its free space; empty otherwise.
std::string short_of_space(const std::string &home);
