// The package's own list of what its maker shipped: SHA256SUMS in the working directory, read
// as `sha256sum -c --strict` reads it, one line for each file it lists ("HASH  _0/lib/data.txt",
// "SHA256 (README) = HASH"). Read and parsed here, and the SHA-256 of data taken (with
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

// The files a package lists, by their names below the working directory ("_0/lib/data.txt",
// "README"), each with its sum.
struct Package_sums {
  std::unordered_map<std::string, Digest> files;
  // Empty when the list is sound; otherwise why not, naming its line ("line 3: ...").
  std::string malformed;
};

// The list parsed from `text`, the contents of a SHA256SUMS, as `sha256sum -c --strict`
// reads it: lines that begin with '#' and empty lines are skipped, a line may end in CR LF
// and begin with blanks; a line is 64 hexadecimal digits in either case, a blank or a tab
// and a name after a second blank or the '*' of binary mode (or straight after the first,
// the reversed BSD form, when the list's first sum is so), or "SHA256 (NAME) = HASH" as
// --tag writes it; a name that sha256sum escaped (the line's first character a backslash:
// "\\", "\n" and "\r" in the name) is read as it meant. Each name is kept as the folder
// holds it ("./_0//a" is "_0/a"). Unlike sha256sum, a name that leaves the folder
// (absolute, or holding a ".." component), ends with '/' or "/." or holds a NUL, and a name listed
// twice with two sums, are refused. A list of no sum is malformed, as sha256sum refuses it.
Package_sums parse_sums(const std::string &text);

// The list of the working directory `dir` (followed if a link): null when it has none; a
// list that cannot be read, or is not a file, is one malformed.
std::shared_ptr<const Package_sums> read_sums(const std::string &dir);

// A name as sha256sum shows it: a backslash, a line feed and a carriage return escaped
// ("\\", "\n", "\r"), so that a message holding it stays one line.
std::string shown_name(const std::string &name);

// What the entry at the path `rel` below the open directory `dir`, which a list names, is
// when it is not a file that can be read for its sum (reached a directory at a time, so that
// no path length limit applies; a link as its last name is followed, as sha256sum follows
// it): "is missing", "is a link to nothing", "is a directory, not a file" and so on; empty
// when it is a file.
std::string faulty_entry(int dir, const std::string &rel);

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
// `name` (shown as sha256sum shows it) is missing, is what `fault` (of faulty_entry) says, or
// its content differs.
std::string damaged_missing(const std::string &name);
std::string damaged_entry(const std::string &name, const std::string &fault);
std::string damaged_content(const std::string &name);
