// The windows at the desktop's scale: the scale read once, the widget trees of our windows
// and of the toolkit's file chooser scaled, the message dialogs laid out at the scale, and
// the Helvetica faces asked of fontconfig by name.
#include "scaling.h"

#include "desktop_scale.h"

#include <FL/Fl.H>
#include <FL/Fl_Box.H>
#include <FL/Fl_Browser_.H>
#include <FL/Fl_Button.H>
#include <FL/Fl_File_Browser.H>
#include <FL/Fl_Image.H>
#include <FL/Fl_Input.H>
#include <FL/Fl_Menu_.H>
#include <FL/Fl_Tooltip.H>
#include <FL/Fl_Window.H>
#include <FL/fl_ask.H>
#include <FL/fl_draw.H>
#include <FL/x.H>

#include <algorithm>
#include <cstdlib>
#include <set>
#include <vector>

namespace {

double scale = 1;

int S(int v) {
  return scaled(v, scale);
}

// The file chooser, the largest of the installer's windows, at a scale of 1: the scale is
// kept to one at which it fits the screen.
const int chooser_width = 490, chooser_height = 380;

// The widgets of `group` and of the groups in it, each before the ones it holds.
void collect(Fl_Group *group, std::vector<Fl_Widget *> &widgets) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget *child = group->child(i);
    widgets.push_back(child);
    if (Fl_Group *inner = dynamic_cast<Fl_Group *>(child))
      collect(inner, widgets);
  }
}

// A text size at the scale; the toolkit keeps them in a byte.
unsigned char scaled_size(int size) {
  return (unsigned char)std::min(255, S(size));
}

// `widget`'s label and text sizes and its images at the scale.
void scale_looks(Fl_Widget *widget) {
  widget->labelsize(scaled_size(widget->labelsize()));
  if (Fl_File_Browser *list = dynamic_cast<Fl_File_Browser *>(widget))
    list->textsize(scaled_size(list->textsize())); // its icons too
  else if (Fl_Browser_ *browser = dynamic_cast<Fl_Browser_ *>(widget))
    browser->textsize(scaled_size(browser->textsize()));
  else if (Fl_Input_ *input = dynamic_cast<Fl_Input_ *>(widget))
    input->textsize(scaled_size(input->textsize()));
  else if (Fl_Menu_ *menu = dynamic_cast<Fl_Menu_ *>(widget))
    menu->textsize(scaled_size(menu->textsize()));
  // The toolkit copies a pixmap by picking pixels: sharp at whole scales.
  if (Fl_Image *image = widget->image())
    widget->image(image->copy(S(image->w()), S(image->h())));
  if (Fl_Image *image = widget->deimage())
    widget->deimage(image->copy(S(image->w()), S(image->h())));
}

// `window` and every widget in it at the scale: places and sizes (by their edges, so that
// widgets that meet still meet), text sizes, images.
void scale_tree(Fl_Window *window) {
  std::vector<Fl_Widget *> widgets;
  collect(window, widgets);
  struct Place {
    int x, y, w, h;
  };
  std::vector<Place> places;
  for (Fl_Widget *w : widgets)
    places.push_back({w->x(), w->y(), w->w(), w->h()});
  // The window's own resize moves and stretches what it holds by its resizable widget: the
  // places are set afterwards, each from its own at a scale of 1.
  window->size(S(window->w()), S(window->h()));
  for (size_t i = 0; i < widgets.size(); ++i) {
    const Place &p = places[i];
    const int x = S(p.x), y = S(p.y);
    widgets[i]->Fl_Widget::resize(x, y, S(p.x + p.w) - x, S(p.y + p.h) - y);
  }
  window->init_sizes();
  for (Fl_Widget *w : widgets) {
    if (Fl_Group *group = dynamic_cast<Fl_Group *>(w))
      group->init_sizes();
    scale_looks(w);
  }
  window->labelsize(scaled_size(window->labelsize()));
}

// A label drawn to the right of its widget that would run past `window`'s inner edge is
// drawn in the largest size up to its own that fits: where the face the toolkit gets for
// Helvetica is wider than Helvetica.
void fit_labels(Fl_Window *window) {
  std::vector<Fl_Widget *> widgets;
  collect(window, widgets);
  const int inner_right = window->w() - Fl::box_dx(window->box());
  for (Fl_Widget *w : widgets) {
    const int align = w->align();
    if (!w->label() || !*w->label() || !(align & FL_ALIGN_RIGHT) || (align & FL_ALIGN_INSIDE))
      continue;
    const int room = inner_right - (w->x() + w->w());
    int size = w->labelsize();
    for (; size > 1; --size) {
      int width = 0, height = 0;
      fl_font(w->labelfont(), size);
      fl_measure(w->label(), width, height);
      if (width <= room)
        break;
    }
    w->labelsize((unsigned char)size);
  }
}

// The toolkit's message dialogs: one form, made once, laid out by the toolkit at a scale of
// 1 before each is shown. Its widgets as the toolkit makes them, and their sizes then.
struct Message_form {
  Fl_Window *window = nullptr;
  Fl_Box *message = nullptr, *icon = nullptr;
  Fl_Input *input = nullptr;
  Fl_Button *button[3] = {nullptr, nullptr, nullptr};
  int button_size = 0, input_size = 0;
} form;

