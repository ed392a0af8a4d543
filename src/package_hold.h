// The locks on the package's parts while an installation carries them.
#pragma once

#include "plan.h"

// Locks on the payload parts, held while an installation carries them: another installer
// then leaves the package alone, so that one package goes into one home only. A part that
// leaves the working directory is locked for this installer alone; one that is copied and
// kept may be read by several at once.
class Package_hold {
public:
  enum Result { held, taken, changed };
  Package_hold() = default;
  Package_hold(const Package_hold &) = delete;
  Package_hold &operator=(const Package_hold &) = delete;
  ~Package_hold();
  // Locks the parts carried as `how` says, each checked to be the directory that `plan` found.
  Result take(const Plan &plan, const Carry how[3]);

private:
  int fds[3] = {-1, -1, -1};
};
