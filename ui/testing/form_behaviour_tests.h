/*
 * Defines the typed FormBehaviour suite. Each test opens a window with start, which hands the
 * driver a FormHost. The host holds the real host or a wrapping Env, the recording message sink,
 * the scripted file chooser, the arguments, the settings path, the journal folder and the scripted
 * undo dialog. Tests act through the driver with clicks, item picks, keys and close, and read back
 * through the driver or through form(). Answers for the chooser and the undo dialog must be queued
 * before the click that opens them. Everything on disk lives in TestFolder members, and the Tokyo
 * time zone is held for the whole test.
 */
#pragma once

// The form's behaviour, written once and run against every window: the double of the controls
// (form_test.cc), the Qt window (window_test.cc) and the Win32 window (window_windows_test.cc). A window's
// test file includes this header once and instantiates the suite with its driver:
//   INSTANTIATE_TYPED_TEST_SUITE_P(Qt, FormBehaviour, QtDriver);  // in namespace kestrava::ui
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdio>
#include <functional>
#include <map>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "engine/test_support.h"
#include "platform/path.h"
#include "platform/testing/fault_injection_env.h"
#include "ui/testing/form_test_support.h"
#include "undo/journal_store.h"
#include "undo/undo.h"

namespace kestrava::ui {

using testing::FormDriver;
using testing::newHostEnv;
using testing::RecordingWindowMessages;
using testing::ScriptedChooser;
using testing::ScriptedUndoDialog;
using testing::ShownMessage;
using testing::TestFolder;
using testing::WatchingEnv;

// int{} widens each channel, so a channel of a character type prints as a number.
inline void PrintTo(const Color& color, std::ostream* os) {
  *os << "rgb(" << int{color.red} << ", " << int{color.green} << ", " << int{color.blue} << ")";
}
inline void PrintTo(const Bounds& bounds, std::ostream* os) {
  *os << "(" << bounds.left << ", " << bounds.top << ", " << bounds.width << " x " << bounds.height << ")";
}

template <typename Driver>
class FormBehaviour : public ::testing::Test {
 protected:
  // The time zone is set while the fixture is built. Where the host lacks it, every test is
  // skipped with the reason the zone gives.
  void SetUp() override {
    if (!zone.installed()) {
      GTEST_SKIP() << zone.missing();
    }
  }

  // Can be called again within a test to open a new window on the same folder and settings file.
  // messages.window is null while the window is built and points at the driver afterwards, so
  // message snapshots of the controls come only from a started window. A non-null disk replaces
  // the host for the form's file operations, so wrapping Envs see them.
  void start(std::vector<std::string> arguments = {}, platform::Env* disk = nullptr) {
    messages.window = nullptr;
    driver.start(FormHost{disk != nullptr ? *disk : *host, messages, chooser, std::move(arguments),
                          settingsPath(), journalFolder, &undoDialog});
    messages.window = &driver;
  }
  TKestrava& form() { return driver.form(); }

  std::string settingsPath() const { return folder.file("kestrava.cnf"); }
  void writeSettings(const std::string& bytes) { folder.write("kestrava.cnf", bytes); }

  // Chooses a file in the dialog with the user's last filter.
  void choose(const std::string& path, int filterIndex = 1) {
    // The dialog that the click opens takes the next queued answer. filterIndex counts from 1, as
    // OpenDialog1.FilterIndex does.
    chooser.answers.push_back(FileChoice{path, filterIndex});
    driver.click(ControlId::BitBtn1);
  }
  void cancelDialog() {
    // An empty answer stands for the user cancelling the dialog.
    chooser.answers.push_back(std::nullopt);
    driver.click(ControlId::BitBtn1);
  }

  // Photos a.jpg, b.jpg, ... each with its own date inside.
  void makePhotos(int count) {
    for (int i = 0; i < count; ++i) {
      char date[32];
      // The seconds field is the photo's index. So a.jpg gets 16:42:00 and b.jpg 16:42:01, and
      // under the default YYMMDD_HHMMSS pattern they become 050827_164200.jpg and
      // 050827_164201.jpg.
      std::snprintf(date, sizeof date, "2005:08:27 16:42:%02d", i);
      folder.write(std::string(1, static_cast<char>('a' + i)) + ".jpg", engine::testing::exifJpeg(date));
    }
  }

  // Every file of the folder with its bytes.
  std::map<std::string, std::string> contents(const TestFolder& of) const {
    // Names with their bytes, so a whole folder can be compared before and after an undo.
    std::map<std::string, std::string> files;
    for (const std::string& name : of.names()) {
      files[name] = of.read(name);
    }
    return files;
  }
  std::map<std::string, std::string> contents() const { return contents(folder); }

  // Runs keep their journals in a state folder of the test's own; the folder's photos are renamed by a
  // run over the whole folder.
  void keepJournals() { journalFolder = journals.path(); }
  void runOverFolder(const std::string& chosen) {
    // Item 1 of RadioGroup4 makes the run cover the chosen file's whole folder.
    driver.clickItem(ControlId::RadioGroup4, 1);
    choose(chosen);
    driver.click(ControlId::Button1);
  }
  // The runs kept, oldest first, and whether each is undone.
  std::vector<bool> runsUndone() {
    // Reads the journals folder directly, so it sees runs only when keepJournals was called before
    // start.
    undo::JournalStore store(*host, journals.path());
    std::vector<undo::RunJournal> runs;
    EXPECT_TRUE(store.runs(&runs));
    std::vector<bool> undone;
    for (const undo::RunJournal& run : runs) {
      undone.push_back(run.undone);
    }
    return undone;
  }

