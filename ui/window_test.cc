// The Qt window: the form's shared cases through the real widgets on Qt's offscreen platform, and what
// only this window has (its style, fonts, palette, tab chain, drops, Qt's file dialog and boxes).
#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <map>
#include <memory>

#include "ui/message_boxes.h"
#include "ui/qt_file_dialog.h"
#include "ui/qt_undo_dialog.h"
#include "ui/qt_window.h"
#include "ui/start.h"
#include "ui/testing/form_behaviour_tests.h"

namespace kestrava::ui {
namespace {

using platform::MessageKind;
using testing::RecordingWindowMessages;
using testing::ScriptedChooser;

// Expected colours, compared by QColor equality with the widgets' palettes in
// FontsColoursAndHints.
const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

// The literals are UTF-8, so fromUtf8 keeps the Japanese texts whole when they are compared with
// the widgets' QString texts.
QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// A click on the box or the indicator, which every check box and item takes whatever its label.
void clickOn(QAbstractButton* target) {
  // Radio items and check boxes are hit at x = 5, half way down, where the indicator sits, so a
  // label narrower than the widget cannot make the click miss; a 20-pixel-high box is clicked at
  // (5, 10). Other buttons are clicked at their centre.
  const bool indicator = qobject_cast<QRadioButton*>(target) != nullptr || qobject_cast<QCheckBox*>(target);
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier,
                    indicator ? QPoint(5, target->height() / 2) : target->rect().center());
}

// Remembers the text a label had each time it was painted.
class PaintWatcher final : public QObject {
 public:
  // The filter is removed in the destructor, so the label must still exist when the watcher is
  // destroyed.
  explicit PaintWatcher(QLabel* label) : label_(label) { label->installEventFilter(this); }
  ~PaintWatcher() override { label_->removeEventFilter(this); }
  bool eventFilter(QObject* watched, QEvent* event) override {
    // Returning false lets every event, the paint included, go on to the label as usual.
    if (watched == label_ && event->type() == QEvent::Paint) {
      last = label_->text().toStdString();
    }
    return false;
  }
  // Stays empty until the label is painted after the watcher is installed.
  std::string last;

 private:
  QLabel* label_;
};

// The Qt window worked with the mouse through QTest, shown on the offscreen screen.
class QtDriver final : public testing::FormDriver {
 public:
  // The watcher is dropped before the window because its destructor reaches into the window's
  // label; a second start then does not touch a deleted label.
  void start(const FormHost& host) override {
    paints_.reset();
    window_.reset();
    window_ = std::make_unique<QtWindow>(host);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    // Made only once the window is exposed, so `last` starts empty and records the paints from
    // then on.
    paints_ = std::make_unique<PaintWatcher>(window_->Label5);
  }
  TKestrava& form() override { return window_->form(); }

  void click(ControlId control) override {
    // Goes through clickOn, so check boxes and items are hit on their indicator like a user's
    // click.
    clickOn(qobject_cast<QAbstractButton*>(window_->control(control)));
  }
  void clickItem(ControlId group, int item) override {
    clickOn(qobject_cast<RadioGroup*>(window_->control(group))->item(item));
  }
  // QWidget::close reports whether the window accepted the close, so the shared cases can see a
  // refused close.
  bool close() override { return window_->close(); }
  bool visible() override { return window_->isVisible(); }

