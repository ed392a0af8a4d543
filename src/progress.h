// When the progress dialog comes up and how often it is drawn again, from the moments at
// which it is asked: the rule on its own, free of the toolkit and of the clock.
#pragma once

// A dialog for a step that may be long: it comes up only once the step has lasted a quarter
// of a second, so that a step of a moment shows none, and is then drawn again at most once
// in 50 ms, as often as the eye can follow and not so often that drawing slows the step.
class Progress_pace {
public:
  static constexpr double delay = 0.25;
  static constexpr double interval = 0.05;

  // The first step begins at `now`.
  explicit Progress_pace(double now) : begun(now) {}
  // Another step begins at `now` (the removal of the old home after the copy): a dialog that
  // is not up yet waits a quarter second from here; one that is up stays.
  void step_begins(double now);
  // Whether the dialog is up at `now`: it has been, or the step has lasted long enough.
  bool shown(double now);
  // Whether the dialog is to be drawn at `now`: it is up and was not drawn in the last
  // interval. A yes counts as drawn.
  bool draw(double now);

private:
  double begun;
  double drawn = 0;
  bool ever_drawn = false;
  bool up = false;
};
