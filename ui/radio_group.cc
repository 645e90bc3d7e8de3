#include "ui/radio_group.h"

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QStyleOptionButton>

namespace kestrava::ui {
namespace {

// The item arrangement of the class library's radio group: a column 10 pixels narrower than the group,
// starting 8 pixels in; below the caption's line, the rest of the height less 5 pixels is shared out
// evenly, and what does not divide is split above and below.
constexpr int kItemLeft = 8;
constexpr int kColumnInset = 10;
constexpr int kBottomInset = 5;
// The caption starts this far in, with this much frame-free room on either side of it.
constexpr int kCaptionLeft = 8;
constexpr int kCaptionPadding = 1;
// How far the letters of a label may be drawn closer together, per character, to fit its button.
constexpr qreal kTightestLetterSpacing = -0.6;
constexpr qreal kLetterSpacingStep = 0.05;

int captionLineHeight(const QWidget& group) {
  return QFontMetrics(group.font()).height();
}

}  // namespace

RadioGroup::RadioGroup(const QString& caption, const QStringList& items, QWidget* parent)
    : QGroupBox(caption, parent) {
  for (int i = 0; i < items.size(); ++i) {
    auto* button = new QRadioButton(items.at(i), this);
    button->setObjectName(QStringLiteral("item%1").arg(i));
    connect(button, &QRadioButton::toggled, this, [this, i](bool checked) { itemToggled(i, checked); });
    items_.push_back(button);
  }
  arrangeItems();
}

void RadioGroup::setItemIndex(int index) {
  if (index < 0 || index >= itemCount() || index == itemIndex_) {
    return;
  }
  item(index)->setChecked(true);  // runs itemToggled, hence OnClick
}

void RadioGroup::setCoveredFrom(int x) {
  coveredFrom_ = x;
  arrangeItems();
}

void RadioGroup::resizeEvent(QResizeEvent* event) {
  QGroupBox::resizeEvent(event);
  arrangeItems();
}

void RadioGroup::paintEvent(QPaintEvent* /*event*/) {
  QPainter painter(this);
  const QFontMetrics metrics(font());
  const QRect frame = rect().adjusted(0, metrics.height() / 2, -1, -1);
  painter.setPen(palette().color(QPalette::Mid));
  painter.drawRect(frame.adjusted(0, 0, -1, -1));
  painter.setPen(palette().color(QPalette::Light));
  painter.drawRect(frame.adjusted(1, 1, 0, 0));
  if (title().isEmpty()) {
    return;
  }
  const QRect captionArea(kCaptionLeft, 0, metrics.horizontalAdvance(title()) + 2 * kCaptionPadding,
                          metrics.height());
  painter.fillRect(captionArea, palette().color(QPalette::Window));
  painter.setPen(palette().color(QPalette::WindowText));
  painter.drawText(captionArea, Qt::AlignCenter, title());
}

void RadioGroup::itemToggled(int index, bool checked) {
  if (!checked) {
    return;
  }
  itemIndex_ = index;
  if (OnClick) {
    OnClick(this);
  }
}

void RadioGroup::arrangeItems() {
  if (items_.empty()) {
    return;
  }
  const int count = itemCount();
  const int lineHeight = captionLineHeight(*this);
  const int shared = height() - lineHeight - kBottomInset;
  const int itemHeight = shared / count;
  const int topMargin = lineHeight + 1 + (shared % count) / 2;
  int itemWidth = width() - kColumnInset;
  if (coveredFrom_ > 0) {
    // End short of the neighbour's frame line, with the frame's own margin.
    itemWidth = std::min(itemWidth, coveredFrom_ - kItemLeft - 2);
  }
  for (int i = 0; i < count; ++i) {
    item(i)->setGeometry(kItemLeft, topMargin + i * itemHeight, itemWidth, itemHeight);
    fitLabelToWidth(item(i));
  }
}

int labelWidthNeeded(const QAbstractButton* button) {
  const bool radio = qobject_cast<const QRadioButton*>(button) != nullptr;
  const QStyle* style = button->style();
  const int indicator = style->pixelMetric(
      radio ? QStyle::PM_ExclusiveIndicatorWidth : QStyle::PM_IndicatorWidth, nullptr, button);
  const int spacing = style->pixelMetric(
      radio ? QStyle::PM_RadioButtonLabelSpacing : QStyle::PM_CheckBoxLabelSpacing, nullptr, button);
  return indicator + spacing + QFontMetrics(button->font()).horizontalAdvance(button->text());
}

void fitLabelToWidth(QAbstractButton* button) {
  QFont font = button->font();
  qreal spacing = 0;
  font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
  button->setFont(font);
  while (labelWidthNeeded(button) > button->width() && spacing > kTightestLetterSpacing) {
    spacing -= kLetterSpacingStep;
    font.setLetterSpacing(QFont::AbsoluteSpacing, spacing);
    button->setFont(font);
  }
}

}  // namespace kestrava::ui