  int itemIndex(ControlId group) override { return window_->itemIndex(group); }
  bool checked(ControlId box) override { return window_->checked(box); }
  bool enabled(ControlId control) override { return window_->control(control)->isEnabled(); }
  std::string caption(ControlId control) override {
    // The form's own caption is the window title; every other control's comes from the window's
    // caption.
    return control == ControlId::Form ? window_->windowTitle().toStdString() : window_->caption(control);
  }
  std::vector<std::string> items(ControlId group) override {
    auto* radioGroup = qobject_cast<RadioGroup*>(window_->control(group));
    std::vector<std::string> texts;
    for (int i = 0; i < radioGroup->itemCount(); ++i) {
      texts.push_back(radioGroup->item(i)->text().toStdString());
    }
    return texts;
  }
  Color fontColor(ControlId label) override { return window_->fontColor(label); }
  Bounds bounds(ControlId control) override {
    // Geometry is relative to the control's parent widget.
    const QRect geometry = window_->control(control)->geometry();
    return Bounds{geometry.x(), geometry.y(), geometry.width(), geometry.height()};
  }
  // The window's own width and height, with the origin at 0, 0.
  Bounds clientArea() override { return Bounds{0, 0, window_->width(), window_->height()}; }
  std::string label5Painted() override { return paints_->last; }
  void pressUndoKey() override {
    // A window shortcut reaches only an active window, so the window is activated and waited for
    // before the key; the key goes to a child button so the shortcut is shown to work from a
    // control too.
    window_->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window_.get()));
    QTest::keyClick(window_->Button2, Qt::Key_Z, Qt::ControlModifier);
  }
  // The context menu is the window's actions.
  std::string undoMenuItem() override {
    // Empty when the context menu is not built from the window's actions, or when no action
    // carries Ctrl+Z.
    if (window_->contextMenuPolicy() != Qt::ActionsContextMenu) {
      return {};
    }
    for (QAction* action : window_->actions()) {
      if (action->shortcut() == QKeySequence(Qt::CTRL | Qt::Key_Z)) {
        return action->text().toStdString();
      }
    }
    return {};
  }
  // Triggers the action directly rather than opening the context menu.
  void chooseUndoMenuItem() override { window_->undoAction()->trigger(); }

  QtWindow& window() { return *window_; }

 private:
  // Declared before paints_, so members are destroyed watcher first, then window, matching the
  // order start() needs.
  std::unique_ptr<QtWindow> window_;
  std::unique_ptr<PaintWatcher> paints_;
};

// Runs every case of the shared typed suite against QtDriver, under the prefix Qt.
INSTANTIATE_TYPED_TEST_SUITE_P(Qt, FormBehaviour, QtDriver);

// What only the Qt window has.
class FormTest : public ::testing::Test {
 protected:
  // Replaces any earlier form; the host gets the fixture's disk, message recorder, chooser, an
  // empty braced argument and the settings file inside the test folder.
  QtWindow& makeForm() {
    form = std::make_unique<QtWindow>(FormHost{*disk, messages, chooser, {}, folder.file("kestrava.cnf")});
    return *form;
  }

  template <typename T>
  T* control(const char* name) const {
    // findChild searches every level below the form by object name; a missing name is reported as
    // a failure naming it, and null is returned.
    T* found = form->findChild<T*>(QString::fromLatin1(name));
    EXPECT_NE(found, nullptr) << name;
    return found;
  }
  RadioGroup* group(const char* name) const { return control<RadioGroup>(name); }
  QPushButton* button(const char* name) const { return control<QPushButton>(name); }
  QCheckBox* checkBox(const char* name) const { return control<QCheckBox>(name); }
  QLabel* label(const char* name) const { return control<QLabel>(name); }

  void showForm() {
    form->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(form.get()));
  }
  static void click(QAbstractButton* target) { clickOn(target); }

  // The form is the last member, so it is destroyed first, before the folder, disk, recorder and
  // chooser its host was built from.
  testing::TestFolder folder;
  std::unique_ptr<platform::Env> disk = testing::newHostEnv();
  RecordingWindowMessages messages;
  ScriptedChooser chooser;
  std::unique_ptr<QtWindow> form;
};

// ---- The layout -------------------------------------------------------------------------------------

