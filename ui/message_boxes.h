#pragma once

#include <QString>
#include <exception>
#include <memory>
#include <string>

#include "platform/message_box.h"
#include "ui/kestrava_form.h"

class QMessageBox;
class QWidget;

namespace kestrava::ui {

// The box for one message: the text, one OK button, the application title as its caption, and an icon
// that tells a failure from information.
std::unique_ptr<QMessageBox> makeMessageBox(const std::string& text, platform::MessageKind kind,
                                            QWidget* parent);

// A modal box over the window with one OK button, captioned with the application title; its icon tells a
// failure from information.
class WindowMessageBox final : public platform::MessageBox {
 public:
  explicit WindowMessageBox(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }
  void show(const std::string& text, platform::MessageKind kind) override;

 private:
  QWidget* parent_;
};

}  // namespace kestrava::ui
