// The package's own list of what its maker shipped: SHA256SUMS in the working directory, in
// the format sha256sum writes and `sha256sum -c` checks, one line for each file of the three
// parts ("HASH  _0/lib/data.txt"). Read and parsed here, and the SHA-256 of data taken (with
// src/sha256.h); the plan looks at what it lists, the copy and the check of the
// package compare what they read with it.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

// The name of the list in the working directory.
extern const char *const sums_name;

using Digest = std::array<unsigned char, 32>;

// The files a package lists, by their names below the working directory, each with its sum.
struct Package_sums {
  std::unordered_map<std::string, Digest> files;
  // Empty when the list is sound; otherwise why not, naming its line ("line 3: ...").
  std::string malformed;
};

// The list parsed from `text`, the contents of a SHA256SUMS. A line is a sum of 64
// hexadecimal digits, two blanks (or a blank and the '*' of binary mode) and a name, which
// starts with one of the parts _0, _1, _2 and a slash, holds no empty component, "." or "..",
// and is listed once; a name sha256sum escaped (a line starting with '\': "\\" and "\n" in
// the name) is read as it meant.
Package_sums parse_sums(const std::string &text);

// The list of the working directory `dir`: null when it has none; a list that cannot be read
// is one malformed.
std::shared_ptr<const Package_sums> read_sums(const std::string &dir);

// A SHA-256 taken as data comes.
class Sha256 {
public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256 &) = delete;
  Sha256 &operator=(const Sha256 &) = delete;
  void add(const void *data, size_t size);
  // The sum of all added since it began; it begins again.
  Digest sum();

private:
  struct State;
  std::unique_ptr<State> state;
};

// The sum of the file open as `fd`, read from its start in pieces of `buffer`; false with
// errno set when it cannot be read. `read` is told each piece's length and may stop the read
// by answering false (errno is then ECANCELED).
bool file_sum(int fd, Digest &sum, std::vector<char> &buffer,
              const std::function<bool(size_t)> &read = nullptr);

// What the user is told, and standard error says, of a package that differs from its list:
// `name` is missing (or not a file), or its content differs.
std::string damaged_missing(const std::string &name);
std::string damaged_content(const std::string &name);