TEST_F(FormTest, NoItemOverlapsAnotherAndNoTextIsClipped) {
  makeForm();
  showForm();
  // Every rectangle is kept in the form's coordinates, so items of different groups and the check
  // boxes can be compared with each other.
  std::vector<std::pair<QString, QRect>> items;  // in the form's coordinates
  for (RadioGroup* radioGroup : form->findChildren<RadioGroup*>()) {
    for (int i = 0; i < radioGroup->itemCount(); ++i) {
      QRadioButton* item = radioGroup->item(i);
      const QString name = radioGroup->objectName() + "/" + QString::number(i);
      EXPECT_TRUE(radioGroup->rect().contains(item->geometry())) << name.toStdString();
      EXPECT_LE(labelWidthNeeded(item), item->width()) << name.toStdString();
      // An item lower than the style's radio indicator would clip the indicator.
      EXPECT_GE(item->height(),
                item->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, item))
          << name.toStdString();
      // The items stand below the caption's line.
      EXPECT_GT(item->y(), radioGroup->fontMetrics().height()) << name.toStdString();
      // mapTo turns the item's origin in its group into the form's coordinates.
      items.emplace_back(name, QRect(item->mapTo(form.get(), QPoint(0, 0)), item->size()));
    }
  }
  // Spread evenly: rows of one height, one under the other, filling the group below its caption line
  // but for its 5-pixel bottom margin (and what does not divide by the number of rows).
  for (RadioGroup* radioGroup : form->findChildren<RadioGroup*>()) {
    const int rows = radioGroup->itemCount();
    const int rowHeight = radioGroup->item(0)->height();
    // The height the rows share: the group less its caption line and the 5-pixel bottom margin. A
    // 100-pixel group with a 15-pixel font gives 80; with 4 rows each row is 20, with 3 rows each
    // is 26 and 2 pixels stay unused.
    const int shared = radioGroup->height() - radioGroup->fontMetrics().height() - 5;
    EXPECT_EQ(rowHeight, shared / rows) << radioGroup->objectName().toStdString();
    // Each row starts exactly one row height below the last and has that same height, so the rows
    // touch without overlapping.
    for (int i = 1; i < rows; ++i) {
      EXPECT_EQ(radioGroup->item(i)->y() - radioGroup->item(i - 1)->y(), rowHeight)
          << radioGroup->objectName().toStdString() << "/" << i;
      EXPECT_EQ(radioGroup->item(i)->height(), rowHeight)
          << radioGroup->objectName().toStdString() << "/" << i;
    }
  }
  for (QCheckBox* box : {checkBox("CheckBox1"), checkBox("CheckBox2")}) {
    EXPECT_LE(labelWidthNeeded(box), box->width()) << box->objectName().toStdString();
    items.emplace_back(box->objectName(), box->geometry());
  }
  // Every pair is compared once. QRect's bottom is inclusive, so a row at y 20 of height 20 ends
  // at 39 and does not meet the next row at 40.
  for (std::size_t a = 0; a < items.size(); ++a) {
    for (std::size_t b = a + 1; b < items.size(); ++b) {
      EXPECT_FALSE(items[a].second.intersects(items[b].second))
          << items[a].first.toStdString() << " and " << items[b].first.toStdString();
    }
  }
  // An item of a group does not run into the group laid over its right edge.
  for (const auto& [lower, upper] :
       {std::pair{"RadioGroup2", "RadioGroup6"}, std::pair{"RadioGroup6", "RadioGroup7"}}) {
    for (int i = 0; i < group(lower)->itemCount(); ++i) {
      const QRect item(group(lower)->item(i)->mapTo(form.get(), QPoint(0, 0)), group(lower)->item(i)->size());
      // QRect::right is x + width - 1, so the item must end at least one pixel left of the
      // overlaid group.
      EXPECT_LT(item.right(), group(upper)->x()) << lower << "/" << i;
    }
  }
}

