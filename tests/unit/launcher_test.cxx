// The shell lookup, the shell family and the launcher's text, byte for byte.
#include "launcher.h"

#include <gtest/gtest.h>

// The first argument wins if it has at least three characters, otherwise the second is held to the
// same limit. So "ksh" is taken, while "sh" is passed over for "/bin/tcsh". Null and empty count
// as too short, and when both fail the result is an empty string, not the short value.
TEST(FindShell, TakesSHELLThenShellWhenShorterThanThree) {
  struct Case {
    const char *SHELL_value, *shell_value, *expected;
  } cases[] = {
      {"/bin/bash", "/bin/csh", "/bin/bash"},
      {nullptr, "/bin/csh", "/bin/csh"},
      {"", "/bin/csh", "/bin/csh"},
      {"sh", "/bin/tcsh", "/bin/tcsh"},
      {"ksh", "/bin/csh", "ksh"},
      {nullptr, "ab", ""},
      {"ab", nullptr, ""},
      {nullptr, nullptr, ""},
  };
  // "(unset)" keeps a null apart from an empty string in the failure message.
  for (const Case &c : cases)
    EXPECT_EQ(find_shell(c.SHELL_value, c.shell_value), c.expected)
        << (c.SHELL_value ? c.SHELL_value : "(unset)") << " / "
        << (c.shell_value ? c.shell_value : "(unset)");
}

// The match is on the ending and case-sensitive: "/bin/tcsh" counts through its final "csh", while
// "/bin/bash5" and "/bin/CSH" do not. A bare name without a directory is enough.
TEST(ShellFamily, DecidedByTheEndOfThePath) {
  struct Case {
    const char *shell;
    Shell_family family;
  } cases[] = {
      {"/bin/csh", Shell_family::c_shell},
      {"/bin/tcsh", Shell_family::c_shell},
      {"csh", Shell_family::c_shell},
      {"/bin/bash", Shell_family::bash},
      {"/usr/local/bin/bash", Shell_family::bash},
      {"bash", Shell_family::bash},
      {"/bin/sh", Shell_family::other},
      {"/bin/zsh", Shell_family::other},
      {"ksh", Shell_family::other},
      {"ash", Shell_family::other},
      {"/bin/CSH", Shell_family::other},
      {"/bin/bash5", Shell_family::other},
  };
  for (const Case &c : cases)
    EXPECT_EQ(shell_family(c.shell), c.family) << c.shell;
}

TEST(ProgressLine, OnlyForCShellAndBash) {
  EXPECT_EQ(progress_line(Shell_family::c_shell), "\n csh/tcsh installation ...\n\n");
  EXPECT_EQ(progress_line(Shell_family::bash), "\n bash installation ...\n\n");
  EXPECT_EQ(progress_line(Shell_family::other), "");
}

// The variable is set before the program starts, so that the program inherits it. The move keeps
// the file's name because its target is the home directory, and chmod then works on the new path.
// Once moved, the -e test fails and later runs go straight to the start.
TEST(LauncherText, CShell) {
  EXPECT_EQ(launcher_text("/bin/tcsh", "/opt/v"), "#!/bin/tcsh -f\n"
                                                  "\n"
                                                  "setenv VORTILAN_HOME '/opt/v'\n"
                                                  "\n"
                                                  "if ( -e '/opt/v/update/vortilan' ) then\n"
                                                  "   mv '/opt/v/update/vortilan' '/opt/v'\n"
                                                  "   chmod 755 '/opt/v/vortilan'\n"
                                                  "endif\n"
                                                  "\n"
                                                  "'/opt/v/vortilan'\n"
                                                  "\n"
                                                  "# END\n");
}

TEST(LauncherText, Bash) {
  // The -f means something else here: bash turns off filename expansion, whereas csh skips its
  // startup file.
  EXPECT_EQ(launcher_text("/usr/local/bin/bash", "/opt/v"),
            "#!/usr/local/bin/bash -f\n"
            "\n"
            "export VORTILAN_HOME='/opt/v'\n"
            "\n"
            "if [ -e '/opt/v/update/vortilan' ]\n"
            "then\n"
            "   mv '/opt/v/update/vortilan' '/opt/v'\n"
            "   chmod 755 '/opt/v/vortilan'\n"
            "fi\n"
            "\n"
            "'/opt/v/vortilan'\n"
            "\n"
            "# END\n");
}

// "ksh" is long enough for find_shell, yet still gets the notice, which has no #! line and leaves
// the home out.
TEST(LauncherText, OtherShellGetsOnlyTheNotice) {
  for (const char *shell : {"/bin/sh", "/bin/zsh", "ksh"})
    EXPECT_EQ(launcher_text(shell, "/opt/v"), "echo Please install a csh/tcsh/bash shell!\n");
}

TEST(ShellWord, QuotesAndHistoryMarks) {
  struct Case {
    const char *path;
    // A quote inside the path closes the quoted word, adds \' and opens it again: /it's becomes
    // '/it'\''s'. csh expands ! even within single quotes, so it needs a backslash there; bash
    // would keep that backslash as part of the path.
    const char *bash, *c_shell;
  } cases[] = {
      {"/a b", "'/a b'", "'/a b'"},
      {"/it's", "'/it'\\''s'", "'/it'\\''s'"},
      {"/a!b", "'/a!b'", "'/a\\!b'"},
      {"/$x`y`\\*", "'/$x`y`\\*'", "'/$x`y`\\*'"},
  };
  for (const Case &c : cases) {
    EXPECT_EQ(shell_word(c.path, Shell_family::bash), c.bash) << c.path;
    EXPECT_EQ(shell_word(c.path, Shell_family::c_shell), c.c_shell) << c.path;
  }
}