  // Declared first, so the zone is in place before the other members are built. driver is declared
  // last, so it is destroyed first, before the host, messages, chooser and dialog it was given.
  engine::testing::ScopedTimeZone zone{"Asia/Tokyo"};
  TestFolder folder;
  TestFolder journals;
  ScriptedUndoDialog undoDialog;
  std::string journalFolder;  // empty: runs keep no journal
  std::unique_ptr<platform::Env> host = newHostEnv();
  RecordingWindowMessages messages;
  ScriptedChooser chooser;
  Driver driver;
};

TYPED_TEST_SUITE_P(FormBehaviour);

// ---- The layout and the texts -----------------------------------------------------------------------

TYPED_TEST_P(FormBehaviour, EveryControlStandsWhereTheDesignPutsIt) {
  this->start();
  EXPECT_EQ(this->driver.caption(ControlId::Form), "Kestrava");
  // The client area and every fixed control are compared in exact pixels.
  EXPECT_EQ(this->driver.clientArea(), (Bounds{0, 0, 510, 419}));
  const std::pair<ControlId, Bounds> fixed[] = {
      {ControlId::Label1, {8, 8, 265, 21}},         {ControlId::BitBtn2, {278, 8, 123, 25}},
      {ControlId::RadioGroup1, {9, 40, 88, 105}},   {ControlId::RadioGroup2, {104, 40, 257, 105}},
      {ControlId::RadioGroup6, {352, 40, 81, 105}}, {ControlId::RadioGroup7, {424, 40, 73, 105}},
      {ControlId::CheckBox1, {18, 158, 143, 17}},   {ControlId::CheckBox2, {161, 158, 336, 17}},
      {ControlId::RadioGroup3, {9, 187, 488, 70}},  {ControlId::RadioGroup5, {8, 258, 113, 65}},
      {ControlId::BitBtn1, {123, 271, 102, 25}},    {ControlId::RadioGroup4, {8, 328, 489, 49}},
      {ControlId::Button1, {14, 388, 99, 25}},      {ControlId::Button2, {448, 392, 49, 17}},
      {ControlId::Label4, {120, 394, 52, 13}},
  };
  for (const auto& [id, bounds] : fixed) {
    EXPECT_EQ(this->driver.bounds(id), bounds) << controlName(id);
  }
  // Labels that size themselves to their text keep their corner and grow with it.
  this->folder.write("a.jpg", "x");
  // Choosing a file fills Label3 with its path, so the label's automatic width grows past 100.
  this->choose(this->folder.file("a.jpg"));
  const Bounds label3 = this->driver.bounds(ControlId::Label3);
  EXPECT_EQ(label3.left, 128);
  EXPECT_EQ(label3.top, 301);
  EXPECT_GT(label3.width, 100);
  const Bounds label5 = this->driver.bounds(ControlId::Label5);
  EXPECT_EQ(label5.left, 176);
  EXPECT_EQ(label5.top, 394);
}

// The groups' default items match how ProcessingOptions{} is stored, 020110000X: timestamp 0,
// rename 2, date 1, and item 0 for the rest. CheckBox2, the backup, starts checked.
TYPED_TEST_P(FormBehaviour, CaptionsItemsAndDefaultsAreTheDesignersTexts) {
  this->start();
  const struct {
    ControlId id;
    const char* caption;
    std::vector<std::string> items;
    int itemIndex;
  } groups[] = {
      {ControlId::RadioGroup1, "タイムスタンプ", {"変更する", "変更しない"}, 0},
      {ControlId::RadioGroup2,
       "ﾌｧｲﾙ名処理",
       {" 変更しない", " 変更 D_HHMMSS.jpg", " 変更 YYMMDD_HHMMSS.jpg",
        " 変更 現ファイル名_YYMMDD_HHMMSS.jpg", " 変更 YYMMDD_現ファイル名.jpg",
        " 変更 YYMMDD-HHMM_現ファイル名.jpg", " 変更 YYYYMMDD_HHMMSS.jpg "},
       2},
      {ControlId::RadioGroup6, "暦表示", {"西暦", "wareki", "和暦"}, 0},
      {ControlId::RadioGroup7, "曜日表示", {"しない", "する"}, 0},
      {ControlId::RadioGroup3,
       "日付の取得方法",
       {"ファイル内から得た日付を最優先，見つからない時はファイルのタイムスタンプを用いる。",
        "ファイル内から得た日付を用いる。見つからない時は何も処理しない。",
        "ファイルのタイムスタンプを用いる。"},
       1},
      {ControlId::RadioGroup5, "", {"*.jpg/jpe/avi", "*.jpg/jpe", "*.avi", "*.*"}, 0},
      {ControlId::RadioGroup4,
       "処理ファイルの指定",
       {"指定ファイルのみ 変換処理を 行う。",
        "指定ファイルが存在する ディレクトリ内のファイル（複数）の変換処理を行う。"},
       0},
  };
  for (const auto& expected : groups) {
    EXPECT_EQ(this->driver.caption(expected.id), expected.caption) << controlName(expected.id);
    EXPECT_EQ(this->driver.items(expected.id), expected.items) << controlName(expected.id);
    EXPECT_EQ(this->driver.itemIndex(expected.id), expected.itemIndex) << controlName(expected.id);
  }
  const std::pair<ControlId, const char*> captions[] = {
      {ControlId::Label1, "Kestrava V2.03"},
      {ControlId::BitBtn2, "プログラム 終了"},
      {ControlId::CheckBox1, "Ｅｘｉｆ ヘッダ除去を行う"},
      {ControlId::CheckBox2, "オリジナルファイルの ファイル名（拡張子）を  .BAK として保存"},
      {ControlId::BitBtn1, "ファイル選択"},
      {ControlId::Label3, ""},
      {ControlId::Button1, "変換処理 実行"},
      {ControlId::Button2, "設定保存"},
      {ControlId::Label4, "処理件数"},
      {ControlId::Label5, ""},
  };
  for (const auto& [id, caption] : captions) {
    EXPECT_EQ(this->driver.caption(id), caption) << controlName(id);
  }
  EXPECT_FALSE(this->driver.checked(ControlId::CheckBox1));
  EXPECT_TRUE(this->driver.checked(ControlId::CheckBox2));
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  EXPECT_EQ(this->driver.fontColor(ControlId::Label4), clBlack);
  EXPECT_EQ(
      this->form().OpenDialog1.Filter,
      "JPG/AVI形式 ( *.jpg/jpe/avi )|*.jpg;*.jpe;*.avi|JPG形式 ( *.jpg/jpe )|*.jpg;*.jpe|AVI形式（ *.avi "
      "）|*.avi|すべてのファイル形式( *.* )|*.*");
  // FilterIndex counts the filters from 1, so filter 1 goes with RadioGroup5 item 0.
  EXPECT_EQ(this->form().OpenDialog1.FilterIndex, 1);
  EXPECT_EQ(this->form().OpenDialog1.FileName, "");
}

// ---- The run button ---------------------------------------------------------------------------------

TYPED_TEST_P(FormBehaviour, OptionChangeAfterARunEnablesTheRunWhileAFileIsChosen) {
  using Change = std::function<void(FormDriver&, TKestrava&)>;
  // Each row opens a new window and runs once over a .bak file, which counts 0 and renames
  // nothing, so the file stays chosen and the run button turns off. Then comes the change. Any
  // option the run uses turns the button back on, whether clicked or set by the program. The type
  // filter, the selected item picked again, the same value set again, an item past the seventh,
  // and saving all leave it off.
  const struct {
    const char* what;
    Change change;
    bool enables;
  } rows[] = {
      {"RadioGroup1", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup1, 1); }, true},
      {"RadioGroup2", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup2, 0); }, true},
      {"RadioGroup3", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup3, 2); }, true},
      {"RadioGroup4", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup4, 1); }, true},
      {"RadioGroup6", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup6, 2); }, true},
      {"RadioGroup7", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup7, 1); }, true},
      {"CheckBox1", [](FormDriver& w, TKestrava&) { w.click(ControlId::CheckBox1); }, true},
      {"CheckBox2", [](FormDriver& w, TKestrava&) { w.click(ControlId::CheckBox2); }, true},
      {"ProgramSetsRadioGroup6", [](FormDriver&, TKestrava& f) { f.setItemIndex(ControlId::RadioGroup6, 1); },
       true},
      {"ProgramSetsCheckBox2", [](FormDriver&, TKestrava& f) { f.setChecked(ControlId::CheckBox2, false); },
       true},
      {"TypeFilterOnly", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup5, 3); }, false},
      {"SelectedItemAgain", [](FormDriver& w, TKestrava&) { w.clickItem(ControlId::RadioGroup2, 2); }, false},
      {"ProgramSetsSameValue", [](FormDriver&, TKestrava& f) { f.setItemIndex(ControlId::RadioGroup2, 2); },
       false},
      {"NoSuchItem", [](FormDriver&, TKestrava& f) { f.setItemIndex(ControlId::RadioGroup2, 7); }, false},
      {"Saving", [](FormDriver& w, TKestrava&) { w.click(ControlId::Button2); }, false},
  };
  // A run over a ".bak" file, which the conversion passes over: the choice stands, the button is off.
  this->folder.write("a.bak", "not converted");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    this->start();
    // messages is shared by all rows, so the previous row's report is cleared before this row's
    // run.
    this->messages.shown.clear();
    this->choose(this->folder.file("a.bak"));
    this->driver.click(ControlId::Button1);
    ASSERT_EQ(this->messages.shown.size(), 1u);
    EXPECT_EQ(this->messages.shown[0].text, "0 件 処理しました");
    // The run renamed nothing, so the choice still stands. This is what lets an option change turn
    // the button on again.
    ASSERT_TRUE(this->form().fileChosen);
    ASSERT_FALSE(this->driver.enabled(ControlId::Button1));
    row.change(this->driver, this->form());
    EXPECT_EQ(this->driver.enabled(ControlId::Button1), row.enables);
    EXPECT_TRUE(this->form().fileChosen);
  }
}

