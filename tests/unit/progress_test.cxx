// The progress dialog's pace, fed with the moments at which it is asked: it comes up a
// quarter second into a step, never before, and is drawn again at most once in 50 ms.
#include "progress.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// What a dialog paced from `start` does when asked at each of `moments` in turn: '.' not
// up, 'u' up but not drawn, 'D' drawn.
std::string seen(double start, const std::vector<double> &moments) {
  Progress_pace pace(start);
  std::string what;
  for (double now : moments) {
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
      {"the removal's own dialog waits its own quarter second", 20, {20.1, 20.24, 20.25}, "..D"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(seen(c.start, c.moments), c.expected) << c.what;
}

// What the dialog says: the step, the amount done of the total in the units the desktop's
// file managers show (decimal), and the time left, rounded up so that it never reads 0.
TEST(ProgressTexts, SayTheStepTheAmountAndTheTimeLeft) {
  EXPECT_EQ(step_text(Step::check), "Checking the VORTILAN package ...");
  EXPECT_EQ(step_text(Step::copy), "Copying the VORTILAN package ...");
  EXPECT_EQ(step_text(Step::removal), "Removing the old installation ...");
  struct Case {
    Step step;
    unsigned long long done, total;
    const char *expected;
  } amounts[] = {
      {Step::copy, 0, 0, "0 bytes of 0 bytes"},
      {Step::copy, 1, 999, "1 byte of 999 bytes"},
      {Step::check, 12345678, 536870912, "12.3 MB of 536.9 MB"},
      {Step::copy, 1000, 1049, "1.0 kB of 1.0 kB"},
      {Step::copy, 999949, 999950, "999.9 kB of 1.0 MB"},
      {Step::copy, 12345678, 536870912, "12.3 MB of 536.9 MB"},
      {Step::copy, 1073741824, 2147483648, "1.1 GB of 2.1 GB"},
      {Step::copy, 999999999999, 1500000000000, "1.0 TB of 1.5 TB"},
      {Step::removal, 0, 0, "Counting the entries ..."},
      {Step::removal, 7, 999, "7 of 999 entries"},
      {Step::removal, 12345, 100000, "12,345 of 100,000 entries"},
      {Step::removal, 1234567, 12345678, "1,234,567 of 12,345,678 entries"},
  };
  for (const Case &c : amounts)
    EXPECT_EQ(amount_text(c.step, c.done, c.total), c.expected) << c.done << " of " << c.total;
  struct Left {
    double seconds;
    const char *expected;
  } lefts[] = {
      {0.01, "About 1 second left"},         {1, "About 1 second left"},
      {1.2, "About 2 seconds left"},         {59, "About 59 seconds left"},
      {59.5, "About 1 minute left"},         {89, "About 1 minute left"},
      {150, "About 3 minutes left"},         {3569, "About 59 minutes left"},
      {3600, "About 1 hour left"},           {4800, "About 1 hour 20 minutes left"},
      {7230, "About 2 hours 1 minute left"}, {400000, "More than 100 hours left"},
  };
  for (const Left &l : lefts)
    EXPECT_EQ(time_left_text(l.seconds), l.expected) << l.seconds << " s";
}

// The time left comes from the rate so far: nothing in the step's first second, nor once all
// is done; then the estimate, changed at most once a second; a new step starts afresh.
TEST(ProgressTexts, TheTimeLeftIsEstimatedFromTheRateSoFar) {
  struct Look {
    double now;
    unsigned long long done, total;
    const char *expected;
  };
  const Look looks[] = {
      {10.0, 0, 1000, ""},
      {10.5, 300, 1000, ""},                          // too early to tell
      {10.99, 500, 1000, ""},                         //
      {11.0, 100, 1000, "About 9 seconds left"},      // 100 a second, 900 to go
      {11.5, 1000 - 1, 1000, "About 9 seconds left"}, // read for a second
      {12.0, 600, 1000, "About 2 seconds left"},      // 300 a second: 1.33 s, rounded up
      {12.5, 999, 1000, "About 2 seconds left"},
      {13.0, 999, 1000, "About 1 second left"}, // never 0 before the end
      {13.1, 1000, 1000, ""},                   // done
  };
  Time_left left(10.0);
  for (const Look &l : looks)
    EXPECT_EQ(left.text(l.now, l.done, l.total), l.expected) << "at " << l.now;
  Time_left removal(20.0); // the removal after the copy has a dialog and a rate of its own
  EXPECT_EQ(removal.text(20.5, 10, 100), "") << "a new step's first second";
  EXPECT_EQ(removal.text(22.0, 20, 100), "About 8 seconds left");
}
