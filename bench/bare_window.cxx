// The start-up and memory baseline: the least an FLTK 1.1 window with words costs, one
// 320 x 180 double-buffered window with one text label, linked the same way as the
// installer. With "--labels" it shows instead the installer's own texts in the installer's
// fonts and sizes (bold, bold italic, 12 and 14 points), to tell what those cost apart from
// the installer's code.
#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Double_Window.H>

#include <cstring>

static void label(int y, const char *text, int font, int size) {
  Fl_Box *box = new Fl_Box(10, y, 300, 25, text);
  box->labelfont(font);
  box->labelsize(size);
}

int main(int argc, char **argv) {
  // The faces the installer asks fontconfig for.
  Fl::set_font(FL_HELVETICA, " Helvetica");
  Fl::set_font(FL_HELVETICA_BOLD, "BHelvetica");
  Fl::set_font(FL_HELVETICA_BOLD_ITALIC, "PHelvetica");
  Fl_Double_Window *window = new Fl_Double_Window(320, 180, "bare window");
  if (argc > 1 && std::strcmp(argv[1], "--labels") == 0) {
    label(10, "Home", FL_HELVETICA_BOLD, 14);
    label(40, "I accept this freeware for academic use only.", FL_HELVETICA, 12);
    label(70, "Install", FL_HELVETICA_BOLD_ITALIC, 14);
  } else {
    label(20, "A bare window with one label.", FL_HELVETICA, 14);
  }
  window->end();
  window->show();
  return Fl::run();
}
