// Names typed through the toolkit (Latin-1) and shown by it: the locale test, the typed part
// of a path turned into UTF-8, and UTF-8 drawn through Latin-1.
#include "names.h"

#include "fixture.h"

TEST(Utf8Locale, TheFirstSetVariableDecides) {
  struct Case {
    const char *lc_all, *lc_ctype, *lang;
    bool utf8;
  } cases[] = {
      {nullptr, nullptr, "C.UTF-8", true},
      {nullptr, nullptr, "de_DE.utf8", true},
      {nullptr, nullptr, "en_US.UTF-8@euro", true},
      {"C", nullptr, "de_DE.UTF-8", false},
      {"", "fr_FR.UTF-8", "C", true},
      {nullptr, "", "POSIX", false},
      {nullptr, nullptr, "de_DE.ISO-8859-1", false},
      {nullptr, nullptr, nullptr, false},
      {nullptr, nullptr, "UTF-8", false},
  };
  for (const Case &c : cases)
    EXPECT_EQ(utf8_locale(c.lc_all, c.lc_ctype, c.lang), c.utf8)
        << (c.lc_all ? c.lc_all : "-") << " " << (c.lc_ctype ? c.lc_ctype : "-") << " "
        << (c.lang ? c.lang : "-");
}

class Typed : public Temp_tree {};

TEST_F(Typed, OnlyComponentsThatDoNotExistAreConverted) {
  dir("\xc3\x9c"
      "bungen");  // "Übungen" in UTF-8, already on disk
  dir("caf\xe9"); // a Latin-1 name on disk keeps its bytes too
  EXPECT_EQ(typed_in_utf8(root + "/\xc3\x9c"
                                 "bungen/m\xfcller-\xe9"),
            root + "/\xc3\x9c"
                   "bungen/m\xc3\xbcller-\xc3\xa9");
  EXPECT_EQ(typed_in_utf8(root + "/caf\xe9"), root + "/caf\xe9");
  EXPECT_EQ(typed_in_utf8(root + "/stra\xdf"
                                 "e/\xf8l"),
            root + "/stra\xc3\x9f"
                   "e/\xc3\xb8l");
  EXPECT_EQ(typed_in_utf8(root + "/plain"), root + "/plain");
}

TEST(DrawnInLatin1, EachCharacterOnceAsItIsMeant) {
  struct Case {
    const char *utf8, *drawn;
  } cases[] = {
      {"/home/m\xc3\xbcller-\xc3\xa9", "/home/m\xfcller-\xe9"},
      {"stra\xc3\x9f"
       "e \xc3\xb8",
       "stra\xdf"
       "e \xf8"},
      {"\xe2\x82\xac 5", "? 5"},        // the euro sign has no Latin-1 form
      {"\xf0\x9f\x99\x82!", "?!"},      // nor has an emoji: one mark for four bytes
      {"caf\xe9 \xc3", "caf\xe9 \xc3"}, // no UTF-8: the bytes as they are
      {"\xc0\xaf", "\xc0\xaf"},         // an overlong form is no UTF-8 either
      {"plain % text", "plain % text"},
  };
  for (const Case &c : cases)
    EXPECT_EQ(drawn_in_latin1(c.utf8), c.drawn) << c.utf8;
}
