#pragma once

#include <QApplication>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/message_box.h"

namespace kestrava::ui {

// The application object of the window. An exception that escapes an event handler is shown in a box,
// as the form's class library does, and the window goes on.
class KestravaApplication final : public QApplication {
 public:
  KestravaApplication(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;

  // Where such exceptions are shown; by default a box over the active window.
  void setExceptionMessages(platform::MessageBox* messages) { exceptionMessages_ = messages; }

 private:
  platform::MessageBox* exceptionMessages_ = nullptr;
};

// The start of the program: the application title "Kestrava", the main form made and shown, the message
// loop until the window closes. An exception on the way is shown with `messages`, and the program still
// ends with 0. Returns the exit code.
int runProgram(QApplication& application, const std::function<std::unique_ptr<QWidget>()>& makeForm,
               platform::MessageBox& messages);

// Names the application, so that the window and every message box carry its title.
void setApplicationTitle();

}  // namespace kestrava::ui
