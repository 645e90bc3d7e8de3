#pragma once

#include <QApplication>
#include <QWidget>
#include <functional>
#include <memory>

#include "platform/message_box.h"

namespace kestrava::ui {

// The start of the program: the application title "Kestrava", the main form made and shown, the message
// loop until the window closes. An exception on the way is shown with `messages`, and the program still
// ends with 0. Returns the exit code. (The form's handlers show their own exceptions and go on.)
int runProgram(QApplication& application, const std::function<std::unique_ptr<QWidget>()>& makeForm,
               platform::MessageBox& messages);

// Names the application, so that the window and every message box carry its title.
void setApplicationTitle();

}  // namespace kestrava::ui
