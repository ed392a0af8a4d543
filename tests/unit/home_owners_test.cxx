// Who may change the home: real directories and links given to real other users (root
// gives them away) or opened to them by ACL entries (set with setfacl), looked at as root
// installs and as another user installs.
#include "home_owners.h"

#include "fixture.h"

#include <algorithm>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uid_t root_user = 0;
constexpr uid_t user = 65534;             // nobody: the user who installs, where not root
constexpr uid_t other = 1;                // daemon: another user
constexpr bool kept = true, made = false; // whether the home stays, or is made anew

// The refusals, "@" standing for the case's directory.
std::string belongs(const std::string &path) {
  return "@/" + path + " may be changed by other users: it belongs to another user.";
}
std::string open_to_all(const std::string &path) {
  return "@/" + path + " may be changed by other users: anyone may write to it.";
}
// WHO may write to PATH through its ACL ENTRY, or to what is made in it through an ENTRY of
// its default ACL.
std::string entry(const std::string &path, const std::string &who, const std::string &entry) {
  return "@/" + path + " may be changed by other users: " + who + " may write to it (ACL entry " +
         entry + ").";
}
std::string made_in(const std::string &path, const std::string &who, const std::string &entry) {
  return "@/" + path + " may be changed by other users: " + who +
         " may write to what is made in it (ACL entry " + entry + ").";
}

uid_t owner_by_letter(char letter) {
  return letter == 'u' ? user : letter == 'o' ? other : root_user;
}

} // namespace

class Home_owners : public Temp_tree {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "only root can give directories to other users";
    Temp_tree::SetUp();
  }
  void TearDown() override {
    if (!root.empty())
      Temp_tree::TearDown();
  }
  // Makes the case's directory `name` in the temporary tree and returns its path. `tree`
  // lists what it holds, parents first, separated by blanks: "PATH=OMODE" is a directory
  // of owner O (r root, u the user, o another user) with the octal MODE; "PATH->TARGET" a
  // link of root's, "PATH->TARGET@O" one of owner O; a TARGET starting with "/" lies in the
  // case's directory. "PATH+ACL" gives the directory PATH the ACL entries ACL as setfacl -m
  // takes them ("d:" before an entry of its default ACL).
  std::string build(const std::string &name, const std::string &tree) {
    const std::string base = root + "/" + name;
    EXPECT_EQ(mkdir(base.c_str(), 0755), 0) << base;
    std::istringstream entries(tree);
    std::string entry;
    while (entries >> entry) {
      const size_t plus = entry.find('+');
      if (plus != std::string::npos) {
        const std::string path = base + "/" + entry.substr(0, plus);
        EXPECT_TRUE(tool({"setfacl", "-m", entry.substr(plus + 1), path})) << entry;
        continue;
      }
      const size_t arrow = entry.find("->"), equals = entry.find('=');
      const std::string path = base + "/" + entry.substr(0, std::min(arrow, equals));
      if (arrow == std::string::npos) {
        EXPECT_EQ(mkdir(path.c_str(), 0700), 0) << path;
        const uid_t owner = owner_by_letter(entry[equals + 1]);
        EXPECT_EQ(chown(path.c_str(), owner, owner), 0) << path;
        const mode_t mode = std::stoi(entry.substr(equals + 2), nullptr, 8);
        EXPECT_EQ(chmod(path.c_str(), mode), 0) << path;
        continue;
      }
      const size_t at = entry.find('@');
      std::string to = entry.substr(arrow + 2, at == std::string::npos ? at : at - arrow - 2);
      if (to[0] == '/')
        to = base + to;
      EXPECT_EQ(symlink(to.c_str(), path.c_str()), 0) << path;
      const uid_t owner = at == std::string::npos ? root_user : owner_by_letter(entry[at + 1]);
      EXPECT_EQ(lchown(path.c_str(), owner, owner), 0) << path;
    }
    return base;
  }
  static std::string placed(std::string text, const std::string &base) {
    const size_t at = text.find('@');
    return at == std::string::npos ? text : text.replace(at, 1, base);
  }
};

