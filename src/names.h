// Names typed through the toolkit and names shown by it. FLTK 1.1 predates UTF-8: it hands
// over typed text as Latin-1 and draws text as Latin-1, while names on a current Linux
// desktop are UTF-8.
#pragma once

#include <string>

// Whether the locale the environment chooses is UTF-8: the first of LC_ALL, LC_CTYPE and
// LANG that is set and not empty names a UTF-8 code set. Null pointers count as unset.
bool utf8_locale(const char *lc_all, const char *lc_ctype, const char *lang);

// `path` (absolute) with the components that do not exist on disk, which the user typed,
// turned from Latin-1 into UTF-8. The components that exist keep their bytes.
std::string typed_in_utf8(const std::string &path);

// UTF-8 `text` as the toolkit can draw it: each character that has a Latin-1 form becomes
// that byte, any other character one "?". Bytes that are no UTF-8 stay as they are.
std::string drawn_in_latin1(const std::string &text);
