/*
 * runProgram wraps the whole start, building the form included, in one catch, so a form that fails
 * to build is reported like a failure inside exec. Both paths return 0.
 */
#include "ui/start.h"

#include <exception>

#include "ui/message_boxes.h"

namespace kestrava::ui {
void setApplicationTitle() {
  QApplication::setApplicationName(QStringLiteral("kestrava"));
  QApplication::setApplicationDisplayName(QString::fromUtf8(kApplicationTitle));
}

int runProgram(QApplication& application, const std::function<std::unique_ptr<QWidget>()>& makeForm,
               platform::MessageBox& messages) {
  try {
    setApplicationTitle();
    const std::unique_ptr<QWidget> form = makeForm();
    form->show();
    application.exec();
  } catch (...) {
    messages.showFailure(exceptionText(std::current_exception()));
  }
  return 0;
}

}  // namespace kestrava::ui
