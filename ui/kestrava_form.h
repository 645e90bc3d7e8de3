#pragma once

#include <array>
#include <chrono>
#include <exception>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "batch/front_end_run.h"
#include "engine/conversion.h"
#include "engine/options.h"
#include "platform/env.h"
#include "platform/message_box.h"
#include "ui/form_design.h"
#include "ui/open_dialog.h"
#include "ui/undo_dialog.h"
#include "undo/journal_store.h"

// The form keeps the names its controls have always had. What each one is:
//
//   Label1       the title "Kestrava V..." (its hint: version and release date)
//   BitBtn2      "プログラム 終了": quit without saving
//   RadioGroup1  タイムスタンプ: set the last-write time from the date, or keep it
//   RadioGroup2  ﾌｧｲﾙ名処理: the new name's pattern (0 none, 1..6 the patterns of naming/)
//   RadioGroup6  暦表示: Western years, era letter or era name in kanji
//   RadioGroup7  曜日表示: the weekday in new names, or not
//   CheckBox1    remove the Exif segment when the file is rewritten
//   CheckBox2    keep the original as .bak and rewrite the file
//   RadioGroup3  日付の取得方法: where the date comes from (the file, else its time; the file; its time)
//   RadioGroup5  the file types of a directory run, and the open dialog's file type (kept in step)
//   BitBtn1      "ファイル選択": the open dialog
//   Label3       the chosen file's path
//   RadioGroup4  処理ファイルの指定: the chosen file alone, or every matching file of its folder
//   Button1      "変換処理 実行": the run
//   Label4       the count's caption; Label5 the count, red while a run goes
//   Button2      "設定保存": save the settings file
//   OpenDialog1  the open dialog's filter, filter index and start folder
//
// TKestrava is the form without a toolkit: its state, its handlers and the run. A window (Qt on Linux,
// Win32 on Windows) makes the controls from the design (form_design.h), lends them to the form as
// FormControls and hands every click to controlClicked().
namespace kestrava::ui {

// The application title; it captions the window and every message box.
inline const char kApplicationTitle[] = "Kestrava";

// What an exception says, for a box: its what(), or a general text for anything else thrown.
std::string exceptionText(std::exception_ptr exception);

// What the form is given by whoever starts it: the disk, where messages and the file dialog go, and the
// command line.
struct FormHost {
  platform::Env& disk;
  platform::MessageBox& messages;
  FileChooser& chooser;
  std::vector<std::string> arguments;  // after the program's name; the first is the dialog's start
  std::string settingsPath;            // empty: beside the program, or in the user's config folder
  std::string journalFolder = {};      // where each run keeps its journal (kestrava-cli --undo); empty: none
  UndoDialog* undoDialog = nullptr;    // the window's undo dialog; null: none is offered
};

// The controls of a window as the form uses them. Texts are UTF-8; a caption of Label3 is a path as the
// host names it.
//
// A change of a radio group's item or of a check box, made here or by the user, is reported to the form
// with controlClicked(), as the class library runs OnClick; setting the value a control already has
// changes nothing.
class FormControls {
 public:
  virtual ~FormControls() = default;

  virtual int itemIndex(ControlId radioGroup) const = 0;
  // An index outside the group's items is ignored.
  virtual void setItemIndex(ControlId radioGroup, int index) = 0;
  virtual bool checked(ControlId checkBox) const = 0;
  virtual void setChecked(ControlId checkBox, bool checked) = 0;
  virtual std::string caption(ControlId control) const = 0;
  // A label that sizes itself to its text takes the new text's size.
  virtual void setCaption(ControlId control, std::string_view text) = 0;
  virtual bool enabled(ControlId control) const = 0;
  virtual void setEnabled(ControlId control, bool enabled) = 0;
  virtual Color fontColor(ControlId label) const = 0;
  virtual void setFontColor(ControlId label, Color color) = 0;
  // Paints what changed on the count display now, while a run keeps the window from its message loop;
  // input waits until the run is over.
  virtual void paintNow() = 0;
  // Closes the window, as its title bar's close box does.
  virtual void closeWindow() = 0;
};

// The main form: every option lives in a control; the conversion reads them from there, one snapshot per
// file.
class TKestrava {
 public:
  TKestrava(const FormHost& host, FormControls& controls);
  ~TKestrava();
  TKestrava(const TKestrava&) = delete;
  TKestrava& operator=(const TKestrava&) = delete;

