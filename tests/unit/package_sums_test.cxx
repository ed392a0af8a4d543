// The package's SHA256SUMS read as sha256sum writes it, each malformed line refused with its
// number, and the sums taken of data and of files.
#include "package_sums.h"

#include "fixture.h"

#include <fcntl.h>

namespace {

// The SHA-256 of "abc", of the empty text, and a sum in capitals.
const std::string abc = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
const std::string empty = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

std::string hex(const Digest &sum) {
  std::string text;
  char two[3];
  for (unsigned char byte : sum) {
    std::snprintf(two, sizeof two, "%02x", byte);
    text += two;
  }
  return text;
}

} // namespace

TEST(PackageSums, LinesAsSha256sumWritesThem) {
  struct Case {
    std::string text;
    std::string malformed; // empty: sound
    std::vector<std::string> names;
  } cases[] = {
      {"", "", {}},
      {abc + "  _0/lib/data.txt\n", "", {"_0/lib/data.txt"}},
      {abc + "  _0/a\n" + empty + "  _2/vortilan", "", {"_0/a", "_2/vortilan"}},
      {abc + " *_1/binary mode\n", "", {"_1/binary mode"}},
      {"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD  _1/a b", "", {"_1/a b"}},
      {"\\" + abc + "  _0/line\\nbreak \\\\ back\n", "", {"_0/line\nbreak \\ back"}},
      {abc + "  _0/a\n\n", "line 2: it is not a SHA-256 sum, two blanks and a name", {}},
      {abc + " _0/a\n", "line 1: it is not a SHA-256 sum, two blanks and a name", {}},
      {abc.substr(1) + "   _0/a\n", "line 1: it is not a SHA-256 sum, two blanks and a name", {}},
      {"g" + abc.substr(1) + "  _0/a\n",
       "line 1: it is not a SHA-256 sum, two blanks and a name",
       {}},
      {abc + "  _0/a\n" + abc + "  /etc/passwd\n",
       "line 2: its name /etc/passwd starts with /",
       {}},
      {abc + "  _0/../../x\n", "line 1: its name _0/../../x holds ..", {}},
      {abc + "  _3/x\n", "line 1: its name _3/x is not inside _0, _1 or _2", {}},
      {abc + "  install\n", "line 1: its name install is not inside _0, _1 or _2", {}},
      {abc + "  _0\n", "line 1: its name _0 is not inside _0, _1 or _2", {}},
      {abc + "  ./_0/x\n", "line 1: its name ./_0/x is not a plain path", {}},
      {abc + "  _0//x\n", "line 1: its name _0//x is not a plain path", {}},
      {abc + "  _0/x/\n", "line 1: its name _0/x/ is not a plain path", {}},
      {abc + "  _0/x\n" + empty + "  _0/x\n", "line 2: _0/x is listed twice", {}},
      {"\\" + abc + "  _0/a\\tb\n",
       "line 1: its name is escaped in a way sha256sum does not write",
       {}},
  };
  for (const Case &c : cases) {
    const Package_sums sums = parse_sums(c.text);
    EXPECT_EQ(sums.malformed, c.malformed) << c.text;
    std::vector<std::string> names;
    for (const auto &file : sums.files)
      names.push_back(file.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.text;
  }
  EXPECT_EQ(hex(parse_sums(abc + "  _0/a\n").files.at("_0/a")), abc);
}

TEST(PackageSums, SumsOfDataAndFiles) {
  Sha256 hash;
  EXPECT_EQ(hex(hash.sum()), empty);
  hash.add("a", 1);
  hash.add("bc", 2);
  EXPECT_EQ(hex(hash.sum()), abc);
  hash.add("abc", 3); // it began again
  EXPECT_EQ(hex(hash.sum()), abc);

  char pattern[] = "/tmp/vortilan-sums.XXXXXX";
  const int fd = mkstemp(pattern);
  ASSERT_GE(fd, 0);
  unlink(pattern);
  // Three mebibytes and one byte: more than one piece of the read.
  std::string data(3 << 20, 'x');
  data += 'y';
  ASSERT_EQ(write(fd, data.data(), data.size()), (ssize_t)data.size());
  hash.add(data.data(), data.size());
  const Digest whole = hash.sum();
  std::vector<char> buffer;
  Digest sum{};
  size_t told = 0;
  EXPECT_TRUE(file_sum(fd, sum, buffer, [&](size_t n) { return told += n, true; }));
  EXPECT_EQ(sum, whole);
  EXPECT_EQ(told, data.size());
  EXPECT_FALSE(file_sum(fd, sum, buffer, [](size_t) { return false; }));
  EXPECT_EQ(errno, ECANCELED);
  close(fd);
}

class SumsFile : public Temp_tree {};

TEST_F(SumsFile, AbsentSoundOrUnreadable) {
  EXPECT_EQ(read_sums(root), nullptr);
  file("SHA256SUMS", abc + "  _0/a\n");
  const auto sums = read_sums(root);
  ASSERT_NE(sums, nullptr);
  EXPECT_EQ(sums->malformed, "");
  EXPECT_EQ(sums->files.count("_0/a"), 1u);
  unlink((root + "/SHA256SUMS").c_str());
  dir("SHA256SUMS");
  const auto directory = read_sums(root);
  ASSERT_NE(directory, nullptr);
  EXPECT_EQ(directory->malformed, "it cannot be read: Is a directory");
}