TEST_F(FormTest, FontsColoursAndHints) {
  makeForm();
  const struct {
    const char* name;
    const char* family;
    int pixels;
    QColor color;
  } fonts[] = {
      {"Label1", "IPAMincho", 21, kRed},
      {"Label3", "IPAPGothic", 12, QColor(0, 0, 128)},
      {"Label4", "IPAPGothic", 13, kBlack},
      {"Label5", "IPAPGothic", 12, kRed},
      {"Button1", "IPAPGothic", 12, kBlack},
      {"Button2", "IPAPGothic", 11, form->palette().color(QPalette::WindowText)},
      {"RadioGroup2", "IPAPGothic", 12, form->palette().color(QPalette::WindowText)},
  };
  for (const auto& expected : fonts) {
    QWidget* widget = control<QWidget>(expected.name);
    ASSERT_NE(widget, nullptr);
    // QFontInfo gives the family actually resolved, so the test passes only where these fonts are
    // installed, not merely requested.
    EXPECT_EQ(QFontInfo(widget->font()).family(), expected.family) << expected.name;
    EXPECT_EQ(widget->font().pixelSize(), expected.pixels) << expected.name;
    // Buttons draw their text in ButtonText and everything else in WindowText, so the expected
    // colour is read from the role each kind uses.
    const QPalette::ColorRole role =
        qobject_cast<QAbstractButton*>(widget) != nullptr ? QPalette::ButtonText : QPalette::WindowText;
    EXPECT_EQ(widget->palette().color(role), expected.color) << expected.name;
  }
  EXPECT_TRUE(label("Label1")->font().bold());
  EXPECT_TRUE(label("Label1")->font().italic());
  EXPECT_EQ(label("Label1")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  // The Window colour shows only because autoFillBackground is set (checked below); without it the
  // label would be drawn transparent over the form.
  EXPECT_EQ(label("Label1")->palette().color(QPalette::Window), QColor(255, 255, 0));
  EXPECT_EQ(label("Label4")->palette().color(QPalette::Window), QColor(255, 255, 255));
  EXPECT_TRUE(label("Label1")->autoFillBackground());
  EXPECT_FALSE(button("BitBtn1")->icon().isNull());
  EXPECT_FALSE(button("BitBtn2")->icon().isNull());
  EXPECT_FALSE(form->windowIcon().isNull());

  // Exactly three controls have hints.
  std::vector<std::string> hinted;
  // findChildren goes down every level, radio items included; sorting makes the result independent
  // of the order children are found in.
  for (QWidget* widget : form->findChildren<QWidget*>()) {
    if (!widget->toolTip().isEmpty()) {
      hinted.push_back(widget->objectName().toStdString());
    }
  }
  std::sort(hinted.begin(), hinted.end());
  EXPECT_EQ(hinted, (std::vector<std::string>{"BitBtn1", "CheckBox1", "Label1"}));
  EXPECT_TRUE(label("Label1")->toolTip().contains("2.03"));
  EXPECT_TRUE(label("Label1")->toolTip().contains("2007-12-16"));
  EXPECT_EQ(checkBox("CheckBox1")->toolTip(),
            q("ヘッダにある付加情報を除去します。（ファイルサイズが小さくなります。）"));
  EXPECT_EQ(button("BitBtn1")->toolTip(), q("処理するﾃﾞｨﾚｸﾄﾘｰ内の実在するファイルをどれか指定します。"));
}

TEST_F(FormTest, TabMovesThroughTheControlsInTheDesignersOrder) {
  makeForm();
  folder.write("a.jpg", "x");
  // A disabled button is left out of the Tab chain, so without a chosen file the run button would
  // be skipped and the later names would shift.
  form->form().takeChosenFile(folder.file("a.jpg"));  // so that the run button takes focus
  showForm();
  // On the offscreen platform focus changes take effect only in the active window, so the window
  // is made active before setFocus.
  QApplication::setActiveWindow(form.get());
  group("RadioGroup1")->item(0)->setFocus();
  std::vector<std::string> order;
  // Thirteen presses, one per expected name; the name is recorded before each Tab, so the first
  // entry is the group focused by hand.
  for (int i = 0; i < 13; ++i) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    auto* owner = qobject_cast<RadioGroup*>(focused->parentWidget());
    // An item's parent is its RadioGroup, so focus on any item counts as the group and a group
    // appears once.
    order.push_back((owner != nullptr ? owner : focused)->objectName().toStdString());
    QTest::keyClick(focused, Qt::Key_Tab);
  }
  EXPECT_EQ(order, (std::vector<std::string>{"RadioGroup1", "RadioGroup2", "RadioGroup6", "RadioGroup7",
                                             "CheckBox1", "CheckBox2", "RadioGroup3", "BitBtn1",
                                             "RadioGroup4", "Button1", "Button2", "BitBtn2", "RadioGroup5"}));
}

// ---- The class library's semantics ----------------------------------------------------------------

