// The progress dialog's pace and texts.
#include "progress.h"

#include <cmath>
#include <cstdio>

bool Progress_pace::shown(double now) {
  if (!up && now - begun >= delay)
    up = true;
  return up;
}

bool Progress_pace::draw(double now) {
  if (!shown(now) || (ever_drawn && now - drawn < interval))
    return false;
  drawn = now;
  ever_drawn = true;
  return true;
}

std::string step_text(Step step) {
  switch (step) {
  case Step::check:
    return "Checking the VORTILAN package ...";
  case Step::copy:
    return "Copying the VORTILAN package ...";
  case Step::leaving:
    return "Removing the package from its disk ...";
  case Step::removal:
    break;
  }
  return "Removing the old installation ...";
}

namespace {

std::string printed(const char *format, double value, const char *unit) {
  char text[64];
  std::snprintf(text, sizeof text, format, value, unit);
  return text;
}

// 1234567 as "1,234,567".
std::string with_commas(unsigned long long n) {
  std::string digits = std::to_string(n), text;
  for (size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0)
      text += ',';
    text += digits[i];
  }
  return text;
}

} // namespace

std::string size_text(unsigned long long bytes) {
  if (bytes == 1)
    return "1 byte";
  if (bytes < 1000)
    return std::to_string(bytes) + " bytes";
  const char *units[] = {"kB", "MB", "GB", "TB", "PB", "EB"};
  double value = bytes / 1000.0;
  size_t unit = 0;
  // The next unit once one decimal would round up to 1000 of this one.
  while (value >= 999.95 && unit + 1 < sizeof units / sizeof *units) {
    value /= 1000;
    ++unit;
  }
  return printed("%.1f %s", value, units[unit]);
}

std::string amount_text(Step step, unsigned long long done, unsigned long long total) {
  if (step == Step::check || step == Step::copy)
    return size_text(done) + " of " + size_text(total);
  if (total == 0)
    return "Counting the entries ...";
  return with_commas(done) + " of " + with_commas(total) + " entries";
}

std::string time_left_text(double seconds) {
  const double s = std::ceil(seconds);
  if (s <= 1)
    return "About 1 second left";
  if (s < 60)
    return printed("About %.0f %s left", s, "seconds");
  const double minutes = std::round(s / 60);
  if (minutes < 60)
    return printed("About %.0f %s left", minutes, minutes == 1 ? "minute" : "minutes");
  if (minutes >= 100 * 60)
    return "More than 100 hours left";
  const int hours = (int)(minutes / 60), rest = (int)minutes % 60;
  std::string text = "About " + std::to_string(hours) + (hours == 1 ? " hour" : " hours");
  if (rest)
    text += " " + std::to_string(rest) + (rest == 1 ? " minute" : " minutes");
  return text + " left";
}

const std::string &Time_left::say(const std::string &text) {
  said_seconds = -1;
  said = text;
  return said;
}

void Time_left::moving_from(Seen from) {
  moving_since = from.at;
  seen.assign(1, from);
}

// The rate of the looks from `since` on: the slope that fits them best (least squares), which
// smooths the steps in which the work is counted; 0 when there are too few.
double Time_left::fitted_rate(double since) const {
  const Seen &last = seen.back();
  double n = 0, sum_t = 0, sum_d = 0, sum_tt = 0, sum_td = 0;
  for (const Seen &s : seen) {
    if (s.at < since)
      continue;
    const double t = s.at - last.at, d = (double)s.done - (double)last.done;
    ++n;
    sum_t += t;
    sum_d += d;
    sum_tt += t * t;
    sum_td += t * d;
  }
  const double spread = n * sum_tt - sum_t * sum_t;
  return spread > 0 ? (n * sum_td - sum_t * sum_d) / spread : 0;
}

// The rate of the window, or of its latter half when that differs from it more than twice:
// the disk has changed its pace, and the time before the change no longer tells.
double Time_left::rate() const {
  const double whole = fitted_rate(seen.front().at);
  const double recent = fitted_rate(seen.back().at - window / 2);
  return recent > 2 * whole || recent * 2 < whole ? recent : whole;
}

const std::string &Time_left::text(double now, unsigned long long done, unsigned long long total) {
  if (done >= total)
    return say((step == Step::copy || step == Step::leaving) && total > 0
                   ? "Writing to the disk ..."
                   : "");
  const std::string estimating = "Estimating the time left ...";
  if (seen.empty()) { // the first look says where the step starts from
    seen.push_back({now, done});
    done_at = now;
    return say(estimating);
  }
  const Seen last = seen.back();
  const bool more = done > last.done;
  if (now - last.at >= stall) {
    // Not asked for a while: when in that time the work was done cannot be told, so the
    // rate counts afresh from now, and a wait that is known is said.
    moving_since = -1;
    seen.assign(1, {now, done});
    if (more)
      done_at = now;
    return say(now - done_at >= stall ? "Waiting for the disk ..." : estimating);
  }
  if (more && moving_since >= 0 && now - done_at > pause) {
    // The work goes on after a pause longer than the steps in which it is counted, shorter
    // than a stall: it is left out of the rate, which is the disk's while it works, as if
    // the work had gone on at the look after the last step.
    const double left_out = now - done_at - (now - seen.back().at);
    while (seen.size() > 1 && seen.back().at > done_at)
      seen.pop_back();
    for (Seen &s : seen)
      s.at += left_out;
  }
  seen.push_back({now, done});
  if (more) {
    done_at = now;
    if (moving_since < 0)
      moving_from(seen.back()); // the work goes on: the rate counts from the first look at it
  }
  while (seen.size() > 1 && seen[1].at <= now - window)
    seen.pop_front();
  if (now - done_at >= stall) {
    moving_since = -1; // nothing done for a while: a stall, and a fresh rate after it
    const Seen latest = seen.back();
    seen.assign(1, latest);
    return say("Waiting for the disk ...");
  }
  if (moving_since < 0 || now - moving_since < first_estimate)
    return say(estimating);
  // Nothing more done since the estimate was said: a disk that holds its answers back a
  // while, whose work then comes at once, does not make it jump; a stall does away with it
  // (above).
  if (said_seconds >= 0 && done == said_done)
    return said;
  const double per_second = rate();
  if (per_second <= 0)
    return say(estimating);
  double seconds = (total - done) / per_second;
  // Said again once a second, or at once when it is more than twice as long or short.
  const double projected = said_seconds - (now - said_at);
  if (said_seconds >= 0 && now - said_at < interval && seconds <= 2 * projected &&
      seconds * 2 >= projected)
    return said;
  // A rate that holds jitters a little: the estimate then goes on down as time passes.
  if (said_seconds >= 0 && projected > 0 && seconds > projected &&
      seconds <= projected * growth + growth_seconds)
    seconds = projected;
  said = time_left_text(seconds);
  said_seconds = seconds;
  said_at = now;
  said_done = done;
  return said;
}
