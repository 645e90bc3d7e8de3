#include <gtest/gtest.h>
#include <sys/stat.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QFileDialog>
#include <QFileSystemModel>
#include <QFontInfo>
#include <QMessageBox>
#include <QMimeData>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <map>
#include <memory>

#include "engine/test_support.h"
#include "platform/env_posix.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/temp_dir.h"
#include "ui/kestrava_form.h"
#include "ui/message_boxes.h"
#include "ui/settings_file.h"
#include "ui/start.h"
#include "ui/window_test_support.h"

namespace kestrava::ui {
namespace {

using platform::MessageKind;
using platform::testing::TempDir;
using testing::RecordingWindowMessages;
using testing::ScriptedChooser;

const QColor kRed(255, 0, 0);
const QColor kBlack(0, 0, 0);

QString q(const char* utf8) {
  return QString::fromUtf8(utf8);
}

// A click on the box or the indicator, which every check box and item takes whatever its label.
void clickOn(QAbstractButton* target) {
  const bool indicator = qobject_cast<QRadioButton*>(target) != nullptr || qobject_cast<QCheckBox*>(target);
  QTest::mouseClick(target, Qt::LeftButton, Qt::NoModifier,
                    indicator ? QPoint(5, target->height() / 2) : target->rect().center());
}

class FormTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!zone.installed()) {
      GTEST_SKIP() << zone.missing();
    }
  }

  TKestrava& makeForm(std::vector<std::string> arguments = {}, platform::Env* disk = nullptr) {
    form = std::make_unique<TKestrava>(
        FormHost{disk != nullptr ? *disk : *posix, messages, chooser, std::move(arguments), settingsPath()});
    messages.form = form.get();
    return *form;
  }

  std::string settingsPath() const { return dir.file("kestrava.cnf"); }

  template <typename T>
  T* control(const char* name) const {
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
  void clickItem(const char* groupName, int item) { click(group(groupName)->item(item)); }

  // Chooses a file in the dialog with the user's last filter.
  void choose(const std::string& path, int filterIndex = 1) {
    chooser.answers.push_back(FileChoice{QString::fromStdString(path), filterIndex});
    click(button("BitBtn1"));
  }

  void writeSettings(const std::string& bytes) { dir.write("kestrava.cnf", bytes); }

  engine::testing::ScopedTimeZone zone{"Asia/Tokyo"};
  TempDir dir;
  std::unique_ptr<platform::Env> posix = platform::newPosixEnv();
  RecordingWindowMessages messages;
  ScriptedChooser chooser;
  std::unique_ptr<TKestrava> form;
};

// ---- The layout -------------------------------------------------------------------------------------

TEST_F(FormTest, EveryControlStandsWhereTheDesignPutsIt) {
  makeForm();
  showForm();
  EXPECT_EQ(form->size(), QSize(510, 419));
  EXPECT_EQ(form->windowTitle(), "Kestrava");
  const std::map<std::string, QRect> fixed = {
      {"Label1", {8, 8, 265, 21}},         {"BitBtn2", {278, 8, 123, 25}},
      {"RadioGroup1", {9, 40, 88, 105}},   {"RadioGroup2", {104, 40, 257, 105}},
      {"RadioGroup6", {352, 40, 81, 105}}, {"RadioGroup7", {424, 40, 73, 105}},
      {"CheckBox1", {18, 158, 143, 17}},   {"CheckBox2", {161, 158, 336, 17}},
      {"RadioGroup3", {9, 187, 488, 70}},  {"RadioGroup5", {8, 258, 113, 65}},
      {"BitBtn1", {123, 271, 102, 25}},    {"RadioGroup4", {8, 328, 489, 49}},
      {"Button1", {14, 388, 99, 25}},      {"Button2", {448, 392, 49, 17}},
      {"Label4", {120, 394, 52, 13}},
  };
  for (const auto& [name, geometry] : fixed) {
    QWidget* widget = control<QWidget>(name.c_str());
    ASSERT_NE(widget, nullptr);
    EXPECT_EQ(widget->geometry(), geometry) << name;
    EXPECT_EQ(widget->parentWidget(), form.get()) << name;
  }
  // Labels that size themselves to their text keep their corner.
  form->takeChosenFile(QString::fromStdString(dir.file("a.jpg")));
  EXPECT_EQ(label("Label3")->pos(), QPoint(128, 301));
  EXPECT_GE(label("Label3")->width(),
            label("Label3")->fontMetrics().horizontalAdvance(label("Label3")->text()));
  EXPECT_EQ(label("Label5")->pos(), QPoint(176, 394));
}

