// SHA256SUMS read line by line as sha256sum writes it, and SHA-256 taken by src/sha256.cxx
// (which uses the processor's SHA instructions where it has them).
#include "package_sums.h"

#include "file_system.h"
#include "sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char *const sums_name = "SHA256SUMS";

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9')
    return c - '0';
  if (c >= 'a' && c <= 'f')
    return c - 'a' + 10;
  if (c >= 'A' && c <= 'F')
    return c - 'A' + 10;
  return -1;
}

bool is_white(char c) {
  return c == ' ' || c == '\t';
}

// Whether `text` is exactly the 64 hexadecimal digits of a sum; `sum` holds it then.
bool read_hex(const std::string &text, Digest &sum) {
  if (text.size() != 2 * sum.size())
    return false;
  for (size_t i = 0; i < sum.size(); ++i) {
    const int high = hex_value(text[2 * i]), low = hex_value(text[2 * i + 1]);
    if (high < 0 || low < 0)
      return false;
    sum[i] = (unsigned char)(high << 4 | low);
  }
  return true;
}

// Undoes sha256sum's escapes of a name ("\\", "\n" and "\r"); false for any other, and for
// a backslash at its end.
bool unescaped(std::string &name) {
  std::string plain;
  for (size_t at = 0; at < name.size(); ++at) {
    if (name[at] != '\\') {
      plain += name[at];
      continue;
    }
    if (++at == name.size())
      return false;
    if (name[at] == '\\')
      plain += '\\';
    else if (name[at] == 'n')
      plain += '\n';
    else if (name[at] == 'r')
      plain += '\r';
    else
      return false;
  }
  name = plain;
  return true;
}

// The name as the package's folder holds it: "./" before it, and the empty and "."
// components within it, dropped ("./_0//a" is "_0/a"); or why it may not be listed. A name
// that leaves the folder (absolute, or through "..") is refused, where sha256sum would read it.
std::string name_fault(std::string &name) {
  if (name.empty())
    return "it names no file";
  const auto its_name = [&name](const char *fault) {
    return "its name " + shown_name(name) + " " + fault;
  };
  if (name.find('\0') != std::string::npos)
    return its_name("holds a NUL byte");
  if (name[0] == '/')
    return its_name("starts with /");
  if (name.back() == '/')
    return its_name("ends with /");
  const auto ends_with = [&name](const std::string &end) {
    return name.size() >= end.size() &&
           name.compare(name.size() - end.size(), end.size(), end) == 0;
  };
  if (ends_with("/."))
    return its_name("ends with /."); // a directory, as one ending with '/'
  // No "." or ".." component and no empty one: plain already, as names mostly are.
  if (name.find("./") == std::string::npos && name.find("//") == std::string::npos && name != "." &&
      name != ".." && !ends_with("/.."))
    return "";
  std::string plain;
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('/', begin);
    const std::string component = name.substr(begin, end - begin);
    if (component == "..")
      return its_name("holds ..");
    if (!component.empty() && component != ".")
      plain += (plain.empty() ? "" : "/") + component;
    if (end == std::string::npos)
      break;
    begin = end + 1;
  }
  if (plain.empty())
    return its_name("names the package's folder");
  name = plain;
  return "";
}

// A line as `sha256sum -c` reads it, without its line end: blanks or tabs before it, then
// a backslash when its name is escaped, then either "SHA256 (NAME) = SUM" (--tag) or the sum,
// a blank or a tab, and the name after a second blank or a '*' (the mode), or straight after
// the first in the reversed BSD form, which a list may use only from its first sum on.
class Line_reader {
public:
  // Reads `line` into `sums`; why it is not a line of a list, or empty.
  std::string read(const std::string &line, Package_sums &sums) {
    std::string name;
    Digest sum;
    if (!split(line, name, sum))
      return "it is not a SHA-256 sum and a name";
    if (const std::string fault = name_fault(name); !fault.empty())
      return fault;
    const auto listed = sums.files.emplace(name, sum);
    if (!listed.second && listed.first->second != sum)
      return shown_name(name) + " is listed before with another sum";
    return "";
  }

private:
  bool split(const std::string &line, std::string &name, Digest &sum) {
    size_t at = 0;
    while (at < line.size() && is_white(line[at]))
      ++at;
    const bool escaped = at < line.size() && line[at] == '\\';
    at += escaped;
    static const std::string tag = "SHA256";
    if (line.compare(at, tag.size(), tag) == 0) {
      at += tag.size();
      at += at < line.size() && line[at] == ' ';
      if (at >= line.size() || line[at] != '(')
        return false;
      const size_t close = line.rfind(')');
      if (close == std::string::npos || close <= at)
        return false;
      name = line.substr(at + 1, close - at - 1);
      if (escaped && !unescaped(name))
        return false;
      at = close + 1;
      while (at < line.size() && is_white(line[at]))
        ++at;
      if (at >= line.size() || line[at] != '=')
        return false;
      ++at;
      while (at < line.size() && is_white(line[at]))
        ++at;
      return read_hex(line.substr(at), sum);
    }
    constexpr size_t hex_length = 2 * sizeof(Digest);
    if (line.size() - at < hex_length + 2 || !is_white(line[at + hex_length]) ||
        !read_hex(line.substr(at, hex_length), sum))
      return false;
    at += hex_length + 1;
    if (line.size() - at == 1 || (line[at] != ' ' && line[at] != '*')) {
      if (reversed == Form::standard)
        return false; // not mixed with the usual form: a name may begin with a blank
      reversed = Form::reversed;
    } else if (reversed != Form::reversed) {
      reversed = Form::standard;
      ++at;
    }
    name = line.substr(at);
    return !escaped || unescaped(name);
  }