TYPED_TEST_P(FormBehaviour, RunButtonFollowsChoicesAndCancels) {
  this->folder.write("a.jpg", "x");
  this->start();
  // Created: disabled; an option change without a chosen file leaves it so.
  EXPECT_FALSE(this->form().fileChosen);
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  this->driver.clickItem(ControlId::RadioGroup1, 1);
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));

  // A cancel changes nothing but the count display.
  TKestrava& form = this->form();
  // A cancel keeps fileChosen false and Label3 empty. The count labels show their idle text, in
  // black.
  this->cancelDialog();
  EXPECT_FALSE(form.fileChosen);
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  EXPECT_EQ(this->driver.caption(ControlId::Label3), "");
  EXPECT_EQ(this->driver.caption(ControlId::Label4), "処理件数");
  EXPECT_EQ(this->driver.fontColor(ControlId::Label4), clBlack);
  EXPECT_EQ(this->driver.caption(ControlId::Label5), "");

  // A confirmed choice: shown, remembered, the button enabled, the next dialog opens in its folder.
  this->choose(this->folder.file("a.jpg"));
  EXPECT_TRUE(form.fileChosen);
  EXPECT_TRUE(this->driver.enabled(ControlId::Button1));
  EXPECT_EQ(this->driver.caption(ControlId::Label3), this->folder.file("a.jpg"));
  this->cancelDialog();
  // Three openings: the first cancel, the choice, and this cancel.
  ASSERT_EQ(this->chooser.opened.size(), 3u);
  EXPECT_EQ(this->chooser.opened[2].fileName, this->folder.file("a.jpg"));
  // folder.path() ends with its separator, and InitialDir is the same path without it.
  EXPECT_EQ(this->chooser.opened[2].initialDir + this->folder.path().back(), this->folder.path());
  // The cancel left the choice standing.
  EXPECT_TRUE(form.fileChosen);
  EXPECT_TRUE(this->driver.enabled(ControlId::Button1));
}

TYPED_TEST_P(FormBehaviour, AfterTheRenamingStepOnlyANewChoiceEnablesTheRun) {
  // Under the default pattern this file becomes 050827_164208.jpg after the run.
  this->folder.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:08"));
  this->start();
  this->choose(this->folder.file("a.jpg"));
  this->driver.click(ControlId::Button1);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text, "1 件 処理しました");
  // A run that renamed the chosen file clears the choice and Label3.
  EXPECT_FALSE(this->form().fileChosen);
  EXPECT_EQ(this->driver.caption(ControlId::Label3), "");
  this->driver.clickItem(ControlId::RadioGroup2, 1);
  this->driver.clickItem(ControlId::RadioGroup6, 1);
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  this->cancelDialog();
  // The dialog after the rename opens with no file name, and the cancel leaves the button off.
  // Only choosing the renamed file turns it on again.
  EXPECT_EQ(this->chooser.opened.back().fileName, "");
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  this->choose(this->folder.file("050827_164208.jpg"));
  EXPECT_TRUE(this->driver.enabled(ControlId::Button1));
}

TYPED_TEST_P(FormBehaviour, DialogFilterAndTypeGroupStayInStep) {
  this->start();
  this->folder.write("clip.avi", "x");
  // The AVI filter chosen in the dialog selects "*.avi".
  this->choose(this->folder.file("clip.avi"), 3);
  EXPECT_EQ(this->driver.itemIndex(ControlId::RadioGroup5), 2);
  EXPECT_EQ(this->form().OpenDialog1.FilterIndex, 3);
  // Selecting "*.*" in the group makes the dialog open on its fourth filter.
  this->driver.clickItem(ControlId::RadioGroup5, 3);
  EXPECT_EQ(this->form().OpenDialog1.FilterIndex, 4);
  this->cancelDialog();
  EXPECT_EQ(this->chooser.opened.back().filterIndex, 4);
  // A cancel keeps both where they were.
  EXPECT_EQ(this->driver.itemIndex(ControlId::RadioGroup5), 3);
  EXPECT_EQ(this->form().OpenDialog1.FilterIndex, 4);
  // Every item maps to its filter and back.
  for (int item = 0; item < 4; ++item) {
    this->driver.clickItem(ControlId::RadioGroup5, item);
    EXPECT_EQ(this->form().OpenDialog1.FilterIndex, item + 1);
    this->choose(this->folder.file("clip.avi"), item + 1);
    EXPECT_EQ(this->driver.itemIndex(ControlId::RadioGroup5), item);
  }
}