TEST_F(FormTest, NoItemOverlapsAnotherAndNoTextIsClipped) {
  makeForm();
  showForm();
  std::vector<std::pair<QString, QRect>> items;  // in the form's coordinates
  for (RadioGroup* radioGroup : form->findChildren<RadioGroup*>()) {
    for (int i = 0; i < radioGroup->itemCount(); ++i) {
      QRadioButton* item = radioGroup->item(i);
      const QString name = radioGroup->objectName() + "/" + QString::number(i);
      EXPECT_TRUE(radioGroup->rect().contains(item->geometry())) << name.toStdString();
      EXPECT_LE(labelWidthNeeded(item), item->width()) << name.toStdString();
      EXPECT_GE(item->height(),
                item->style()->pixelMetric(QStyle::PM_ExclusiveIndicatorHeight, nullptr, item))
          << name.toStdString();
      // The items stand below the caption's line.
      EXPECT_GT(item->y(), radioGroup->fontMetrics().height()) << name.toStdString();
      items.emplace_back(name, QRect(item->mapTo(form.get(), QPoint(0, 0)), item->size()));
    }
  }
  // Spread evenly: rows of one height, one under the other, filling the group below its caption line
  // but for its 5-pixel bottom margin (and what does not divide by the number of rows).
  for (RadioGroup* radioGroup : form->findChildren<RadioGroup*>()) {
    const int rows = radioGroup->itemCount();
    const int rowHeight = radioGroup->item(0)->height();
    const int shared = radioGroup->height() - radioGroup->fontMetrics().height() - 5;
    EXPECT_EQ(rowHeight, shared / rows) << radioGroup->objectName().toStdString();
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
      EXPECT_LT(item.right(), group(upper)->x()) << lower << "/" << i;
    }
  }
}

TEST_F(FormTest, CaptionsItemsAndDefaultsAreTheDesignersTexts) {
  makeForm();
  const struct {
    const char* name;
    const char* caption;
    std::vector<const char*> items;
    int itemIndex;
  } groups[] = {
      {"RadioGroup1", "タイムスタンプ", {"変更する", "変更しない"}, 0},
      {"RadioGroup2",
       "ﾌｧｲﾙ名処理",
       {" 変更しない", " 変更 D_HHMMSS.jpg", " 変更 YYMMDD_HHMMSS.jpg",
        " 変更 現ファイル名_YYMMDD_HHMMSS.jpg", " 変更 YYMMDD_現ファイル名.jpg",
        " 変更 YYMMDD-HHMM_現ファイル名.jpg", " 変更 YYYYMMDD_HHMMSS.jpg "},
       2},
      {"RadioGroup6", "暦表示", {"西暦", "wareki", "和暦"}, 0},
      {"RadioGroup7", "曜日表示", {"しない", "する"}, 0},
      {"RadioGroup3",
       "日付の取得方法",
       {"ファイル内から得た日付を最優先，見つからない時はファイルのタイムスタンプを用いる。",
        "ファイル内から得た日付を用いる。見つからない時は何も処理しない。",
        "ファイルのタイムスタンプを用いる。"},
       1},
      {"RadioGroup5", "", {"*.jpg/jpe/avi", "*.jpg/jpe", "*.avi", "*.*"}, 0},
      {"RadioGroup4",
       "処理ファイルの指定",
       {"指定ファイルのみ 変換処理を 行う。",
        "指定ファイルが存在する ディレクトリ内のファイル（複数）の変換処理を行う。"},
       0},
  };
  for (const auto& expected : groups) {
    RadioGroup* radioGroup = group(expected.name);
    ASSERT_NE(radioGroup, nullptr);
    EXPECT_EQ(radioGroup->title(), q(expected.caption)) << expected.name;
    ASSERT_EQ(radioGroup->itemCount(), static_cast<int>(expected.items.size())) << expected.name;
    for (int i = 0; i < radioGroup->itemCount(); ++i) {
      EXPECT_EQ(radioGroup->item(i)->text(), q(expected.items[static_cast<std::size_t>(i)])) << expected.name;
    }
    EXPECT_EQ(radioGroup->ItemIndex(), expected.itemIndex) << expected.name;
  }
  const std::pair<const char*, const char*> captions[] = {
      {"Label1", "Kestrava V2.03"},
      {"BitBtn2", "プログラム 終了"},
      {"CheckBox1", "Ｅｘｉｆ ヘッダ除去を行う"},
      {"CheckBox2", "オリジナルファイルの ファイル名（拡張子）を  .BAK として保存"},
      {"BitBtn1", "ファイル選択"},
      {"Label3", ""},
      {"Button1", "変換処理 実行"},
      {"Button2", "設定保存"},
      {"Label4", "処理件数"},
      {"Label5", ""},
  };
  for (const auto& [name, caption] : captions) {
    QWidget* widget = control<QWidget>(name);
    ASSERT_NE(widget, nullptr);
    const QString shown = qobject_cast<QLabel*>(widget) != nullptr
                              ? qobject_cast<QLabel*>(widget)->text()
                              : qobject_cast<QAbstractButton*>(widget)->text();
    EXPECT_EQ(shown, q(caption)) << name;
  }
  EXPECT_FALSE(checkBox("CheckBox1")->isChecked());
  EXPECT_TRUE(checkBox("CheckBox2")->isChecked());
  EXPECT_FALSE(button("Button1")->isEnabled());
  EXPECT_FALSE(button("BitBtn1")->icon().isNull());
  EXPECT_FALSE(button("BitBtn2")->icon().isNull());
  EXPECT_FALSE(form->windowIcon().isNull());
  EXPECT_EQ(
      form->OpenDialog1.Filter,
      q("JPG/AVI形式 ( *.jpg/jpe/avi )|*.jpg;*.jpe;*.avi|JPG形式 ( *.jpg/jpe )|*.jpg;*.jpe|AVI形式（ *.avi "
        "）|*.avi|すべてのファイル形式( *.* )|*.*"));
  EXPECT_EQ(form->OpenDialog1.FilterIndex, 1);
  EXPECT_EQ(form->OpenDialog1.FileName, "");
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
    EXPECT_EQ(QFontInfo(widget->font()).family(), expected.family) << expected.name;
    EXPECT_EQ(widget->font().pixelSize(), expected.pixels) << expected.name;
    const QPalette::ColorRole role =
        qobject_cast<QAbstractButton*>(widget) != nullptr ? QPalette::ButtonText : QPalette::WindowText;
    EXPECT_EQ(widget->palette().color(role), expected.color) << expected.name;
  }
  EXPECT_TRUE(label("Label1")->font().bold());
  EXPECT_TRUE(label("Label1")->font().italic());
  EXPECT_EQ(label("Label1")->alignment() & Qt::AlignHorizontal_Mask, Qt::AlignHCenter);
  EXPECT_EQ(label("Label1")->palette().color(QPalette::Window), QColor(255, 255, 0));
  EXPECT_EQ(label("Label4")->palette().color(QPalette::Window), QColor(255, 255, 255));
  EXPECT_TRUE(label("Label1")->autoFillBackground());

  // Exactly three controls have hints.
  std::vector<std::string> hinted;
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
  dir.write("a.jpg", "x");
  form->takeChosenFile(QString::fromStdString(dir.file("a.jpg")));  // so that the run button takes focus
  showForm();
  QApplication::setActiveWindow(form.get());
  group("RadioGroup1")->item(0)->setFocus();
  std::vector<std::string> order;
  for (int i = 0; i < 13; ++i) {
    QWidget* focused = QApplication::focusWidget();
    ASSERT_NE(focused, nullptr);
    auto* owner = qobject_cast<RadioGroup*>(focused->parentWidget());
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
  radioGroup->setItemIndex(2);  // already selected
  click(radioGroup->item(2));   // a click on the selected item
  EXPECT_EQ(clicks, 0);
  radioGroup->setItemIndex(4);
  EXPECT_EQ(clicks, 1);
  EXPECT_EQ(radioGroup->ItemIndex(), 4);
  click(radioGroup->item(0));
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(radioGroup->ItemIndex(), 0);
  radioGroup->setItemIndex(7);  // no such item
  EXPECT_EQ(radioGroup->ItemIndex(), 0);
  EXPECT_EQ(clicks, 2);
}

