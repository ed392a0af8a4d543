// The table of hard links: first names by device and inode.
#include "hard_links.h"

bool Hard_links::remember(const struct stat &st, const std::string &name) {
  return first_names.emplace(std::make_pair(st.st_dev, st.st_ino), name).second;
}

const std::string *Hard_links::first_name(const struct stat &st) const {
  const auto first = first_names.find({st.st_dev, st.st_ino});
  return first != first_names.end() ? &first->second : nullptr;
}
