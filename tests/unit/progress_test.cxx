// The progress dialog's pace, fed with the moments at which it is asked: it comes up a
// quarter second into a step, never before, and is drawn again at most once in 50 ms.
#include "progress.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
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
  EXPECT_EQ(step_text(Step::leaving), "Removing the package from its disk ...");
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
      {Step::leaving, 19999, 20000, "19,999 of 20,000 entries"},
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

namespace {

// The seconds that a time left says ("About 1 hour 20 minutes left": 4800), or -1 for a text
// that is no time.
double seconds_said(const std::string &text) {
  if (text.rfind("About ", 0) != 0)
    return text == "More than 100 hours left" ? 1e9 : -1;
  double seconds = 0, n;
  char unit[16];
  int used;
  for (const char *at = text.c_str() + 6; std::sscanf(at, "%lf %15s%n", &n, unit, &used) == 2;
       at += used) {
    const std::string u = unit;
    seconds += n * (u.rfind("hour", 0) == 0 ? 3600 : u.rfind("minute", 0) == 0 ? 60 : 1);
  }
  return seconds;
}

} // namespace

// The time left comes from the recent rate, looked at as the dialog does, every 50 ms (or
// a quarter second, as a timer may) of a clock of the test's own: texts at chosen moments
// of steps whose rate holds, is cut, stalls or starts late. The amounts are in MB of
// 1,000,000 bytes. From a quarter of each step on, every time said is within half to twice
// the truth (a second more for its rounding up, and never less than the second it says at
// least): the time the rest of the step takes at the pace of the disk, the stalls to come
// left out, as no one can know them.
TEST(ProgressTexts, TheTimeLeftFollowsTheRecentRateAndSaysWhenItWaits) {
  const auto mb = [](double n) { return (unsigned long long)(n * 1e6 + 0.5); };
  const char *const estimating = "Estimating the time left ...";
  const char *const waiting = "Waiting for the disk ...";
  struct Case {
    const char *what;
    Step step;
    unsigned long long total;
    std::function<unsigned long long(double)> done; // at each moment
    double end;                                     // the moment the step is done
    std::pair<double, double> stall;                // nothing done then (none: {0, 0})
    std::vector<std::pair<double, const char *>> expected;
    double tick = 0.05;
    std::pair<double, double> unasked = {0, 0}; // no look in between
  } cases[] = {
      {"a rate that holds: an estimate after three seconds, never growing, down to the end",
       Step::copy,
       mb(100),
       [&](double t) { return mb(10 * t); },
       10,
       {0, 0},
       {{0, estimating},
        {3, estimating},
        {3.05, "About 7 seconds left"},
        {4, "About 7 seconds left"}, // read for a second
        {5.05, "About 6 seconds left"},
        {9.05, "About 2 seconds left"},
        {9.95, "About 1 second left"}, // never 0 before the end
        {10, "Writing to the disk ..."}}},
      {"the rate cut by four at 4 s: the estimate follows within four seconds",
       Step::copy,
       mb(100),
       [&](double t) { return t < 4 ? mb(10 * t) : mb(40 + 2.5 * (t - 4)); },
       28,
       {0, 0},
       {{4, "About 7 seconds left"},
        {5, "About 6 seconds left"},
        {6, "About 16 seconds left"}, // the latter half of the window tells the change
        {7, "About 14 seconds left"},
        {8, "About 21 seconds left"}, // the truth: 20 s
        {10, "About 19 seconds left"},
        {20, "About 9 seconds left"}}},
      {"a pause of two seconds: the estimate holds through it",
       Step::copy,
       mb(100),
       [&](double t) { return t < 4 ? mb(10 * t) : t < 6 ? mb(40) : mb(40 + 10 * (t - 6)); },
       12,
       {4, 6},
       {{4.5, "About 6 seconds left"},
        {5.95, "About 6 seconds left"}, // nothing more done: as it was said
        {7.05, "About 5 seconds left"}, // the rate of the disk while it works
        {11, "About 2 seconds left"}}},
      {"a stall of 20 s mid-step: the estimate holds three seconds, then it waits for the disk,"
       " and after it the rate is seen afresh",
       Step::copy,
       mb(100),
       [&](double t) { return t < 5 ? mb(10 * t) : t < 25 ? mb(50) : mb(50 + 10 * (t - 25)); },
       30,
       {5, 25},
       {{5.05, "About 6 seconds left"},
        {7.95, "About 5 seconds left"}, // the rest takes that long once the disk answers
        {8, waiting},
        {25, waiting},
        {25.05, estimating}, // the work goes on: its rate is not known yet
        {28, estimating},
        {28.05, "About 2 seconds left"},
        {30, "Writing to the disk ..."}}},
      {"a stall of 20 s, then the work goes on at a fifth of the rate before",
       Step::copy,
       mb(100),
       [&](double t) { return t < 5 ? mb(10 * t) : t < 25 ? mb(50) : mb(50 + 2 * (t - 25)); },
       50,
       {5, 25},
       {{8, waiting},
        {25.05, estimating},
        {28.05, "About 22 seconds left"}, // the truth: 21.95 s
        {35, "About 16 seconds left"},
        {49.95, "About 1 second left"}}},
      {"a stall of 20 s in which the dialog is not asked (its thread held by the disk): no rate"
       " across it",
       Step::copy,
       mb(100),
       [&](double t) { return t < 5 ? mb(10 * t) : t < 25 ? mb(50) : mb(50 + 10 * (t - 25)); },
       30,
       {5, 25},
       {{5, "About 6 seconds left"},
        {25.5, estimating}, // done in the time not looked at: not known when
        {28.5, estimating},
        {28.55, "About 2 seconds left"}},
       0.05,
       {5.01, 25.49}},
      {"asked again still in the stall, after 19 s not asked: it waits",
       Step::copy,
       mb(100),
       [&](double t) { return t < 5 ? mb(10 * t) : t < 25 ? mb(50) : mb(50 + 10 * (t - 25)); },
       30,
       {5, 25},
       {{24, waiting}, {25.05, estimating}, {28.05, "About 2 seconds left"}},
       0.05,
       {5.01, 23.99}},
      {"a stall at the start: nothing done for 20 s, the disk waited for from the third",
       Step::copy,
       mb(100),
       [&](double t) { return t <= 20 ? 0 : mb(10 * (t - 20)); },
       30,
       {0, 20},
       {{2.95, estimating},
        {3, waiting},
        {20, waiting},
        {20.05, estimating},
        {23.05, "About 7 seconds left"},
        {29.95, "About 1 second left"}}},
      {"a late start: nothing written for the first five seconds, the rate counted from the"
       " first bytes",
       Step::copy,
       mb(50),
       [&](double t) { return t <= 5 ? 0 : mb(10 * (t - 5)); },
       10,
       {0, 5},
       {{1, estimating},
        {3, waiting},
        {5.05, estimating},
        {8, estimating},
        {8.05, "About 2 seconds left"},
        {10, "Writing to the disk ..."}}},
      {"the copy's small files counted a batch a second: the estimate steady between them",
       Step::copy,
       mb(100),
       [&](double t) { return mb(10 * std::floor(t)); },
       10,
       {0, 0},
       {{3.05, estimating},
        {4, "About 7 seconds left"},
        {4.95, "About 7 seconds left"},
        {5, "About 6 seconds left"},
        {9.95, "About 2 seconds left"}, // the last batch is counted at once
        {10, "Writing to the disk ..."}}},
      {"a check that starts slowly: minutes, then seconds, never hours",
       Step::check,
       mb(300),
       [&](double t) { return t < 3 ? mb(0.1 * t) : mb(0.3 + 20 * (t - 3)); },
       17.985,
       {0, 0},
       {{3.05, "About 38 minutes left"},
        {4, "About 26 seconds left"},
        {6, "About 13 seconds left"},
        {8, "About 11 seconds left"},
        {16, "About 3 seconds left"},
        {18, ""}}},
      {"the package leaving its disk, on a timer of a quarter second: entries, and the flush"
       " after them",
       Step::leaving,
       20000,
       [&](double t) { return (unsigned long long)(1000 * t + 0.5); },
       20,
       {0, 0},
       {{3, estimating},
        {3.25, "About 17 seconds left"},
        {19.75, "About 1 second left"},
        {20, "Writing to the disk ..."}},
       0.25},
      {"the removal counts entries, and says nothing once it is done",
       Step::removal,
       1000,
       [&](double t) { return (unsigned long long)(100 * t + 0.5); },
       10,
       {0, 0},
       {{3.05, "About 7 seconds left"}, {10, ""}}},
  };
  for (const Case &c : cases) {
    Time_left left(c.step);
    size_t next = 0;
    for (int tick = 0; next < c.expected.size(); ++tick) {
      const double now = tick * c.tick;
      if (now > c.unasked.first && now < c.unasked.second)
        continue;
      const std::string &text = left.text(now, std::min(c.done(now), c.total), c.total);
      if (now >= c.expected[next].first - 1e-9) {
        EXPECT_EQ(text, c.expected[next].second) << c.what << ", at " << now << " s";
        ++next;
      }
      const double said = seconds_said(text);
      const double stalled = std::max(0.0, c.stall.second - std::max(now, c.stall.first));
      const double truth = std::max(1.0, c.end - now - stalled); // the least said
      if (now >= c.end / 4 && said >= 0) {
        EXPECT_TRUE(said >= truth / 2 && said <= truth * 2 + 1)
            << c.what << ", at " << now << " s: \"" << text << "\", the truth " << truth << " s";
      }
    }
  }
}