  enum class Form { unknown, standard, reversed } reversed = Form::unknown;
};

} // namespace

std::string shown_name(const std::string &name) {
  std::string shown;
  for (char c : name)
    if (c == '\\')
      shown += "\\\\";
    else if (c == '\n')
      shown += "\\n";
    else if (c == '\r')
      shown += "\\r";
    else
      shown += c;
  return shown;
}

Package_sums parse_sums(const std::string &text) {
  Package_sums sums;
  Line_reader reader;
  size_t begin = 0, number = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos)
      end = text.size();
    ++number;
    std::string line = text.substr(begin, end - begin);
    begin = end + 1;
    if (!line.empty() && line[0] == '#')
      continue; // a comment
    if (!line.empty() && line.back() == '\r')
      line.pop_back(); // the line end of a list written on Windows
    if (line.empty())
      continue;
    const std::string fault = reader.read(line, sums);
    if (!fault.empty()) {
      sums.files.clear();
      sums.malformed = "line " + std::to_string(number) + ": " + fault;
      return sums;
    }
  }
  if (sums.files.empty())
    sums.malformed = text.empty() ? "it is empty" : "it lists no file";
  return sums;
}

std::shared_ptr<const Package_sums> read_sums(const std::string &dir) {
  const std::string path = dir + "/" + sums_name;
  // Followed when it is a link, as sha256sum follows it; a pipe is not waited on.
  const int fd = open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  int err = errno;
  struct stat st;
  if (fd < 0 && err == ENOENT && lstat(path.c_str(), &st) != 0)
    return nullptr; // none; a link to nothing is a list that cannot be read
  auto sums = std::make_shared<Package_sums>();
  if (fd >= 0 && fstat(fd, &st) == 0 && !S_ISREG(st.st_mode) && !S_ISDIR(st.st_mode)) {
    close(fd);
    sums->malformed = "it is not a file";
    return sums;
  }
  std::string text;
  char buffer[1 << 16];
  ssize_t n = fd < 0 ? -1 : 0;
  while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0) {
      err = errno;
      break;
    }
    text.append(buffer, n);
  }
  if (fd >= 0)
    close(fd);
  if (n < 0) {
    sums->malformed = std::string("it cannot be read: ") + std::strerror(err);
    return sums;
  }
  *sums = parse_sums(text);
  return sums;
}

struct Sha256::State {
  Sha256_context context;
};

Sha256::Sha256() : state(new State) {
  sha256_start(state->context);
}

Sha256::~Sha256() = default;

void Sha256::add(const void *data, size_t size) {
  sha256_add(state->context, data, size);
}

Digest Sha256::sum() {
  Digest sum;
  sha256_end(state->context, sum.data());
  sha256_start(state->context);
  return sum;
}

bool file_sum(int fd, Digest &sum, std::vector<char> &buffer,
              const std::function<bool(size_t)> &read_piece) {
  Sha256 hash;
  buffer.resize(1 << 20);
  for (off_t at = 0;;) {
    const ssize_t n = pread(fd, buffer.data(), buffer.size(), at);
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      return false;
    if (n == 0)
      break;
    hash.add(buffer.data(), n);
    at += n;
    if (read_piece && !read_piece(n)) {
      errno = ECANCELED;
      return false;
    }
  }
  sum = hash.sum();
  return true;
}

namespace {

std::string damaged(const std::string &name, const std::string &what) {
  return "Installation failed!\n\nThe VORTILAN package is damaged: " + shown_name(name) + " " +
         what + ".\n\nPlease copy the VORTILAN package again.";
}

} // namespace

std::string faulty_entry(int dir, const std::string &rel) {
  // The entry's own status, then, for a link, that of what it leads to.
  const auto status = [dir, &rel](int follow, struct stat &st) {
    const int fd = open_below(dir, rel, O_PATH | follow | O_CLOEXEC);
    const bool seen = fd >= 0 && fstat(fd, &st) == 0;
    const int why = errno;
    if (fd >= 0)
      close(fd);
    errno = why;
    return seen;
  };
  struct stat st;
  if (!status(O_NOFOLLOW, st))
    return errno == ENOENT || errno == ENOTDIR
               ? "is missing"
               : std::string("cannot be looked at: ") + std::strerror(errno);
  if (S_ISLNK(st.st_mode) && !status(0, st))
    return errno == ENOENT || errno == ENOTDIR ? "is a link to nothing"
                                               : std::string("is a link: ") + std::strerror(errno);
  if (S_ISREG(st.st_mode))
    return "";
  if (S_ISDIR(st.st_mode))
    return "is a directory, not a file";
  if (S_ISFIFO(st.st_mode))
    return "is a named pipe, not a file";
  if (S_ISSOCK(st.st_mode))
    return "is a socket, not a file";
  return "is a device, not a file";
}

std::string damaged_entry(const std::string &name, const std::string &fault) {
  return damaged(name, fault);
}

std::string damaged_missing(const std::string &name) {
  return damaged(name, "is missing");
}

std::string damaged_content(const std::string &name) {
  return damaged(name, "is not as its maker shipped it");
}
