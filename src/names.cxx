// Names typed through the toolkit and names shown by it: Latin-1 to UTF-8 and back.
#include "names.h"

#include <cctype>
#include <sys/stat.h>

namespace {

bool names_utf8(std::string locale) {
  for (char &c : locale)
    c = (char)std::tolower((unsigned char)c);
  const size_t dot = locale.find('.');
  if (dot == std::string::npos)
    return false;
  const std::string set = locale.substr(dot + 1, locale.find('@') - dot - 1);
  return set == "utf-8" || set == "utf8";
}

std::string latin1_to_utf8(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += (char)c;
    } else {
      out += (char)(0xC0 | (c >> 6));
      out += (char)(0x80 | (c & 0x3F));
    }
  }
  return out;
}

// The length of the UTF-8 sequence at `at` and its code point, or 0 when the bytes there are
// no valid sequence of two to four bytes.
size_t utf8_sequence(const std::string &text, size_t at, unsigned long &code) {
  const unsigned char c = text[at];
  size_t length = c >= 0xF0 && c <= 0xF4 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 && c < 0xE0 ? 2 : 0;
  if (length == 0 || at + length > text.size())
    return 0;
  code = c & (0x7F >> length);
  for (size_t i = 1; i < length; ++i) {
    const unsigned char next = text[at + i];
    if ((next & 0xC0) != 0x80)
      return 0;
    code = (code << 6) | (next & 0x3F);
  }
  const unsigned long least[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < least[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
    return 0;
  return length;
}

} // namespace

bool utf8_locale(const char *lc_all, const char *lc_ctype, const char *lang) {
  for (const char *value : {lc_all, lc_ctype, lang})
    if (value && *value)
      return names_utf8(value);
  return false;
}

std::string typed_in_utf8(const std::string &path) {
  // The longest leading part of the path that exists, component by component.
  size_t existing = 0;
  for (size_t end = path.find('/', 1);; end = path.find('/', end + 1)) {
    const std::string prefix = path.substr(0, end);
    struct stat st;
    if (prefix.empty() || lstat(prefix.c_str(), &st) != 0)
      break;
    existing = prefix.size();
    if (end == std::string::npos)
      break;
  }
  return path.substr(0, existing) + latin1_to_utf8(path.substr(existing));
}

std::string drawn_in_latin1(const std::string &text) {
  std::string out;
  for (size_t at = 0; at < text.size();) {
    unsigned long code;
    const size_t length = (unsigned char)text[at] < 0x80 ? 0 : utf8_sequence(text, at, code);
    if (length == 0) {
      out += text[at++];
      continue;
    }
    out += code <= 0xFF ? (char)code : '?';
    at += length;
  }
  return out;
}
