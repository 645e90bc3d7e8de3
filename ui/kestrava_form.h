#pragma once

#include <QCheckBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QWidget>
#include <string>
#include <vector>

#include "batch/front_end_run.h"
#include "engine/conversion.h"
#include "engine/options.h"
#include "platform/env.h"
#include "platform/message_box.h"
#include "ui/open_dialog.h"
#include "ui/radio_group.h"
#include "undo/journal_store.h"

// The window keeps the names its controls have always had. What each one is:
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
namespace kestrava::ui {

// What the form is given by whoever starts it: the disk, where messages and the file dialog go, and the
// command line.
struct FormHost {
  platform::Env& disk;
  platform::MessageBox& messages;
  FileChooser& chooser;
  std::vector<std::string> arguments;  // after the program's name; the first is the dialog's start
  std::string settingsPath;            // empty: beside the program, or in the user's config folder
  std::string journalFolder = {};      // where each run keeps its journal (kestrava-cli --undo); empty: none
};

// The main window. Every option lives in a control; the conversion reads them from there, one snapshot
// per file. The controls carry the designer's names, as members and as Qt object names.
class TKestrava : public QWidget {
 public:
  explicit TKestrava(const FormHost& host, QWidget* parent = nullptr);
  ~TKestrava() override;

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
  OpenDialog OpenDialog1;

  // The handlers; each takes the control that sent the event and ignores it.
  void FormCreate(QObject* Sender);
  void Button1Click(QObject* Sender);
  void Button2Click(QObject* Sender);
  void BitBtn1Click(QObject* Sender);
  [[noreturn]] void BitBtn2Click(QObject* Sender);
  void RadioGroup1Click(QObject* Sender);
  void RadioGroup2Click(QObject* Sender);
  void RadioGroup3Click(QObject* Sender);
  void RadioGroup4Click(QObject* Sender);
  void CheckBox1Click(QObject* Sender);
  void CheckBox2Click(QObject* Sender);
  void CheckBox3Click(QObject* Sender);
  void RadioGroup5Click(QObject* Sender);

  // Converts one file with the options as the controls show them.
  engine::ConversionResult file_syori(const std::string& path);

  // The options as the controls show them now.
  engine::ProcessingOptions currentOptions() const;

  // A file taken as the user's confirmed choice (from the dialog, or dropped on the window).
  void takeChosenFile(const QString& path);

  bool fileChosen = false;
  std::string settingsPath;

 protected:
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;
  // A close asked for while a run works waits until the run is over, as every other input does.
  void closeEvent(QCloseEvent* event) override;

 private:
  class ControlOptions;
  class CountDisplay;
  class SettleObserver;

  void createControls();
  void connectHandlers();
  // Runs a handler for an event; an exception out of it is shown in a box, and the window goes on.
  void runHandler(void (TKestrava::*handler)(QObject*), QObject* sender);
  void setTabOrder();
  void optionChanged();
  batch::BatchOutcome runWhileCloseWaits(const batch::BatchRequest& request, batch::FrontEnd& frontEnd);
  void loadSettings();
  void resetCountDisplay();
  void forgetChosenFile();

  platform::Env& disk_;
  platform::MessageBox& messages_;
  std::vector<std::string> arguments_;
  std::unique_ptr<ControlOptions> controlOptions_;
  std::unique_ptr<undo::JournalStore> journals_;  // null: runs keep no journal
  bool runWorking_ = false;
  bool closeAfterRun_ = false;
};

// Client area of the window, in pixels.
inline constexpr int kFormClientWidth = 510;
inline constexpr int kFormClientHeight = 419;

}  // namespace kestrava::ui
