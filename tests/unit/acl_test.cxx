// ACLs: read in the form the kernel stores them as setfacl sets them and getfacl shows them,
// and closed on what is installed, so that the user nobody cannot change the installation
// or what is later made in it, however the home's folder or the package opened them.
#include "acl.h"
#include "install.h"

#include "fixture.h"

#include <cstdio>
#include <grp.h>
#include <sys/mount.h>

namespace {

constexpr uid_t nobody = 65534;

// What getfacl shows of `path`: its entries, access then default, without comments or
// effective rights.
std::string getfacl(const std::string &path) {
  FILE *said = popen(("getfacl -cpE '" + path + "' 2>/dev/null").c_str(), "r");
  std::string text;
  char chunk[512];
  for (size_t n; said && (n = fread(chunk, 1, sizeof chunk, said)) > 0;)
    text.append(chunk, n);
  if (said)
    pclose(said);
  return text;
}

// The entries of `path` as acl_entry_text writes them, one a line as getfacl does.
std::string entries_read(const std::string &path) {
  std::string text;
  for (const char *name : {access_acl, default_acl}) {
    std::string value;
    Acl acl;
    EXPECT_TRUE(read_acl(-1, path, name, value)) << path;
    if (value.empty())
      continue;
    EXPECT_TRUE(parse_acl(value, acl)) << path;
    EXPECT_EQ(acl_value(acl), value) << "written back as stored";
    for (const Acl_entry &entry : acl)
      text += acl_entry_text(entry, name == default_acl) + "\n";
  }
  return text;
}

// What the user nobody may do to each of `paths`: "W" where it may write to the file, or
// make an entry in the directory, "-" where it may not; in a process of its own.
std::string nobody_may(const std::vector<std::string> &paths) {
  return in_child([&] {
    std::string text;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0)
      text = "cannot become nobody";
    for (const std::string &path : paths) {
      struct stat st;
      bool wrote = false;
      if (lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
        const std::string made = path + "/nobody's";
        wrote = mkdir(made.c_str(), 0755) == 0 || errno == EEXIST;
      } else {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND);
        wrote = fd >= 0;
        if (fd >= 0)
          close(fd);
      }
      text += wrote ? "W" : "-";
    }
    return text;
  });
}

class Acls : public Temp_tree {
protected:
  void SetUp() override {
    if (geteuid() != 0)
      GTEST_SKIP() << "only root can become the user nobody";
    Temp_tree::SetUp();
    ASSERT_EQ(chmod(root.c_str(), 0755), 0); // nobody reaches what lies in it
  }
  void TearDown() override {
    if (root.empty())
      return;
    for (const std::string &path : mounts)
      umount2(path.c_str(), MNT_DETACH);
    std::fclose(out);
    Temp_tree::TearDown();
  }
  // The package in `work` (relative to root), its parts holding a file each and _0 a
  // directory `sub`; the working directory is there.
  void package(const std::string &work) {
    dir(work);
    for (const char *part : {"/_0", "/_1", "/_2", "/_0/sub"})
      dir(work + part);
    file(work + "/_0/sub/data", "data");
    file(work + "/_1/readme", "public");
    file(work + "/_2/vortilan", "#!/bin/sh\n");
    ASSERT_EQ(chdir((root + "/" + work).c_str()), 0);
  }
  void setfacl(const std::string &how, const std::string &path) {
    ASSERT_TRUE(tool({"setfacl", how, "u:nobody:rwx,g:daemon:rwx,o::rwx", root + "/" + path}))
        << "setfacl " << how << " " << path;
  }
  Outcome install(const std::string &home) {
    char here[4096];
    EXPECT_TRUE(getcwd(here, sizeof here));
    const Plan plan = make_plan(root + "/" + home, here, root + "/user");
    EXPECT_EQ(plan.refusal, "");
    return install_package(plan, "/bin/bash", out, report, nullptr);
  }
  // What the user makes in the home `home` once it is installed, as the program does: a
  // file in the home and in each part, a directory in update and a file in it, with the
  // modes it asks.
  void program_writes(const std::string &home) {
    for (const char *part : {"/", "/system/", "/public/", "/update/"}) {
      const int fd = open((root + "/" + home + part + "later").c_str(), O_WRONLY | O_CREAT, 0666);
      ASSERT_GE(fd, 0) << part;
      close(fd);
    }
    ASSERT_EQ(mkdir((root + "/" + home + "/update/dir").c_str(), 0777), 0);
    const int fd =
        open((root + "/" + home + "/update/dir/later").c_str(), O_WRONLY | O_CREAT, 0666);
    ASSERT_GE(fd, 0);
    close(fd);
  }
  // What nobody may do to the home `home`, its parts, the launcher, the package's files in
  // it and, with `later`, what the program made there.
  std::string nobody_in(const std::string &home, bool later) {
    std::vector<std::string> paths;
    for (const char *path : {"", "/system", "/public", "/update", "/v", "/system/sub",
                             "/system/sub/data", "/public/readme", "/update/vortilan"})
      paths.push_back(root + "/" + home + path);
    if (later)
      for (const char *path : {"/later", "/system/later", "/public/later", "/update/later",
                               "/update/dir", "/update/dir/later"})
        paths.push_back(root + "/" + home + path);
    return nobody_may(paths);
  }
  FILE *out = std::fopen("/dev/null", "w");
  Install_report report;
  std::vector<std::string> mounts;
};

