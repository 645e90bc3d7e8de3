// Draws the window as a user first sees it after choosing a file, into a PNG (docs/window.png), and the
// program's icon beside it when a second path is given.
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <memory>

#include "platform/env_posix.h"
#include "platform/testing/recording_message_box.h"
#include "ui/qt_window.h"
#include "ui/start.h"

namespace {

class NoChoice final : public kestrava::ui::FileChooser {
 public:
  std::optional<kestrava::ui::FileChoice> choose(const kestrava::ui::OpenDialog&) override {
    return std::nullopt;
  }
};

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrava;
  if (argc < 2) {
    std::fprintf(stderr, "usage: kestrava-grab WINDOW.png [ICON.png]\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ui::setApplicationTitle();
  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  platform::testing::RecordingMessageBox messages;
  NoChoice chooser;
  // No settings file: the window's own defaults.
  ui::QtWindow form(ui::FormHost{*disk, messages, chooser, {}, "/nonexistent/kestrava.cnf"});
  form.form().takeChosenFile("/media/card/DCIM/100KSTRV/IMG_0001.JPG");
  form.show();
  if (!form.grab().save(QString::fromLocal8Bit(argv[1]))) {
    std::fprintf(stderr, "kestrava-grab: cannot write %s\n", argv[1]);
    return 1;
  }
  if (argc > 2 && !form.windowIcon().pixmap(64, 64).save(QString::fromLocal8Bit(argv[2]))) {
    std::fprintf(stderr, "kestrava-grab: cannot write %s\n", argv[2]);
    return 1;
  }
  return 0;
}