// ---- The run button ---------------------------------------------------------------------------------

// Brings the form to "a file chosen, the run button disabled by a run that left the choice standing": a
// run over a ".bak" file, which the conversion passes over.
void chooseAndRunWithoutSettling(TKestrava& form, ScriptedChooser& chooser, const std::string& path) {
  chooser.answers.push_back(FileChoice{QString::fromStdString(path), 1});
  form.BitBtn1Click(&form);
  form.Button1Click(&form);
}

struct OptionChange {
  const char* what;
  std::function<void(TKestrava&)> change;
  bool enables;
};

void PrintTo(const OptionChange& row, std::ostream* os) {
  *os << row.what;
}

class RunButtonAfterRun : public FormTest, public ::testing::WithParamInterface<OptionChange> {};

TEST_P(RunButtonAfterRun, OptionChangeEnablesItWhileAFileIsChosen) {
  dir.write("a.bak", "not converted");
  makeForm();
  showForm();
  chooseAndRunWithoutSettling(*form, chooser, dir.file("a.bak"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "0 件 処理しました");
  ASSERT_TRUE(form->fileChosen);
  ASSERT_FALSE(form->Button1->isEnabled());
  GetParam().change(*form);
  EXPECT_EQ(form->Button1->isEnabled(), GetParam().enables);
  EXPECT_TRUE(form->fileChosen);
}

INSTANTIATE_TEST_SUITE_P(
    Table, RunButtonAfterRun,
    ::testing::Values(
        OptionChange{"RadioGroup1", [](TKestrava& f) { f.RadioGroup1->setItemIndex(1); }, true},
        OptionChange{"RadioGroup2", [](TKestrava& f) { f.RadioGroup2->setItemIndex(0); }, true},
        OptionChange{"RadioGroup3", [](TKestrava& f) { f.RadioGroup3->setItemIndex(2); }, true},
        OptionChange{"RadioGroup4", [](TKestrava& f) { f.RadioGroup4->setItemIndex(1); }, true},
        OptionChange{"RadioGroup6", [](TKestrava& f) { f.RadioGroup6->setItemIndex(2); }, true},
        OptionChange{"RadioGroup7", [](TKestrava& f) { f.RadioGroup7->setItemIndex(1); }, true},
        OptionChange{"CheckBox1", [](TKestrava& f) { f.CheckBox1->setChecked(true); }, true},
        OptionChange{"CheckBox2", [](TKestrava& f) { f.CheckBox2->setChecked(false); }, true},
        OptionChange{"ClickOnRadioGroup6", [](TKestrava& f) { clickOn(f.RadioGroup6->item(1)); }, true},
        OptionChange{"ClickOnCheckBox2", [](TKestrava& f) { clickOn(f.CheckBox2); }, true},
        OptionChange{"TypeFilterOnly", [](TKestrava& f) { f.RadioGroup5->setItemIndex(3); }, false},
        OptionChange{"SameValueAgain", [](TKestrava& f) { f.RadioGroup2->setItemIndex(2); }, false},
        OptionChange{"Saving", [](TKestrava& f) { f.Button2Click(&f); }, false}),
    [](const ::testing::TestParamInfo<OptionChange>& row) { return std::string(row.param.what); });

TEST_F(FormTest, RunButtonFollowsChoicesCancelsAndRuns) {
  dir.write("a.jpg", "x");
  makeForm();
  showForm();
  // Created: disabled; an option change without a chosen file leaves it so.
  EXPECT_FALSE(form->fileChosen);
  EXPECT_FALSE(button("Button1")->isEnabled());
  clickItem("RadioGroup1", 1);
  EXPECT_FALSE(button("Button1")->isEnabled());

  // A cancel changes nothing but the count display.
  form->Label4->setText("x");
  form->Label5->setText("7");
  chooser.answers.push_back(std::nullopt);
  click(button("BitBtn1"));
  EXPECT_FALSE(form->fileChosen);
  EXPECT_FALSE(button("Button1")->isEnabled());
  EXPECT_EQ(label("Label3")->text(), "");
  EXPECT_EQ(label("Label4")->text(), q("処理件数"));
  EXPECT_EQ(label("Label4")->palette().color(QPalette::WindowText), kBlack);
  EXPECT_EQ(label("Label5")->text(), "");

  // A confirmed choice: shown, remembered, the button enabled, the next dialog opens in its directory.
  choose(dir.file("a.jpg"));
  EXPECT_TRUE(form->fileChosen);
  EXPECT_TRUE(button("Button1")->isEnabled());
  EXPECT_EQ(label("Label3")->text().toStdString(), dir.file("a.jpg"));
  chooser.answers.push_back(std::nullopt);
  click(button("BitBtn1"));
  ASSERT_EQ(chooser.opened.size(), 3u);
  EXPECT_EQ(chooser.opened[2].fileName.toStdString(), dir.file("a.jpg"));
  EXPECT_EQ(chooser.opened[2].initialDir.toStdString() + "/", dir.path());
  // The cancel left the choice standing.
  EXPECT_TRUE(form->fileChosen);
  EXPECT_TRUE(button("Button1")->isEnabled());
}

TEST_F(FormTest, AfterTheRenamingStepOnlyANewChoiceEnablesTheRun) {
  dir.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:08"));
  makeForm();
  showForm();
  choose(dir.file("a.jpg"));
  click(button("Button1"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "1 件 処理しました");
  EXPECT_FALSE(form->fileChosen);
  EXPECT_EQ(label("Label3")->text(), "");
  clickItem("RadioGroup2", 1);
  clickItem("RadioGroup6", 1);
  EXPECT_FALSE(button("Button1")->isEnabled());
  chooser.answers.push_back(std::nullopt);
  click(button("BitBtn1"));
  EXPECT_EQ(chooser.opened.back().fileName, "");
  EXPECT_FALSE(button("Button1")->isEnabled());
  choose(dir.file("050827_164208.jpg"));
  EXPECT_TRUE(button("Button1")->isEnabled());
}

TEST_F(FormTest, DialogFilterAndTypeGroupStayInStep) {
  makeForm();
  showForm();
  dir.write("clip.avi", "x");
  // The AVI filter chosen in the dialog selects "*.avi".
  choose(dir.file("clip.avi"), 3);
  EXPECT_EQ(group("RadioGroup5")->ItemIndex(), 2);
  EXPECT_EQ(form->OpenDialog1.FilterIndex, 3);
  // Selecting "*.*" in the group makes the dialog open on its fourth filter.
  clickItem("RadioGroup5", 3);
  EXPECT_EQ(form->OpenDialog1.FilterIndex, 4);
  chooser.answers.push_back(std::nullopt);
  click(button("BitBtn1"));
  EXPECT_EQ(chooser.opened.back().filterIndex, 4);
  // A cancel keeps both where they were.
  EXPECT_EQ(group("RadioGroup5")->ItemIndex(), 3);
  EXPECT_EQ(form->OpenDialog1.FilterIndex, 4);
  // Every item maps to its filter and back.
  for (int item = 0; item < 4; ++item) {
    group("RadioGroup5")->setItemIndex(item);
    EXPECT_EQ(form->OpenDialog1.FilterIndex, item + 1);
    choose(dir.file("clip.avi"), item + 1);
    EXPECT_EQ(group("RadioGroup5")->ItemIndex(), item);
  }
}

TEST_F(FormTest, InitialDirKeepsTheRootAndDropsOneTrailingSlash) {
  makeForm();
  const std::pair<const char*, const char*> cases[] = {
      {"/home/u/Photos/", "/home/u/Photos"}, {"/", "/"}, {"/home/u/Photos", "/home/u/Photos"}, {"", ""}};
  for (const auto& [given, kept] : cases) {
    form->OpenDialog1.setInitialDir(given);
    EXPECT_EQ(form->OpenDialog1.InitialDir(), kept) << given;
  }
  form->takeChosenFile("/a.jpg");
  EXPECT_EQ(form->OpenDialog1.InitialDir(), "/");
  form->takeChosenFile("/home/u/Photos/a.jpg");
  EXPECT_EQ(form->OpenDialog1.InitialDir(), "/home/u/Photos");
}

TEST_F(FormTest, DroppedFileIsAConfirmedChoice) {
  dir.write("IMG_0001.JPG", "x");
  dir.makeDirectory("folder");
  makeForm();
  showForm();
  auto drop = [this](const std::string& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(QString::fromStdString(path))});
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &enter);
    QDropEvent dropped(QPointF(10, 10), Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(form.get(), &dropped);
    return enter.isAccepted();
  };
  EXPECT_FALSE(drop(dir.file("folder")));
  EXPECT_FALSE(form->fileChosen);
  EXPECT_FALSE(drop(dir.file("missing.jpg")));
  EXPECT_FALSE(form->fileChosen);
  form->Label5->setText("3");
  EXPECT_TRUE(drop(dir.file("IMG_0001.JPG")));
  EXPECT_TRUE(form->fileChosen);
  EXPECT_TRUE(button("Button1")->isEnabled());
  EXPECT_EQ(label("Label3")->text().toStdString(), dir.file("IMG_0001.JPG"));
  EXPECT_EQ(label("Label5")->text(), "");
  EXPECT_EQ(form->OpenDialog1.FileName.toStdString(), dir.file("IMG_0001.JPG"));
  EXPECT_EQ(form->OpenDialog1.InitialDir().toStdString() + "/", dir.path());
}

