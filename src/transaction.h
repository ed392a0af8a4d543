// The installation's undo log: the steps done so far, each with its undo, undone in reverse
// order on a failure, Cancel or a signal.
#pragma once

#include "made_entry.h"

#include <functional>
#include <string>
#include <vector>

// An undo: true once done, with what it did in `said` (which comes holding the step's usual
// word), else false with the reason in `error`.
using Undo = std::function<bool(std::string &said, std::string &error)>;

// The steps done so far, each with its undo, a word on what the undo puts back and one on
// what stays where it is when it cannot.
class Transaction {
public:
  void add(const std::string &put_back, const std::string &left, Undo undo);
  void add(const std::string &put_back, const std::string &left,
           std::function<bool(std::string &)> undo);
  // The undo of making `made` (named "`what` PATH"): its removal, while its path still
  // leads to what was made, once `first` has let go what holds it open (a FUSE disk keeps a
  // file removed while open as a hidden one until it is closed, which would keep its
  // directory from going).
  void add_removal(const std::string &what, const Made_entry &made, const std::string &left = "",
                   std::function<void()> first = nullptr);
  // Undoes the steps in reverse order and says what was put back. An undo that fails
  // stops the rest, so that nothing is removed that may still hold the package; what is
  // then left, and where, is said too.
  std::string roll_back();

private:
  struct Step {
    std::string put_back, left;
    Undo undo;
  };
  std::vector<Step> steps;
};
