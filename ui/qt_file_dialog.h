#pragma once

#include <optional>

#include "ui/open_dialog.h"

class QFileDialog;
class QWidget;

namespace kestrava::ui {

// Sets up a file dialog for one existing file with the dialog's filters shown as their texts stand, the
// current filter, the initial directory and the previous file name. Names match the patterns
// regardless of letter case: a card's IMG_0001.JPG is listed under "*.jpg".
void configureFileDialog(QFileDialog& fileDialog, const OpenDialog& dialog);

// The real dialog, modal over the window.
class FileDialogChooser final : public FileChooser {
 public:
  explicit FileDialogChooser(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }
  std::optional<FileChoice> choose(const OpenDialog& dialog) override;

 private:
  QWidget* parent_;
};

}  // namespace kestrava::ui