// ---- Settings through the window --------------------------------------------------------------------

TYPED_TEST_P(FormBehaviour, NoSettingsFileKeepsTheDefaultsAndNoInitialDirEvenWithAnArgument) {
  this->start({"/media/card"});
  // With no settings file the form keeps ProcessingOptions{}, and the argument is ignored for
  // InitialDir.
  EXPECT_EQ(this->form().currentOptions(), engine::ProcessingOptions{});
  EXPECT_EQ(this->form().OpenDialog1.InitialDir(), "");
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  // The form uses exactly the settings path the fixture handed over.
  EXPECT_EQ(this->form().settingsPath, this->settingsPath());
}

TYPED_TEST_P(FormBehaviour, EmptySettingsFileGivesFirstItemsAndTheArgumentAsInitialDir) {
  // An empty file reads as item 0 in every group with backup checked, which differs from the
  // defaults.
  this->writeSettings("");
  this->start({"/media/card/"});
  EXPECT_EQ(
      this->form().currentOptions(),
      (engine::ProcessingOptions{engine::TimestampMode::Change, engine::RenamePattern::None, false, true,
                                 engine::DateSource::FileThenOwnTime, engine::Scope::ChosenFile,
                                 engine::TypeFilter::JpgJpeAvi, engine::CalendarStyle::Western, false}));
  EXPECT_EQ(this->driver.itemIndex(ControlId::RadioGroup2), 0);
  EXPECT_TRUE(this->driver.checked(ControlId::CheckBox2));
  // The argument becomes InitialDir with its trailing separator dropped.
  EXPECT_EQ(this->form().OpenDialog1.InitialDir(), "/media/card");
  EXPECT_EQ(this->form().OpenDialog1.FilterIndex, 1);
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));

  // Restarting without an argument gives no InitialDir, because the empty file holds no directory.
  this->start();
  EXPECT_EQ(this->form().OpenDialog1.InitialDir(), "");
}

TYPED_TEST_P(FormBehaviour, LoadingSetsEveryControlAndTheDialogFilterWithoutEnablingTheRun) {
  // The digits trace as: 1 Keep, 1 DayDigitTime, 0 no stripping, 0 no backup, 1 FileOnly, then 2,
  // which is past RadioGroup4's two items and gives ChosenFile. Then 2 Avi, 1 EraLetter and 1
  // weekday. Avi is item 2, so FilterIndex becomes 3.
  this->writeSettings("110012211X/home/u/Photos\r\n");
  this->start();
  EXPECT_EQ(this->form().currentOptions(),
            (engine::ProcessingOptions{engine::TimestampMode::Keep, engine::RenamePattern::DayDigitTime,
                                       false, false, engine::DateSource::FileOnly, engine::Scope::ChosenFile,
                                       engine::TypeFilter::Avi, engine::CalendarStyle::EraLetter, true}));
  const std::pair<ControlId, int> shown[] = {
      {ControlId::RadioGroup1, 1}, {ControlId::RadioGroup2, 1}, {ControlId::RadioGroup3, 1},
      {ControlId::RadioGroup4, 0}, {ControlId::RadioGroup5, 2}, {ControlId::RadioGroup6, 1},
      {ControlId::RadioGroup7, 1},
  };
  for (const auto& [id, item] : shown) {
    EXPECT_EQ(this->driver.itemIndex(id), item) << controlName(id);
  }
  EXPECT_FALSE(this->driver.checked(ControlId::CheckBox1));
  EXPECT_FALSE(this->driver.checked(ControlId::CheckBox2));
  EXPECT_EQ(this->form().OpenDialog1.FilterIndex, 3);
  EXPECT_EQ(this->form().OpenDialog1.InitialDir(), "/home/u/Photos");
  // Loading sets the controls, but no file is chosen, so the run button stays off.
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  // The stored directory gives way to an argument.
  this->start({"/media/card"});
  EXPECT_EQ(this->form().OpenDialog1.InitialDir(), "/media/card");
}

TYPED_TEST_P(FormBehaviour, SavingRightAfterStartWritesTwelveBytes) {
  this->start();
  this->driver.click(ControlId::Button2);
  // Nothing has been chosen, so there is no directory: just the ten characters and CR LF.
  EXPECT_EQ(this->folder.read("kestrava.cnf"), "020110000X\r\n");
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text,
            "現在の設定状態を\n\n" + this->settingsPath() + "\n\n       に保存しました。");
  EXPECT_EQ(this->messages.shown[0].kind, platform::MessageKind::Information);
}

TYPED_TEST_P(FormBehaviour, SaveThenLoadRestoresEveryOptionAndTheDirectory) {
  this->folder.makeDirectory("Photos 100%");
  this->folder.write("Photos 100%/a.jpg", "x");
  this->start();
  FormDriver& window = this->driver;
  // Every group moves off its default, so the saved digits 151021121X carry each field. They are 1
  // Keep, 5 DateMinuteThenName, 1 strip, 0 no backup, 2 OwnTime, 1 Directory, 1 JpgJpe, 2 EraKanji
  // and 1 weekday.
  window.clickItem(ControlId::RadioGroup1, 1);
  window.clickItem(ControlId::RadioGroup2, 5);
  window.click(ControlId::CheckBox1);
  window.click(ControlId::CheckBox2);
  window.clickItem(ControlId::RadioGroup3, 2);
  window.clickItem(ControlId::RadioGroup4, 1);
  window.clickItem(ControlId::RadioGroup5, 1);
  window.clickItem(ControlId::RadioGroup6, 2);
  window.clickItem(ControlId::RadioGroup7, 1);
  // The chosen file lies in a folder whose name holds a space and a %, and the stored directory
  // must keep both.
  const std::string chosen = this->folder.file("Photos 100%") + this->folder.path().back() + "a.jpg";
  this->choose(chosen, 2);
  window.click(ControlId::Button2);
  const engine::ProcessingOptions saved{engine::TimestampMode::Keep,
                                        engine::RenamePattern::DateMinuteThenName,
                                        true,
                                        false,
                                        engine::DateSource::OwnTime,
                                        engine::Scope::Directory,
                                        engine::TypeFilter::JpgJpe,
                                        engine::CalendarStyle::EraKanji,
                                        true};
  ASSERT_EQ(this->form().currentOptions(), saved);
  const std::string stored = this->folder.file("Photos 100%");
  // Only the chosen file's folder is stored, without its trailing separator.
  EXPECT_EQ(this->folder.read("kestrava.cnf"), "151021121X" + stored + "\r\n");

  this->start();
  EXPECT_EQ(this->form().currentOptions(), saved);
  EXPECT_TRUE(this->driver.checked(ControlId::CheckBox1));
  EXPECT_EQ(this->driver.itemIndex(ControlId::RadioGroup2), 5);
  EXPECT_EQ(this->form().OpenDialog1.InitialDir(), stored);
  EXPECT_EQ(this->form().OpenDialog1.FilterIndex, 2);
  // Reloading restores the folder as InitialDir, but no chosen file, so Label3 stays empty.
  EXPECT_EQ(this->driver.caption(ControlId::Label3), "");
}

