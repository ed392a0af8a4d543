// When the progress dialog comes up and how often it is drawn again.
#include "progress.h"

void Progress_pace::step_begins(double now) {
  if (!up)
    begun = now;
}

bool Progress_pace::shown(double now) {
  if (!up && now - begun >= delay)
    up = true;
  return up;
}

bool Progress_pace::draw(double now) {
  if (!shown(now) || (ever_drawn && now - drawn < interval))
    return false;
  drawn = now;
  ever_drawn = true;
  return true;
}
