/*
 * Builds the main Qt window from the form design table and connects it to a TKestrava form. The
 * constructor's order matters: the controls exist before the form is made, the form exists before
 * the handlers that call it are connected, and FormCreate runs last. The form reaches controls
 * through accessors keyed by ControlId, each finding its control again by object name. Closing the
 * window asks the form first, and a drop of one existing local file is handed to the form as a
 * path.
 */
#include "ui/qt_window.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileInfo>
#include <QIcon>
#include <QMimeData>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QUrl>
#include <algorithm>

// The resources of a static library are registered by hand, from the global namespace.
static void registerWindowResources() {
  // Must run before createControls loads the window icon from ":/kestrava.svg".
  Q_INIT_RESOURCE(resources);
}

namespace kestrava::ui {
namespace {

QString text(std::string_view utf8) {
  return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QFont fontOf(const FontDesign& design) {
  QFont font;
  font.setFamilies({text(design.face), text(design.standIn)});
  font.setPixelSize(design.pixels);
  font.setBold(design.bold);
  font.setItalic(design.italic);
  return font;
}

// Alpha stays fully opaque; only red, green and blue are carried over.
QColor qColor(Color color) {
  return QColor(color.red, color.green, color.blue);
}

// All three text roles are set, so one colour applies whether the widget draws as a label, a
// button or a text field.
void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

// The Window colour is painted only when autoFillBackground is on; without it the parent would
// show through.
void setBackground(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QRect rectOf(const Bounds& bounds) {
  return QRect(bounds.left, bounds.top, bounds.width, bounds.height);
}

// A design width of zero marks a control that takes its size from its text, both when it is
// created and whenever setCaption changes it.
bool sizesToText(ControlId id) {
  return controlDesign(id).bounds.width == 0;
}

// The item and check-box indicators of the classic controls (13 pixels for a box, up to 12 for a radio
// item, 4 pixels to the text), so that a radio item fits the rows of 11 or 12 pixels its group gives it.
class ClassicIndicatorStyle final : public QProxyStyle {
 public:
  ClassicIndicatorStyle() : QProxyStyle(QStyleFactory::create(QStringLiteral("Fusion"))) {}

  int pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const override {
    switch (metric) {
      case PM_ExclusiveIndicatorWidth:
      case PM_ExclusiveIndicatorHeight:
        // A pixel less than the row, where a group gives its items rows of 12 pixels or fewer.
        return widget != nullptr && widget->height() > 1 ? std::min(12, widget->height() - 1) : 12;
      case PM_IndicatorWidth:
      case PM_IndicatorHeight:
        return 13;
      case PM_RadioButtonLabelSpacing:
      case PM_CheckBoxLabelSpacing:
        return 4;
      default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
  }
};

void useClassicIndicators() {
  // The check stops repeated window construction from installing a new style each time;
  // QApplication takes ownership of the one it is given.
  if (dynamic_cast<ClassicIndicatorStyle*>(QApplication::style()) == nullptr) {
    QApplication::setStyle(new ClassicIndicatorStyle);
  }
}

}  // namespace

QtWindow::QtWindow(const FormHost& host, QWidget* parent) : QWidget(parent) {
  registerWindowResources();
  useClassicIndicators();
  createControls();
  // form_ must exist before connectHandlers and addUndoAction, whose handlers dereference it.
  form_ = std::make_unique<TKestrava>(host, *this);
  connectHandlers();
  setTabOrder();
  addUndoAction();
  // Runs after the handlers and the tab order are in place, so any change it makes goes through
  // the finished window.
  form_->FormCreate(ControlId::Form);
}

void QtWindow::addUndoAction() {
  undoAction_ = new QAction(text(kUndoMenuItem), this);
  undoAction_->setObjectName(QStringLiteral("UndoAction"));
  // Ctrl+Z works anywhere in the window, and through ActionsContextMenu the same action appears in
  // the window's right-click menu.
  undoAction_->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Z));
  undoAction_->setShortcutContext(Qt::WindowShortcut);
  addAction(undoAction_);
  setContextMenuPolicy(Qt::ActionsContextMenu);
  connect(undoAction_, &QAction::triggered, this, [this] { form_->undoRequested(); });
}

QtWindow::~QtWindow() = default;

void QtWindow::createControls() {
  const FormDesign& design = formDesign();
  setObjectName(QStringLiteral("Kestrava"));
  setWindowTitle(text(design.caption));
  setWindowIcon(QIcon(QStringLiteral(":/kestrava.svg")));
  resize(design.clientWidth, design.clientHeight);
  move(design.outer.left, design.outer.top);
  setFont(fontOf(design.font));
  // The window's fill and text take the palette's Button and WindowText colours as they stand at
  // construction.
  setBackground(this, palette().color(QPalette::Button));
  setTextColor(this, palette().color(QPalette::WindowText));
  setAcceptDrops(true);
  // Declared in this order, the later groups lie over the right edge of the earlier ones.
  for (const ControlDesign& control : design.controls) {
    createControl(control);
  }
  // The members are looked up only after every control exists; qobject_cast yields null when a
  // design entry is of another kind.
  Label1 = qobject_cast<QLabel*>(control(ControlId::Label1));
  Label3 = qobject_cast<QLabel*>(control(ControlId::Label3));
  Label4 = qobject_cast<QLabel*>(control(ControlId::Label4));
  Label5 = qobject_cast<QLabel*>(control(ControlId::Label5));
  Button1 = qobject_cast<QPushButton*>(control(ControlId::Button1));
  Button2 = qobject_cast<QPushButton*>(control(ControlId::Button2));
  BitBtn1 = qobject_cast<QPushButton*>(control(ControlId::BitBtn1));
  BitBtn2 = qobject_cast<QPushButton*>(control(ControlId::BitBtn2));
  CheckBox1 = checkBox(ControlId::CheckBox1);
  CheckBox2 = checkBox(ControlId::CheckBox2);
  RadioGroup1 = group(ControlId::RadioGroup1);
  RadioGroup2 = group(ControlId::RadioGroup2);
  RadioGroup3 = group(ControlId::RadioGroup3);
  RadioGroup4 = group(ControlId::RadioGroup4);
  RadioGroup5 = group(ControlId::RadioGroup5);
  RadioGroup6 = group(ControlId::RadioGroup6);
  RadioGroup7 = group(ControlId::RadioGroup7);
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));
}

