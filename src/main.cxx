// Program start, the choice of the installation home and the installation behind the
// Install button, with the dialogs that tell the user what happens.
#include "failure_words.h"
#include "gui.h"
#include "install.h"
#include "installation_thread.h"
#include "launcher.h"
#include "names.h"
#include "plan.h"
#include "process_limits.h"
#include "progress.h"
#include "scaling.h"
#include "signals.h"

#include <FL/Fl_File_Chooser.H>
#include <FL/Fl_File_Input.H>
#include <FL/filename.H>
#include <FL/fl_ask.H>
#include <FL/x.H>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <pwd.h>
#include <sys/resource.h>
#include <unistd.h>

Install_UI *gui = nullptr;
char InstallHome[4096];

namespace {

// Whether names are UTF-8 here; the toolkit itself knows only Latin-1.
bool names_in_utf8() {
  return utf8_locale(std::getenv("LC_ALL"), std::getenv("LC_CTYPE"), std::getenv("LANG"));
}

// `text` (which may hold the home) as the toolkit draws it, so the user reads the name meant.
std::string shown(const std::string &text) {
  return names_in_utf8() ? drawn_in_latin1(text) : text;
}

void alert(const std::string &text) {
  fl_alert("%s", shown(text).c_str());
}

// A Yes/No question; Return answers Yes, Escape or closing the dialog No.
bool ask(const std::string &text) {
  return fl_choice("%s", fl_no, fl_yes, nullptr, shown(text).c_str()) == 1;
}

// A Yes/No question that only a click on Yes (or Space on it) answers Yes.
bool ask_explicitly(const std::string &text) {
  return fl_choice("%s", fl_no, nullptr, fl_yes, shown(text).c_str()) == 2;
}

// The file chooser's title, by which its window is also found.
const char *const chooser_title = "VORTILAN Installation Home";

// The first widget of type W among the children of `group` and their children, or null.
template <class W> W *widget_in(Fl_Group *group) {
  for (int i = 0; i < group->children(); ++i) {
    Fl_Widget *child = group->child(i);
    if (W *widget = dynamic_cast<W *>(child))
      return widget;
    if (Fl_Group *inner = dynamic_cast<Fl_Group *>(child))
      if (W *widget = widget_in<W>(inner))
        return widget;
  }
  return nullptr;
}

// The open file chooser, and the callback its filename field had before ours.
Fl_File_Chooser *chooser = nullptr;
Fl_Callback *chooser_field_callback = nullptr;
void *chooser_field_data = nullptr;

// Return in the chooser's filename field: a name of an existing directory (with or without
// a slash at its end) is accepted as OK accepts it, where the chooser itself would browse
// into it; everything else goes on to the chooser.
void accept_directory_on_return(Fl_Widget *field, void *) {
  const bool enter = Fl::event_key() == FL_Enter || Fl::event_key() == FL_KP_Enter;
  if (Fl::event() == FL_KEYBOARD && enter &&
      fl_filename_isdir(static_cast<Fl_File_Input *>(field)->value())) {
    chooser->hide();
    return;
  }
  // The chooser completes a name typed as the entries of its list begin, and its list
  // begins with "../": a "." typed as the last name would become "..", the directory above.
  Fl_File_Input *input = static_cast<Fl_File_Input *>(field);
  const std::string typed = input->value();
  chooser_field_callback(field, chooser_field_data);
  const bool dot =
      typed == "." || (typed.size() > 1 && typed.compare(typed.size() - 2, 2, "/.") == 0);
  if (dot && input->value() == typed + ".")
    input->value(typed.c_str());
}

// Run by the toolkit while the file chooser is up, once it is shown. An existing directory
// is a home too: the chooser is made to accept directories as well as new names and files,
// while its list keeps showing files. Return in its filename field accepts a typed name as
// OK does: the field calls back only when its text changed, and it did so at each typed key
// already, so Return alone would only select the text; for a directory the chooser would
// browse into it instead.
void prepare_chooser(void *) {
  for (Fl_Window *w = Fl::first_window(); w; w = Fl::next_window(w)) {
    if (!w->label() || std::strcmp(w->label(), chooser_title) != 0)
      continue;
    // The chooser's window, as the toolkit's designer builds it, carries the chooser.
    chooser = static_cast<Fl_File_Chooser *>(w->user_data());
    Fl_File_Browser *list = widget_in<Fl_File_Browser>(w);
    Fl_File_Input *field = widget_in<Fl_File_Input>(w);
    if (!chooser || chooser->newButton->window() != w || !list || !field)
      return;
    chooser->type(Fl_File_Chooser::CREATE | Fl_File_Chooser::DIRECTORY);
    list->filetype(Fl_File_Browser::FILES);
    field->when(FL_WHEN_CHANGED | FL_WHEN_ENTER_KEY_ALWAYS);
    if (field->callback() != accept_directory_on_return) {
      chooser_field_callback = field->callback();
      chooser_field_data = field->user_data();
      field->callback(accept_directory_on_return);
    }
    Fl::remove_check(prepare_chooser);
    return;
  }
}

// Every window of the installer but its own window is a dialog: the file chooser, the
// questions and alerts, the progress dialog. Tiling window managers float a window that
// carries the window type dialog (_NET_WM_WINDOW_TYPE) at its own size, where they would
// tile the chooser, which may be resized. They read the type when the window maps, and the
// toolkit creates and maps a window in one call, so the type is set from Xlib's hook run
// after each request: between the window's creation and its map the toolkit sends its name
// and hints, and the first of them finds the new window at the head of the toolkit's list.
// The two atoms are asked for with the first dialog, in one round trip, so that the start
// waits for none. There too the toolkit's own windows, the file chooser and the message
// dialogs, which it lays out for a scale of 1, are laid out at the desktop's scale before
// they are first drawn and before the window manager places them.
Atom window_type_atoms[2] = {None, None}; // _NET_WM_WINDOW_TYPE and its value dialog
Fl_X *newest_window = nullptr;
int (*earlier_after_request)(Display *) = nullptr;

int type_new_dialogs(Display *display) {
  Fl_X *head = Fl_X::first;
  if (head != newest_window) {
    const bool made = head && head->next == newest_window;
    newest_window = head; // before the request below, which runs this hook again
    Fl_Window *w = made ? head->w : nullptr;
    // Not a window inside another, nor one the window manager leaves alone (the toolkit's
    // menus and tooltips).
    if (w && !w->parent() && !w->override() && w != gui->winInstall) {
      scale_toolkit_window(w);
      static char type[] = "_NET_WM_WINDOW_TYPE", dialog[] = "_NET_WM_WINDOW_TYPE_DIALOG";
      static char *names[2] = {type, dialog};
      if (window_type_atoms[0] == None)
        XInternAtoms(display, names, 2, False, window_type_atoms);
      XChangeProperty(display, head->xid, window_type_atoms[0], XA_ATOM, 32, PropModeReplace,
                      reinterpret_cast<unsigned char *>(&window_type_atoms[1]), 1);
    }
  }
  return earlier_after_request ? earlier_after_request(display) : 0;
}

// Once the installer window is shown (the display open): the windows made from now on.
void type_dialogs_from_now() {
  newest_window = Fl_X::first;
  earlier_after_request = XSetAfterFunction(fl_display, type_new_dialogs);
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

double seconds_now() {
  return std::chrono::duration<double>(Shared_watch::Clock::now().time_since_epoch()).count();
}
double seconds_at(Shared_watch::Clock::time_point at) {
  return std::chrono::duration<double>(at.time_since_epoch()).count();
}

// Shows the progress dialog when a step (the look at the package when Install is pressed,
// the check of the package, its copy, the removal of the old installation) is still running
// after a quarter of a second. The step runs on a thread of its own, and the window's thread
// keeps the windows alive meanwhile: the dialog, being modal, is the only one to take
// input. It says what the step does, how much of it is done and, once that can be told, how
// long the rest will take. The removal comes once the new installation is complete, when
// there is nothing to cancel: Cancel is greyed.
class Progress_dialog {
public:
  // A dialog for `step`, begun at `begun`.
  Progress_dialog(Step step, double begun) : step(step), pace(begun), left(step) {}
  ~Progress_dialog() { close(); }
  // A new step begins at `begun`: the dialog of the one before goes.
  void begin(Step next, double begun) {
    close();
    step = next;
    pace = Progress_pace(begun);
    left = Time_left(next);
  }
  // Shows `done` of `total`, to be drawn at the toolkit's next wait; whether the user has
  // pressed Cancel.
  bool show(unsigned long long done, unsigned long long total) {
    const double now = seconds_now();
    if (!due(now))
      return cancelled();
    const float share = total ? (float)done / total : step == Step::copy ? 1 : 0;
    char percent[16];
    std::snprintf(percent, sizeof percent, "%d %%", (int)(share * 100));
    // Before the first amount of a step of bytes, nothing is said of it.
    const bool unknown = total == 0 && step != Step::removal;
    draw(share, percent, unknown ? "" : amount_text(step, done, total),
         unknown ? "" : left.text(now, done, total));
    return cancelled();
  }
  // Shows how many entries have been looked at, of a number not known yet (the look at the
  // package when Install is pressed): no share, no time left.
  bool show_looked_at(unsigned long long entries) {
    if (due(seconds_now()))
      draw(0, "", entries ? looked_at_text(entries) : "", "");
    return cancelled();
  }

private:
  // Whether the dialog is to be drawn at `now`; it comes up once the step has lasted long
  // enough.
  bool due(double now) {
    if (!pace.shown(now))
      return false;
    if (!ui) {
      ui = new Progress_UI;
      ui->boxStep->copy_label(step_text(step).c_str());
      if (step == Step::leaving || step == Step::removal)
        ui->btnCancel->deactivate(); // the installation is complete: nothing to cancel
      ui->show();
    }
    return pace.draw(now);
  }
  bool cancelled() const { return ui && ui->cancelled; }
  void draw(float share, const char *percent, const std::string &amount, const std::string &time) {
    ui->barCopied->value(share);
    ui->barCopied->copy_label(percent);
    relabel(ui->boxAmount, amount);
    relabel(ui->boxTimeLeft, time);
  }
  // "12,345 entries looked at".
  static std::string looked_at_text(unsigned long long entries) {
    const std::string digits = std::to_string(entries);
    std::string text;
    for (size_t i = 0; i < digits.size(); ++i)
      text += (i > 0 && (digits.size() - i) % 3 == 0 ? "," : "") + digits.substr(i, 1);
    return text + (entries == 1 ? " entry looked at" : " entries looked at");
  }
  void close() {
    if (ui) {
      ui->winProgress->hide();
      delete ui->winProgress;
      delete ui;
      ui = nullptr;
    }
  }
  // A box's text, drawn again only when it changed.
  static void relabel(Fl_Box *box, const std::string &text) {
    if (!box->label() || text != box->label()) {
      box->copy_label(text.c_str());
      box->redraw();
    }
  }
  Step step;
  Progress_pace pace;
  Time_left left;
  Progress_UI *ui = nullptr;
};

// While Install's work runs on its thread: the thread, what it is told, and the report it
// fills (none for the look at the package, which changes nothing). For the loss of the
// display; the window's thread alone reads and sets it.
struct Running {
  Side_thread *thread = nullptr;
  Shared_watch *watch = nullptr;
  Install_report *report = nullptr;
} running;

// What the installation tells wakes the window's thread.
void woken(int, void *watch) {
  static_cast<Shared_watch *>(watch)->woken();
}

// Runs `work` on a thread of its own while the window's thread runs the toolkit, showing
// the steps `watch` is told of (or, with `looked_at`, the entries it counts) and handing the
// user's Cancel on to it; returns once the work has ended. False, the user told why, when no
// thread could be started.
bool run_beside(const std::function<void()> &work, Shared_watch &watch, Install_report *report,
                const std::atomic<unsigned long long> *looked_at = nullptr) {
  Side_thread thread;
  int thrown = 0; // what the work threw, once it has ended
  // The limit the process was given that the thread or its work met, or support.
  const auto cut_short = [](int err) {
    const std::string limit = limit_sentence(err, "");
    const std::string said =
        "Installation failed!\n\n" +
        (limit.empty() ? "Please contact the Z.E.K. technical support." : limit);
    std::fprintf(stderr, "vortilan-installer: %s\n", one_line(said).c_str());
    alert(said);
  };
  if (const int err = thread.start(
          [&] {
            work();
            watch.work_ended();
          },
          [&](int err) {
            thrown = err;
            watch.work_ended();
          })) {
    cut_short(err);
    return false;
  }
  running = {&thread, &watch, report};
  if (watch.wake_fd() >= 0)
    Fl::add_fd(watch.wake_fd(), FL_READ, woken, &watch);
  {
    Shared_watch::Seen seen = watch.seen();
    Progress_dialog dialog(seen.step, seconds_at(seen.begun));
    unsigned steps = seen.begun_steps;
    while (!watch.ended()) {
      Fl::wait(Progress_pace::interval);
      seen = watch.seen();
      if (seen.begun_steps != steps) {
        steps = seen.begun_steps;
        dialog.begin(seen.step, seconds_at(seen.begun));
      }
      if (looked_at ? dialog.show_looked_at(*looked_at) : dialog.show(seen.done, seen.total))
        watch.cancel(); // greyed already, by the button itself
    }
  }
  if (watch.wake_fd() >= 0)
    Fl::remove_fd(watch.wake_fd());
  thread.join();
  running = Running();
  if (thrown) {
    cut_short(thrown);
    return false;
  }
  return true;
}

// Ends the installer by `signal`, its handling as it was before the installation noted it.
[[noreturn]] void end_by(int signal) {
  std::signal(signal, SIG_DFL);
  std::raise(signal);
  std::_Exit(128 + signal); // should the signal be blocked
}

// How the installation went, on standard error (install.h says what each part holds).
void tell(const Install_report &report) {
  if (!report.error.empty())
    std::fprintf(stderr, "vortilan-installer: %s\n", report.error.c_str());
  for (const std::string &lost : report.not_kept)
    std::fprintf(stderr, "vortilan-installer: %s\n", lost.c_str());
  if (!report.put_back.empty())
    std::fprintf(stderr, "vortilan-installer: put back: %s\n", report.put_back.c_str());
  if (!report.left_over.empty())
    std::fprintf(stderr, "vortilan-installer: the package stays in the working directory: %s",
                 report.left_over.c_str());
  if (!report.old_left_over.empty())
    std::fprintf(stderr, "vortilan-installer: the old installation was not all removed: %s\n",
                 report.old_left_over.c_str());
}

// The end of a completed installation, once the removal after it is over: what could not be
// removed is said on standard error and, unless a signal ends it, in an alert, and the
// installer ends, by the signal that came, if one did, else with status 0.
[[noreturn]] void end_installer(Removal_after &after) {
  // The windows stay alive while the removal's workers stop, should a disk hold them.
  while (after.running(std::chrono::milliseconds(10)))
    Fl::check();
  Install_report report;
  after.finish(report);
  tell(report);
  if (report.signal)
    end_by(report.signal);
  if (!report.old_left_alert.empty())
    alert(report.old_left_alert);
  std::exit(0);
}

// The display is gone (its X server ended, or the desktop that ran it). Xlib ends the process
// once this returns, so it never does: what the installation has under way is ended where it
// stands, as on a hang-up, and said on standard error, and the installer ends with status 1,
// as the toolkit's own handler would have ended it. No call of the toolkit or of X is made.
// An installation on its thread is stopped and waited for, however long its disk takes to
// let it put everything back; the look at the package changes nothing, and is not waited for.
int display_lost(Display *display) {
  std::fprintf(stderr, "vortilan-installer: the connection to the display %s was lost\n",
               DisplayString(display));
  stop_unasked();
  if (running.report) {
    running.watch->cancel(); // should the installation be about to begin
    running.thread->join();
    tell(*running.report);
  }
  Install_report report;
  if (end_now(report))
    tell(report);
  // Ended without the exit handlers: those of the toolkit and the libraries would speak to
  // the display that is gone, or free what a check's workers, still reading the package,
  // use.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(1);
}

// Once the display is open: a lost display is the installer's to handle, also when a write
// to it is what finds it gone (the write then fails, where SIGPIPE would end the process
// with nothing put back).
void handle_display_loss() {
  std::signal(SIGPIPE, SIG_IGN);
  XSetIOErrorHandler(display_lost);
}

// Looks at the removal after the installation while the completion message is up, without
// drawing anything: a signal ends the removal where it stands, and then the installer, also
// one that comes once the removal is over.
void watch_removal(void *data) {
  Removal_after &after = *static_cast<Removal_after *>(data);
  if (!after.running() && after.signal_noted())
    end_installer(after);
  Fl::repeat_timeout(0.05, watch_removal, data);
}

// While Install's work runs, the window takes no presses of its buttons (its dialog, modal,
// is not up in the work's first quarter second), nor its closing.
bool busy = false;

// The window's close button and Escape close it, but while Install's work runs.
void close_unless_busy(Fl_Widget *window, void *) {
  if (!busy)
    static_cast<Fl_Window *>(window)->hide(); // the toolkit's hide is not virtual
}

} // namespace

void setHome_CB() {
  if (busy)
    return;
  Fl::add_check(prepare_chooser);
  const char *path = fl_file_chooser(chooser_title, nullptr, nullptr, 0);
  Fl::remove_check(prepare_chooser);
  // What the user typed comes as Latin-1: in UTF-8 it is the name the user meant.
  std::string home = !path ? "" : names_in_utf8() ? typed_in_utf8(path) : path;
  // A directory chosen with a slash at its end (as the chooser gives it once it has browsed
  // into it), or with "/." there, is the same home without it.
  while (home.size() > 1 && (home.back() == '/' || (home.size() > 2 && home.back() == '.' &&
                                                    home[home.size() - 2] == '/')))
    home.pop_back();
  if (path && home.size() < sizeof InstallHome) {
    std::strcpy(InstallHome, home.c_str());
    gui->outHome->value(shown(InstallHome).c_str());
    return;
  }
  if (path)
    alert("The installation HOME path is too long!");
  InstallHome[0] = '\0';
  gui->outHome->value(" ");
}

void install_CB() {
  if (busy)
    return;
  const std::string home = InstallHome;
  if (home.empty()) {
    alert("Please set the installation HOME!");
    return;
  }
  struct Busy {
    Busy() { busy = true; }
    ~Busy() { busy = false; }
  } during;
  // One look at the disk decides what may be done; the questions are asked from it, and the
  // installation carries out just that, or nothing when the disk no longer matches it.
  Plan plan;
  Shared_watch looking(Step::check);
  std::atomic<unsigned long long> looked_at{0};
  if (!run_beside(
          [&] { plan = make_plan(home, working_directory(), user_home(), true, &looked_at); },
          looking, nullptr, &looked_at) ||
      looking.cancel_pressed())
    return;
  if (!plan.refusal.empty()) {
    std::fprintf(stderr, "vortilan-installer: %s\n", one_line(plan.refusal).c_str());
    if (!plan.running.empty())
      std::fprintf(stderr, "vortilan-installer: %s\n", plan.running.c_str());
    alert(plan.refusal);
    return;
  }
  if (!ask("Start VORTILAN installation?"))
    return;
  const std::string shell = find_shell(std::getenv("SHELL"), std::getenv("shell"));
  if (shell.empty()) {
    alert("Installation failed!\n\nPlease install a csh/tcsh/bash shell!");
    return;
  }
  // An empty directory loses nothing; an installation or a file is replaced.
  if (is_replaced(plan.kind) &&
      !ask_explicitly(plan.home + " already exists.\n\nThe installation will delete it with "
                                  "everything in it.\n\nDelete it and install VORTILAN?"))
    return;
  // The answered question leaves the screen now, not once the work and its flush to the
  // disk are done.
  Fl::flush();
  Install_report report;
  Outcome outcome = Outcome::failed;
  Removal_after after;
  Shared_watch watch(Step::copy);
  if (!run_beside([&] { outcome = install_package(plan, shell, stdout, report, &watch, &after); },
                  watch, &report))
    return;
  tell(report);
  if (report.signal) {
    // Everything is put back, or all was done: now the signal ends the installer.
    end_by(report.signal);
  }
  if (outcome == Outcome::failed) {
    // The cause in the user's words where the installer can name it, on one line too.
    const std::string said = !report.alert.empty() ? report.alert : failure_alert(report.failure);
    if (report.alert.empty() && noted(report.failure) && !failure_sentence(report.failure).empty())
      std::fprintf(stderr, "vortilan-installer: %s\n", one_line(said).c_str());
    alert(said);
  }
  if (outcome == Outcome::changed)
    alert(report.alert);
  if (outcome != Outcome::installed)
    return;
  // The new installation is complete and on the disk: the user hears it at once, while the
  // old one and what runs cut short left behind are removed on worker threads.
  const double removal_begun = seconds_now();
  after.start();
  Fl::add_timeout(0.05, watch_removal, &after);
  alert("VORTILAN installation has completed.  To launch the program:\n\n " + plan.home + "/v &");
  Fl::remove_timeout(watch_removal, &after);
  if (after.running()) {
    Progress_dialog dialog(Step::removal, removal_begun);
    while (after.running()) {
      Fl::wait(Progress_pace::interval);
      dialog.show(after.removed(), after.total());
    }
  }
  end_installer(after);
}

// The address space the window needs: with less, the X libraries fail on their own, by a
// crash or an abort of theirs, as the window or a dialog opens.
constexpr unsigned long long window_memory = 16ull << 20;

int main() {
  // Standard input, output and error are open before the display is: one closed at the start
  // (as a launcher may start the installer) is opened on /dev/null, so that the connection to
  // the display never takes its number and nothing written to it reaches the X server.
  for (int fd = 0; fd <= 2; ++fd)
    if (fcntl(fd, F_GETFD) == -1 && errno == EBADF && open("/dev/null", O_RDWR) != fd)
      return 1; // cannot be: the lowest number free is `fd`
  if (const unsigned long long limit = limit_of(RLIMIT_AS); limit && limit < window_memory) {
    std::fprintf(stderr,
                 "vortilan-installer: the memory it may use is limited by ulimit -v %llu, too "
                 "little for its window: it needs ulimit -v %llu at least\n",
                 limit >> 10, window_memory >> 10);
    return 1;
  }
  Fl::visual(FL_DOUBLE | FL_ALPHA | FL_DEPTH);
  set_up_scaling();
  gui = new Install_UI;
  gui->winInstall->callback(close_unless_busy);
  gui->show();
  handle_display_loss();
  type_dialogs_from_now();
  fl_message_icon()->label("V");
  // Nothing thrown ends the installer: what ran out (the memory it may use) is said, and the
  // window stays. An installation under way has put back what it did already.
  for (;;) {
    try {
      Fl::run();
      return 0;
    } catch (...) {
      const int err = caught_errno();
      const std::string said = limit_sentence(err, "");
      std::fprintf(stderr, "vortilan-installer: %s\n", std::strerror(err));
      alert(said.empty() ? "Please contact the Z.E.K. technical support." : said);
    }
  }
}