TEST_F(Home_owners, RefusesWhatOthersMayChange) {
  struct Case {
    std::string what, tree, home;
    bool home_kept;
    uid_t user;
    std::string refusal; // empty: accepted
  } cases[] = {
      // clang-format off
      // Owners and modes on the way to a new home.
      {"root: new home in root's directory", "d=r755", "d/new", made, root_user, ""},
      {"root: new home in another user's directory", "d=o755", "d/new", made, root_user,
       belongs("d")},
      {"root: new home further below another user's directory", "d=o755 d/e=r755", "d/e/new", made,
       root_user, belongs("d")},
      {"root: new home in a directory anyone may write", "d=r777", "d/new", made, root_user,
       open_to_all("d")},
      {"root: new home in a sticky directory open to all, as /tmp", "d=r1777", "d/new", made,
       root_user, ""},
      {"root: new home in a group-writable directory", "d=r775", "d/new", made, root_user, ""},
      {"user: new home in its own directory", "d=u700", "d/new", made, user, ""},
      {"user: new home in root's sticky directory", "d=r1777", "d/new", made, user, ""},
      {"user: new home in its own directory below another user's", "d=o755 d/e=u755", "d/e/new",
       made, user, belongs("d")},
      {"user: new home in another user's sticky directory", "d=o1777", "d/new", made, user,
       belongs("d")},
      {"user: missing directories on the way are not looked at", "d=u755", "d/missing/deeper/new",
       made, user, ""},
      // The home itself, when it stays.
      {"root: kept home of another user's", "d=r755 d/h=o755", "d/h", kept, root_user,
       belongs("d/h")},
      {"root: kept home anyone may write", "d=r755 d/h=r777", "d/h", kept, root_user,
       open_to_all("d/h")},
      {"root: kept home sticky and open to all", "d=r755 d/h=r1777", "d/h", kept, root_user,
       open_to_all("d/h")},
      {"root: kept group-writable home", "d=r755 d/h=r775", "d/h", kept, root_user, ""},
      {"root: kept home of root's in a sticky directory", "d=r1777 d/h=r755", "d/h", kept,
       root_user, ""},
      {"root: a home made anew: the old one's owner and mode do not count", "d=r755 d/h=o777",
       "d/h", made, root_user, ""},
      {"user: kept home prepared for it in root's directory, as /opt/vortilan", "d=r755 d/h=u750",
       "d/h", kept, user, ""},
      {"user: kept home of root's in its own directory", "d=u755 d/h=r755", "d/h", kept, user, ""},
      {"user: kept home open to all, made by another user in a sticky directory",
       "d=r1777 d/h=o777", "d/h", kept, user, belongs("d/h")},
      // Links on the way: the path as chosen, and where each link leads.
      {"user: link from root's directory into its own", "d=r755 t=u755 d/ln->/t", "d/ln/new", made,
       user, ""},
      {"user: link that leads into another user's directory", "d=r755 t=o755 d/ln->/t", "d/ln/new",
       made, user, belongs("t")},
      {"user: relative link into its own directory below another user's",
       "t=o755 t/in=u755 ln->t/in", "ln/new", made, user, belongs("t")},
      {"user: link that lies in another user's directory", "d=o755 t=u755 d/ln->../t", "d/ln/new",
       made, user, belongs("d")},
      {"root: chain of links, the last into a directory anyone may write", "t=r777 a->b b->/t",
       "a/new", made, root_user, open_to_all("t")},
      {"root: .. after a link is the parent of where it leads, here the kept home",
       "t=r1777 t/in=r755 ln->/t/in", "ln/..", kept, root_user, open_to_all("t")},
      {"user: another user's link in a sticky directory", "s=r1777 t=u755 s/ln->/t@o", "s/ln/new",
       made, user, belongs("s/ln")},
      {"user: another user's link in root's directory", "d=r755 t=u755 d/ln->/t@o", "d/ln/new",
       made, user, ""},
      {"root: links in a loop", "a->b b->a", "a/new", made, root_user,
       "@/a/new cannot be checked: there are too many links on the way to it."},
      // ACLs count as modes do, the mask too, and so does the default ACL of a home that
      // stays, which what is made in it takes; a home made anew is closed as it is made.
      {"root: another user may write to the home's folder", "d=r755 d+u:nobody:rwx", "d/new",
       made, root_user, entry("d", "the user nobody", "user:nobody:rwx")},
      {"root: ... to a directory further up the way", "d=r755 d/e=r755 d+u:daemon:rw", "d/e/new",
       made, root_user, entry("d", "the user daemon", "user:daemon:rw-")},
      {"root: ... but the mask leaves it no write", "d=r755 d+u:nobody:rwx,m::rx", "d/new", made,
       root_user, ""},
      {"root: another user may only read and search", "d=r755 d+u:nobody:rx", "d/new", made,
       root_user, ""},
      {"root: another user may write to a sticky directory above, as to /tmp",
       "d=r1755 d+u:nobody:rwx", "d/new", made, root_user, ""},
      {"root: a group with another user in it", "d=r755 d+g:daemon:rwx", "d/new", made, root_user,
       entry("d", "the group daemon", "group:daemon:rwx")},
      {"root: root's own group", "d=r755 d+g:root:rwx", "d/new", made, root_user, ""},
      {"root: the owning group's entry is its group write", "d=r755 d+g::rwx,u:nobody:r", "d/new",
       made, root_user, ""},
      {"user: its own entry and root's", "d=u755 d+u:nobody:rwx,u:root:rwx", "d/new", made, user,
       ""},
      {"user: a group others have for their own", "d=u755 d+g:nogroup:rwx", "d/new", made, user,
       entry("d", "the group nogroup", "group:nogroup:rwx")},
      {"user: an entry of another user's", "d=u755 d+u:daemon:rwx", "d/new", made, user,
       entry("d", "the user daemon", "user:daemon:rwx")},
      {"root: a kept home another user may write", "d=r755 d/h=r755 d/h+u:nobody:rwx", "d/h", kept,
       root_user, entry("d/h", "the user nobody", "user:nobody:rwx")},
      {"root: a kept home whose default ACL lets another user write",
       "d=r755 d/h=r755 d/h+d:u:nobody:rwx", "d/h", kept, root_user,
       made_in("d/h", "the user nobody", "default:user:nobody:rwx")},
      {"root: a kept home whose default ACL lets anyone write", "d=r755 d/h=r755 d/h+d:o::rwx",
       "d/h", kept, root_user, made_in("d/h", "anyone", "default:other::rwx")},
      {"root: a kept home whose default ACL lets another user read",
       "d=r755 d/h=r755 d/h+d:u:nobody:rx", "d/h", kept, root_user, ""},
      {"root: a home made in a folder whose default ACL lets another user write: closed as made",
       "d=r755 d+d:u:nobody:rwx", "d/new", made, root_user, ""},
      // clang-format on
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string base = build("case" + std::to_string(n++), c.tree);
    EXPECT_EQ(changeable_by_others(base + "/" + c.home, c.home_kept, c.user),
              placed(c.refusal, base))
        << c.what;
  }
}

