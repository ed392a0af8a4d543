// An old home set aside while the new installation is made, and put back by the undo.
#pragma once

#include "failure_words.h"
#include "file_system.h"
#include "made_entry.h"
#include "transaction.h"

#include <string>

// Renames `from` back to `to`, the undo of a rename; false with the reason in `error`.
bool rename_back(const std::string &from, const std::string &to, std::string &error);

// Moves what stands at `home` (not an empty directory) out of the way of the new
// installation, by renames on its own file system: the home itself to a hidden name in its
// parent, or, where the parent does not allow that (the user may not write it, or the home
// is a mount point), the home's entries into a hidden directory inside it. Enters the step
// and its undo in `undo`, sets `old` to what is to be removed once the new installation is
// complete, as it is now, and holds `lock` on it meanwhile (the caller took it on the home
// before), so that no other installer takes it for what a run cut short left behind. A
// rename refused is noted in `refused`.
bool set_aside(const std::string &home, Transaction &undo, Made_entry &old, Entry_lock &lock,
               std::string &error, Failure &refused);