TEST_F(FormTest, OnClickRunsExactlyWhenTheValueChanges) {
  makeForm();
  showForm();
  RadioGroup* radioGroup = group("RadioGroup2");
  int clicks = 0;
  radioGroup->OnClick = [&clicks](QObject*) { ++clicks; };
  // Setting the index already selected and clicking the selected item both leave the value
  // unchanged, so neither counts.
  radioGroup->setItemIndex(2);  // already selected
  click(radioGroup->item(2));   // a click on the selected item
  EXPECT_EQ(clicks, 0);
  // A change made by code fires OnClick as a user's click does.
  radioGroup->setItemIndex(4);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(radioGroup->ItemIndex(), 4);
  click(radioGroup->item(0));
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(radioGroup->ItemIndex(), 0);
  // An index past the last item is ignored: the value stays 0 and no OnClick fires.
  radioGroup->setItemIndex(7);  // no such item
  EXPECT_EQ(radioGroup->ItemIndex(), 0);
  EXPECT_EQ(clicks, 2);
}

TEST_F(FormTest, DroppedFileIsAConfirmedChoice) {
  folder.write("IMG_0001.JPG", "x");
  folder.makeDirectory("folder");
  makeForm();
  showForm();
  // Enter and drop are sent straight to the form; the drop is sent even when the enter was
  // refused, so the cases below also show that a refused drop changes nothing.
  auto drop = [this](const std::string& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &dropped);
    return enter.isAccepted();
  };
  EXPECT_FALSE(drop(folder.file("folder")));
  EXPECT_FALSE(form->form().fileChosen);
  EXPECT_FALSE(drop(folder.file("missing.jpg")));
  EXPECT_FALSE(form->form().fileChosen);
  // Given a value first, so the clearing on an accepted drop can be seen below.
  form->Label5->setText("3");
  EXPECT_TRUE(drop(folder.file("IMG_0001.JPG")));
  EXPECT_TRUE(form->form().fileChosen);
  EXPECT_TRUE(button("Button1")->isEnabled());
  EXPECT_EQ(label("Label3")->text().toStdString(), folder.file("IMG_0001.JPG"));
  EXPECT_EQ(label("Label5")->text(), "");
  EXPECT_EQ(form->form().OpenDialog1.FileName, folder.file("IMG_0001.JPG"));
  // InitialDir has no trailing slash while folder.path() ends in one; a folder "/tmp/x/" gives
  // InitialDir "/tmp/x".
  EXPECT_EQ(form->form().OpenDialog1.InitialDir() + "/", folder.path());
}

// ---- The real file dialog ---------------------------------------------------------------------------

TEST_F(FormTest, FileDialogListsNamesRegardlessOfCaseUnderTheChosenFilter) {
  folder.write("IMG_0001.JPG", "x");
  folder.write("clip.AVI", "x");
  folder.write("notes.txt", "x");
  makeForm();
  form->form().OpenDialog1.setInitialDir(folder.path());
  // FilterIndex counts from 1: 2 picks the second filter, the JPG one, as the selectedNameFilter
  // check below confirms.
  form->form().OpenDialog1.FilterIndex = 2;
  QFileDialog fileDialog;
  configureFileDialog(fileDialog, form->form().OpenDialog1);
  fileDialog.show();
  // The model belongs to Qt's own widget-based dialog; it is read to see what the dialog lists.
  auto* model = fileDialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  // The names the dialog lists in the directory.
  auto listed = [&](const char* name) {
    // The directory's children in the model; rows appear only after the model has read the
    // directory.
    const QModelIndex shown = model->index(QString::fromStdString(folder.path()));
    for (int row = 0; row < model->rowCount(shown); ++row) {
      if (model->fileName(model->index(row, 0, shown)) == QString::fromUtf8(name)) {
        return true;
      }
    }
    return false;
  };
  // The model fills in asynchronously, so the check is retried for up to 5000 ms.
  QTRY_VERIFY_WITH_TIMEOUT(listed("IMG_0001.JPG"), 5000);
  // IMG_0001.JPG matched *.jpg despite the case, while the AVI and text files are filtered out.
  EXPECT_FALSE(listed("clip.AVI"));
  EXPECT_FALSE(listed("notes.txt"));
  EXPECT_EQ(fileDialog.selectedNameFilter(), q("JPG形式 ( *.jpg/jpe )"));
  EXPECT_EQ(fileDialog.nameFilters(),
            (QStringList{q("JPG/AVI形式 ( *.jpg/jpe/avi )"), q("JPG形式 ( *.jpg/jpe )"),
                         q("AVI形式（ *.avi ）"), q("すべてのファイル形式( *.* )")}));
  // The user picks the AVI filter.
  auto* types = fileDialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(types, nullptr);
  // Index 2 counts from 0, so it is the third filter, the AVI one.
  types->setCurrentIndex(2);
  // setCurrentIndex alone emits neither activated nor textActivated, which a user's pick on the
  // combo emits, so both are emitted here.
  emit types->activated(2);
  emit types->textActivated(types->itemText(2));
  QTRY_VERIFY_WITH_TIMEOUT(listed("clip.AVI"), 5000);
  EXPECT_FALSE(listed("IMG_0001.JPG"));
}

