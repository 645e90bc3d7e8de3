/*
 * Builds a one-button Qt message box from UTF-8 text and shows it modally over whatever widget was
 * last set as its parent.
 */
#include "ui/message_boxes.h"

#include <QMessageBox>

namespace kestrava::ui {

std::unique_ptr<QMessageBox> makeMessageBox(const std::string& text, platform::MessageKind kind,
                                            QWidget* parent) {
  // Only Failure gets the critical icon; every other kind shows as information.
  const QMessageBox::Icon icon =
      kind == platform::MessageKind::Failure ? QMessageBox::Critical : QMessageBox::Information;
  return std::make_unique<QMessageBox>(icon, QString::fromUtf8(kApplicationTitle),
                                       QString::fromStdString(text), QMessageBox::Ok, parent);
}

void WindowMessageBox::show(const std::string& text, platform::MessageKind kind) {
  makeMessageBox(text, kind, parent_)->exec();
}

}  // namespace kestrava::ui
