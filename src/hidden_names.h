// The hidden names the installer gives what it leaves on disk while it works: the home's
// building mark and the name made beside it to look at the disk, an old home moved aside,
// a part of the package leaving the working directory. Each is made here and recognised
// here, so that the names a run cut short leaves are known for the installer's own.
#pragma once

#include <string>

// The entry that a home carries while an installer builds it, from the moment the home is
// made (or an empty one begins to be filled) until just before the new installation is
// flushed to the disk as complete; the installer building it holds a lock on it. Its path
// in `home`.
std::string building_mark_in(const std::string &home);

// The name made beside the building mark `mark` (a path) to find out whether the disk
// refuses names: the mark's name followed by a colon. A run cut short may leave it in the
// home, which is then still one that an installer was building.
std::string name_probe(const std::string &mark);

// Whether `name` is the building mark's or that of the name made beside it.
bool is_building_name(const std::string &name);

// The name, in `parent`, for the old home `home_name` of `parent` moved aside by this
// process: "." and the home's own name (left out when the whole would not fit in a name)
// followed by ".vortilan-old-" and this process's number, and another after a "-" where
// that is taken (a name left by a run cut short).
std::string home_aside_name(const std::string &parent, const std::string &home_name);

// Whether `name`, beside a home named `home_name`, is one that an old home of that name is
// given as it is moved aside, by any installer.
bool is_home_aside_name(const std::string &name, const std::string &home_name);

// The name, in the old home `home`, for the hidden directory its entries are moved into
// when the home itself cannot be moved aside: ".vortilan-old-" and this process's number,
// and another after a "-" where that is taken.
std::string entries_aside_name(const std::string &home);

// Whether `name` is one an old home's entries are moved into inside it, by any installer.
bool is_entries_aside_name(const std::string &name);

// The name, in the working directory, for the part `part` of the package while this process
// removes it once copied: ".vortilan-installed", the part's name, "-" and this process's
// number, and another after a "-" where that is taken.
std::string part_leaving_name(const std::string &part);

// Whether `name` is one that the part `part` is given while an installer removes it.
bool is_part_leaving_name(const std::string &name, const std::string &part);
