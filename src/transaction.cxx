// The installation's undo log, undone in reverse order.
#include "transaction.h"

#include <utility>

// Each step is stored as two texts and an undo closure, and the other ways of adding one wrap
// their arguments into this form. Rolling back consumes the steps from the newest and joins their
// texts into one report.
void Transaction::add(const std::string &put_back, const std::string &left, Undo undo) {
  steps.push_back({put_back, left, std::move(undo)});
}

void Transaction::add(const std::string &put_back, const std::string &left,
                      std::function<bool(std::string &)> undo) {
  add(put_back, left, [undo](std::string &, std::string &error) { return undo(error); });
}

void Transaction::add_removal(const std::string &what, const Made_entry &made,
                              const std::string &left, std::function<void()> first) {
  const std::string named = what + made.path;
  add("removed " + named, named + left,
      [made, named, first](std::string &said, std::string &error) {
        // Runs at roll-back, not when the step is added, so whatever `first` refers to must still
        // exist then.
        if (first)
          first();
        bool gone;
        if (!remove_if_made(made, gone, error))
          return false;
        if (gone)
          said = named + " was not there any more";
        return true;
      });
}

std::string Transaction::roll_back() {
  std::string said;
  while (!steps.empty()) {
    std::string done = steps.back().put_back, reason;
    if (!steps.back().undo(done, reason)) {
      std::string left;
      // The failed step is still in `steps`: with A, B, C added and B failing, this lists B, then
      // A.
      for (auto step = steps.rbegin(); step != steps.rend(); ++step)
        left += (left.empty() ? "" : ", ") + step->left;
      return said + (said.empty() ? "" : "; ") + "could not put back: " + reason +
             "; left as it is: " + left;
    }
    said += (said.empty() ? "" : "; ") + done;
    // Dropped only after its undo succeeded, so no step is undone twice.
    steps.pop_back();
  }
  return said;
}
