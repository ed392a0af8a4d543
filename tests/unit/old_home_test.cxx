// An old home that cannot be moved aside, as chattr makes it: append-only or immutable, or
// holding such an entry where its entries would be moved aside inside it. The plan refuses
// it at Install, naming the cause; an installation that meets it unforeseen fails before
// anything is made inside it.
#include "install.h"
#include "old_home.h"

#include "fixture.h"

#include <cstdio>

namespace {

const std::string another = "Please choose another installation HOME!\n\n";
const std::string unmovable = ": it cannot be moved aside to make room for VORTILAN.";

class Old_home : public Temp_tree {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "only root may set an entry append-only or immutable";
    Temp_tree::SetUp();
    dir("p");
    package("work");
    ASSERT_EQ(install("p/old"), Outcome::installed) << report.error;
    package("again");
    before = tree("p/old");
  }
  void TearDown() override {
    if (root.empty())
      return;
    for (const std::string &path : flagged)
      tool({"chattr", "-ai", path});
    std::fclose(out);
    Temp_tree::TearDown();
  }
  // The package in `work` (relative to root); the working directory is there.
  void package(const std::string &work) {
    for (const std::string &d : {work, work + "/_0", work + "/_1", work + "/_2"})
      dir(d);
    file(work + "/_2/vortilan", "#!/bin/sh\n");
    ASSERT_EQ(chdir((root + "/" + work).c_str()), 0);
  }
  // Sets `flag` (+a or +i) on `path`, relative to root; cleared when the test ends.
  void chattr(const char *flag, const std::string &path) {
    flagged.push_back(root + "/" + path);
    ASSERT_TRUE(tool({"chattr", flag, root + "/" + path})) << "chattr needs ext4 or tmpfs";
  }
  Plan plan(const std::string &home) {
    return make_plan(root + "/" + home, root + "/" + "again", root + "/user");
  }
  Outcome install(const std::string &home) {
    char here[4096];
    EXPECT_TRUE(getcwd(here, sizeof here));
    return install_package(make_plan(root + "/" + home, here, root + "/user"), "/bin/bash", out,
                           report, nullptr);
  }
  FILE *out = std::fopen("/dev/null", "w");
  Install_report report;
  std::string before;
  std::vector<std::string> flagged;
};

// Each case: what chattr sets where, and the refusal, "@" standing for root.
TEST_F(Old_home, ThePlanRefusesWhatCannotBeMovedAside) {
  struct Case {
    std::vector<std::pair<const char *, std::string>> flags;
    std::string refusal;
  } cases[] = {
      {{{"+a", "p/old"}}, another + "@/p/old is append-only (chattr +a)" + unmovable},
      {{{"+i", "p/old"}}, another + "@/p/old is immutable (chattr +i)" + unmovable},
      // Renamed within its folder: what it holds does not count.
      {{{"+i", "p/old/v"}}, ""},
      // Its folder append-only: its entries would be moved aside inside it.
      {{{"+a", "p"}}, ""},
      {{{"+a", "p"}, {"+i", "p/old/v"}},
       another + "@/p/old/v is immutable (chattr +i)" + unmovable},
      {{{"+a", "p"}, {"+a", "p/old/system"}},
       another + "@/p/old/system is append-only (chattr +a)" + unmovable},
  };
  for (const Case &c : cases) {
    for (const auto &flag : c.flags)
      chattr(flag.first, flag.second);
    std::string refusal = c.refusal;
    if (!refusal.empty())
      refusal.replace(refusal.find('@'), 1, root);
    EXPECT_EQ(plan("p/old").refusal, refusal) << c.flags.back().second;
    for (const std::string &path : flagged)
      EXPECT_TRUE(tool({"chattr", "-ai", path}));
    flagged.clear();
  }
}

// Made append-only after the plan: the look again before anything changes finds it, and
// nothing is done. Should the set-aside meet it all the same, it fails before anything is
// made inside the old home (where its entries would go, its folder refusing the rename).
TEST_F(Old_home, AnOldHomeMadeUnmovableAfterThePlanIsLeftAsItWas) {
  const Plan agreed = plan("p/old");
  ASSERT_EQ(agreed.refusal, "");
  chattr("+a", "p/old");
  const std::string why = root + "/p/old is append-only (chattr +a)" + unmovable;
  EXPECT_EQ(install_package(agreed, "/bin/bash", out, report, nullptr), Outcome::changed);
  EXPECT_EQ(report.error, why.substr(0, why.size() - 1) + "; nothing was changed");
  EXPECT_EQ(tree("p/old"), before);
  EXPECT_TRUE(exists("again/_2/vortilan"));

  Transaction undo;
  Made_entry old;
  Entry_lock lock;
  std::string error;
  Failure refused;
  EXPECT_FALSE(set_aside(root + "/p/old", undo, old, lock, error, refused));
  EXPECT_EQ(error, "cannot move the old home " + root + "/p/old aside: " + why);
  EXPECT_EQ(tree("p/old"), before);
}

} // namespace