TYPED_TEST_P(FormBehaviour, SettingsFileThatCannotBeWrittenShowsTheWriteError) {
  // A folder in the file's place makes the save fail. The failure message carries the path, and
  // nothing in the folder changes.
  this->folder.makeDirectory("kestrava.cnf");
  this->folder.write("kestrava.cnf/keep", "old");
  this->start();
  this->driver.click(ControlId::Button2);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text, "設定ファイル(" + this->settingsPath() + ")書込エラー");
  EXPECT_EQ(this->messages.shown[0].kind, platform::MessageKind::Failure);
  EXPECT_EQ(this->folder.read("kestrava.cnf/keep"), "old");
  EXPECT_EQ(this->folder.names(), std::vector<std::string>{"kestrava.cnf"});
}

TYPED_TEST_P(FormBehaviour, FailedWriteKeepsTheOldSettings) {
  this->writeSettings("162121321X/old\r\n");
  platform::testing::FaultInjectionEnv faulty(*this->host);
  this->start({}, &faulty);
  // Armed after start, so the fault hits the save's write at byte 3.
  faulty.failWriteAtByte(3, ENOSPC);
  this->driver.click(ControlId::Button2);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text, "設定ファイル(" + this->settingsPath() + ")書込エラー");
  // The failed save leaves the old file byte for byte.
  EXPECT_EQ(this->folder.read("kestrava.cnf"), "162121321X/old\r\n");
}

// ---- A run through the window -----------------------------------------------------------------------

TYPED_TEST_P(FormBehaviour, DirectoryRunCountsEveryFileAndReports) {
  this->makePhotos(3);
  this->folder.write("notes.txt", "not a photo");
  // WatchingEnv calls beforeOpen as the form opens a file, which lets the test read the window
  // partway through the run.
  WatchingEnv watching(*this->host);
  struct AtOpen {
    std::string label5;
    Color label4Color;
  };
  std::map<std::string, AtOpen> atOpen;
  this->start({}, &watching);
  watching.beforeOpen = [&](const std::string& path) {
    const std::string name = platform::namePart(path, platform::PathRules::host());
    // A name opened again keeps the snapshot from its first opening.
    if (atOpen.count(name) == 0) {
      atOpen[name] =
          AtOpen{this->driver.caption(ControlId::Label5), this->driver.fontColor(ControlId::Label4)};
    }
  };
  this->driver.clickItem(ControlId::RadioGroup4, 1);
  this->choose(this->folder.file("a.jpg"));
  this->driver.click(ControlId::Button1);

  ASSERT_EQ(atOpen.size(), 3u);
  // The folder's disk keeps renames in order, so the three rewrites are one group, synced together: no
  // photo has its new name, so none counts, before the last one is written.
  EXPECT_EQ(atOpen["a.jpg"].label5, "");
  EXPECT_EQ(atOpen["b.jpg"].label5, "");
  EXPECT_EQ(atOpen["c.jpg"].label5, "");
  for (const auto& [name, state] : atOpen) {
    EXPECT_EQ(state.label4Color, clRed) << name;
  }
  ASSERT_EQ(this->messages.shown.size(), 1u);
  const ShownMessage& report = this->messages.shown[0];
  EXPECT_EQ(report.text, "3 件 処理しました");
  EXPECT_EQ(report.kind, platform::MessageKind::Information);
  // These fields hold the window's state at the moment the report appeared, as the message
  // recorder took it.
  EXPECT_EQ(report.label4Color, clRed);
  EXPECT_EQ(report.label5Text, "3");
  EXPECT_EQ(report.label5Painted, "3");  // the final count reached the screen
  EXPECT_FALSE(report.button1Enabled);
  // After the report.
  EXPECT_EQ(this->driver.fontColor(ControlId::Label4), clBlack);
  EXPECT_EQ(this->driver.caption(ControlId::Label4), "処理件数");
  EXPECT_EQ(this->driver.caption(ControlId::Label5), "");
  EXPECT_EQ(this->driver.caption(ControlId::Label3), "");
  EXPECT_FALSE(this->form().fileChosen);
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  // notes.txt is outside the default jpg/jpe/avi filter and stays as it was. Each photo gets its
  // new name and a .bak of its original.
  EXPECT_EQ(this->folder.names(),
            (std::vector<std::string>{"050827_164200.jpg", "050827_164201.jpg", "050827_164202.jpg", "a.bak",
                                      "b.bak", "c.bak", "notes.txt"}));
}

TYPED_TEST_P(FormBehaviour, ClosingTheWindowDuringARunWaitsForItsEnd) {
  this->makePhotos(3);
  WatchingEnv watching(*this->host);
  this->start({}, &watching);
  std::vector<bool> closedAtOpen;
  watching.beforeOpen = [&](const std::string&) {
    // Each opening tries to close the window. close must refuse and the window must stay visible.
    // Once the run ends the window is hidden.
    closedAtOpen.push_back(this->driver.close());
    closedAtOpen.push_back(!this->driver.visible());
  };
  this->driver.clickItem(ControlId::RadioGroup4, 1);
  this->choose(this->folder.file("a.jpg"));
  this->driver.click(ControlId::Button1);
  ASSERT_FALSE(closedAtOpen.empty());
  EXPECT_EQ(std::count(closedAtOpen.begin(), closedAtOpen.end(), true), 0);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text, "3 件 処理しました");
  EXPECT_FALSE(this->driver.visible());
}

