// The package's SHA256SUMS read as sha256sum writes it, each malformed line refused with its
// number, and the sums taken of data and of files.
#include "package_sums.h"

#include "fixture.h"

#include <cctype>
#include <cstdio>
#include <fcntl.h>
#include <fstream>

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

// What `sha256sum -c --strict --warn` (GNU coreutils) says of the list `text` as a list:
// the number of its first line it finds improperly formatted, -1 when it finds no sum at
// all, 0 when it reads every line (the files it names need not be there).
int sha256sum_refuses(const std::string &dir, const std::string &text) {
  const std::string list = dir + "/list";
  std::ofstream(list, std::ios::binary) << text;
  const std::string command =
      "cd '" + dir + "' && LC_ALL=C sha256sum -c --strict --warn list 2>&1 >/dev/null";
  FILE *said = popen(command.c_str(), "r");
  if (!said)
    return -2;
  std::string out;
  char buffer[4096];
  for (size_t n; (n = fread(buffer, 1, sizeof buffer, said)) > 0;)
    out.append(buffer, n);
  pclose(said);
  const std::string improper = "sha256sum: list: ";
  for (size_t at = 0; (at = out.find(improper, at)) != std::string::npos; at += improper.size())
    if (std::isdigit((unsigned char)out[at + improper.size()]))
      return std::atoi(out.c_str() + at + improper.size());
  return out.find("no properly formatted checksum lines found") != std::string::npos ? -1 : 0;
}

class Lists : public Temp_tree {};

// One row for each way a maker writes the list (and for each line sha256sum refuses): the
// entries read, or the line refused with its number. Each row is also read by sha256sum
// itself, which must read it alike: refuse the same line, find no sum, or read it all,
// save for the names the installer refuses on purpose (`ours`): those that leave the folder.
TEST_F(Lists, LinesAsSha256sumReadsThem) {
  std::string A = abc;
  for (char &c : A)
    c = (char)std::toupper((unsigned char)c);
  const std::string tab = "\t", no_sum = "it lists no file",
                    not_a_line = "it is not a SHA-256 sum and a name";
  struct Case {
    std::string text;
    std::string malformed; // empty: sound
    std::vector<std::string> names;
    bool ours = false; // refused by the installer only
  } cases[] = {
      // Sound lists.
      {abc + "  _0/lib/data.txt\n", "", {"_0/lib/data.txt"}},
      {abc + "  _0/a\n" + empty + "  _2/vortilan", "", {"_0/a", "_2/vortilan"}},
      // find . -type f -exec sha256sum {} +: "./" before each name, files beside the parts.
      {abc + "  ./_0/lib/data.txt\n" + empty + "  ./install\n" + abc + "  ./README\n",
       "",
       {"README", "_0/lib/data.txt", "install"}},
      {abc + "  README.txt\n" + empty + "  _1/doc/a b\n", "", {"README.txt", "_1/doc/a b"}},
      {abc + " *_1/binary mode\n", "", {"_1/binary mode"}},
      {A + "  _1/a b\n", "", {"_1/a b"}},
      {abc + "  _0/a\r\n" + empty + "  _1/b\r\n\r\n", "", {"_0/a", "_1/b"}},
      {"SHA256 (_0/a) = " + abc + "\nSHA256 (README) = " + A + "\n", "", {"README", "_0/a"}},
      {"SHA256(_0/a (1))=" + tab + abc + "\r\n", "", {"_0/a (1)"}},
      {"# VORTILAN 1.0\n" + abc + "  _0/a\n\n", "", {"_0/a"}},
      {abc + " _0/a\n" + empty + " _0/b\n", "", {"_0/a", "_0/b"}}, // one blank: BSD's -r
      {"  " + abc + tab + " _0/a\n" + tab + abc + "  _0/b\n", "", {"_0/a", "_0/b"}},
      {"\\" + abc + "  _0/line\\nbreak \\\\ back\\rend\n", "", {"_0/line\nbreak \\ back\rend"}},
      {"\\SHA256 (_0/a\\nb) = " + abc + "\n", "", {"_0/a\nb"}},
      {abc + "  _0/a\\nb\n", "", {"_0/a\\nb"}}, // not escaped: the backslash is the name's
      {abc + "  _0//x\n" + abc + "  ./_0/./x\n", "", {"_0/x"}},
      {abc + "  _1/a..b/.c\n", "", {"_1/a..b/.c"}},
      {abc + "  _0/trailing blank \n", "", {"_0/trailing blank "}},
      // Lines sha256sum refuses, with their numbers.
      {"", "it is empty", {}},
      {"# only a comment\n\n\r\n", no_sum, {}},
      {abc + "  _0/a\n  \n", "line 2: " + not_a_line, {}},
      {abc + "  _0/a\n # a comment after a blank\n", "line 2: " + not_a_line, {}},
      {abc + "  _0/a\n" + empty + " _0/b\n", "line 2: " + not_a_line, {}},
      {abc + "\n", "line 1: " + not_a_line, {}},
      {abc.substr(1) + "   _0/a\n", "line 1: " + not_a_line, {}},
      {"g" + abc.substr(1) + "  _0/a\n", "line 1: " + not_a_line, {}},
      {abc + "0  _0/a\n", "line 1: " + not_a_line, {}},
      {"SHA256 (_0/a) = " + abc + " \n", "line 1: " + not_a_line, {}},
      {"SHA256  (_0/a) = " + abc + "\n", "line 1: " + not_a_line, {}},
      {"sha256 (_0/a) = " + abc + "\n", "line 1: " + not_a_line, {}},
      {"SHA256 (_0/a) " + abc + "\n", "line 1: " + not_a_line, {}},
      {"\\" + abc + "  _0/a\\tb\n", "line 1: " + not_a_line, {}},
      {"\\" + abc + "  _0/a\\\n", "line 1: " + not_a_line, {}},
      {"\\ " + abc + "  _0/a\n", "line 1: " + not_a_line, {}},
      // Names the installer refuses, where sha256sum would read them.
      {abc + "  _0/a\n" + abc + "  /etc/passwd\n",
       "line 2: its name /etc/passwd starts with /",
       {},
       true},
      {abc + "  _0/../../x\n", "line 1: its name _0/../../x holds ..", {}, true},
      {abc + "  _0/..\n", "line 1: its name _0/.. holds ..", {}, true},
      {abc + "  ..\n", "line 1: its name .. holds ..", {}, true},
      {"\\" + abc + "  ../a\\nb\n", "line 1: its name ../a\\nb holds ..", {}, true},
      {abc + "  ./\n", "line 1: its name ./ ends with /", {}, true},
      {abc + "  _0/x/.\n", "line 1: its name _0/x/. ends with /.", {}, true},
      {abc + "  .\n", "line 1: its name . names the package's folder", {}, true},
      {abc + "  _0/x\n" + empty + "  ./_0/x\n",
       "line 2: _0/x is listed before with another sum",
       {},
       true},
  };
  for (const Case &c : cases) {
    const Package_sums sums = parse_sums(c.text);
    EXPECT_EQ(sums.malformed, c.malformed) << c.text;
    std::vector<std::string> names;
    for (const auto &file : sums.files)
      names.push_back(file.first);
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, c.names) << c.text;
    const int line =
        c.malformed.compare(0, 5, "line ") == 0 ? std::atoi(c.malformed.c_str() + 5) : 0;
    const int expected = c.ours || c.malformed.empty() ? 0 : line > 0 ? line : -1;
    EXPECT_EQ(sha256sum_refuses(root, c.text), expected) << "sha256sum reads otherwise: " << c.text;
  }
  EXPECT_EQ(hex(parse_sums(abc + "  _0/a\n").files.at("_0/a")), abc);
  EXPECT_EQ(hex(parse_sums("SHA256 (_0/a) = " + A).files.at("_0/a")), abc);
}