  OpenDialog OpenDialog1;
  bool fileChosen = false;
  std::string settingsPath;

  // The handlers, as the designer named them; each takes the control that sent the event and ignores it.
  void FormCreate(ControlId Sender);
  void Button1Click(ControlId Sender);
  void Button2Click(ControlId Sender);
  void BitBtn1Click(ControlId Sender);
  [[noreturn]] void BitBtn2Click(ControlId Sender);
  void RadioGroup1Click(ControlId Sender);
  void RadioGroup2Click(ControlId Sender);
  void RadioGroup3Click(ControlId Sender);
  void RadioGroup4Click(ControlId Sender);
  void CheckBox1Click(ControlId Sender);
  void CheckBox2Click(ControlId Sender);
  void CheckBox3Click(ControlId Sender);
  void RadioGroup5Click(ControlId Sender);

  // Where a window delivers a click (or a change of a group's item or a box's state): runs the control's
  // handler, for a radio group or check box only when its value changed since the form last saw it. An
  // exception out of a handler is shown in a box, and the window goes on.
  void controlClicked(ControlId control);

  // A window's close box: true when the window may close now. During a run or an undo the close waits for
  // its end.
  bool closeRequested();

  // Ctrl+Z and the window menu's "元に戻す...": the undo dialog for the folder of this window's last run,
  // else the chosen file's, else for every folder's newest runs; the undo the user asks for, then its box.
  void undoRequested();
  // The folder the undo dialog opens on; empty: none.
  std::string undoFolder() const;

  // Converts one file with the options as the controls show them.
  engine::ConversionResult file_syori(const std::string& path);

  // The options as the controls show them now.
  engine::ProcessingOptions currentOptions() const;

  // A file taken as the user's confirmed choice (from the dialog, or dropped on the window).
  void takeChosenFile(const std::string& path);

  // The program's writes of a control's value, which run its handler when the value changes.
  void setItemIndex(ControlId radioGroup, int index);
  void setChecked(ControlId checkBox, bool checked);

 private:
  class ControlOptions;
  class CountDisplay;
  class SettleObserver;

  using Handler = void (TKestrava::*)(ControlId);
  static Handler handlerOf(ControlId control);
  bool valueChanged(ControlId control);
  void optionChanged();
  void loadSettings();
  void resetCountDisplay();
  void forgetChosenFile();
  // Undoes the run the dialog planned in `folder`, and only that one.
  void undoInFolder(const std::string& folder, const std::string& plannedRun);

  platform::Env& disk_;
  platform::MessageBox& messages_;
  FormControls& controls_;
  std::vector<std::string> arguments_;
  std::unique_ptr<ControlOptions> controlOptions_;
  std::unique_ptr<undo::JournalStore> journals_;    // null: runs keep no journal
  std::unique_ptr<undo::UndoService> undoService_;  // null with journals_
  UndoDialog* undoDialog_;
  std::string lastRunFolder_;
  // The values of the radio groups and check boxes as the form last saw them, by ControlId.
  std::array<int, static_cast<std::size_t>(ControlId::RadioGroup7) + 1> seen_{};
  bool runWorking_ = false;
  bool closeAfterRun_ = false;
};

// The count is painted at most this often while files go by; the last count is always painted.
inline constexpr std::chrono::milliseconds kCountRepaintInterval{16};

}  // namespace kestrava::ui