// ---- Settings through the window --------------------------------------------------------------------

TEST_F(FormTest, NoSettingsFileKeepsTheDefaultsAndNoInitialDirEvenWithAnArgument) {
  makeForm({"/media/card"});
  EXPECT_EQ(form->currentOptions(), engine::ProcessingOptions{});
  EXPECT_EQ(form->OpenDialog1.InitialDir(), "");
  EXPECT_FALSE(form->Button1->isEnabled());
  EXPECT_EQ(form->settingsPath, settingsPath());
}

TEST_F(FormTest, EmptySettingsFileGivesFirstItemsAndTheArgumentAsInitialDir) {
  writeSettings("");
  makeForm({"/media/card/"});
  EXPECT_EQ(
      form->currentOptions(),
      (engine::ProcessingOptions{engine::TimestampMode::Change, engine::RenamePattern::None, false, true,
                                 engine::DateSource::FileThenOwnTime, engine::Scope::ChosenFile,
                                 engine::TypeFilter::JpgJpeAvi, engine::CalendarStyle::Western, false}));
  EXPECT_EQ(form->OpenDialog1.InitialDir(), "/media/card");
  EXPECT_EQ(form->OpenDialog1.FilterIndex, 1);
  EXPECT_FALSE(form->Button1->isEnabled());

  makeForm();
  EXPECT_EQ(form->OpenDialog1.InitialDir(), "");
}