TEST(MessageBoxes, OneOkButtonTheTitleAndAnIconByKind) {
  const std::string text = "設定ファイル(/x/kestrava.cnf)書込エラー";
  for (const auto& [kind, icon] : {std::pair{MessageKind::Failure, QMessageBox::Critical},
                                   std::pair{MessageKind::Information, QMessageBox::Information}}) {
    // Made with no parent, so the box's settings are read without showing it.
    const std::unique_ptr<QMessageBox> box = makeMessageBox(text, kind, nullptr);
    EXPECT_EQ(box->icon(), icon);
    EXPECT_EQ(box->windowTitle(), "Kestrava");
    EXPECT_EQ(box->text().toStdString(), text);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->buttons().size(), 1);
  }
}

TEST_F(FormTest, FileDialogReportsTheFileAndTheFilterTheUserEndedWith) {
  folder.write("clip.AVI", "x");
  makeForm();
  form->form().OpenDialog1.setInitialDir(folder.path());
  FileDialogChooser real(form.get());
  // The user picks the AVI filter and the clip, then confirms; the second time, cancels.
  QTimer::singleShot(0, [this] {
    auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    shown->selectNameFilter(shown->nameFilters().at(2));
    shown->selectFile(QString::fromStdString(folder.file("clip.AVI")));
    static_cast<QDialog*>(shown)->accept();  // as the Open button does
  });
  const std::optional<FileChoice> choice = real.choose(form->form().OpenDialog1);
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->fileName, folder.file("clip.AVI"));
  // The third filter (index 2 from 0) is reported counting from 1.
  EXPECT_EQ(choice->filterIndex, 3);

  QTimer::singleShot(0, [] {
    auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    shown->reject();
  });
  // A rejected dialog yields no choice.
  EXPECT_FALSE(real.choose(form->form().OpenDialog1).has_value());
}

// ---- Start and end of the program -------------------------------------------------------------------

TEST(Start, ExceptionAtStartIsShownAndTheExitCodeIsZero) {
  testing::RecordingWindowMessages messages;
  // The factory throws before any window exists; runProgram must catch it, show its text and still
  // return.
  const int code = runProgram(
      *qApp, []() -> std::unique_ptr<QWidget> { throw std::runtime_error("form resource damaged"); },
      messages);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "form resource damaged");
  // The display name is set even though the start failed.
  EXPECT_EQ(QApplication::applicationDisplayName(), "Kestrava");
}

// ---- The undo dialog: the real Qt dialog, worked with the keyboard ---------------------------------

class UndoDialogTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Every case needs the zone to be installable; without it the case is skipped, with the reason
    // zone.missing() gives.
    if (!zone.installed()) {
      GTEST_SKIP() << zone.missing();
    }
  }
  // A window with a run over the folder's two photos behind it (none with `withRun` false).
  void startWindow(bool withRun) {
    window.reset();
    window = std::make_unique<QtWindow>(
        FormHost{*disk, messages, chooser, {}, folder.file("kestrava.cnf"), journals.path(), &dialog});
    dialog.setParent(window.get());
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowActive(window.get()));
    // The scripted answer picks a.jpg with filter 1; the clicks select item 1 of RadioGroup4, open
    // the chooser and run. The run's own messages are cleared so that only the undo's are checked.
    if (withRun) {
      chooser.answers.push_back(FileChoice{photos.file("a.jpg"), 1});
      clickOn(window->RadioGroup4->item(1));
      clickOn(window->BitBtn1);
      clickOn(window->Button1);
      messages.shown.clear();
    }
  }
  // Opens the dialog with Ctrl+Z and hands it, shown, to `work`, which must close it.
  void openDialog(const std::function<void(QtUndoDialogWindow&)>& work) {
    bool worked = false;
    // The timer fires inside the modal loop Ctrl+Z starts; `worked` shows that the dialog really
    // opened, and a dialog left open is rejected so keyClick can return.
    QTimer::singleShot(0, [&] {
      auto* shown = qobject_cast<QtUndoDialogWindow*>(QApplication::activeModalWidget());
      ASSERT_NE(shown, nullptr);
      EXPECT_TRUE(QTest::qWaitForWindowActive(shown));
      worked = true;
      work(*shown);
      if (shown->isVisible()) {
        shown->reject();
      }
    });
    QTest::keyClick(window->Button2, Qt::Key_Z, Qt::ControlModifier);
    EXPECT_TRUE(worked);
  }
  static QListWidget* list(QtUndoDialogWindow& shown, UndoControl id) {
    return qobject_cast<QListWidget*>(shown.control(id));
  }
  static std::vector<std::string> lines(QListWidget* list) {
    std::vector<std::string> texts;
    for (int i = 0; i < list->count(); ++i) {
      texts.push_back(list->item(i)->text().toStdString());
    }
    return texts;
  }
  // Name to bytes for every file in the photos folder, for comparing the folder before and after.
  std::map<std::string, std::string> contents() const {
    std::map<std::string, std::string> files;
    for (const std::string& name : photos.names()) {
      files[name] = photos.read(name);
    }
    return files;
  }

  // Declared first, so the zone is in place before any other member is made and is put back last.
  engine::testing::ScopedTimeZone zone{"Asia/Tokyo"};
  testing::TestFolder folder;
  testing::TestFolder photos;
  testing::TestFolder journals;
  std::unique_ptr<platform::Env> disk = testing::newHostEnv();
  RecordingWindowMessages messages;
  ScriptedChooser chooser;
  QtUndoDialog dialog;
  std::unique_ptr<QtWindow> window;
};

