// The installation's file-system steps on a real directory tree: the layout, stopping at
// the first failure without losing anything, and a link as the home removed as a link.
#include "steps.h"

#include "fixture.h"

// Each test runs from inside a new "work" directory holding the parts _0, _1 and _2, since the
// installation finds them by relative name, while the home is an absolute path under root.
// Progress goes to a stream in memory, so a test can compare it exactly.
class Installation : public Temp_tree {
protected:
  void SetUp() override {
    Temp_tree::SetUp();
    dir("work");
    for (const char *part : {"_0", "_1", "_2"}) {
      dir(std::string("work/") + part);
      file(std::string("work/") + part + "/part", part);
    }
    ASSERT_EQ(chdir((root + "/work").c_str()), 0);
  }
  void TearDown() override {
    // Closing comes first: the stream may still write to the buffer until then, and afterwards the
    // buffer is ours to free.
    std::fclose(out);
    std::free(buffer);
    Temp_tree::TearDown();
  }
  bool install(const std::string &home, const std::string &shell = "/bin/bash") {
    return install_package(root + "/" + home, shell, out, error);
  }
  // What was printed as progress so far.
  std::string progress() {
    // The buffer and size are only brought up to date by a flush or a close.
    std::fflush(out);
    return std::string(buffer, size);
  }
  // These two stay declared before the stream: members are initialized in order, so later
  // initializers would overwrite what open_memstream stored.
  char *buffer = nullptr;
  size_t size = 0;
  FILE *out = open_memstream(&buffer, &size);
  std::string error;
};

TEST_F(Installation, ReplacesTheHomeWithTheLayoutAndTheLauncher) {
  dir("inst");
  file("inst/old", "old");
  ASSERT_TRUE(install("inst")) << error;
  EXPECT_EQ(read("inst/system/part"), "_0");
  EXPECT_EQ(read("inst/public/part"), "_1");
  EXPECT_EQ(read("inst/update/part"), "_2");
  EXPECT_FALSE(exists("inst/old"));
  EXPECT_FALSE(exists("work/_0") || exists("work/_1") || exists("work/_2"));
  // The 17 characters are 14 of the first line, two newlines and the first letter of what follows.
  EXPECT_EQ(read("inst/v").substr(0, 17), "#!/bin/bash -f\n\ne");
  struct stat st;
  ASSERT_EQ(stat((root + "/inst/v").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0755u);
  EXPECT_EQ(progress(), "\n bash installation ...\n\n");
}

TEST_F(Installation, OtherShellsGetTheNoticeAndNoProgressLine) {
  ASSERT_TRUE(install("inst", "/bin/sh")) << error;
  EXPECT_EQ(read("inst/v"), "echo Please install a csh/tcsh/bash shell!\n");
  EXPECT_EQ(progress(), "");
}

TEST_F(Installation, StopsAtAMissingPartAndKeepsTheRest) {
  ASSERT_EQ(rename("_1", "../_1.aside"), 0);
  EXPECT_FALSE(install("inst"));
  // By now _0 has been moved; _2 and the launcher come after the failure and are not reached.
  EXPECT_EQ(error, "cannot move _1 to " + root + "/inst/public: No such file or directory");
  EXPECT_EQ(read("inst/system/part"), "_0");
  EXPECT_EQ(read("work/_2/part"), "_2");
  EXPECT_FALSE(exists("inst/update") || exists("inst/v"));
  EXPECT_EQ(progress(), "");
}

TEST_F(Installation, AHomeWithoutParentMovesNothing) {
  EXPECT_FALSE(install("missing/inst"));
  EXPECT_EQ(error, "cannot create directory " + root + "/missing/inst: No such file or directory");
  EXPECT_EQ(read("work/_0/part"), "_0");
}

TEST_F(Installation, AHomeThatIsALinkIsRemovedAsALink) {
  dir("kept");
  file("kept/mine", "mine");
  link(root + "/kept", "inst");
  ASSERT_TRUE(install("inst")) << error;
  // Following the link while removing the old home would have deleted this file.
  EXPECT_EQ(read("kept/mine"), "mine");
  EXPECT_EQ(read("inst/system/part"), "_0");
}

TEST_F(Installation, ALauncherThatCannotBeWrittenIsAFailure) {
  EXPECT_FALSE(write_launcher(root + "/nowhere", "/bin/bash", out, error));
  EXPECT_EQ(error, "cannot create " + root + "/nowhere/v: No such file or directory");
  EXPECT_EQ(progress(), "");
}