QWidget* QtWindow::createControl(const ControlDesign& design) {
  QWidget* made = nullptr;
  switch (design.kind) {
    case ControlKind::Label: {
      auto* label = new QLabel(text(design.caption), this);
      if (design.centred) {
        label->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
      }
      made = label;
      break;
    }
    case ControlKind::Button:
      made = new QPushButton(text(design.caption), this);
      break;
    case ControlKind::CheckBox: {
      auto* box = new QCheckBox(text(design.caption), this);
      box->setChecked(design.checked);
      made = box;
      break;
    }
    case ControlKind::RadioGroup: {
      QStringList items;
      for (const std::string& item : design.items) {
        items.push_back(text(item));
      }
      auto* radioGroup = new RadioGroup(text(design.caption), items, this);
      radioGroup->setItemIndex(design.itemIndex);
      radioGroup->setAutoFillBackground(true);
      made = radioGroup;
      break;
    }
  }
  made->setObjectName(QString::fromLatin1(design.name));
  made->setFont(fontOf(design.font));
  if (design.textColor) {
    setTextColor(made, qColor(*design.textColor));
  }
  // Labels always get an opaque background: the design's colour if one is given, otherwise the
  // window palette's Button colour.
  if (design.kind == ControlKind::Label) {
    setBackground(made, design.background ? qColor(*design.background) : palette().color(QPalette::Button));
  }
  if (!design.hint.empty()) {
    made->setToolTip(text(design.hint));
  }
  // adjustSize after setGeometry keeps the design's position but replaces the size with the one
  // the text needs.
  made->setGeometry(rectOf(design.bounds));
  if (design.bounds.width == 0) {
    made->adjustSize();
  }
  if (auto* box = qobject_cast<QCheckBox*>(made)) {
    fitLabelToWidth(box);
  }
  if (auto* radioGroup = qobject_cast<RadioGroup*>(made)) {
    radioGroup->setCoveredFrom(coveredFrom(design.id));
  }
  return made;
}

QWidget* QtWindow::control(ControlId id) const {
  // Only the window's direct children are searched; the first one with the design's name is
  // returned, or null if none matches.
  return findChild<QWidget*>(QString::fromLatin1(controlName(id)), Qt::FindDirectChildrenOnly);
}

RadioGroup* QtWindow::group(ControlId id) const {
  return qobject_cast<RadioGroup*>(control(id));
}

QCheckBox* QtWindow::checkBox(ControlId id) const {
  return qobject_cast<QCheckBox*>(control(id));
}

void QtWindow::connectHandlers() {
  for (const ControlDesign& design : formDesign().controls) {
    const ControlId id = design.id;
    QWidget* widget = control(id);
    if (auto* radioGroup = qobject_cast<RadioGroup*>(widget)) {
      // Radio groups report clicks through their OnClick callback rather than a Qt signal; the
      // sender argument is ignored.
      radioGroup->OnClick = [this, id](QObject*) { form_->controlClicked(id); };
    } else if (auto* box = qobject_cast<QCheckBox*>(widget)) {
      // A check box's OnClick runs whenever Checked changes, by a click or by the program.
      connect(box, &QCheckBox::toggled, this, [this, id] { form_->controlClicked(id); });
    } else if (auto* button = qobject_cast<QPushButton*>(widget)) {
      connect(button, &QPushButton::clicked, this, [this, id] { form_->controlClicked(id); });
    }
  }
}

