#pragma once

#include <QDialog>
#include <memory>

#include "ui/undo_dialog.h"

class QLabel;
class QListWidget;
class QPushButton;
class QWidget;

namespace kestrava::ui {

// The undo dialog as a Qt dialog: the design's controls under their names, the runs and the plan in
// lists that scroll, "元に戻す" the default button (Enter) and Escape or "キャンセル" to leave.
class QtUndoDialogWindow final : public QDialog {
  Q_OBJECT

 public:
  QtUndoDialogWindow(UndoDialogSession& session, QWidget* parent);

  QWidget* control(UndoControl id) const;

 private:
  void createControls();
  void showSession();
  void showPlan();

  UndoDialogSession& session_;
  QListWidget* runs_ = nullptr;
  QListWidget* plan_ = nullptr;
  QLabel* runsCaption_ = nullptr;
  QPushButton* undoButton_ = nullptr;
};

// The dialog, modal over the window.
class QtUndoDialog final : public UndoDialog {
 public:
  explicit QtUndoDialog(QWidget* parent = nullptr) : parent_(parent) {}
  void setParent(QWidget* parent) { parent_ = parent; }
  bool execute(UndoDialogSession& session) override;

 private:
  QWidget* parent_;
};

}  // namespace kestrava::ui