TEST_F(FormTest, LoadingSetsEveryControlAndTheDialogFilterWithoutEnablingTheRun) {
  writeSettings("110012211X/home/u/Photos\r\n");
  makeForm();
  EXPECT_EQ(form->currentOptions(),
            (engine::ProcessingOptions{engine::TimestampMode::Keep, engine::RenamePattern::DayDigitTime,
                                       false, false, engine::DateSource::FileOnly, engine::Scope::ChosenFile,
                                       engine::TypeFilter::Avi, engine::CalendarStyle::EraLetter, true}));
  EXPECT_EQ(form->OpenDialog1.FilterIndex, 3);
  EXPECT_EQ(form->OpenDialog1.InitialDir(), "/home/u/Photos");
  EXPECT_FALSE(form->Button1->isEnabled());
  // The stored directory gives way to an argument.
  makeForm({"/media/card"});
  EXPECT_EQ(form->OpenDialog1.InitialDir(), "/media/card");
}

TEST_F(FormTest, SavingRightAfterStartWritesTwelveBytes) {
  makeForm();
  form->Button2Click(form.get());
  EXPECT_EQ(dir.read("kestrava.cnf"), "020110000X\r\n");
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "現在の設定状態を\n\n" + settingsPath() + "\n\n       に保存しました。");
  EXPECT_EQ(messages.shown[0].kind, MessageKind::Information);
}

