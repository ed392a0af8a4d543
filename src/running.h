// Programs running from a directory that is to be removed, as /proc shows them: a process
// whose working directory, root directory, program, an open file or a mapped file lies there.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// A process found using one of the places looked for: its number and name, which place,
// and what of it lies there (as "its working directory /opt/v/public").
struct Running_program {
  pid_t pid = 0;
  std::string name, what;
  size_t place = 0;
};

// The first process other than this one whose working directory, root directory, program,
// an open file or a mapped file is one of `places` (each as it stands, a link at its end
// not followed) or lies inside one, on the place's own disk (a disk mounted inside is not
// removed with it), however its path is spelled; pid 0 when there is none. Looked at: the
// processes of this user (the same real or effective user as this process), and for root
// every process, since what root installs other users run. Processes that end, or that
// cannot be looked at, while they are looked at are passed over.
Running_program running_from(const std::vector<std::string> &places);

// The refusal to remove `places` while a program runs from one of them, naming that place,
// with `program` set to a line for standard error naming the program; empty when none runs.
std::string still_running(const std::vector<std::string> &places, std::string &program);
