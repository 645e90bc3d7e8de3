#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "platform/env_posix.h"
#include "platform/local_time.h"
#include "ui/display_check.h"
#include "ui/message_boxes.h"
#include "ui/qt_file_dialog.h"
#include "ui/qt_undo_dialog.h"
#include "ui/qt_window.h"
#include "ui/start.h"

int main(int argc, char** argv) {
  using namespace kestrava;
  // Without a display Qt would fail with its own report; one line says it plainly.
  if (const std::string problem = ui::displayProblem(ui::hostDisplayEnvironment()); !problem.empty()) {
    std::fprintf(stderr, "kestrava: %s; the command line works without one: kestrava-cli --help\n",
                 problem.c_str());
    return 1;
  }
  platform::loadLocalTimeZone();
  QApplication application(argc, argv);
  // Qt has taken its own options out of argv by now; what is left is the program's.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  ui::WindowMessageBox formMessages;
  ui::FileDialogChooser chooser;
  ui::QtUndoDialog undoDialog;
  ui::WindowMessageBox startMessages;
  return ui::runProgram(
      application,
      [&]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<ui::QtWindow>(
            ui::FormHost{*disk, formMessages, chooser, arguments, {}, disk->stateFolder(), &undoDialog});
        formMessages.setParent(window.get());
        chooser.setParent(window.get());
        undoDialog.setParent(window.get());
        return window;
      },
      startMessages);
}
