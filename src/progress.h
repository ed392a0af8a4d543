// The progress dialog's rules, free of the toolkit and of the clock: when it comes up and how
// often it is drawn again, from the moments at which it is asked, and what it says: the step,
// the amount done of the total and the time left.
#pragma once

#include <deque>
#include <string>

// A dialog for a step that may be long: it comes up only once the step has lasted a quarter
// of a second, so that a step of a moment shows none, and is then drawn again at most once
// in 50 ms, as often as the eye can follow and not so often that drawing slows the step.
class Progress_pace {
public:
  static constexpr double delay = 0.25;
  static constexpr double interval = 0.05;

  // The step begins at `now`.
  explicit Progress_pace(double now) : begun(now) {}
  // Whether the dialog is up at `now`: it has been, or the step has lasted long enough.
  bool shown(double now);
  // Whether the dialog is to be drawn at `now`: it is up and was not drawn in the last
  // interval. A yes counts as drawn.
  bool draw(double now);

private:
  double begun;
  double drawn = 0;
  bool ever_drawn = false;
  bool up = false;
};

// The steps that the dialog shows: the check of the package against its sums and the copy of
// the package (their amounts in bytes); the package's leaving the medium it was copied from
// once the new installation is complete, and the removal of the old installation after it
// (in entries).
enum class Step { check, copy, leaving, removal };

// The line that says what the installer does.
std::string step_text(Step step);

// A number of bytes as the desktop's file managers show it, in decimal units: "1 byte",
// "999 bytes", "1.0 kB", "12.3 MB", "1.1 GB", "2.0 TB".
std::string size_text(unsigned long long bytes);

// How far the step has come: "12.3 MB of 1.1 GB" for the copy, "1,234 of 100,000 entries"
// for the package's leaving and the removal ("Counting the entries ..." while there is no
// total yet).
std::string amount_text(Step step, unsigned long long done, unsigned long long total);

// The time left, `seconds` more than 0, in whole units rounded up so that it never reads
// 0 before the end: "About 1 second left", "About 45 seconds left", "About 3 minutes left",
// "About 1 hour 20 minutes left".
std::string time_left_text(double seconds);

// The time left of a step, estimated from its recent rate: the amount done over the last few
// seconds (the slope that fits them best), so that it follows the disk as it is now, a
// slowdown or a speedup within a few seconds. It is told the moment and the amount done at
// each look, also when nothing more was done, a few times a second, and says only what can
// be known: "Estimating the time left ..." until the work has gone on for a few seconds
// (the rate counted from the first look that saw it going on, not across the time before);
// once nothing has been done for a few seconds, "Waiting for the disk ..." instead of an
// estimate grown stale, until the work goes on, when the rate is seen afresh for a few
// seconds before an estimate is given again. So is a time in which it was not asked at all
// (the window's thread held by the disk): what was done then cannot be told from when. In
// the first seconds of a stall the estimate stays as it was said: the rest takes that long
// once the disk answers again. Nothing once the step is done (for the copy and the
// package's leaving, "Writing to the disk ..." while the last of it goes there). The text
// changes at most once a second, so that it can be read, and an estimate does not grow by a
// little: only by more than the jitter of a rate that holds.
class Time_left {
public:
  static constexpr double window = 3.0;         // the rate of the last this many seconds
  static constexpr double first_estimate = 3.0; // seconds of progress seen before an estimate
  static constexpr double stall = 3.0;          // seconds with nothing done: waiting
  static constexpr double pause = 1.5; // nothing done longer: left out of the rate
  static constexpr double interval = 1.0;
  static constexpr double growth = 1.2, growth_seconds = 1.0; // what counts as growing

  explicit Time_left(Step step) : step(step) {}
  // What the dialog shows at `now`, `done` of `total` done.
  const std::string &text(double now, unsigned long long done, unsigned long long total);

private:
  struct Seen {
    double at;
    unsigned long long done;
  };
  const std::string &say(const std::string &text);
  // The work goes on from the look `from`: its rate counts from there.
  void moving_from(Seen from);
  double fitted_rate(double since) const;
  double rate() const;

  Step step;
  std::deque<Seen> seen; // the last window's looks, and the last one before it
  double moving_since = -1; // when the work was seen going on after a start or a stall, or -1
  double done_at = 0;       // the last look at which more was done, or the first look
  double said_at = 0, said_seconds = -1; // the estimate said and when, or -1
  unsigned long long said_done = 0;       // the amount done then
  std::string said;
};
