// The progress dialog's pace, fed with the moments at which it is asked: it comes up a
// quarter second into a step, never before, and is drawn again at most once in 50 ms.
#include "progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What a dialog paced from `start` does when asked at each of `moments` in turn: '.' not
// up, 'u' up but not drawn, 'D' drawn. A negative moment is the start of another step at
// minus that moment, and adds nothing.
std::string seen(double start, const std::vector<double> &moments) {
  Progress_pace pace(start);
  std::string what;
  for (double now : moments) {
    if (now < 0) {
      pace.step_begins(-now);
      continue;
    }
    const bool drawn = pace.draw(now);
    what += drawn ? 'D' : pace.shown(now) ? 'u' : '.';
  }
  return what;
}

} // namespace

TEST(ProgressPace, ComesUpAQuarterSecondIntoAStepAndIsDrawnNoFasterThanTheEye) {
  struct Case {
    const char *what;
    double start;
    std::vector<double> moments;
    const char *expected;
  } cases[] = {
      {"a step of a moment shows nothing", 10, {10, 10.1, 10.2, 10.249}, "...."},
      {"a quarter second in, it is up and drawn", 10, {10.1, 10.25}, ".D"},
      {"the first look may come late", 10, {12}, "D"},
      {"drawn again once 50 ms have passed",
       10,
       {10.3, 10.32, 10.349, 10.36, 10.37, 10.5},
       "DuuDuD"},
      {"any clock: the moments count from the start", 0, {0, 0.2, 0.25, 0.26}, "..Du"},
      {"the removal after a short copy waits its own quarter second",
       10,
       {10.1, -20, 20.1, 20.24, 20.25},
       "...D"},
      {"a dialog that is up stays up for the removal", 10, {10.3, -20, 20.01, 20.02}, "DDu"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(seen(c.start, c.moments), c.expected) << c.what;
}
