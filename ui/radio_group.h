#pragma once

#include <QGroupBox>
#include <QRadioButton>
#include <QStringList>
#include <functional>
#include <vector>

namespace kestrava::ui {

// A framed group of radio items with its caption on the frame, as the form's designer knew it: the items
// stand in one column, spread evenly over the group's height, and ItemIndex is the selected item.
//
// OnClick runs whenever the selection changes, whether by the user's click or by the program setting
// ItemIndex; a click on the item already selected, or setting the same index again, runs nothing.
class RadioGroup : public QGroupBox {
  Q_OBJECT

 public:
  RadioGroup(const QString& caption, const QStringList& items, QWidget* parent);

  int ItemIndex() const { return itemIndex_; }
  // An index outside the items is ignored; a radio group always has one item selected.
  void setItemIndex(int index);

  int itemCount() const { return static_cast<int>(items_.size()); }
  QRadioButton* item(int index) const { return items_.at(static_cast<std::size_t>(index)); }

  // Where a sibling group laid over this one's right edge begins, in this group's coordinates: the items
  // end before it, so that no item runs under the neighbour's frame. 0: no such neighbour.
  void setCoveredFrom(int x);

  std::function<void(QObject* sender)> OnClick;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  // An etched frame whose top line runs through the middle of the caption, the caption on it.
  void paintEvent(QPaintEvent* event) override;

 private:
  void arrangeItems();
  void itemToggled(int index, bool checked);

  std::vector<QRadioButton*> items_;
  int itemIndex_ = -1;
  int coveredFrom_ = 0;
};

// Narrows the letter spacing of a button's text, at most by a fraction of a pixel per character, until
// its label fits the button's width; a text that fits keeps its font.
void fitLabelToWidth(QAbstractButton* button);

// The width a check box or radio item needs to show its whole label.
int labelWidthNeeded(const QAbstractButton* button);

}  // namespace kestrava::ui
