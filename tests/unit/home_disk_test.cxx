// The package held against what the home's disk can hold, and the facts of a failure looked
// up on the disk: the other name of a case clash, the owner of what may not be changed.
#include "failure_words.h"
#include "fixture.h"
#include "home_disk.h"
#include "plan.h"

#include <fcntl.h>

namespace {

struct stat of(mode_t type, unsigned long long size = 0) {
  struct stat st = {};
  st.st_mode = type | 0644;
  st.st_size = size;
  return st;
}

Disk_traits fat_traits() {
  Disk_traits t;
  t.type = "FAT";
  t.case_blind = t.refuses_names = true;
  t.keeps_modes = t.keeps_holes = false;
  t.largest_file = (4ull << 30) - 1;
  return t;
}

} // namespace

TEST(HomeDisk, RefusedNames) {
  for (const char *name : {"notes:v2.txt", "a\\b", "what?", "star*", "\"q\"", "<", ">", "a|b",
                           "dot.", "blank ", "tab\there"})
    EXPECT_TRUE(refused_name(name)) << name;
  for (const char *name : {"notes.v2.txt", ".hidden", "a b", "müller", "x-y_z"})
    EXPECT_FALSE(refused_name(name)) << name;
}

// Each kind of what a FAT disk cannot hold is named once, by its first entry, in the order
// walk_tree meets them; names equal but for case clash only within one directory.
TEST(HomeDisk, TheFirstOfEachThatTheDiskCannotHold) {
  Disk_fit fit(fat_traits());
  fit.entry("_0/a/Readme", of(S_IFREG));
  fit.entry("_0/a", of(S_IFDIR));
  fit.entry("_0/b/README", of(S_IFREG)); // another directory: no clash
  fit.entry("_0/big", of(S_IFREG, 4ull << 30));
  fit.entry("_0/bigger", of(S_IFREG, 5ull << 30));
  fit.entry("_0/x:1", of(S_IFREG));
  fit.entry("_0/B/readme", of(S_IFREG));
  fit.entry("_0/b", of(S_IFDIR));
  fit.entry("_0/B", of(S_IFDIR));
  EXPECT_EQ(fit.refusal("/media/stick"),
            "Installation failed!\n\n"
            "_0/big is larger than the disk of /media/stick (FAT) can hold.\n\n"
            "The disk of /media/stick (FAT) refuses the name _0/x:1.\n\n"
            "The disk of /media/stick (FAT) takes two names for one, as it does not tell upper "
            "from lower case:\n\n_0/b\n\n_0/B\n\n"
            "The disk of /media/stick (FAT) keeps no file modes, so programs cannot be run from "
            "it.\n\nPlease choose an installation HOME on another disk.");
  EXPECT_TRUE(fit.holes_take_room());
  Disk_fit other{Disk_traits()};
  other.entry("_0/x:1", of(S_IFREG, 5ull << 30));
  other.entry("_0/X:1", of(S_IFREG));
  EXPECT_EQ(other.refusal("/home"), "");
}

class Facts : public Temp_tree {};

// The room a copy takes on a disk that cannot keep holes counts them as data.
TEST_F(Facts, HolesTakeRoomWhereTheDiskCannotKeepThem) {
  dir("p");
  const int fd = open((root + "/p/sparse").c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(ftruncate(fd, 64 << 20), 0);
  ASSERT_EQ(pwrite(fd, "x", 1, 0), 1);
  close(fd);
  const std::string part = root + "/p";
  Disk_fit keeps{Disk_traits()}, writes{fat_traits()};
  const Part_copy holes = measure_copy(part.c_str(), "_0", &keeps);
  const Part_copy data = measure_copy(part.c_str(), "_0", &writes, 32768);
  EXPECT_LT(holes.room, 1u << 20);
  EXPECT_GE(data.room, 64u << 20);
  EXPECT_EQ(holes.bytes, data.bytes); // what the copy writes is the same
  EXPECT_EQ(data.entries, 2u);
}

// EEXIST: the name already there that the disk took for the same is found in the package.
TEST_F(Facts, TheOtherNameOfAClash) {
  dir("_1");
  file("_1/Readme", "one");
  file("_1/README", "two");
  ASSERT_EQ(chdir(root.c_str()), 0);
  Failure f{EEXIST, Act::make, "_1/README"};
  failure_facts(f, root);
  EXPECT_EQ(f.clash, "_1/Readme");
  EXPECT_NE(failure_sentence(f).find("_1/README\n\n_1/Readme"), std::string::npos);
}

// EACCES: the entry of another user's, or the directory holding it, is named with its owner.
TEST_F(Facts, WhoseTheEntryIs) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to give an entry to another user";
  dir("old");
  dir("old/public");
  ASSERT_EQ(chown((root + "/old/public").c_str(), 65534, 65534), 0);
  Failure moved{EACCES, Act::move, root + "/old/public"};
  failure_facts(moved, root);
  EXPECT_EQ(moved.owned, root + "/old/public");
  EXPECT_NE(failure_sentence(moved).find(root + "/old/public belongs to another user ("),
            std::string::npos);
  Failure made{EACCES, Act::make, root + "/old/public/new"};
  failure_facts(made, root);
  EXPECT_EQ(made.owned, root + "/old/public");
}

// ENOSPC: where the disk's inodes ran out, not its bytes, the sentence says so.
TEST_F(Facts, FilesRanOutNotBytes) {
  if (geteuid() != 0)
    GTEST_SKIP() << "needs root, to mount a tmpfs";
  mount_tmpfs("fs", "nr_inodes=2");
  file("fs/one", "1"); // the root and this take the two
  Failure f{ENOSPC, Act::make, "_0/x"};
  failure_facts(f, root + "/fs");
  EXPECT_TRUE(f.no_inodes);
  EXPECT_NE(failure_sentence(f).find("has no room for more files"), std::string::npos);
}
