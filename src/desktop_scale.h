// The scale the desktop asks windows to be drawn at, from what it says: the Xft.dpi resource
// of the display (as 96 × the scale), else GDK_SCALE. Free of the toolkit and of X: the
// caller hands in the texts.
#pragma once

// The scale for resource texts `screen_resources` and `display_resources` (the screen's
// resource string, then the display's; either may be null) and the value of GDK_SCALE
// (null when unset): Xft.dpi / 96 from the first text that holds a positive number for it,
// else GDK_SCALE where it is one, else 1; rounded to a quarter, at least 1 and at most
// `max_scale`.
double desktop_scale(const char *screen_resources, const char *display_resources,
                     const char *gdk_scale);

// The largest scale of those desktop_scale gives, up to `scale`, at which a window of
// `width` × `height` pixels (at a scale of 1) fits a screen of `screen_width` ×
// `screen_height`; 1 where none does.
double fitting_scale(double scale, int width, int height, int screen_width, int screen_height);

// `v`, a place or length at a scale of 1, at `scale` (to the nearest pixel).
int scaled(int v, double scale);

const double max_scale = 4;