TYPED_TEST_P(FormBehaviour, ExceptionInAHandlerIsShownAndTheWindowGoesOn) {
  this->makePhotos(3);
  WatchingEnv watching(*this->host);
  this->start({}, &watching);
  int opens = 0;
  watching.beforeOpen = [&opens](const std::string&) {
    // The third opening throws, partway through the run.
    if (++opens == 3) {
      throw std::runtime_error("card removed");
    }
  };
  this->driver.clickItem(ControlId::RadioGroup4, 1);
  this->choose(this->folder.file("a.jpg"));
  this->driver.click(ControlId::Button1);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text, "card removed");
  EXPECT_EQ(this->messages.shown[0].kind, platform::MessageKind::Failure);
  // After the failure the run button stays off until an option changes while a file is chosen.
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  // The window still takes input, and may be closed.
  this->driver.clickItem(ControlId::RadioGroup2, 0);
  this->choose(this->folder.file("c.jpg"));
  EXPECT_TRUE(this->driver.enabled(ControlId::Button1));
  EXPECT_TRUE(this->driver.close());
}

TYPED_TEST_P(FormBehaviour, ChosenFileAloneReportsItsResult) {
  this->makePhotos(2);
  this->start();
  this->driver.clickItem(ControlId::RadioGroup2, 0);  // no renaming: the choice stands
  this->choose(this->folder.file("b.jpg"));
  this->driver.click(ControlId::Button1);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text, "1 件 処理しました");
  EXPECT_EQ(this->messages.shown[0].label5Text, "1");
  EXPECT_TRUE(this->form().fileChosen);
  EXPECT_EQ(this->driver.caption(ControlId::Label3), this->folder.file("b.jpg"));
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  // Only b.jpg was processed: it is rewritten in place and its original is kept as b.bak. a.jpg
  // lies outside a chosen-file run.
  EXPECT_EQ(this->folder.names(), (std::vector<std::string>{"a.jpg", "b.bak", "b.jpg"}));
}

// A run of the window keeps its journal where the host says, so that kestrava-cli --undo reverts it.
TYPED_TEST_P(FormBehaviour, ARunKeepsItsJournalAndIsUndoneFromIt) {
  TestFolder state;
  // Set before start, because start hands journalFolder to the form.
  this->journalFolder = state.path();
  this->makePhotos(2);
  std::map<std::string, std::string> before;
  for (const std::string& name : this->folder.names()) {
    before[name] = this->folder.read(name);
  }
  this->start();
  this->choose(this->folder.file("a.jpg"));
  this->driver.click(ControlId::Button1);
  // The run must have changed the folder, or the comparison of restored bytes below would prove
  // nothing.
  ASSERT_NE(this->folder.names(), (std::vector<std::string>{"a.jpg", "b.jpg"}));

  undo::JournalStore store(*this->host, state.path());
  std::vector<undo::RunJournal> runs;
  ASSERT_TRUE(store.runs(&runs));
  ASSERT_EQ(runs.size(), 1u);
  EXPECT_EQ(runs[0].folder, this->folder.path());
  std::unique_ptr<platform::Directory> directory;
  ASSERT_TRUE(this->host->openDirectory(runs[0].folder, &directory));
  std::unique_ptr<undo::RunProgress> progress = store.progressOf(runs[0]);
  // The journal is undone through the undo library alone, with no window. This shows the journal
  // holds enough to bring back every file's bytes.
  const undo::UndoOutcome outcome = undo::undoChanges(*directory, runs[0].lines, *progress);
  EXPECT_TRUE(outcome.completed) << outcome.failure;
  EXPECT_THAT(outcome.left, ::testing::IsEmpty());
  std::map<std::string, std::string> after;
  for (const std::string& name : this->folder.names()) {
    after[name] = this->folder.read(name);
  }
  EXPECT_EQ(after, before);
}

TYPED_TEST_P(FormBehaviour, FailureStopsTheRunWithTheCountDisplayAsItStood) {
  this->makePhotos(5);
  platform::testing::FaultInjectionEnv faulty(*this->host);
  this->start({}, &faulty);
  this->driver.clickItem(ControlId::RadioGroup4, 1);
  this->choose(this->folder.file("a.jpg"));
  // The third file can't be moved aside for its backup.
  faulty.failNext(platform::testing::FaultInjectionEnv::Op::Rename, EIO, "c.jpg");
  this->driver.click(ControlId::Button1);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].kind, platform::MessageKind::Failure);
  EXPECT_EQ(this->driver.fontColor(ControlId::Label4), clRed);
  // Label5 keeps the count of the two finished files, and Label4 stays red, as it stood when the
  // rename failed.
  EXPECT_EQ(this->driver.caption(ControlId::Label5), "2");
  EXPECT_FALSE(this->driver.enabled(ControlId::Button1));
  // The first two stay converted; the rest are untouched.
  EXPECT_EQ(this->folder.names(), (std::vector<std::string>{"050827_164200.jpg", "050827_164201.jpg", "a.bak",
                                                            "b.bak", "c.jpg", "d.jpg", "e.jpg"}));
  // The next press of BitBtn1 resets the count display.
  this->cancelDialog();
  EXPECT_EQ(this->driver.fontColor(ControlId::Label4), clBlack);
  EXPECT_EQ(this->driver.caption(ControlId::Label5), "");
}

TYPED_TEST_P(FormBehaviour, FileSyoriReadsTheOptionsFromTheControls) {
  this->makePhotos(1);
  this->start();
  this->driver.clickItem(ControlId::RadioGroup2, 6);  // YYYYMMDD_HHMMSS
  this->driver.click(ControlId::CheckBox2);           // no backup
  // file_syori takes the path directly, with no chosen file and no run button. It still reads
  // pattern 6 and the cleared backup from the controls, so the photo gets a four-digit year and no
  // .bak appears.
  EXPECT_EQ(this->form().file_syori(this->folder.file("a.jpg")), engine::ConversionResult::Counted);
  EXPECT_EQ(this->folder.names(), std::vector<std::string>{"20050827_164200.jpg"});
}

// ---- Undo from the window ---------------------------------------------------------------------------

