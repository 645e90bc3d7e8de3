#include "ui/message_boxes.h"

#include <QMessageBox>

namespace kestrava::ui {

void WindowMessageBox::show(const std::string& text, platform::MessageKind kind) {
  const QMessageBox::Icon icon =
      kind == platform::MessageKind::Failure ? QMessageBox::Critical : QMessageBox::Information;
  QMessageBox box(icon, QString::fromUtf8(kApplicationTitle), QString::fromStdString(text), QMessageBox::Ok,
                  parent_);
  box.exec();
}

}  // namespace kestrava::ui