TEST_F(UndoDialogTest, ShowsTheDesignWithEveryTextWholeAndEscapeChangesNothing) {
  photos.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:00"));
  photos.write("b.jpg", engine::testing::exifJpeg("2005:08:27 16:42:01"));
  startWindow(true);
  const std::map<std::string, std::string> converted = contents();
  openDialog([&](QtUndoDialogWindow& shown) {
    EXPECT_EQ(shown.windowTitle(), q("元に戻す"));
    EXPECT_EQ(shown.size(), QSize(480, 300));
    for (const UndoControlDesign& design : undoDialogDesign().controls) {
      QWidget* control = shown.control(design.id);
      ASSERT_NE(control, nullptr) << design.name;
      const Bounds& b = design.bounds;
      EXPECT_EQ(control->geometry(), QRect(b.left, b.top, b.width, b.height)) << design.name;
      if (auto* label = qobject_cast<QLabel*>(control)) {
        EXPECT_LE(label->fontMetrics().horizontalAdvance(label->text()), label->width()) << design.name;
      }
      if (auto* button = qobject_cast<QPushButton*>(control)) {
        // Eight pixels are allowed for the button's frame around its text.
        EXPECT_LE(button->fontMetrics().horizontalAdvance(button->text()) + 8, button->width())
            << design.name;
      }
    }
    EXPECT_EQ(lines(list(shown, UndoControl::Runs)).size(), 1u);
    // Each photo gives two plan lines, its backup restored and its new name removed, so two photos
    // give 4.
    EXPECT_EQ(lines(list(shown, UndoControl::Plan)).size(), 4u);
    auto* undoButton = qobject_cast<QPushButton*>(shown.control(UndoControl::UndoButton));
    EXPECT_TRUE(undoButton->isEnabled());
    EXPECT_TRUE(undoButton->isDefault());
    // Tab goes runs, plan, undo, cancel, and round again.
    EXPECT_EQ(shown.focusWidget(), shown.control(UndoControl::Runs));
    for (UndoControl next :
         {UndoControl::Plan, UndoControl::UndoButton, UndoControl::CancelButton, UndoControl::Runs}) {
      QTest::keyClick(shown.focusWidget(), Qt::Key_Tab);
      EXPECT_EQ(shown.focusWidget(), shown.control(next)) << undoControlDesign(next).name;
    }
    // Escape rejects the dialog; the photos stay as converted and no message is shown.
    QTest::keyClick(shown.focusWidget(), Qt::Key_Escape);
    EXPECT_FALSE(shown.isVisible());
  });
  EXPECT_EQ(contents(), converted);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(UndoDialogTest, EnterUndoesThePlanShown) {
  photos.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:00"));
  const std::map<std::string, std::string> before = contents();
  startWindow(true);
  std::vector<std::string> plan;
  openDialog([&](QtUndoDialogWindow& shown) {
    plan = lines(list(shown, UndoControl::Plan));
    // Return goes to the default button, the undo, while focus is elsewhere in the dialog.
    QTest::keyClick(shown.focusWidget(), Qt::Key_Return);
    EXPECT_FALSE(shown.isVisible());
  });
  EXPECT_EQ(plan, (std::vector<std::string>{photos.file("a.bak") + " -> a.jpg",
                                            photos.file("050827_164200.jpg") + " -> removed"}));
  ASSERT_EQ(messages.shown.size(), 1u);
  // The count is the two plan lines undone for the one photo.
  EXPECT_EQ(messages.shown[0].text, "2 件 元に戻しました");
  EXPECT_EQ(contents(), before);
}

TEST_F(UndoDialogTest, WithNoFolderTheUndoWaitsForAPickAmongTheFolders) {
  photos.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:00"));
  startWindow(true);
  // A fresh window with no chosen file; the first window's run is still recorded, so the dialog
  // has a run but no folder to start from.
  startWindow(false);
  openDialog([&](QtUndoDialogWindow& shown) {
    auto* undoButton = qobject_cast<QPushButton*>(shown.control(UndoControl::UndoButton));
    EXPECT_FALSE(undoButton->isEnabled());
    EXPECT_EQ(lines(list(shown, UndoControl::Plan)),
              std::vector<std::string>{"上の一覧から処理を選んでください"});
    // Enter before a pick undoes nothing.
    QTest::keyClick(shown.focusWidget(), Qt::Key_Return);
    // Still the names the run left, so the early Enter changed nothing.
    EXPECT_EQ(photos.names(), (std::vector<std::string>{"050827_164200.jpg", "a.bak"}));
    // The list's first row is current but not picked until the user picks it (Space, or a click).
    QTest::keyClick(list(shown, UndoControl::Runs), Qt::Key_Space);
    EXPECT_TRUE(undoButton->isEnabled());
    EXPECT_EQ(lines(list(shown, UndoControl::Plan)).size(), 2u);
    // With the undo now enabled, Return in the list triggers the default button.
    QTest::keyClick(list(shown, UndoControl::Runs), Qt::Key_Return);
  });
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "2 件 元に戻しました");
  EXPECT_EQ(photos.names(), std::vector<std::string>{"a.jpg"});
}

TEST(Start, ClosingTheWindowEndsTheProgramWithZero) {
  testing::RecordingWindowMessages messages;
  QWidget* shown = nullptr;
  const int code = runProgram(
      *qApp,
      [&shown]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<QWidget>();
        shown = window.get();
        // The timer's context is the window, so it fires only while the window exists, once
        // runProgram's loop is running; the close then ends the loop.
        QTimer::singleShot(0, window.get(), [window = window.get()] { window->close(); });
        return window;
      },
      messages);
  EXPECT_EQ(code, 0);
  // Shows that runProgram called the factory.
  EXPECT_NE(shown, nullptr);
  EXPECT_TRUE(messages.shown.empty());
}

}  // namespace
}  // namespace kestrava::ui

// The quit button ends the process without tearing Qt down, as it must; what fontconfig keeps for the
// process's life then shows as a leak under LeakSanitizer. Only that library's own blocks are excused.
extern "C" const char* __lsan_default_suppressions() {
  // Matched against the module a leaked block was allocated in.
  return "leak:libfontconfig.so\n";
}

int main(int argc, char** argv) {
  // The tests never open a window on a screen.
  qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication application(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  // A death test starts the program anew rather than forking a process that runs Qt's threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  return RUN_ALL_TESTS();
}
