#pragma once

#include <QString>

#include "platform/message_box.h"

class QWidget;

namespace kestrava::ui {

// The application title; it captions the window and every message box.
inline const char kApplicationTitle[] = "Kestrava";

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
