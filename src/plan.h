// The plan of an installation, made from one look at the disk when Install is pressed: what
// stands at the chosen home, whether it may be the home (and if not, why), and how each part
// of the package goes into it. The user's questions are asked from the plan, and the
// installation carries out the plan it is given, once it has made sure that it still holds.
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

// The payload directories of the working directory, and what each becomes in the home.
extern const char *const payload_parts[3];
extern const char *const layout_names[3];

// How a payload directory goes into the home: renamed on its own file system; copied and
// then removed across file systems; copied and left where it is when the user may not
// change it (a read-only medium, a package shared by its owner).
enum class Carry { rename, copy_and_remove, copy_and_keep };

// How `part` (a payload directory of the working directory) will go into a new directory of
// `holder`.
Carry how_to_carry(const char *part, const std::string &holder);

// What one look at the disk found for the home chosen, and what the installation will do.
struct Plan {
  // What the look was made for: the home as chosen, and the places it must spare.
  std::string home, working_dir, user_home;
  Home_kind kind = Home_kind::absent;
  // Empty when the home may be installed into; otherwise what the user is told, whole.
  std::string refusal;
  // How each payload part is carried, and the bytes of the files to be copied.
  Carry carry[3] = {Carry::rename, Carry::rename, Carry::rename};
  unsigned long long copy_bytes = 0;
  // The directory whose file system must hold the copies (the home itself when it is a
  // directory already, since it may be a file system of its own; its parent otherwise).
  std::string room_in;
};

// The plan for installing into `home` from the working directory `working_dir` (the
// process's own), for the user whose home directory is `user_home`. Its refusals, in the
// order they are looked at: a path too long or holding a line break, a home whose removal
// would take the user's own files or the package, a directory of other files, a package
// missing, too little room for what must be copied.
Plan make_plan(const std::string &home, const std::string &working_dir,
               const std::string &user_home);

// What differs between the plan `agreed` and `now`, a plan made again for the same home:
// a sentence for the user's standard error, empty when the plan still holds.
std::string plan_changes(const Plan &agreed, const Plan &now);
