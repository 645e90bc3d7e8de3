#pragma once

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <memory>
#include <string>

#include "ui/kestrava_form.h"
#include "ui/radio_group.h"

namespace kestrava::ui {

// The form as a Qt window on Linux: the controls of the design as Qt widgets under their designer's names
// (as members and as Qt object names), every click handed to the form.
class QtWindow : public QWidget, public FormControls {
 public:
  explicit QtWindow(const FormHost& host, QWidget* parent = nullptr);
  ~QtWindow() override;

  TKestrava& form() { return *form_; }
  const TKestrava& form() const { return *form_; }

  QLabel* Label1;
  QLabel* Label3;
  QLabel* Label4;
  QLabel* Label5;
  QPushButton* Button1;
  QPushButton* Button2;
  QPushButton* BitBtn1;
  QPushButton* BitBtn2;
  QCheckBox* CheckBox1;
  QCheckBox* CheckBox2;
  RadioGroup* RadioGroup1;
  RadioGroup* RadioGroup2;
  RadioGroup* RadioGroup3;
  RadioGroup* RadioGroup4;
  RadioGroup* RadioGroup5;
  RadioGroup* RadioGroup6;
  RadioGroup* RadioGroup7;

  QWidget* control(ControlId id) const;
  // The window's menu (its context menu, as no system menu can be extended here): the undo, also Ctrl+Z.
  QAction* undoAction() const { return undoAction_; }

  // FormControls
  int itemIndex(ControlId radioGroup) const override;
  void setItemIndex(ControlId radioGroup, int index) override;
  bool checked(ControlId checkBox) const override;
  void setChecked(ControlId checkBox, bool checked) override;
  std::string caption(ControlId control) const override;
  void setCaption(ControlId control, std::string_view text) override;
  bool enabled(ControlId control) const override;
  void setEnabled(ControlId control, bool enabled) override;
  Color fontColor(ControlId label) const override;
  void setFontColor(ControlId label, Color color) override;
  void paintNow() override;
  void closeWindow() override;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // A close asked for while a run works waits until the run is over, as every other input does.
  void closeEvent(QCloseEvent* event) override;

 private:
  void createControls();
  QWidget* createControl(const ControlDesign& design);
  void connectHandlers();
  void setTabOrder();
  RadioGroup* group(ControlId id) const;
  QCheckBox* checkBox(ControlId id) const;

  void addUndoAction();

  QAction* undoAction_ = nullptr;
  std::unique_ptr<TKestrava> form_;
};

}  // namespace kestrava::ui
