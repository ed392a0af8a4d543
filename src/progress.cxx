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
  return step == Step::check  ? "Checking the VORTILAN package ..."
         : step == Step::copy ? "Copying the VORTILAN package ..."
                              : "Removing the old installation ...";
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
  if (step != Step::removal)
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

const std::string &Time_left::text(double now, unsigned long long done, unsigned long long total) {
  if (done >= total)
    return say(step == Step::copy && total > 0 ? "Writing to the disk ..." : "");
  // The first look says where the step starts from.
  if (!seen.empty() && done != seen.back().done && moving_since < 0) {
    // The work goes on: the rate counts from the last look before, and nothing older.
    moving_since = seen.back().at;
    seen.erase(seen.begin(), seen.end() - 1);
  }
  seen.push_back({now, done});
  while (seen.size() > 1 && seen[1].at <= now - window)
    seen.pop_front();
  const Seen &from = seen.front();
  if (moving_since >= 0 && from.done == done && now - from.at >= window)
    moving_since = -1; // nothing done for a whole window: a stall
  const std::string estimating = "Estimating the time left ...";
  if (moving_since < 0 || now - moving_since < first_estimate)
    return say(estimating);
  // Nothing more done since the estimate was said: a disk that holds its answers back a
  // while, whose work then comes at once, does not make it jump; a stall of a whole window
  // does away with it (above).
  if (said_seconds >= 0 && (now - said_at < interval || done == said_done))
    return said;
  // The rate: the slope that fits the window's looks best (least squares), which smooths
  // the steps in which the work is counted.
  double sum_t = 0, sum_d = 0, sum_tt = 0, sum_td = 0;
  for (const Seen &s : seen) {
    const double t = s.at - now, d = (double)(s.done - from.done);
    sum_t += t;
    sum_d += d;
    sum_tt += t * t;
    sum_td += t * d;
  }
  const double n = (double)seen.size(), spread = n * sum_tt - sum_t * sum_t;
  const double rate = spread > 0 ? (n * sum_td - sum_t * sum_d) / spread : 0;
  if (rate <= 0)
    return say(estimating);
  double seconds = (total - done) / rate;
  // A rate that holds jitters a little: the estimate then goes on down as time passes.
  const double projected = said_seconds - (now - said_at);
  if (said_seconds >= 0 && projected > 0 && seconds > projected &&
      seconds <= projected * growth + growth_seconds)
    seconds = projected;
  said = time_left_text(seconds);
  said_seconds = seconds;
  said_at = now;
  said_done = done;
  return said;
}
