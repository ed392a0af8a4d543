// The scale read from what the desktop says: Xft.dpi in the screen's or the display's
// resources, else GDK_SCALE, rounded to a quarter and kept from 1 to 4; and the scale kept to
// one at which a window fits the screen.
#include "desktop_scale.h"

#include <gtest/gtest.h>

TEST(DesktopScale, FromXftDpiElseGdkScaleRoundedToAQuarter) {
  struct Case {
    const char *screen, *display, *gdk;
    double scale;
  } cases[] = {
      {nullptr, nullptr, nullptr, 1},
      {nullptr, "", "", 1},
      {nullptr, "Xft.dpi:\t96\n", nullptr, 1},
      {nullptr, "Xft.dpi:\t144\n", nullptr, 1.5},
      {nullptr, "Xft.dpi:\t192\n", nullptr, 2},
      {nullptr, "Xft.dpi:\t120\n", nullptr, 1.25},
      {nullptr, "Xft.dpi:\t110\n", nullptr, 1.25},  // 1.146
      {nullptr, "Xft.dpi:\t100\n", nullptr, 1},     // 1.042
      {nullptr, "Xft.dpi:\t72\n", nullptr, 1},      // smaller: never below 1
      {nullptr, "Xft.dpi:\t192.0\n", nullptr, 2},
      {nullptr, "Xft.dpi: 288 \n", nullptr, 3},
      {nullptr, "Xft.dpi:\t384", nullptr, 4},      // the last line, without its newline
      {nullptr, "Xft.dpi:\t480\n", nullptr, 4},     // at most 4
      {nullptr, "Xft.dpi:\t1e9\n", nullptr, 4},
      {nullptr, "Xft.dpi:\t1e999\n", nullptr, 4},
      {nullptr, "Xft.dpi:\tinf\n", nullptr, 4},
      {nullptr, "Xft.dpi:\t0\n", nullptr, 1},
      {nullptr, "Xft.dpi:\t-5\n", nullptr, 1},
      {nullptr, "Xft.dpi:\tabc\n", nullptr, 1},
      {nullptr, "Xft.dpi:\t\n", nullptr, 1},
      {nullptr, "Xft.dpi:\tnan\n", nullptr, 1},
      {nullptr, "Xft.dpi:\t192abc\n", nullptr, 1},
      {nullptr, "Xft.dpi\n", nullptr, 1},
      {nullptr, "*background:\tgrey\nXft.antialias:\t1\nXft.dpi:\t192\nXft.hinting:\t1\n", nullptr, 2},
      {nullptr, "Xft.dpi:\t96\nXft.dpi:\t192\n", nullptr, 2},   // the last holds
      {nullptr, "Xft*dpi:\t144\n", nullptr, 1.5},
      {nullptr, "Xft.dpix:\t192\nXXft.dpi:\t192\n", nullptr, 1},
      {"Xft.dpi:\t144\n", "Xft.dpi:\t192\n", nullptr, 1.5},  // the screen's first
      {"Xft.antialias:\t1\n", "Xft.dpi:\t192\n", nullptr, 2},
      {nullptr, "Xft.dpi:\t192\n", "3", 2},                  // Xft.dpi before GDK_SCALE
      {nullptr, nullptr, "2", 2},
      {nullptr, "Xft.antialias:\t1\n", "2", 2},
      {nullptr, "Xft.dpi:\tabc\n", "2", 2},  // no number: as if not said
      {nullptr, nullptr, "1.5", 1.5},
      {nullptr, nullptr, "1.3", 1.25},
      {nullptr, nullptr, "", 1},
      {nullptr, nullptr, "abc", 1},
      {nullptr, nullptr, "0", 1},
      {nullptr, nullptr, "-5", 1},
      {nullptr, nullptr, "1e9", 4},
      {nullptr, nullptr, "2x", 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(desktop_scale(c.screen, c.display, c.gdk), c.scale)
        << (c.screen ? c.screen : "-") << " | " << (c.display ? c.display : "-") << " | "
        << (c.gdk ? c.gdk : "-");
}

TEST(DesktopScale, KeptToOneAtWhichTheWindowFitsTheScreen) {
  struct Case {
    double scale;
    int screen_width, screen_height;
    double fitting;
  } cases[] = {
      {2, 2560, 1600, 2},    {4, 2560, 1600, 4},   {4, 1024, 768, 2},
      {2, 1024, 768, 2},     {3, 1280, 800, 2},    {1.5, 800, 600, 1.5},
      {2, 640, 480, 1.25},   {2, 490, 380, 1},     {2, 300, 200, 1},
      {1, 100, 100, 1},
  };
  for (const Case &c : cases)
    EXPECT_EQ(fitting_scale(c.scale, 490, 380, c.screen_width, c.screen_height), c.fitting)
        << c.scale << " on " << c.screen_width << " x " << c.screen_height;
}

TEST(DesktopScale, PlacesAndLengthsToTheNearestPixel) {
  EXPECT_EQ(scaled(320, 1), 320);
  EXPECT_EQ(scaled(320, 1.5), 480);
  EXPECT_EQ(scaled(25, 1.5), 38);
  EXPECT_EQ(scaled(25, 1.25), 31);
  EXPECT_EQ(scaled(0, 4), 0);
}
