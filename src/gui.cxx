// The installer window, Install_UI, the banner image and the progress dialog, Progress_UI.
// Written by hand in the style of FLTK's designer output (there is no .fl file): the
// constructors only build the widgets; the work behind the buttons lives in main.cxx.
#include "gui.h"

#include <FL/Fl_Box.H>
#include <FL/Fl_Pixmap.H>

#include "banner_data.h"
#include "scaling.h"

static Fl_Pixmap image_zek(idata_zek);

inline void Install_UI::cb_Home_i(Fl_Button *, void *) {
  setHome_CB();
}
void Install_UI::cb_Home(Fl_Button *o, void *v) {
  ((Install_UI *)(o->window()->user_data()))->cb_Home_i(o, v);
}

inline void Install_UI::cb_I_i(Fl_Check_Button *o, void *) {
  if (o->value())
    btnInstall->activate();
  else
    btnInstall->deactivate();
}
void Install_UI::cb_I(Fl_Check_Button *o, void *v) {
  ((Install_UI *)(o->window()->user_data()))->cb_I_i(o, v);
}

inline void Install_UI::cb_btnInstall_i(Fl_Button *, void *) {
  install_CB();
}
void Install_UI::cb_btnInstall(Fl_Button *o, void *v) {
  ((Install_UI *)(o->window()->user_data()))->cb_btnInstall_i(o, v);
}

// clang-format off
Install_UI::Install_UI() {
  { winInstall = new Fl_Double_Window(320, 180, "VORTILAN  Installation");
    winInstall->box(FL_ENGRAVED_BOX);
    winInstall->user_data((void *)(this));
    { Fl_Button *o = new Fl_Button(18, 25, 64, 25, "Home");
      o->box(FL_PLASTIC_UP_BOX);
      o->selection_color((Fl_Color)2);
      o->labelfont(1);
      o->labelcolor((Fl_Color)35);
      o->callback((Fl_Callback *)cb_Home);
    } // Fl_Button* o
    { outHome = new Fl_Output(95, 25, 210, 25);
      outHome->labeltype(FL_NO_LABEL);
      outHome->textcolor((Fl_Color)4);
      outHome->textsize(12);
    } // Fl_Output* outHome
    { Fl_Check_Button *o =
          new Fl_Check_Button(25, 72, 25, 25, "I accept this freeware for academic use only.");
      o->down_box(FL_DOWN_BOX);
      o->labelsize(12);
      o->labelcolor((Fl_Color)36);
      o->align(FL_ALIGN_RIGHT);
      o->callback((Fl_Callback *)cb_I);
    } // Fl_Check_Button* o
    { btnInstall = new Fl_Button(110, 110, 100, 25, "Install");
      btnInstall->box(FL_PLASTIC_UP_BOX);
      btnInstall->selection_color((Fl_Color)2);
      btnInstall->labelfont(3);
      btnInstall->labelcolor((Fl_Color)4);
      btnInstall->callback((Fl_Callback *)cb_btnInstall);
      btnInstall->deactivate();
    } // Fl_Button* btnInstall
    { Fl_Box *o = new Fl_Box(0, 150, 320, 30);
      o->box(FL_ENGRAVED_BOX);
      o->image(image_zek);
      // No text, but the toolkit sets the label's font to draw the image: at the size of the
      // other texts it takes a font already open rather than one more (some 110 KiB).
      o->labelsize(12);
    } // Fl_Box* o
    winInstall->end();
  } // Fl_Double_Window* winInstall
}
// clang-format on

void Install_UI::show() {
  ready_to_show(winInstall);
  winInstall->show();
}

inline void Progress_UI::cb_winProgress_i(Fl_Double_Window *, void *) {
  cancelled = true;
}
void Progress_UI::cb_winProgress(Fl_Double_Window *o, void *v) {
  ((Progress_UI *)(o->user_data()))->cb_winProgress_i(o, v);
}

inline void Progress_UI::cb_btnCancel_i(Fl_Button *o, void *) {
  cancelled = true;
  o->deactivate(); // taken: greyed while the step stops and what it did is put back
}
void Progress_UI::cb_btnCancel(Fl_Button *o, void *v) {
  ((Progress_UI *)(o->window()->user_data()))->cb_btnCancel_i(o, v);
}

// clang-format off
Progress_UI::Progress_UI() : cancelled(false) {
  { winProgress = new Fl_Double_Window(300, 140, "Installing VORTILAN");
    winProgress->user_data((void *)(this));
    winProgress->callback((Fl_Callback *)cb_winProgress);
    { boxStep = new Fl_Box(15, 10, 270, 25);
      boxStep->box(FL_FLAT_BOX);
      boxStep->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    } // Fl_Box* boxStep
    { barCopied = new Fl_Progress(15, 40, 270, 22);
      barCopied->minimum(0);
      barCopied->maximum(1);
    } // Fl_Progress* barCopied
    { boxAmount = new Fl_Box(15, 66, 270, 18);
      boxAmount->box(FL_FLAT_BOX);
      boxAmount->labelsize(12);
      boxAmount->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    } // Fl_Box* boxAmount
    { boxTimeLeft = new Fl_Box(15, 84, 270, 18);
      boxTimeLeft->box(FL_FLAT_BOX);
      boxTimeLeft->labelsize(12);
      boxTimeLeft->align(FL_ALIGN_LEFT | FL_ALIGN_INSIDE);
    } // Fl_Box* boxTimeLeft
    { btnCancel = new Fl_Button(200, 105, 85, 25, "Cancel");
      btnCancel->callback((Fl_Callback *)cb_btnCancel);
    } // Fl_Button* btnCancel
    winProgress->set_modal();
    winProgress->end();
  } // Fl_Double_Window* winProgress
}
// clang-format on

void Progress_UI::show() {
  ready_to_show(winProgress);
  winProgress->show();
}