// Names are shown as sha256sum shows them, each message one line.
TEST(PackageSums, NamesShownOnOneLine) {
  EXPECT_EQ(shown_name("_0/plain name"), "_0/plain name");
  EXPECT_EQ(shown_name("_0/a\nb\\c\rd"), "_0/a\\nb\\\\c\\rd");
  EXPECT_EQ(damaged_content("_0/a\nb"),
            "Installation failed!\n\nThe VORTILAN package is damaged: _0/a\\nb is not as its "
            "maker shipped it.\n\nPlease copy the VORTILAN package again.");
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
  rmdir((root + "/SHA256SUMS").c_str());
  // A link is followed, as sha256sum follows it; one to nothing is a list that cannot be read.
  dir("meta");
  file("meta/SHA256SUMS", abc + "  _0/a\n");
  link("meta/SHA256SUMS", "SHA256SUMS");
  const auto linked = read_sums(root);
  ASSERT_NE(linked, nullptr);
  EXPECT_EQ(linked->malformed, "");
  EXPECT_EQ(linked->files.count("_0/a"), 1u);
  unlink((root + "/meta/SHA256SUMS").c_str());
  const auto dangling = read_sums(root);
  ASSERT_NE(dangling, nullptr);
  EXPECT_EQ(dangling->malformed, "it cannot be read: No such file or directory");
  unlink((root + "/SHA256SUMS").c_str());
  ASSERT_EQ(mkfifo((root + "/SHA256SUMS").c_str(), 0600), 0);
  const auto pipe = read_sums(root);
  ASSERT_NE(pipe, nullptr);
  EXPECT_EQ(pipe->malformed, "it is not a file");
}

// What a listed entry is when it is not a file to read.
TEST_F(SumsFile, EntriesNamedAsWhatTheyAre) {
  file("file", "data");
  link("file", "link");
  link("nothing", "dangling");
  dir("directory");
  ASSERT_EQ(mkfifo((root + "/pipe").c_str(), 0600), 0);
  const int dir = open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(dir, 0);
  const auto faulty_entry = [dir](const std::string &rel) { return ::faulty_entry(dir, rel); };
  EXPECT_EQ(faulty_entry("file"), "");
  EXPECT_EQ(faulty_entry("link"), "");
  EXPECT_EQ(faulty_entry("gone"), "is missing");
  EXPECT_EQ(faulty_entry("file/below"), "is missing");
  EXPECT_EQ(faulty_entry("dangling"), "is a link to nothing");
  EXPECT_EQ(faulty_entry("directory"), "is a directory, not a file");
  EXPECT_EQ(faulty_entry("pipe"), "is a named pipe, not a file");
  close(dir);
}