// The form of the message dialogs, found from its icon: its message, its field (hidden but
// for the questions that ask for a text), its icon and its three buttons, in that order.
void find_message_form() {
  Fl_Widget *icon = fl_message_icon();
  Fl_Window *window = icon->window();
  if (!window || window->children() < 6)
    return;
  Fl_Box *message = dynamic_cast<Fl_Box *>(window->child(0));
  Fl_Input *input = dynamic_cast<Fl_Input *>(window->child(1));
  Fl_Button *buttons[3];
  for (int i = 0; i < 3; ++i)
    if (!(buttons[i] = dynamic_cast<Fl_Button *>(window->child(3 + i))))
      return;
  if (!message || !input || window->child(2) != icon)
    return;
  form.window = window;
  form.message = message;
  form.icon = static_cast<Fl_Box *>(icon);
  form.input = input;
  std::copy(buttons, buttons + 3, form.button);
  form.button_size = buttons[0]->labelsize();
  form.input_size = input->textsize();
}

// The message form laid out as the toolkit lays it out, with every length and size at the
// scale: the message beside the icon, at least 340 wide and 30 high, the field below it, the
// buttons that are shown in a row at the bottom right, each as wide as its label and a
// margin; the form just large enough, of fixed size, placed so that the pointer is on the
// first button, as the toolkit places it.
void lay_out_message_form() {
  Fl_Window *window = form.window;
  const int icon_size = S(50);
  form.message->labelsize(scaled_size(fl_message_size_));
  fl_font(form.message->labelfont(), form.message->labelsize());
  int message_w = 0, message_h = 0;
  fl_measure(form.message->label(), message_w, message_h);
  message_w = std::max(message_w + S(10), S(340));
  message_h = std::max(message_h + S(10), S(30));

  int button_w[3] = {0, 0, 0}, max_h = S(25);
  for (int i = 0; i < 3; ++i) {
    Fl_Button *b = form.button[i];
    b->labelsize(scaled_size(form.button_size));
    if (!b->visible())
      continue;
    int h = 0;
    fl_font(b->labelfont(), b->labelsize());
    fl_measure(b->label(), button_w[i], h);
    button_w[i] += (i == 1 ? S(20) : 0) + S(30); // the second carries the Return mark
    max_h = std::max(max_h, h + S(10));
  }
  const int text_h = message_h + (form.input->visible() ? S(25) : 0);
  const int max_w = std::max(message_w + S(10) + icon_size,
                             button_w[0] + button_w[1] + button_w[2] - S(10));
  message_w = max_w - S(10) - icon_size;
  const int w = max_w + S(20), h = max_h + S(30) + text_h;

  window->size(w, h); // moves what it holds by its resizable box: each is placed below
  form.message->resize(S(20) + icon_size, S(10), message_w, message_h);
  form.icon->resize(S(10), S(10), icon_size, icon_size);
  form.icon->labelsize(scaled_size(40));
  form.input->textsize(scaled_size(form.input_size));
  form.input->resize(S(20) + icon_size, S(10) + message_h, message_w, S(25));
  for (int x = w, i = 0; i < 3; ++i)
    if (button_w[i]) {
      x -= button_w[i];
      form.button[i]->resize(x, h - S(10) - max_h, button_w[i] - S(10), max_h);
    }
  window->init_sizes();
  window->size_range(w, h, w, h);
  window->hotspot(form.button[0]);
}

// The toolkit's windows scaled once already (the file chooser's, which it keeps).
std::set<Fl_Window *> scaled_once;

} // namespace

void set_up_scaling() {
  // Helvetica as fontconfig knows it (its own face, or one of its metrics: Nimbus Sans,
  // Liberation Sans, Arimo), where the toolkit would ask for "sans". The first letter tells
  // the toolkit the style: plain, bold, italic, bold italic.
  Fl::set_font(FL_HELVETICA, " Helvetica");
  Fl::set_font(FL_HELVETICA_BOLD, "BHelvetica");
  Fl::set_font(FL_HELVETICA_ITALIC, "IHelvetica");
  Fl::set_font(FL_HELVETICA_BOLD_ITALIC, "PHelvetica");

  fl_open_display();
  char *screen = XScreenResourceString(ScreenOfDisplay(fl_display, fl_screen));
  double asked = desktop_scale(screen, XResourceManagerString(fl_display), std::getenv("GDK_SCALE"));
  if (screen)
    XFree(screen);
  int x, y, w, h;
  Fl::screen_xywh(x, y, w, h);
  scale = fitting_scale(asked, chooser_width, chooser_height, w, h);
  find_message_form();
  if (scale == 1)
    return;
  Fl_Tooltip::size(S(Fl_Tooltip::size()));
}

double window_scale() {
  return scale;
}

void ready_to_show(Fl_Window *window) {
  if (scale != 1)
    scale_tree(window);
  fit_labels(window);
}

void scale_toolkit_window(Fl_Window *window) {
  if (scale == 1)
    return;
  if (window == form.window) {
    lay_out_message_form();
    return;
  }
  std::vector<Fl_Widget *> widgets;
  collect(window, widgets);
  Fl_Widget *list = nullptr;
  for (Fl_Widget *w : widgets)
    if (dynamic_cast<Fl_File_Browser *>(w))
      list = w;
  if (!list || !scaled_once.insert(window).second)
    return;
  scale_tree(window);
  window->hotspot(list); // as the chooser places itself
}