TEST_F(FormTest, SaveThenLoadRestoresEveryOptionAndTheDirectory) {
  dir.makeDirectory("Photos 100%");
  dir.write("Photos 100%/a.jpg", "x");
  makeForm();
  showForm();
  clickItem("RadioGroup1", 1);
  clickItem("RadioGroup2", 5);
  click(checkBox("CheckBox1"));
  click(checkBox("CheckBox2"));
  clickItem("RadioGroup3", 2);
  clickItem("RadioGroup4", 1);
  clickItem("RadioGroup5", 1);
  clickItem("RadioGroup6", 2);
  clickItem("RadioGroup7", 1);
  choose(dir.file("Photos 100%/a.jpg"), 2);
  click(button("Button2"));
  const engine::ProcessingOptions saved{engine::TimestampMode::Keep,
                                        engine::RenamePattern::DateMinuteThenName,
                                        true,
                                        false,
                                        engine::DateSource::OwnTime,
                                        engine::Scope::Directory,
                                        engine::TypeFilter::JpgJpe,
                                        engine::CalendarStyle::EraKanji,
                                        true};
  ASSERT_EQ(form->currentOptions(), saved);
  std::string stored = dir.file("Photos 100%");
  EXPECT_EQ(dir.read("kestrava.cnf"), "151021121X" + stored + "\r\n");

  makeForm();
  EXPECT_EQ(form->currentOptions(), saved);
  EXPECT_EQ(form->OpenDialog1.InitialDir().toStdString(), stored);
  EXPECT_EQ(form->OpenDialog1.FilterIndex, 2);
  EXPECT_EQ(form->Label3->text(), "");
}

TEST_F(FormTest, SettingsFileThatCannotBeWrittenShowsTheWriteError) {
  dir.makeDirectory("kestrava.cnf");
  dir.write("kestrava.cnf/keep", "old");
  makeForm();
  click(button("Button2"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "設定ファイル(" + settingsPath() + ")書込エラー");
  EXPECT_EQ(messages.shown[0].kind, MessageKind::Failure);
  EXPECT_EQ(dir.read("kestrava.cnf/keep"), "old");
  EXPECT_EQ(dir.names(), std::vector<std::string>{"kestrava.cnf"});
}

TEST_F(FormTest, FailedWriteKeepsTheOldSettings) {
  writeSettings("162121321X/old\r\n");
  platform::testing::FaultInjectionEnv faulty(*posix);
  makeForm({}, &faulty);
  faulty.failWriteAtByte(3, ENOSPC);
  click(button("Button2"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "設定ファイル(" + settingsPath() + ")書込エラー");
  EXPECT_EQ(dir.read("kestrava.cnf"), "162121321X/old\r\n");
}

// ---- A run through the window -----------------------------------------------------------------------

class RunTest : public FormTest {
 protected:
  // Photos a.jpg, b.jpg, ... each with its own date inside.
  void makePhotos(int count) {
    for (int i = 0; i < count; ++i) {
      char date[32];
      std::snprintf(date, sizeof date, "2005:08:27 16:42:%02d", i);
      dir.write(std::string(1, static_cast<char>('a' + i)) + ".jpg", engine::testing::exifJpeg(date));
    }
  }

  struct AtOpen {
    QString label5;
    QColor label4Color;
  };
};

TEST_F(RunTest, DirectoryRunCountsEveryFileAndReports) {
  makePhotos(3);
  dir.write("notes.txt", "not a photo");
  testing::WatchingEnv watching(*posix);
  std::map<std::string, AtOpen> atOpen;
  makeForm({}, &watching);
  watching.beforeOpen = [&](const std::string& path) {
    const std::string name = platform::namePart(path, platform::PathRules::host());
    if (atOpen.count(name) == 0) {
      atOpen[name] = AtOpen{form->Label5->text(), form->Label4->palette().color(QPalette::WindowText)};
    }
  };
  showForm();
  testing::PaintWatcher paints(form->Label5);
  messages.lastPainted = &paints.last;
  clickItem("RadioGroup4", 1);
  choose(dir.file("a.jpg"));
  click(button("Button1"));

  ASSERT_EQ(atOpen.size(), 3u);
  EXPECT_EQ(atOpen["a.jpg"].label5, "");
  EXPECT_EQ(atOpen["b.jpg"].label5, "1");
  EXPECT_EQ(atOpen["c.jpg"].label5, "2");
  for (const auto& [name, state] : atOpen) {
    EXPECT_EQ(state.label4Color, kRed) << name;
  }
  ASSERT_EQ(messages.shown.size(), 1u);
  const testing::ShownMessage& report = messages.shown[0];
  EXPECT_EQ(report.text, "3 件 処理しました");
  EXPECT_EQ(report.kind, MessageKind::Information);
  EXPECT_EQ(report.label4Color, kRed);
  EXPECT_EQ(report.label5Text, "3");
  EXPECT_EQ(report.label5Painted, "3");  // the final count reached the screen
  EXPECT_FALSE(report.button1Enabled);
  // After the report.
  EXPECT_EQ(label("Label4")->palette().color(QPalette::WindowText), kBlack);
  EXPECT_EQ(label("Label4")->text(), q("処理件数"));
  EXPECT_EQ(label("Label5")->text(), "");
  EXPECT_EQ(label("Label3")->text(), "");
  EXPECT_FALSE(form->fileChosen);
  EXPECT_FALSE(button("Button1")->isEnabled());
  EXPECT_EQ(dir.names(),
            (std::vector<std::string>{"050827_164200.jpg", "050827_164201.jpg", "050827_164202.jpg", "a.bak",
                                      "b.bak", "c.bak", "notes.txt"}));
}

TEST_F(RunTest, ClosingTheWindowDuringARunWaitsForItsEnd) {
  makePhotos(3);
  testing::WatchingEnv watching(*posix);
  makeForm({}, &watching);
  showForm();
  std::vector<bool> closedAtOpen;
  watching.beforeOpen = [&](const std::string&) {
    closedAtOpen.push_back(form->close());
    closedAtOpen.push_back(!form->isVisible());
  };
  clickItem("RadioGroup4", 1);
  choose(dir.file("a.jpg"));
  click(button("Button1"));
  ASSERT_FALSE(closedAtOpen.empty());
  EXPECT_EQ(std::count(closedAtOpen.begin(), closedAtOpen.end(), true), 0);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "3 件 処理しました");
  EXPECT_FALSE(form->isVisible());
}

TEST_F(RunTest, ExceptionInAHandlerIsShownAndTheWindowGoesOn) {
  makePhotos(3);
  testing::WatchingEnv watching(*posix);
  makeForm({}, &watching);
  showForm();
  int opens = 0;
  watching.beforeOpen = [&opens](const std::string&) {
    if (++opens == 3) {
      throw std::runtime_error("card removed");
    }
  };
  clickItem("RadioGroup4", 1);
  choose(dir.file("a.jpg"));
  click(button("Button1"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "card removed");
  EXPECT_EQ(messages.shown[0].kind, MessageKind::Failure);
  EXPECT_FALSE(button("Button1")->isEnabled());
  // The window still takes input, and may be closed.
  clickItem("RadioGroup2", 0);
  choose(dir.file("c.jpg"));
  EXPECT_TRUE(button("Button1")->isEnabled());
  EXPECT_TRUE(form->close());
}

TEST_F(RunTest, ChosenFileAloneReportsItsResult) {
  makePhotos(2);
  makeForm();
  showForm();
  clickItem("RadioGroup2", 0);  // no renaming: the choice stands
  choose(dir.file("b.jpg"));
  click(button("Button1"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "1 件 処理しました");
  EXPECT_EQ(messages.shown[0].label5Text, "1");
  EXPECT_TRUE(form->fileChosen);
  EXPECT_EQ(label("Label3")->text().toStdString(), dir.file("b.jpg"));
  EXPECT_FALSE(button("Button1")->isEnabled());
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"a.jpg", "b.bak", "b.jpg"}));
}

