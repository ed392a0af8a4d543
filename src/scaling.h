// The installer's windows at the scale the desktop asks for (desktop_scale.h), read once at
// start, looking as they do at a scale of 1, only larger: every place and size, every font
// size, the images. The fonts are Helvetica, as the widgets name them.
#pragma once

class Fl_Window;

// Once at start, before any window is built: opens the display, has the toolkit ask
// fontconfig for Helvetica, reads the scale, and sets the sizes of the toolkit's own texts
// (tooltips, the message dialogs' form) that do not come from a window of ours.
void set_up_scaling();

// The scale of the run (1 before set_up_scaling).
double window_scale();

// A window of ours, built at a scale of 1 and not yet shown, made ready to be shown: at the
// scale, and its labels that run out to the right of their widget fitted inside the window.
void ready_to_show(Fl_Window *window);

// A window of the toolkit's own, the moment it is made, before it is mapped: a message
// dialog (laid out anew at the scale each time it is shown, as the toolkit lays it out at
// a scale of 1 before each), the file chooser and its favourites (at the scale once).
// Other windows are left as they are.
void scale_toolkit_window(Fl_Window *window);