TYPED_TEST_P(FormBehaviour, UndoKeyOffersTheLastRunsFolderAndUndoesWhatItsPlanShowed) {
  this->keepJournals();
  this->makePhotos(2);
  // Names and bytes before the run, to compare against after the undo.
  const std::map<std::string, std::string> before = this->contents();
  this->start();
  this->runOverFolder(this->folder.file("a.jpg"));
  ASSERT_EQ(this->folder.names().size(), 4u);  // two rewrites and two backups
  // Clears the run's report, so the only message left is the undo's.
  this->messages.shown.clear();

  // Confirms the dialog the key opens.
  this->undoDialog.answers.push_back({true});
  this->driver.pressUndoKey();
  ASSERT_EQ(this->undoDialog.shown.size(), 1u);
  const ScriptedUndoDialog::Shown& shown = this->undoDialog.shown[0];
  EXPECT_EQ(shown.folder, this->folder.path());
  EXPECT_FALSE(shown.everyFolder);
  ASSERT_EQ(shown.runs.size(), 1u);
  EXPECT_THAT(shown.runs[0], ::testing::EndsWith("  2 件"));
  EXPECT_TRUE(shown.canUndo);
  // As the command line's dry run prints them.
  const std::string in = this->folder.path();
  EXPECT_THAT(shown.plan,
              ::testing::UnorderedElementsAre(in + "050827_164200.jpg -> removed", in + "a.bak -> a.jpg",
                                              in + "050827_164201.jpg -> removed", in + "b.bak -> b.jpg"));
  // What the plan showed is what was done: every step, and the folder as it was before the run.
  ASSERT_EQ(this->messages.shown.size(), 1u);
  EXPECT_EQ(this->messages.shown[0].text,
            std::to_string(shown.planned.undo.outcome.undone) + " 件 元に戻しました");
  // Four steps: each of the two rewrites removed and each backup renamed back.
  EXPECT_EQ(shown.planned.undo.outcome.undone, 4);
  EXPECT_EQ(this->messages.shown[0].kind, platform::MessageKind::Information);
  EXPECT_EQ(this->contents(), before);
  EXPECT_EQ(this->runsUndone(), std::vector<bool>{true});

  // Opened again: the run is marked undone and nothing is offered.
  this->driver.pressUndoKey();
  ASSERT_EQ(this->undoDialog.shown.size(), 2u);
  ASSERT_EQ(this->undoDialog.shown[1].runs.size(), 1u);
  EXPECT_THAT(this->undoDialog.shown[1].runs[0], ::testing::EndsWith("  2 件  元に戻し済"));
  EXPECT_FALSE(this->undoDialog.shown[1].canUndo);
  EXPECT_EQ(this->undoDialog.shown[1].plan,
            std::vector<std::string>{"このフォルダの処理はすべて元に戻し済みです"});
  // Still one message, because nothing was undone the second time.
  EXPECT_EQ(this->messages.shown.size(), 1u);
}

TYPED_TEST_P(FormBehaviour, UndoWithoutARunOffersTheChosenFilesFolderElseEveryFolder) {
  this->keepJournals();
  TestFolder other;
  this->makePhotos(1);
  other.write("x.jpg", engine::testing::exifJpeg("2006:01:02 03:04:05"));
  // Two runs in the other folder (the second finds nothing to rename), then one here.
  this->start();
  this->runOverFolder(other.file("x.jpg"));
  this->driver.clickItem(ControlId::RadioGroup2, 0);
  // With renaming off, the second run over the other folder renames nothing, yet it still keeps a
  // journal.
  this->runOverFolder(other.file("060102_030405.jpg"));
  this->driver.clickItem(ControlId::RadioGroup2, 2);
  this->runOverFolder(this->folder.file("a.jpg"));
  // Three journals, oldest first, none of them undone.
  ASSERT_EQ(this->runsUndone(), (std::vector<bool>{false, false, false}));

  // A new window with a chosen file: that file's folder.
  this->start();
  // x.bak is the backup left by the first run. Choosing it points the dialog at its folder, which
  // holds two runs.
  this->choose(other.file("x.bak"));
  this->driver.pressUndoKey();
  ASSERT_EQ(this->undoDialog.shown.size(), 1u);
  EXPECT_EQ(this->undoDialog.shown[0].folder, other.path());
  EXPECT_EQ(this->undoDialog.shown[0].runs.size(), 2u);

  // A new window with neither: the newest run of each folder, newest first; nothing offered until one is
  // picked, and the pick offers that folder's newest run not yet undone.
  this->start();
  // The first press cancels with no pick. The second picks row 1 of the list, the other folder,
  // because runs are listed newest first.
  this->undoDialog.answers.push_back({false, -1});
  this->undoDialog.answers.push_back({true, 1});
  this->driver.pressUndoKey();
  this->driver.pressUndoKey();
  ASSERT_EQ(this->undoDialog.shown.size(), 3u);
  const ScriptedUndoDialog::Shown& unpicked = this->undoDialog.shown[1];
  EXPECT_TRUE(unpicked.everyFolder);
  EXPECT_EQ(unpicked.folder, "");
  EXPECT_FALSE(unpicked.canUndo);
  ASSERT_EQ(unpicked.runs.size(), 2u);
  EXPECT_THAT(unpicked.runs[0], ::testing::EndsWith(this->folder.path()));
  EXPECT_THAT(unpicked.runs[1], ::testing::EndsWith(other.path()));
  const ScriptedUndoDialog::Shown& picked = this->undoDialog.shown[2];
  EXPECT_EQ(picked.folder, other.path());
  EXPECT_TRUE(picked.canUndo);
  // The other folder's second run renamed nothing: its newest run is offered, never the first.
  EXPECT_EQ(picked.planned.undo.runId, [&] {
    undo::JournalStore store(*this->host, this->journals.path());
    std::vector<undo::RunJournal> runs;
    EXPECT_TRUE(store.runs(&runs));
    return runs.at(1).id;
  }());
  // Only the middle journal, the other folder's newest run, is marked undone.
  EXPECT_EQ(this->runsUndone(), (std::vector<bool>{false, true, false}));
}

TYPED_TEST_P(FormBehaviour, TheWindowMenuHasTheUndoItem) {
  this->keepJournals();
  this->makePhotos(1);
  this->start();
  EXPECT_EQ(this->driver.undoMenuItem(), "元に戻す...");
  this->runOverFolder(this->folder.file("a.jpg"));
  this->undoDialog.answers.push_back({true});
  this->driver.chooseUndoMenuItem();
  ASSERT_EQ(this->undoDialog.shown.size(), 1u);
  EXPECT_EQ(this->undoDialog.shown[0].folder, this->folder.path());
  // The undo removed the rewrite and renamed a.bak back, leaving only a.jpg.
  EXPECT_EQ(this->folder.names(), std::vector<std::string>{"a.jpg"});
}

