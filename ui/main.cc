#include <memory>
#include <string>
#include <vector>

#include "platform/env_posix.h"
#include "platform/local_time.h"
#include "ui/kestrava_form.h"
#include "ui/message_boxes.h"
#include "ui/start.h"

int main(int argc, char** argv) {
  using namespace kestrava;
  platform::loadLocalTimeZone();
  ui::KestravaApplication application(argc, argv);
  // Qt has taken its own options out of argv by now; what is left is the program's.
  const std::vector<std::string> arguments(argv + 1, argv + argc);
  const std::unique_ptr<platform::Env> disk = platform::newPosixEnv();
  ui::WindowMessageBox formMessages;
  ui::FileDialogChooser chooser;
  ui::WindowMessageBox startMessages;
  return ui::runProgram(
      application,
      [&]() -> std::unique_ptr<QWidget> {
        auto form =
            std::make_unique<ui::TKestrava>(ui::FormHost{*disk, formMessages, chooser, arguments, {}});
        formMessages.setParent(form.get());
        return form;
      },
      startMessages);
}