// Each kind of entry, access and default, reads as getfacl writes it, and is written back
// byte for byte.
TEST_F(Acls, ReadsWhatSetfaclSetsAsGetfaclShowsIt) {
  dir("d");
  const std::string d = root + "/d";
  ASSERT_TRUE(tool({"setfacl", "-m", "u:nobody:rwx,u:1234:r,g:daemon:w,g:4321:x,m::rx,o::r", d}));
  ASSERT_TRUE(tool({"setfacl", "-d", "-m", "u:daemon:rw,g::rwx,o::-", d}));
  EXPECT_EQ(entries_read(d), getfacl(d).substr(0, getfacl(d).size() - 1)); // its blank line
  EXPECT_NE(getfacl(d).find("default:user:daemon:rw-"), std::string::npos);
  file("plain", "no ACL beyond its mode");
  EXPECT_EQ(entries_read(root + "/plain"), "");
}

// Closing takes write from every entry but the owner's, and leaves the rest as it was.
TEST_F(Acls, ClosingLeavesWriteToTheOwnerAlone) {
  dir("d");
  ASSERT_TRUE(tool({"setfacl", "-d", "-m", "u:nobody:rx", root + "/d"}));
  ASSERT_TRUE(tool({"setfacl", "-m", "u:nobody:rwx,g::rwx,g:daemon:rw,o::rwx", root + "/d"}));
  std::string value, was;
  ASSERT_TRUE(read_acl(-1, root + "/d", default_acl, value));
  EXPECT_EQ(closed_acl(value), value) << "a default ACL that lets no one else write";
  const int fd = open((root + "/d").c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_TRUE(close_acl(fd, access_acl, was));
  EXPECT_NE(was, "");
  ASSERT_TRUE(close_acl(fd, default_acl, was));
  EXPECT_EQ(was, "") << "nothing to close";
  close(fd);
  EXPECT_EQ(getfacl(root + "/d"), "user::rwx\nuser:nobody:r-x\ngroup::r-x\ngroup:daemon:r--\n"
                                  "mask::r-x\nother::r-x\ndefault:user::rwx\n"
                                  "default:user:nobody:r-x\ndefault:group::r-x\n"
                                  "default:mask::r-x\ndefault:other::r-x\n\n");
}

// A home made in a folder whose default ACL lets nobody, a group and anyone write: nobody
// may change nothing of the installation, nor what the program makes in its home later.
TEST_F(Acls, AHomeMadeInAFolderWithADefaultAclIsClosed) {
  dir("folder");
  setfacl("-dm", "folder");
  const std::string folder = getfacl(root + "/folder");
  package("work");
  ASSERT_EQ(install("folder/inst"), Outcome::installed) << report.error;
  EXPECT_EQ(nobody_in("folder/inst", false), "---------");
  program_writes("folder/inst");
  EXPECT_EQ(nobody_in("folder/inst", true), "---------------");
  EXPECT_EQ(getfacl(root + "/folder"), folder) << "the folder itself is as it was";
}

// Renamed parts whose directories have default ACLs that let others write: closed in the
// home, and put back as they were when a later part fails (a mount point, EBUSY).
TEST_F(Acls, RenamedPartsHaveTheirDefaultAclsClosedAndPutBack) {
  package("work");
  setfacl("-dm", "work/_1");
  setfacl("-dm", "work/_0/sub");
  ASSERT_EQ(install("inst"), Outcome::installed) << report.error;
  program_writes("inst");
  ASSERT_EQ(mkdir((root + "/inst/system/sub/later").c_str(), 0777), 0);
  EXPECT_EQ(nobody_may({root + "/inst/public/later", root + "/inst/system/sub/later"}), "--");
  EXPECT_EQ(getfacl(root + "/inst/public").find("default:user:nobody:rwx"), std::string::npos);

  package("again");
  setfacl("-dm", "again/_1");
  setfacl("-dm", "again/_0/sub");
  const std::string before = getfacl(root + "/again/_1") + getfacl(root + "/again/_0/sub");
  const std::string busy = root + "/again/_2";
  ASSERT_EQ(mount(busy.c_str(), busy.c_str(), nullptr, MS_BIND, nullptr), 0);
  mounts.push_back(busy);
  EXPECT_EQ(install("inst2"), Outcome::failed);
  EXPECT_NE(report.put_back.find("the modes in " + root + "/inst2/system put back"),
            std::string::npos)
      << report.put_back;
  EXPECT_EQ(getfacl(root + "/again/_1") + getfacl(root + "/again/_0/sub"), before);
  EXPECT_FALSE(exists("inst2"));
}

// Copied parts (the package on a disk of its own) get their ACLs closed, default and access.
TEST_F(Acls, CopiedPartsHaveTheirDefaultAclsClosed) {
  mount_tmpfs("media", "size=4m,mode=755");
  package("media/work");
  setfacl("-dm", "media/work/_1");
  setfacl("-dm", "media/work/_0/sub");
  setfacl("-m", "media/work/_1/readme");
  ASSERT_EQ(install("inst"), Outcome::installed) << report.error;
  EXPECT_FALSE(exists("media/work/_1")) << "copied, then removed";
  EXPECT_EQ(getfacl(root + "/inst/public/readme"),
            "user::rw-\nuser:nobody:r-x\ngroup::r--\ngroup:daemon:r-x\nmask::r-x\nother::r-x\n\n")
      << "no entry keeps write under the mask";
  EXPECT_EQ(nobody_in("inst", false), "---------");
  program_writes("inst");
  EXPECT_EQ(nobody_in("inst", true), "---------------");
  EXPECT_NE(getfacl(root + "/inst/system/sub").find("default:user:nobody:r-x"), std::string::npos)
      << "reading is still shared";
}

} // namespace
