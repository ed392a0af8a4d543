#include "desktop_scale.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <string>

namespace {

// `text` as a positive number, or 0 when it is none (empty, not a number, or followed by
// anything but blanks); a number too large for a double is taken as the largest.
double positive_number(const std::string &text) {
  const char *start = text.c_str();
  char *end = nullptr;
  errno = 0;
  double v = std::strtod(start, &end);
  if (end == start || std::isnan(v))
    return 0;
  while (*end == ' ' || *end == '\t' || *end == '\r')
    ++end;
  if (*end)
    return 0;
  if (errno == ERANGE && v > 1)
    v = HUGE_VAL;
  return v > 0 ? v : 0;
}

// The value of the resource Xft.dpi in `resources` (lines "name:\tvalue", as xrdb keeps
// them; the last line for it holds), as a positive number; 0 where there is none.
double xft_dpi(const char *resources) {
  if (!resources)
    return 0;
  double dpi = 0;
  for (const char *line = resources; *line;) {
    const char *end = std::strchr(line, '\n');
    const std::string text(line, end ? end - line : std::strlen(line));
    line = end ? end + 1 : line + text.size();
    const std::string::size_type colon = text.find(':');
    if (colon == std::string::npos)
      continue;
    std::string name = text.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t'))
      name.pop_back();
    if (name != "Xft.dpi" && name != "Xft*dpi")
      continue;
    std::string value = text.substr(colon + 1);
    value.erase(0, value.find_first_not_of(" \t"));
    dpi = positive_number(value);
  }
  return dpi;
}

// `scale` to the nearest quarter, from 1 to max_scale.
double quarter(double scale) {
  if (!(scale < max_scale))
    return max_scale;
  const double q = std::floor(scale * 4 + 0.5) / 4;
  return q < 1 ? 1 : q;
}

} // namespace

double desktop_scale(const char *screen_resources, const char *display_resources,
                     const char *gdk_scale) {
  for (const char *resources : {screen_resources, display_resources})
    if (const double dpi = xft_dpi(resources))
      return quarter(dpi / 96);
  if (const double scale = gdk_scale ? positive_number(gdk_scale) : 0)
    return quarter(scale);
  return 1;
}

double fitting_scale(double scale, int width, int height, int screen_width, int screen_height) {
  while (scale > 1 && (scaled(width, scale) > screen_width || scaled(height, scale) > screen_height))
    scale -= 0.25;
  return scale < 1 ? 1 : scale;
}

int scaled(int v, double scale) {
  return (int)std::lround(v * scale);
}
