// Program start, the choice of the installation home and the installation behind the
// Install button, with the dialogs that tell the user what happens.
#include "checks.h"
#include "gui.h"
#include "launcher.h"
#include "steps.h"

#include <FL/Fl_File_Chooser.H>
#include <FL/fl_ask.H>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <pwd.h>
#include <unistd.h>

Install_UI *gui = nullptr;
char InstallHome[4096];

namespace {

void alert(const std::string &text) {
  fl_alert("%s", text.c_str());
}

// A Yes/No question; Return answers Yes, Escape or closing the dialog No.
bool ask(const std::string &text) {
  return fl_choice("%s", fl_no, fl_yes, nullptr, text.c_str()) == 1;
}

// A Yes/No question that only a click on Yes (or Space on it) answers Yes.
bool ask_explicitly(const std::string &text) {
  return fl_choice("%s", fl_no, nullptr, fl_yes, text.c_str()) == 2;
}

std::string working_directory() {
  char buffer[max_path_length + 1];
  return getcwd(buffer, sizeof buffer) ? buffer : "";
}

std::string user_home() {
  const char *home = std::getenv("HOME");
  if (home && *home)
    return home;
  const struct passwd *entry = getpwuid(getuid());
  return entry && entry->pw_dir ? entry->pw_dir : "";
}

// The refusals that leave the disk untouched, in order; false when one was shown.
bool home_acceptable(const std::string &home) {
  if (home.size() + std::strlen("/update/vortilan") > max_path_length) {
    alert("The installation HOME path is too long!");
    return false;
  }
  if (home.find('\n') != std::string::npos) {
    alert("Please choose another installation HOME!\n\nIts path must not hold a line break.");
    return false;
  }
  if (!removal_is_safe(home, working_directory(), user_home())) {
    alert("Please choose another installation HOME!\n\nInstalling into " + home +
          " would delete your own files or the VORTILAN package.");
    return false;
  }
  if (!payload_present()) {
    alert("Installation failed!\n\nThe VORTILAN package (_0, _1, _2) is missing from the "
          "working directory.");
    return false;
  }
  const std::string full = short_of_space(home);
  if (!full.empty()) {
    alert("Installation failed!\n\nNot enough free space for VORTILAN in " + full + ".");
    return false;
  }
  return true;
}

} // namespace

void setHome_CB() {
  const char *path = fl_file_chooser("VORTILAN Installation Home", nullptr, nullptr, 0);
  if (path && std::strlen(path) < sizeof InstallHome) {
    std::strcpy(InstallHome, path);
    gui->outHome->value(InstallHome);
    return;
  }
  if (path)
    alert("The installation HOME path is too long!");
  InstallHome[0] = '\0';
  gui->outHome->value(" ");
}

void install_CB() {
  const std::string home = InstallHome;
  if (home.empty()) {
    alert("Please set the installation HOME!");
    return;
  }
  if (!home_acceptable(home) || !ask("Start VORTILAN installation?"))
    return;
  const std::string shell = find_shell(std::getenv("SHELL"), std::getenv("shell"));
  if (shell.empty()) {
    alert("Installation failed!\n\nPlease install a csh/tcsh/bash shell!");
    return;
  }
  if (path_exists(home) &&
      !ask_explicitly(home + " already exists.\n\nThe installation will delete it with "
                             "everything in it.\n\nDelete it and install VORTILAN?"))
    return;
  std::string error;
  if (!install_package(home, shell, stdout, error)) {
    std::fprintf(stderr, "vortilan-installer: %s\n", error.c_str());
    alert("Installation failed!\n\nPlease contact the Z.E.K. technical support.");
    return;
  }
  alert("VORTILAN installation has completed.  To launch the program:\n\n " + home + "/v &");
  std::exit(0);
}

int main() {
  Fl::visual(FL_DOUBLE | FL_ALPHA | FL_DEPTH);
  gui = new Install_UI;
  gui->show();
  fl_message_icon()->label("V");
  Fl::run();
  return 0;
}
