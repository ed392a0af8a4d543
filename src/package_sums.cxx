// SHA256SUMS read line by line as sha256sum writes it, and SHA-256 taken by src/sha256.cxx
// (which uses the processor's SHA instructions where it has them).
#include "package_sums.h"
#include "sha256.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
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

// Undoes sha256sum's escapes of a name ("\\" and "\n"); false for any other.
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
    else
      return false;
  }
  name = plain;
  return true;
}

// Why `name` may not be listed, or empty when it may.
std::string name_fault(const std::string &name) {
  if (name.empty())
    return "it names no file";
  if (name[0] == '/')
    return "its name " + name + " starts with /";
  size_t begin = 0;
  for (;;) {
    const size_t end = name.find('/', begin);
    const std::string component = name.substr(begin, end - begin);
    if (component == "..")
      return "its name " + name + " holds ..";
    if (component.empty() || component == ".")
      return "its name " + name + " is not a plain path";
    if (end == std::string::npos)
      break;
    begin = end + 1;
  }
  const std::string part = name.substr(0, 3);
  if ((part != "_0/" && part != "_1/" && part != "_2/") || name.size() == 3)
    return "its name " + name + " is not inside _0, _1 or _2";
  return "";
}

// Reads one line into `sums`; why it is not a line of a list, or empty.
std::string read_line(std::string line, Package_sums &sums) {
  const bool escaped = !line.empty() && line[0] == '\\';
  if (escaped)
    line.erase(0, 1);
  if (line.size() < 66 || line[64] != ' ' || (line[65] != ' ' && line[65] != '*'))
    return "it is not a SHA-256 sum, two blanks and a name";
  Digest sum;
  for (size_t i = 0; i < sum.size(); ++i) {
    const int high = hex_value(line[2 * i]), low = hex_value(line[2 * i + 1]);
    if (high < 0 || low < 0)
      return "it is not a SHA-256 sum, two blanks and a name";
    sum[i] = (unsigned char)(high << 4 | low);
  }
  std::string name = line.substr(66);
  if (escaped && !unescaped(name))
    return "its name is escaped in a way sha256sum does not write";
  if (const std::string fault = name_fault(name); !fault.empty())
    return fault;
  if (!sums.files.emplace(name, sum).second)
    return name + " is listed twice";
  return "";
}

} // namespace

Package_sums parse_sums(const std::string &text) {
  Package_sums sums;
  size_t begin = 0, number = 0;
  while (begin < text.size()) {
    size_t end = text.find('\n', begin);
    if (end == std::string::npos)
      end = text.size();
    ++number;
    const std::string fault = read_line(text.substr(begin, end - begin), sums);
    if (!fault.empty()) {
      sums.files.clear();
      sums.malformed = "line " + std::to_string(number) + ": " + fault;
      return sums;
    }
    begin = end + 1;
  }
  return sums;
}

std::shared_ptr<const Package_sums> read_sums(const std::string &dir) {
  const std::string path = dir + "/" + sums_name;
  const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0 && errno == ENOENT)
    return nullptr;
  auto sums = std::make_shared<Package_sums>();
  std::string text;
  char buffer[1 << 16];
  ssize_t n = fd < 0 ? -1 : 0;
  while (fd >= 0 && (n = read(fd, buffer, sizeof buffer)) != 0) {
    if (n < 0 && errno == EINTR)
      continue;
    if (n < 0)
      break;
    text.append(buffer, n);
  }
  const int err = errno;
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

std::string damaged_missing(const std::string &name) {
  return "Installation failed!\n\nThe VORTILAN package is damaged: " + name +
         " is missing.\n\nPlease copy the VORTILAN package again.";
}

std::string damaged_content(const std::string &name) {
  return "Installation failed!\n\nThe VORTILAN package is damaged: " + name +
         " is not as its maker shipped it.\n\nPlease copy the VORTILAN package again.";
}