TEST_F(Home_owners, TellsWhenAnOldHomeIsRenamedAside) {
  struct Case {
    std::string what, tree;
    uid_t user;
    bool renamed;
  } cases[] = {
      // clang-format off
      {"root, in root's directory", "d=r755 d/h=u755", root_user, true},
      {"user, in root's directory", "d=r755 d/h=u755", user, false},
      {"user, in its own directory", "d=u755 d/h=u755", user, true},
      {"user, its own home in a sticky directory", "d=r1777 d/h=u755", user, true},
      {"user, another user's home in a sticky directory", "d=r1777 d/h=o777", user, false},
      {"user, a directory all may write", "d=r777 d/h=o755", user, true},
      {"user, a directory that only some groups may write", "d=r775 d/h=u755", user, false},
      // clang-format on
  };
  int n = 0;
  for (const Case &c : cases) {
    const std::string base = build("case" + std::to_string(n++), c.tree);
    EXPECT_EQ(may_rename_in_parent(base + "/d/h", c.user), c.renamed) << c.what;
  }
  // An append-only directory lets nothing be renamed out of it, whatever its mode.
  const std::string append_only = build("append-only", "d=r755 d/h=u755") + "/d";
  ASSERT_TRUE(tool({"chattr", "+a", append_only}));
  EXPECT_FALSE(may_rename_in_parent(append_only + "/h", root_user)) << "an append-only parent";
  EXPECT_TRUE(tool({"chattr", "-a", append_only}));
  EXPECT_FALSE(may_rename_in_parent("/proc", root_user)) << "a file system of its own";
  // A directory bound onto itself: a mount point on its parent's own file system.
  const std::string bound = build("bound", "d=r755 d/h=r755") + "/d/h";
  ASSERT_EQ(mount(bound.c_str(), bound.c_str(), nullptr, MS_BIND, nullptr), 0);
  EXPECT_FALSE(may_rename_in_parent(bound, root_user)) << "a bind mount";
  umount2(bound.c_str(), MNT_DETACH);
  EXPECT_FALSE(may_rename_in_parent(root + "/case0/d/h/..", root_user)) << "no entry by that name";
}
