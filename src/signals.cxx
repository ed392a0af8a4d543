// The signals that stop an installation, only noted while it runs.
#include "signals.h"

std::atomic<int> stop_signal{0};
static_assert(std::atomic<int>::is_always_lock_free, "a signal handler may store it");

namespace {

// Not 0, so a plain test of `stop_signal` sees a stop, yet negative, so signal_stopped does not
// report it as a signal.
constexpr int ending = -1;

void note_signal(int number) {
  stop_signal = number;
}

} // namespace

void stop_unasked() {
  int none = 0;
  // Stores only over 0, in one atomic step, so a signal already noted is kept.
  stop_signal.compare_exchange_strong(none, ending);
}

int signal_stopped() {
  return stop_signal > 0 ? stop_signal.load() : 0;
}

Signals_noted::Signals_noted() {
  // Cleared before the handlers are in place; afterwards, it could wipe out a signal just noted.
  stop_signal = 0;
  struct sigaction noting = {};
  noting.sa_handler = note_signal;
  sigemptyset(&noting.sa_mask);
  noting.sa_flags = SA_RESTART;
  for (int i = 0; i < 3; ++i)
    sigaction(numbers[i], &noting, &earlier[i]);
}

Signals_noted::~Signals_noted() {
  for (int i = 0; i < 3; ++i)
    sigaction(numbers[i], &earlier[i], nullptr);
}
