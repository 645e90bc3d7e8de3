/*
 * Builds the undo dialog in Qt from the shared design table and keeps it in step with an
 * UndoDialogSession. The runs list and its caption are filled from the session once, and the plan
 * list is refilled after each pick. The session decides whether the undo button is enabled; that
 * button accepts and the cancel button rejects.
 */
#include "ui/qt_undo_dialog.h"

#include <QLabel>
#include <QListWidget>
#include <QPushButton>

namespace kestrava::ui {
namespace {

QString text(const std::string& utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QFont fontOf(const FontDesign& design) {
  QFont font;
  font.setFamilies({QString::fromUtf8(design.face), QString::fromUtf8(design.standIn)});
  font.setPixelSize(design.pixels);
  return font;
}

// Controls with a negative tab order never take the focus, so neither Tab nor a click gives it to
// them.
QWidget* createControl(const UndoControlDesign& design, QWidget* parent) {
  QWidget* made = nullptr;
  switch (design.kind) {
    case UndoControlKind::Label:
      made = new QLabel(text(design.caption), parent);
      break;
    case UndoControlKind::List: {
      auto* list = new QListWidget(parent);
      list->setSelectionMode(QAbstractItemView::SingleSelection);
      list->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      list->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
      made = list;
      break;
    }
    case UndoControlKind::Button:
      made = new QPushButton(text(design.caption), parent);
      break;
  }
  // control() looks controls up again by this object name, and it returns the first direct child
  // that carries it.
  made->setObjectName(QString::fromLatin1(design.name));
  made->setGeometry(design.bounds.left, design.bounds.top, design.bounds.width, design.bounds.height);
  made->setFocusPolicy(design.tabOrder >= 0 ? Qt::StrongFocus : Qt::NoFocus);
  return made;
}

}  // namespace

QtUndoDialogWindow::QtUndoDialogWindow(UndoDialogSession& session, QWidget* parent)
    : QDialog(parent), session_(session) {
  createControls();
  showSession();
}

void QtUndoDialogWindow::createControls() {
  const UndoDialogDesign& design = undoDialogDesign();
  setObjectName(QStringLiteral("UndoDialog"));
  setWindowTitle(text(design.caption));
  setFont(fontOf(design.font));
  setFixedSize(design.clientWidth, design.clientHeight);
  // The chain is indexed by tab order, so every tab order must be below the number of controls;
  // unused slots stay null and are erased before linking.
  std::vector<QWidget*> chain(design.controls.size(), nullptr);
  for (const UndoControlDesign& control : design.controls) {
    QWidget* made = createControl(control, this);
    if (control.tabOrder >= 0) {
      chain[static_cast<std::size_t>(control.tabOrder)] = made;
    }
  }
  std::erase(chain, nullptr);
  // Each call links one pair, so Tab follows the tabOrder values from lowest to highest.
  for (std::size_t i = 1; i < chain.size(); ++i) {
    QWidget::setTabOrder(chain[i - 1], chain[i]);
  }
  runs_ = qobject_cast<QListWidget*>(control(UndoControl::Runs));
  plan_ = qobject_cast<QListWidget*>(control(UndoControl::Plan));
  runsCaption_ = qobject_cast<QLabel*>(control(UndoControl::RunsCaption));
  undoButton_ = qobject_cast<QPushButton*>(control(design.defaultButton));
  auto* cancel = qobject_cast<QPushButton*>(control(design.cancelButton));
  // Cancel is not auto-default, so Enter keeps going to the undo button even while cancel has the
  // focus.
  undoButton_->setDefault(true);
  undoButton_->setAutoDefault(true);
  cancel->setAutoDefault(false);
  connect(undoButton_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
  // A pick is a selection: the row the list makes current as it takes the focus is not one.
  connect(runs_, &QListWidget::itemSelectionChanged, this, [this] {
    const QList<QListWidgetItem*> picked = runs_->selectedItems();
    // A pick reaches the session only while everyFolder() holds and a row is actually selected;
    // otherwise the plan stays as it was first shown.
    if (session_.everyFolder() && !picked.isEmpty()) {
      session_.pickRun(runs_->row(picked.front()));
      showPlan();
    }
  });
}

QWidget* QtUndoDialogWindow::control(UndoControl id) const {
  return findChild<QWidget*>(QString::fromLatin1(undoControlDesign(id).name), Qt::FindDirectChildrenOnly);
}

void QtUndoDialogWindow::showSession() {
  runsCaption_->setText(text(session_.runsCaption()));
  for (const std::string& line : session_.runLines()) {
    runs_->addItem(text(line));
  }
  showPlan();
  runs_->setFocus();
}

void QtUndoDialogWindow::showPlan() {
  plan_->clear();
  for (const std::string& line : session_.planLines()) {
    plan_->addItem(text(line));
  }
  undoButton_->setEnabled(session_.canUndo());
}

bool QtUndoDialog::execute(UndoDialogSession& session) {
  QtUndoDialogWindow dialog(session, parent_);
  // Returns true only when the user accepted and the session still reports something to undo.
  return dialog.exec() == QDialog::Accepted && session.canUndo();
}

}  // namespace kestrava::ui