TEST_F(RunTest, FailureStopsTheRunWithTheCountDisplayAsItStood) {
  makePhotos(5);
  platform::testing::FaultInjectionEnv faulty(*posix);
  makeForm({}, &faulty);
  showForm();
  clickItem("RadioGroup4", 1);
  choose(dir.file("a.jpg"));
  // The third file can't be moved aside for its backup.
  faulty.failNext(platform::testing::FaultInjectionEnv::Op::Rename, EIO, "/c.jpg");
  click(button("Button1"));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].kind, MessageKind::Failure);
  EXPECT_EQ(label("Label4")->palette().color(QPalette::WindowText), kRed);
  EXPECT_EQ(label("Label5")->text(), "2");
  EXPECT_FALSE(button("Button1")->isEnabled());
  // The first two stay converted; the rest are untouched.
  EXPECT_EQ(dir.names(), (std::vector<std::string>{"050827_164200.jpg", "050827_164201.jpg", "a.bak", "b.bak",
                                                   "c.jpg", "d.jpg", "e.jpg"}));
  // The next press of BitBtn1 resets the count display.
  chooser.answers.push_back(std::nullopt);
  click(button("BitBtn1"));
  EXPECT_EQ(label("Label4")->palette().color(QPalette::WindowText), kBlack);
  EXPECT_EQ(label("Label5")->text(), "");
}

TEST_F(RunTest, FileSyoriReadsTheOptionsFromTheControls) {
  makePhotos(1);
  makeForm();
  form->RadioGroup2->setItemIndex(6);  // YYYYMMDD_HHMMSS
  form->CheckBox2->setChecked(false);  // no backup
  EXPECT_EQ(form->file_syori(dir.file("a.jpg")), engine::ConversionResult::Counted);
  EXPECT_EQ(dir.names(), std::vector<std::string>{"20050827_164200.jpg"});
}

// ---- The real file dialog ---------------------------------------------------------------------------

