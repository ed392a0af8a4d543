// The hidden names the installer leaves on disk while it works, made and recognised.
#include "hidden_names.h"

#include "file_system.h"

#include <climits>
#include <unistd.h>

namespace {

const char *const building_mark = ".vortilan-installing";
const char *const name_probe_suffix = ":";
const char *const old_mark = ".vortilan-old-";
const char *const leaving_mark = ".vortilan-installed";

// Whether `text` is one or two numbers joined by a "-".
bool is_number_pair(const std::string &text) {
  const size_t dash = text.find('-');
  const auto digits = [](const std::string &part) {
    return !part.empty() && part.find_first_not_of("0123456789") == std::string::npos;
  };
  return dash == std::string::npos ? digits(text)
                                   : digits(text.substr(0, dash)) && digits(text.substr(dash + 1));
}

// Whether `name` is `prefix` followed by one or two numbers.
bool numbered(const std::string &name, const std::string &prefix) {
  return name.compare(0, prefix.size(), prefix) == 0 && is_number_pair(name.substr(prefix.size()));
}

// `prefix` followed by this process's number.
std::string own(const std::string &prefix) {
  return prefix + std::to_string(getpid());
}

// The name, in `directory`, for what is moved aside there: `base` itself, or followed by
// "-2", "-3" and so on where that is taken (a name left by a run cut short).
std::string unused_name(const std::string &directory, const std::string &base) {
  std::string name = base;
  for (int n = 2; path_exists(directory + "/" + name); ++n)
    name = base + "-" + std::to_string(n);
  return name;
}

// Whether the old home `home_name` keeps its name in the name it is moved aside to, one of
// `mark_length` characters after it.
bool name_fits(const std::string &home_name, size_t mark_length) {
  return home_name.size() + 1 + mark_length <= NAME_MAX;
}

} // namespace

std::string building_mark_in(const std::string &home) {
  return home + "/" + building_mark;
}

std::string name_probe(const std::string &mark) {
  return mark + name_probe_suffix;
}

bool is_building_name(const std::string &name) {
  return name == building_mark || name == name_probe(building_mark);
}

std::string home_aside_name(const std::string &parent, const std::string &home_name) {
  const std::string mark = own(old_mark);
  return unused_name(parent, name_fits(home_name, mark.size()) ? "." + home_name + mark : mark);
}

bool is_home_aside_name(const std::string &name, const std::string &home_name) {
  // Under a name of its own, or under the bare mark where the home's name would not fit.
  return numbered(name, (home_name.empty() ? "" : "." + home_name) + old_mark) ||
         (numbered(name, old_mark) && !name_fits(home_name, name.size()));
}

std::string entries_aside_name(const std::string &home) {
  return unused_name(home, own(old_mark));
}

bool is_entries_aside_name(const std::string &name) {
  return numbered(name, old_mark);
}

std::string part_leaving_name(const std::string &part) {
  return unused_name(".", own(leaving_mark + part + "-"));
}

bool is_part_leaving_name(const std::string &name, const std::string &part) {
  return numbered(name, leaving_mark + part + "-");
}
