// Measures the window: the time from the start of the program to the first paint of the form, and a
// directory run through the form (the count shown after every file) against the same run with nothing
// shown. Run by scripts/measure-window.sh.
//
//   kestrava-window-bench startup           prints the milliseconds to the first paint, then quits
//   kestrava-window-bench make DIR N        writes N small photos with distinct dates into DIR
//   kestrava-window-bench window DIR        converts DIR's photos through the form, prints the time
//   kestrava-window-bench plain DIR         converts them with no window and no display, prints the time
//   kestrava-window-bench paint N           paints a new count N times, as a run would without the
//                                           frame-rate limit, prints the time per paint
#include <sys/resource.h>
#include <QTimer>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <string>

#include "batch/front_end_run.h"
#include "engine/conversion.h"
#include "platform/env_posix.h"
#include "platform/local_time.h"
#include "ui/qt_window.h"
#include "ui/start.h"

namespace {

using Clock = std::chrono::steady_clock;
using namespace kestrava;

double millisecondsSince(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The processor time this process has used (user and system), in milliseconds: steadier than the wall
// clock on a machine shared with other work.
double cpuMilliseconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_usec) / 1000.0;
  };
  return ms(usage.ru_utime) + ms(usage.ru_stime);
}

class Silent final : public platform::MessageBox {
 public:
  void show(const std::string& text, platform::MessageKind) override { last = text; }
  std::string last;
};

class NoChoice final : public ui::FileChooser {
 public:
  std::optional<ui::FileChoice> choose(const ui::OpenDialog&) override { return std::nullopt; }
};

class FirstPaint final : public QObject {
 public:
  explicit FirstPaint(Clock::time_point start) : start_(start) {}
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint && !seen_) {
      seen_ = true;
      std::printf("start-up to first paint: %.1f ms\n", millisecondsSince(start_));
      QTimer::singleShot(0, qApp, &QCoreApplication::quit);
    }
    return false;
  }

 private:
  Clock::time_point start_;
  bool seen_ = false;
};

std::string photoPath(const std::string& directory, int i) {
  char name[32];
  std::snprintf(name, sizeof name, "/P%05d.JPG", i);
  return directory + name;
}

int makePhotos(const std::string& directory, int count) {
  for (int i = 0; i < count; ++i) {
    char date[32];
    std::snprintf(date, sizeof date, "2005:08:27 %02d:%02d:%02d", i / 3600, (i / 60) % 60, i % 60);
    std::ofstream out(photoPath(directory, i), std::ios::binary);
    out << "\xFF\xD8\xFF\xE1" << std::string(40, '\0') << date << std::string(600, 'x');
    if (!out) {
      std::fprintf(stderr, "cannot write %s\n", photoPath(directory, i).c_str());
      return 1;
    }
  }
  return 0;
}

// The window on the real host, shown and painted, with no settings file, no dialog and no boxes.
struct ShownWindow {
  ShownWindow() {
    form.show();
    QCoreApplication::processEvents();
  }

  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  Silent messages;
  NoChoice chooser;
  ui::QtWindow form{ui::FormHost{*disk, messages, chooser, {}, "/nonexistent/kestrava.cnf"}};
};

int runThroughWindow(int argc, char** argv, const std::string& directory) {
  QApplication application(argc, argv);
  ui::setApplicationTitle();
  ShownWindow window;
  ui::TKestrava& form = window.form.form();
  form.setItemIndex(ui::ControlId::RadioGroup4, 1);
  form.takeChosenFile(photoPath(directory, 0));
  const Clock::time_point start = Clock::now();
  const double cpuStart = cpuMilliseconds();
  form.Button1Click(ui::ControlId::Button1);
  std::printf("window run: %.1f ms, cpu %.1f ms (%s)\n", millisecondsSince(start),
              cpuMilliseconds() - cpuStart, window.messages.last.c_str());
  return 0;
}

int paintCounts(int argc, char** argv, int times) {
  QApplication application(argc, argv);
  ShownWindow window;
  ui::QtWindow& form = window.form;
  const Clock::time_point start = Clock::now();
  for (int i = 1; i <= times; ++i) {
    form.Label5->setText(QString::number(i));
    form.Label5->adjustSize();
    form.Label5->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
  }
  const double total = millisecondsSince(start);
  std::printf("every count painted: %.1f ms for %d, %.1f us each\n", total, times, 1000.0 * total / times);
  return 0;
}

class NoProgress final : public batch::BatchObserver {};

int runPlain(const std::string& directory) {
  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  Silent messages;
  engine::FixedOptions options;
  options.value().scope = engine::Scope::Directory;
  NoProgress progress;
  batch::FrontEnd frontEnd{options, messages, progress, nullptr};
  batch::BatchRequest request{photoPath(directory, 0), engine::Scope::Directory,
                              engine::TypeFilter::JpgJpeAvi};
  const Clock::time_point start = Clock::now();
  const double cpuStart = cpuMilliseconds();
  batch::runFromFrontEnd(*disk, request, false, frontEnd);
  std::printf("plain run: %.1f ms, cpu %.1f ms (%s)\n", millisecondsSince(start),
              cpuMilliseconds() - cpuStart, messages.last.c_str());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  const Clock::time_point start = Clock::now();
  platform::loadLocalTimeZone();
  const std::string mode = argc > 1 ? argv[1] : "";
  if (mode == "startup") {
    QApplication application(argc, argv);
    ui::setApplicationTitle();
    const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
    Silent messages;
    NoChoice chooser;
    ui::QtWindow form(ui::FormHost{*disk, messages, chooser, {}, {}});
    FirstPaint firstPaint(start);
    form.Label1->installEventFilter(&firstPaint);
    form.show();
    return application.exec();
  }
  if (mode == "make" && argc == 4) {
    return makePhotos(argv[2], std::atoi(argv[3]));
  }
  if (mode == "window" && argc == 3) {
    return runThroughWindow(argc, argv, argv[2]);
  }
  if (mode == "paint" && argc == 3) {
    return paintCounts(argc, argv, std::atoi(argv[2]));
  }
  if (mode == "plain" && argc == 3) {
    return runPlain(argv[2]);
  }
  std::fprintf(stderr,
               "usage: kestrava-window-bench startup | make DIR N | window DIR | plain DIR | paint N\n");
  return 2;
}