TEST_F(FormTest, FileDialogListsNamesRegardlessOfCaseUnderTheChosenFilter) {
  dir.write("IMG_0001.JPG", "x");
  dir.write("clip.AVI", "x");
  dir.write("notes.txt", "x");
  makeForm();
  form->OpenDialog1.setInitialDir(QString::fromStdString(dir.path()));
  form->OpenDialog1.FilterIndex = 2;
  QFileDialog fileDialog;
  configureFileDialog(fileDialog, form->OpenDialog1);
  fileDialog.show();
  auto* model = fileDialog.findChild<QFileSystemModel*>();
  ASSERT_NE(model, nullptr);
  // The names the dialog lists in the directory.
  auto listed = [&](const char* name) {
    const QModelIndex folder = model->index(QString::fromStdString(dir.path()));
    for (int row = 0; row < model->rowCount(folder); ++row) {
      if (model->fileName(model->index(row, 0, folder)) == QString::fromUtf8(name)) {
        return true;
      }
    }
    return false;
  };
  QTRY_VERIFY_WITH_TIMEOUT(listed("IMG_0001.JPG"), 5000);
  EXPECT_FALSE(listed("clip.AVI"));
  EXPECT_FALSE(listed("notes.txt"));
  EXPECT_EQ(fileDialog.selectedNameFilter(), q("JPG形式 ( *.jpg/jpe )"));
  EXPECT_EQ(fileDialog.nameFilters(),
            (QStringList{q("JPG/AVI形式 ( *.jpg/jpe/avi )"), q("JPG形式 ( *.jpg/jpe )"),
                         q("AVI形式（ *.avi ）"), q("すべてのファイル形式( *.* )")}));
  // The user picks the AVI filter.
  auto* types = fileDialog.findChild<QComboBox*>(QStringLiteral("fileTypeCombo"));
  ASSERT_NE(types, nullptr);
  types->setCurrentIndex(2);
  emit types->activated(2);
  emit types->textActivated(types->itemText(2));
  QTRY_VERIFY_WITH_TIMEOUT(listed("clip.AVI"), 5000);
  EXPECT_FALSE(listed("IMG_0001.JPG"));
}

TEST(MessageBoxes, OneOkButtonTheTitleAndAnIconByKind) {
  const std::string text = "設定ファイル(/x/kestrava.cnf)書込エラー";
  for (const auto& [kind, icon] : {std::pair{MessageKind::Failure, QMessageBox::Critical},
                                   std::pair{MessageKind::Information, QMessageBox::Information}}) {
    const std::unique_ptr<QMessageBox> box = makeMessageBox(text, kind, nullptr);
    EXPECT_EQ(box->icon(), icon);
    EXPECT_EQ(box->windowTitle(), "Kestrava");
    EXPECT_EQ(box->text().toStdString(), text);
    EXPECT_EQ(box->standardButtons(), QMessageBox::Ok);
    EXPECT_EQ(box->buttons().size(), 1);
  }
}

TEST_F(FormTest, FileDialogReportsTheFileAndTheFilterTheUserEndedWith) {
  dir.write("clip.AVI", "x");
  makeForm();
  form->OpenDialog1.setInitialDir(QString::fromStdString(dir.path()));
  FileDialogChooser real;
  // The user picks the AVI filter and the clip, then confirms; the second time, cancels.
  QTimer::singleShot(0, [this] {
    auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    shown->selectNameFilter(shown->nameFilters().at(2));
    shown->selectFile(QString::fromStdString(dir.file("clip.AVI")));
    static_cast<QDialog*>(shown)->accept();  // as the Open button does
  });
  const std::optional<FileChoice> choice = real.choose(form->OpenDialog1, form.get());
  ASSERT_TRUE(choice.has_value());
  EXPECT_EQ(choice->fileName.toStdString(), dir.file("clip.AVI"));
  EXPECT_EQ(choice->filterIndex, 3);

  QTimer::singleShot(0, [] {
    auto* shown = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(shown, nullptr);
    shown->reject();
  });
  EXPECT_FALSE(real.choose(form->OpenDialog1, form.get()).has_value());
}

// ---- Start and end of the program -------------------------------------------------------------------

TEST(Start, ExceptionAtStartIsShownAndTheExitCodeIsZero) {
  testing::RecordingWindowMessages messages;
  const int code = runProgram(
      *qApp, []() -> std::unique_ptr<QWidget> { throw std::runtime_error("form resource damaged"); },
      messages);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "form resource damaged");
  EXPECT_EQ(QApplication::applicationDisplayName(), "Kestrava");
}

TEST(Start, ClosingTheWindowEndsTheProgramWithZero) {
  testing::RecordingWindowMessages messages;
  QWidget* shown = nullptr;
  const int code = runProgram(
      *qApp,
      [&shown]() -> std::unique_ptr<QWidget> {
        auto window = std::make_unique<QWidget>();
        shown = window.get();
        QTimer::singleShot(0, window.get(), [window = window.get()] { window->close(); });
        return window;
      },
      messages);
  EXPECT_EQ(code, 0);
  EXPECT_NE(shown, nullptr);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(FormTest, QuitButtonEndsTheProcessWithZeroAndSavesNothing) {
  makeForm();
  form->CheckBox1->setChecked(true);
  EXPECT_EXIT(form->BitBtn2Click(form.get()), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(dir.exists("kestrava.cnf"));
}

}  // namespace
}  // namespace kestrava::ui

// The quit button ends the process without tearing Qt down, as it must; what fontconfig keeps for the
// process's life then shows as a leak under LeakSanitizer. Only that library's own blocks are excused.
extern "C" const char* __lsan_default_suppressions() {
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
