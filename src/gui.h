// The installer window, Install_UI, written in the style of FLTK's designer output.
#pragma once

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_Check_Button.H>
#include <FL/Fl_Double_Window.H>
#include <FL/Fl_Output.H>
#include <FL/Fl_Progress.H>

class Install_UI {
public:
  Install_UI();
  Fl_Double_Window *winInstall;
  Fl_Output *outHome;
  Fl_Button *btnInstall;
  void show();

private:
  inline void cb_Home_i(Fl_Button *, void *);
  static void cb_Home(Fl_Button *, void *);
  inline void cb_I_i(Fl_Check_Button *, void *);
  static void cb_I(Fl_Check_Button *, void *);
  inline void cb_btnInstall_i(Fl_Button *, void *);
  static void cb_btnInstall(Fl_Button *, void *);
};

// The small modal dialog shown while a long copy of the package, or the removal of an old
// home, runs: the step, a progress bar with the share done, the amount done of the total,
// the time left, and Cancel. Cancel, closing the dialog and Escape all set `cancelled`.
class Progress_UI {
public:
  Progress_UI();
  Fl_Double_Window *winProgress;
  Fl_Box *boxStep;
  Fl_Progress *barCopied;
  Fl_Box *boxAmount;
  Fl_Box *boxTimeLeft;
  Fl_Button *btnCancel;
  bool cancelled;
  void show();

private:
  inline void cb_winProgress_i(Fl_Double_Window *, void *);
  static void cb_winProgress(Fl_Double_Window *, void *);
  inline void cb_btnCancel_i(Fl_Button *, void *);
  static void cb_btnCancel(Fl_Button *, void *);
};

// The work behind the Home and Install buttons, defined with main.
void setHome_CB();
void install_CB();