TYPED_TEST_P(FormBehaviour, ACancelledUndoDialogChangesNothing) {
  this->keepJournals();
  this->makePhotos(2);
  this->start();
  this->runOverFolder(this->folder.file("a.jpg"));
  const std::map<std::string, std::string> converted = this->contents();
  this->messages.shown.clear();
  // A declined dialog. Undo was offered, yet nothing changes on disk, in the journals or in the
  // messages.
  this->undoDialog.answers.push_back({false});
  this->driver.pressUndoKey();
  ASSERT_EQ(this->undoDialog.shown.size(), 1u);
  EXPECT_TRUE(this->undoDialog.shown[0].canUndo);
  EXPECT_EQ(this->contents(), converted);
  EXPECT_EQ(this->runsUndone(), std::vector<bool>{false});
  EXPECT_THAT(this->messages.shown, ::testing::IsEmpty());
}

TYPED_TEST_P(FormBehaviour, AnUndoThatLeavesAChangedFileSaysWhy) {
  this->keepJournals();
  this->makePhotos(2);
  this->start();
  this->runOverFolder(this->folder.file("a.jpg"));
  this->messages.shown.clear();
  // The user edits one of the rewrites after the run.
  this->folder.write("050827_164201.jpg", "edited by the user");
  this->undoDialog.answers.push_back({true});
  this->driver.pressUndoKey();
  ASSERT_EQ(this->undoDialog.shown.size(), 1u);
  EXPECT_THAT(this->undoDialog.shown[0].plan,
              ::testing::Contains("050827_164201.jpg : 処理の後に内容か時刻が変わっています"));
  ASSERT_EQ(this->messages.shown.size(), 1u);
  const int undone = this->undoDialog.shown[0].planned.undo.outcome.undone;
  EXPECT_EQ(this->messages.shown[0].text,
            std::to_string(undone) +
                " 件 元に戻しました\n\nそのままにしたファイル:\n  050827_164201.jpg : "
                "処理の後に内容か時刻が変わっています\n\n"
                "残したファイルを元の状態に戻してから、もう一度実行すると続きから行います。");
  // The edited file and the original's bytes are both still there.
  EXPECT_EQ(this->folder.read("050827_164201.jpg"), "edited by the user");
  EXPECT_TRUE(this->folder.exists("a.jpg"));
  // The test allows either order of the undo's steps for b, so either name holding b's original
  // passes.
  EXPECT_TRUE(this->folder.exists("b.bak") || this->folder.exists("b.jpg"));
}

TYPED_TEST_P(FormBehaviour, ClosingTheWindowDuringAnUndoWaitsForItsEnd) {
  this->keepJournals();
  this->makePhotos(3);
  WatchingEnv watching(*this->host);
  this->start({}, &watching);
  this->runOverFolder(this->folder.file("a.jpg"));
  this->messages.shown.clear();
  std::vector<bool> atOpen;  // closed, hidden, run button enabled
  // Each rename during the undo tries to close the window and reads the run button. close must
  // refuse, the window must stay visible and the run button must stay off.
  watching.beforeRename = [&](const std::string&) {
    atOpen.push_back(this->driver.close());
    atOpen.push_back(!this->driver.visible());
    atOpen.push_back(this->driver.enabled(ControlId::Button1));
  };
  this->undoDialog.answers.push_back({true});
  this->driver.pressUndoKey();
  ASSERT_FALSE(atOpen.empty());
  EXPECT_EQ(std::count(atOpen.begin(), atOpen.end(), true), 0);
  ASSERT_EQ(this->messages.shown.size(), 1u);
  // Six steps for three photos: three rewrites removed and three backups renamed back.
  EXPECT_EQ(this->messages.shown[0].text, "6 件 元に戻しました");
  EXPECT_FALSE(this->driver.visible());
  EXPECT_EQ(this->folder.names(), (std::vector<std::string>{"a.jpg", "b.jpg", "c.jpg"}));
}

// ---- The end of the program -------------------------------------------------------------------------

TYPED_TEST_P(FormBehaviour, QuitButtonEndsTheProcessWithZeroAndSavesNothing) {
  this->start();
  this->driver.click(ControlId::CheckBox1);
  // EXPECT_EXIT runs the click in a child process, which must end with code 0. The changed
  // CheckBox1 shows that quitting writes no settings file.
  EXPECT_EXIT(this->driver.click(ControlId::BitBtn2), ::testing::ExitedWithCode(0), "");
  EXPECT_FALSE(this->folder.exists("kestrava.cnf"));
}

// Every TYPED_TEST_P above must be named here for gtest to register the suite.
REGISTER_TYPED_TEST_SUITE_P(
    FormBehaviour, ARunKeepsItsJournalAndIsUndoneFromIt, EveryControlStandsWhereTheDesignPutsIt,
    CaptionsItemsAndDefaultsAreTheDesignersTexts, OptionChangeAfterARunEnablesTheRunWhileAFileIsChosen,
    RunButtonFollowsChoicesAndCancels, AfterTheRenamingStepOnlyANewChoiceEnablesTheRun,
    DialogFilterAndTypeGroupStayInStep, NoSettingsFileKeepsTheDefaultsAndNoInitialDirEvenWithAnArgument,
    EmptySettingsFileGivesFirstItemsAndTheArgumentAsInitialDir,
    LoadingSetsEveryControlAndTheDialogFilterWithoutEnablingTheRun, SavingRightAfterStartWritesTwelveBytes,
    SaveThenLoadRestoresEveryOptionAndTheDirectory, SettingsFileThatCannotBeWrittenShowsTheWriteError,
    FailedWriteKeepsTheOldSettings, DirectoryRunCountsEveryFileAndReports,
    ClosingTheWindowDuringARunWaitsForItsEnd, ExceptionInAHandlerIsShownAndTheWindowGoesOn,
    ChosenFileAloneReportsItsResult, FailureStopsTheRunWithTheCountDisplayAsItStood,
    FileSyoriReadsTheOptionsFromTheControls, QuitButtonEndsTheProcessWithZeroAndSavesNothing,
    UndoKeyOffersTheLastRunsFolderAndUndoesWhatItsPlanShowed,
    UndoWithoutARunOffersTheChosenFilesFolderElseEveryFolder, TheWindowMenuHasTheUndoItem,
    ACancelledUndoDialogChangesNothing, AnUndoThatLeavesAChangedFileSaysWhy,
    ClosingTheWindowDuringAnUndoWaitsForItsEnd);

}  // namespace kestrava::ui