void QtWindow::setTabOrder() {
  // Tab moves through a group by its selected item; the others are reached with the arrow keys.
  std::vector<const ControlDesign*> ordered;
  for (const ControlDesign& design : formDesign().controls) {
    if (design.tabOrder >= 0) {
      ordered.push_back(&design);
    }
  }
  // Controls with a negative tabOrder stay out of Tab navigation. The rest are sorted by tabOrder,
  // and equal values keep no defined order.
  std::sort(ordered.begin(), ordered.end(),
            [](const ControlDesign* a, const ControlDesign* b) { return a->tabOrder < b->tabOrder; });
  std::vector<QWidget*> chain;
  for (const ControlDesign* design : ordered) {
    QWidget* widget = control(design->id);
    if (auto* radioGroup = qobject_cast<RadioGroup*>(widget)) {
      // A group's place in the chain goes to its items in index order, so the next control follows
      // the group's last item.
      for (int i = 0; i < radioGroup->itemCount(); ++i) {
        chain.push_back(radioGroup->item(i));
      }
    } else {
      chain.push_back(widget);
    }
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    QWidget::setTabOrder(chain[i - 1], chain[i]);
  }
}

int QtWindow::itemIndex(ControlId radioGroup) const {
  // The id must name a radio group: group() returns null for any other control, and the call goes
  // through that pointer.
  return group(radioGroup)->ItemIndex();
}

void QtWindow::setItemIndex(ControlId radioGroup, int index) {
  group(radioGroup)->setItemIndex(index);
}

bool QtWindow::checked(ControlId id) const {
  return checkBox(id)->isChecked();
}

void QtWindow::setChecked(ControlId id, bool value) {
  // toggled fires only when the value actually changes, and it reaches the form's controlClicked
  // for this box.
  checkBox(id)->setChecked(value);
}

// Labels and buttons, check boxes included, give their text and a radio group gives its title; any
// other control gives an empty string.
std::string QtWindow::caption(ControlId id) const {
  QWidget* widget = control(id);
  QString shown;
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    shown = label->text();
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    shown = button->text();
  } else if (auto* radioGroup = qobject_cast<RadioGroup*>(widget)) {
    shown = radioGroup->title();
  }
  // Qt 6 names files in UTF-8 on Linux, so a path's bytes come back unchanged.
  return shown.toStdString();
}

// Only labels and buttons can be recaptioned; for a radio group or a name with no control, nothing
// changes.
void QtWindow::setCaption(ControlId id, std::string_view value) {
  QWidget* widget = control(id);
  if (auto* label = qobject_cast<QLabel*>(widget)) {
    label->setText(text(value));
    if (sizesToText(id)) {
      label->adjustSize();
    }
  } else if (auto* button = qobject_cast<QAbstractButton*>(widget)) {
    button->setText(text(value));
  }
}

bool QtWindow::enabled(ControlId id) const {
  return control(id)->isEnabled();
}

void QtWindow::setEnabled(ControlId id, bool value) {
  control(id)->setEnabled(value);
}

Color QtWindow::fontColor(ControlId id) const {
  // WindowText is one of the roles setTextColor writes, so a colour set by setFontColor comes back
  // unchanged.
  const QColor color = control(id)->palette().color(QPalette::WindowText);
  return Color{static_cast<std::uint8_t>(color.red()), static_cast<std::uint8_t>(color.green()),
               static_cast<std::uint8_t>(color.blue())};
}

void QtWindow::setFontColor(ControlId id, Color color) {
  setTextColor(control(id), qColor(color));
}

// The two labels are repainted at once, then queued events other than user input are run. Their
// new text shows while the caller keeps working, and no click or key is handled in between.
void QtWindow::paintNow() {
  Label4->repaint();
  Label5->repaint();
  QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
}

void QtWindow::closeWindow() {
  close();
}

void QtWindow::closeEvent(QCloseEvent* event) {
  // The form may refuse; ignoring the event keeps the window open, whether the close came from the
  // title bar or from closeWindow().
  if (!form_->closeRequested()) {
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

namespace {

// The one local file of a drop, when it names an existing file (not a folder).
QString droppedFile(const QMimeData* mime) {
  // Several URLs, a URL that is not local, a missing path or a folder all give an empty string,
  // which the callers treat as no file.
  if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) {
    return {};
  }
  const QUrl url = mime->urls().constFirst();
  if (!url.isLocalFile()) {
    return {};
  }
  const QFileInfo info(url.toLocalFile());
  // absoluteFilePath turns a relative local path into an absolute one before it reaches the form.
  return info.exists() && !info.isDir() ? info.absoluteFilePath() : QString();
}

}  // namespace

void QtWindow::dragEnterEvent(QDragEnterEvent* event) {
  // If the event is not accepted, the drag stays refused and the cursor shows that a drop here
  // would do nothing.
  if (!droppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void QtWindow::dropEvent(QDropEvent* event) {
  const QString path = droppedFile(event->mimeData());
  if (path.isEmpty()) {
    return;
  }
  event->acceptProposedAction();
  form_->takeChosenFile(path.toStdString());
}

}  // namespace kestrava::ui
