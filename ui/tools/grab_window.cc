// Draws the window as a user first sees it after choosing a file, into a PNG (docs/window.png), and the
// program's icon beside it when a second path is given. With --undo-dialog, draws instead the undo dialog
// after a run over a card folder of three photos made in a temporary folder (docs/undo-dialog.png).
#include <QFileInfo>
#include <QIcon>
#include <QPixmap>
#include <cstdio>
#include <memory>
#include <string>

#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"
#include "ui/qt_undo_dialog.h"
#include "ui/qt_window.h"
#include "ui/start.h"
#include "undo/undo_service.h"

namespace {

class NoChoice final : public kestrava::ui::FileChooser {
 public:
  std::optional<kestrava::ui::FileChoice> choose(const kestrava::ui::OpenDialog&) override {
    return std::nullopt;
  }
};

// The undo dialog as it opens after a run over a folder of three photos; every file in a temporary
// folder, the journals too.
int grabUndoDialog(kestrava::platform::Env& disk, const char* out) {
  using namespace kestrava;
  platform::testing::TempDir temporary;
  temporary.makeDirectory("DCIM");
  temporary.makeDirectory("DCIM/100KSTRV");
  temporary.makeDirectory("state");
  const std::string card = temporary.file("DCIM/100KSTRV/");
  for (int i = 1; i <= 3; ++i) {
    temporary.write(
        "DCIM/100KSTRV/IMG_000" + std::to_string(i) + ".JPG",
        engine::testing::exifJpeg("2026:12:13 10:1" + std::to_string(i) + ":0" + std::to_string(i)));
  }
  platform::testing::RecordingMessageBox messages;
  NoChoice chooser;
  ui::QtWindow form(
      ui::FormHost{disk, messages, chooser, {}, "/nonexistent/kestrava.cnf", temporary.file("state/")});
  form.form().setItemIndex(ui::ControlId::RadioGroup4, 1);
  form.form().takeChosenFile(card + "IMG_0001.JPG");
  form.form().Button1Click(ui::ControlId::Button1);
  undo::JournalStore store(disk, temporary.file("state/"));
  undo::UndoService service(disk, store);
  ui::UndoDialogSession session(service, card);
  ui::QtUndoDialogWindow dialog(session, nullptr);
  dialog.show();
  if (!dialog.grab().save(QString::fromLocal8Bit(out))) {
    std::fprintf(stderr, "kestrava-grab: cannot write %s\n", out);
    return 1;
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kestrava;
  if (argc < 2) {
    std::fprintf(stderr,
                 "usage: kestrava-grab WINDOW.png [ICON.png] | kestrava-grab --undo-dialog DIALOG.png\n");
    return 2;
  }
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ui::setApplicationTitle();
  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  if (std::string(argv[1]) == "--undo-dialog" && argc > 2) {
    return grabUndoDialog(*disk, argv[2]);
  }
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
