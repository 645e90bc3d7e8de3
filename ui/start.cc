#include "ui/start.h"

#include <exception>

#include "ui/message_boxes.h"

namespace kestrava::ui {
namespace {

std::string describe(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

}  // namespace

KestravaApplication::KestravaApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool KestravaApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    const std::string text = describe(std::current_exception());
    if (exceptionMessages_ != nullptr) {
      exceptionMessages_->showFailure(text);
    } else {
      WindowMessageBox(activeWindow()).showFailure(text);
    }
    return false;
  }
}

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
    messages.showFailure(describe(std::current_exception()));
  }
  return 0;
}

}  // namespace kestrava::ui
