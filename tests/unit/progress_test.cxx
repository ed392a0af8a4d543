// The progress dialog's pace, fed with the moments at which it is asked: it comes up a
// quarter second into a step, never before, and is drawn again at most once in 50 ms.
#include "progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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

// The time left comes from the recent rate, looked at as the dialog does, every 50 ms of a
// clock of the test's own: texts at chosen moments of steps whose rate holds, is cut, stalls
// or starts late. The amounts are in MB of 1,000,000 bytes.
TEST(ProgressTexts, TheTimeLeftFollowsTheRecentRate) {
  const auto mb = [](double n) { return (unsigned long long)(n * 1e6 + 0.5); };
  struct Case {
    const char *what;
    Step step;
    unsigned long long total;
    std::function<unsigned long long(double)> done; // at each moment
    std::vector<std::pair<double, const char *>> expected;
  } cases[] = {
      {"a rate that holds: an estimate after two seconds, never growing, down to the end",
       Step::copy,
       mb(100),
       [&](double t) { return mb(10 * t); },
       {{0, "Estimating the time left ..."},
        {1.95, "Estimating the time left ..."},
        {2, "About 8 seconds left"},
        {2.95, "About 8 seconds left"}, // read for a second
        {3, "About 7 seconds left"},
        {6, "About 4 seconds left"},
        {9, "About 1 second left"},
        {9.95, "About 1 second left"}, // never 0 before the end
        {10, "Writing to the disk ..."}}},
      {"the rate cut by four at 4 s: the estimate follows within four seconds",
       Step::copy,
       mb(100),
       [&](double t) { return t < 4 ? mb(10 * t) : mb(40 + 2.5 * (t - 4)); },
       {{4, "About 6 seconds left"},
        {5, "About 5 seconds left"},
        {6, "About 9 seconds left"},
        {7, "About 15 seconds left"},
        {8, "About 20 seconds left"}, // the truth: 20 s
        {10, "About 18 seconds left"},
        {20, "About 8 seconds left"}}},
      {"a stall of five seconds at 3 s: the estimate holds, then waits for the work to go on",
       Step::copy,
       mb(100),
       [&](double t) { return t < 3 ? mb(10 * t) : t < 8 ? mb(30) : mb(30 + 10 * (t - 8)); },
       {{3, "About 7 seconds left"},
        {4, "About 7 seconds left"}, // nothing more done: as it was said
        {6, "About 7 seconds left"},
        {7, "Estimating the time left ..."}, // nothing done for a whole window
        {9.95, "Estimating the time left ..."},
        {10, "About 5 seconds left"},
        {14, "About 1 second left"}}},
      {"nothing written for the first five seconds: the rate counts from the first bytes",
       Step::copy,
       mb(50),
       [&](double t) { return t <= 5 ? 0 : mb(10 * (t - 5)); },
       {{1, "Estimating the time left ..."},
        {6.95, "Estimating the time left ..."},
        {7, "About 3 seconds left"},
        {9, "About 1 second left"},
        {10, "Writing to the disk ..."}}},
      {"a check that starts slowly: minutes, then seconds, never hours",
       Step::check,
       mb(300),
       [&](double t) { return t < 3 ? mb(0.1 * t) : mb(0.3 + 20 * (t - 3)); },
       {{2, "About 50 minutes left"},
        {6, "About 15 seconds left"},
        {8, "About 10 seconds left"},
        {16, "About 2 seconds left"},
        {18, ""}}},
      {"the removal counts entries, and says nothing once it is done",
       Step::removal,
       1000,
       [&](double t) { return (unsigned long long)(100 * t + 0.5); },
       {{2, "About 8 seconds left"}, {10, ""}}},
  };
  for (const Case &c : cases) {
    Time_left left(c.step);
    size_t next = 0;
    for (int tick = 0; next < c.expected.size(); ++tick) {
      const double now = tick / 20.0;
      const std::string &text = left.text(now, std::min(c.done(now), c.total), c.total);
      if (now >= c.expected[next].first - 1e-9) {
        EXPECT_EQ(text, c.expected[next].second) << c.what << ", at " << now << " s";
        ++next;
      }
    }
  }
}
