// The form against a double of its controls, and the pieces of the form that no window adds to: the open
// dialog's properties and the arrangement of a radio group's items.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <set>

#include "platform/testing/memory_env.h"
#include "ui/testing/form_behaviour_tests.h"

namespace kestrava::ui {
namespace {

// Controls held in memory, as the class library would hold them, with a label's size following its text
// at 6 pixels a byte.
class DoubleControls final : public FormControls {
 public:
  // Seeds each control's state from the design: caption, item count, selection, check state, and
  // text colour, with black where the design leaves the colour to the system. Only controls in
  // formDesign get a state, so at() on any other id, Form included, throws std::out_of_range.
  DoubleControls() {
    for (const ControlDesign& design : formDesign().controls) {
      State& state = states_[design.id];
      state.caption = design.caption;
      state.itemCount = static_cast<int>(design.items.size());
      state.itemIndex = design.itemIndex;
      state.checked = design.checked;
      state.fontColor = design.textColor.value_or(clBlack);
    }
  }

  // Set by DoubleDriver::start right after the form is made. The setters call back into the form,
  // so this must be set before any click.
  TKestrava* form = nullptr;
  // Label5's caption as it was at the last paintNow, so a test can see what the form showed in the
  // middle of a run.
  std::string painted;
  bool open = true;

  int itemIndex(ControlId group) const override { return states_.at(group).itemIndex; }
  // As with a real radio group, an index out of range or equal to the current one changes nothing
  // and raises no click; only a real change reaches controlClicked.
  void setItemIndex(ControlId group, int index) override {
    State& state = states_.at(group);
    if (index >= 0 && index < state.itemCount && index != state.itemIndex) {
      state.itemIndex = index;
      form->controlClicked(group);
    }
  }
  bool checked(ControlId box) const override { return states_.at(box).checked; }
  // The form hears a click only when the state actually changes, so setting a box to its current
  // value is silent.
  void setChecked(ControlId box, bool checked) override {
    if (states_.at(box).checked != checked) {
      states_.at(box).checked = checked;
      form->controlClicked(box);
    }
  }
  std::string caption(ControlId control) const override { return states_.at(control).caption; }
  // The text is stored as given; bounds() derives a self-sizing label's width from it.
  void setCaption(ControlId control, std::string_view text) override { states_.at(control).caption = text; }
  bool enabled(ControlId control) const override { return states_.at(control).enabled; }
  void setEnabled(ControlId control, bool enabled) override { states_.at(control).enabled = enabled; }
  Color fontColor(ControlId label) const override { return states_.at(label).fontColor; }
  void setFontColor(ControlId label, Color color) override { states_.at(label).fontColor = color; }
  // Records Label5's caption at the moment the form asks for an immediate repaint.
  void paintNow() override { painted = caption(ControlId::Label5); }
  void closeWindow() override { open = false; }

 private:
  // One control's state. fontColor's default is 0, 0, 0, but the constructor overwrites it for
  // every control.
  struct State {
    std::string caption;
    int itemCount = 0;
    int itemIndex = -1;
    bool checked = false;
    bool enabled = true;
    Color fontColor;
  };
  // Keyed by id; every control in the design gets exactly one entry.
  std::map<ControlId, State> states_;
};

class DoubleDriver final : public testing::FormDriver {
 public:
  // form_ is reset first, so the old form is destroyed before the controls it was given are
  // replaced. The controls learn of the new form before FormCreate, because FormCreate can set
  // items and boxes that call back into it.
  void start(const FormHost& host) override {
    form_.reset();
    controls_ = std::make_unique<DoubleControls>();
    form_ = std::make_unique<TKestrava>(host, *controls_);
    controls_->form = form_.get();
    form_->FormCreate(ControlId::Form);
  }
  TKestrava& form() override { return *form_; }

  // A disabled control ignores the click, as a window's would. A check box flips its state, and
  // setChecked raises the click, so the form hears it exactly once.
  void click(ControlId control) override {
    if (!controls_->enabled(control)) {
      return;
    }
    if (control == ControlId::CheckBox1 || control == ControlId::CheckBox2) {
      controls_->setChecked(control, !controls_->checked(control));
      return;
    }
    form_->controlClicked(control);
  }
  // Goes through setItemIndex, so clicking the item already chosen raises nothing.
  void clickItem(ControlId group, int item) override { controls_->setItemIndex(group, item); }
  // Asks the form only while the window is open. If closeRequested returns false, the window stays
  // open and close returns false; a closeWindow from the form also counts as closed.
  bool close() override {
    if (controls_->open && form_->closeRequested()) {
      controls_->open = false;
    }
    return !controls_->open;
  }
  bool visible() override { return controls_->open; }

  int itemIndex(ControlId group) override { return controls_->itemIndex(group); }
  bool checked(ControlId box) override { return controls_->checked(box); }
  bool enabled(ControlId control) override { return controls_->enabled(control); }
  // The form itself has no state in the double, so its caption comes from the design.
  std::string caption(ControlId control) override {
    return control == ControlId::Form ? formDesign().caption : controls_->caption(control);
  }
  std::vector<std::string> items(ControlId group) override { return controlDesign(group).items; }
  Color fontColor(ControlId label) override { return controls_->fontColor(label); }
  // Width 0 marks a self-sizing label; it is given 6 pixels for each byte of its current caption,
  // so a 4-byte caption is 24 wide. The height is left as designed.
  Bounds bounds(ControlId control) override {
    Bounds bounds = controlDesign(control).bounds;
    if (bounds.width == 0) {
      bounds.width = 6 * static_cast<int>(controls_->caption(control).size());
    }
    return bounds;
  }
  Bounds clientArea() override { return Bounds{0, 0, formDesign().clientWidth, formDesign().clientHeight}; }
  std::string label5Painted() override { return controls_->painted; }
  // The double has no menu of its own: its item is the text a window's menu shows.
  void pressUndoKey() override { form_->undoRequested(); }
  std::string undoMenuItem() override { return kUndoMenuItem; }
  void chooseUndoMenuItem() override { form_->undoRequested(); }

 private:
  std::unique_ptr<DoubleControls> controls_;
  std::unique_ptr<TKestrava> form_;
};

// Runs the shared FormBehaviour typed suite against this double.
INSTANTIATE_TYPED_TEST_SUITE_P(Double, FormBehaviour, DoubleDriver);

// ---- The undo dialog: its design, and what it says of journals it can't use ------------------------

TEST(UndoDialogDesignTest, ControlsLieInsideApartAndInTabOrderAtEveryScale) {
  const UndoDialogDesign& design = undoDialogDesign();
  std::vector<int> tabOrders;
  for (const UndoControlDesign& control : design.controls) {
    if (control.tabOrder >= 0) {
      tabOrders.push_back(control.tabOrder);
    }
  }
  std::sort(tabOrders.begin(), tabOrders.end());
  // Sorted, the tab orders must be exactly 0 to 3, with none repeated or skipped.
  EXPECT_EQ(tabOrders, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_EQ(undoControlDesign(design.defaultButton).kind, UndoControlKind::Button);
  EXPECT_EQ(undoControlDesign(design.cancelButton).kind, UndoControlKind::Button);
  EXPECT_NE(design.defaultButton, design.cancelButton);
  // Each edge is scaled and rounded on its own, so at every dpi each control must keep an 8-pixel
  // margin, scaled the same way, from the client edges and overlap no other control.
  for (int dpi : {96, 120, 144, 192}) {
    const auto scaled = [dpi](const Bounds& b) {
      return Bounds{scaledToDpi(b.left, dpi), scaledToDpi(b.top, dpi), scaledToDpi(b.width, dpi),
                    scaledToDpi(b.height, dpi)};
    };
    const int margin = scaledToDpi(8, dpi);
    for (const UndoControlDesign& control : design.controls) {
      const Bounds own = scaled(control.bounds);
      EXPECT_GE(own.left, margin) << control.name << " at " << dpi;
      EXPECT_GE(own.top, margin) << control.name << " at " << dpi;
      EXPECT_LE(own.right(), scaledToDpi(design.clientWidth, dpi) - margin) << control.name << " at " << dpi;
      EXPECT_LE(own.bottom(), scaledToDpi(design.clientHeight, dpi) - margin)
          << control.name << " at " << dpi;
      for (const UndoControlDesign& other : design.controls) {
        const Bounds theirs = scaled(other.bounds);
        // Rectangles are apart when one lies wholly to the left of, right of, above or below the
        // other; edges that touch count as apart.
        const bool apart = own.right() <= theirs.left || theirs.right() <= own.left ||
                           own.bottom() <= theirs.top || theirs.bottom() <= own.top;
        // Each control is also compared with itself, which the address check excuses.
        EXPECT_TRUE(&control == &other || apart) << control.name << " and " << other.name << " at " << dpi;
      }
    }
  }
}

// What the box says beyond the count: why nothing was offered, and what becomes of a run whose undo left
// files.
TEST(UndoTextsTest, TheBoxSaysWhatBecameOfTheRun) {
  using Result = undo::FolderUndo::Result;
  using Mark = undo::FolderUndo::Mark;
  // Each row sets the report fields the text depends on; says lists pieces the text must contain,
  // and saysNot lists pieces it must not.
  struct Case {
    const char* name;
    Result result;
    bool everyRunUndone;
    bool otherFoldersRun;
    Mark mark;
    bool leftOne;
    bool torn;
    std::vector<std::string> says;
    std::vector<std::string> saysNot;
  };
  const Case cases[] = {
      {"every run undone",
       Result::NoRun,
       true,
       false,
       Mark::NotMarked,
       false,
       false,
       {"すべて元に戻し済み"},
       {"最新の処理のファイル"}},
      {"another folder's run",
       Result::NoRun,
       false,
       true,
       Mark::NotMarked,
       false,
       false,
       {"一つもありません", "/cards/old/"},
       {"すべて元に戻し済み"}},
      {"files left: the run stays",
       Result::Undone,
       false,
       false,
       Mark::NotMarked,
       true,
       false,
       {"0 件 元に戻しました", "もう一度実行すると続き"},
       {"元に戻し済みにしました"}},
      {"files left, forced",
       Result::Undone,
       false,
       false,
       Mark::UndoneWithLeft,
       true,
       false,
       {"元に戻し済みにしました"},
       {"もう一度実行すると続き"}},
      {"whole, with a torn last line",
       Result::Undone,
       false,
       false,
       Mark::Undone,
       false,
       true,
       {"途中で切れて"},
       {"そのままにしたファイル", "もう一度実行すると続き"}},
  };
  platform::testing::MemoryEnv disk;
  undo::JournalStore store(disk, "/state/kestrava/");
  const undo::UndoService service(disk, store);
  // Each case starts from a default UndoReport and sets only its own row's fields. otherRunFolder
  // is the same for all cases, and only the second expects it in the text.
  for (const Case& c : cases) {
    undo::UndoReport report;
    report.undo.result = c.result;
    report.undo.everyRunUndone = c.everyRunUndone;
    report.undo.otherFoldersRun = c.otherFoldersRun;
    report.undo.otherRunFolder = "/cards/old/";
    report.undo.mark = c.mark;
    report.undo.tornLastLine = c.torn;
    // leftOne adds a single file left behind for the reason Changed.
    if (c.leftOne) {
      report.undo.outcome.left.push_back({"050827_164201.JPG", undo::LeftReason::Changed});
    }
    // failure is written by undoReportText, but this test does not check it.
    bool failure = false;
    const std::string text = undoReportText(report, service, &failure);
    for (const std::string& part : c.says) {
      EXPECT_NE(text.find(part), std::string::npos) << c.name << ": " << text;
    }
    for (const std::string& part : c.saysNot) {
      EXPECT_EQ(text.find(part), std::string::npos) << c.name << ": " << text;
    }
  }
}

TEST(UndoTextsTest, EveryReasonAFileIsLeftForHasItsOwnText) {
  const undo::LeftReason reasons[] = {undo::LeftReason::Changed,
                                      undo::LeftReason::OldNameTaken,
                                      undo::LeftReason::Gone,
                                      undo::LeftReason::RemovedBytesNowhere,
                                      undo::LeftReason::OriginalNotBack,
                                      undo::LeftReason::OriginalMovedAway,
                                      undo::LeftReason::SameBytesUnderBothNames};
  // A set, so two reasons sharing one text would leave it smaller than the number of reasons.
  std::set<std::string> texts;
  for (undo::LeftReason reason : reasons) {
    const std::string text = leftReasonText(reason);
    EXPECT_FALSE(text.empty()) << undo::describe(reason);
    // The window's own Japanese, never the command line's English.
    EXPECT_NE(text, undo::describe(reason));
    texts.insert(text);
  }
  EXPECT_EQ(texts.size(), std::size(reasons));
}

// The form over the double of its controls, with journals kept in a folder of the test's own.
class UndoRefusalTest : public ::testing::Test {
 protected:
  // The disk is either the host Env or a wrapper around it, such as FaultInjectionEnv.
  // kestrava.cnf is placed in the photos folder and the journals folder is passed alongside it.
  void start(platform::Env* disk = nullptr) {
    driver.start(FormHost{disk != nullptr ? *disk : *host,
                          messages,
                          chooser,
                          {},
                          photos.file("kestrava.cnf"),
                          journals.path(),
                          &undoDialog});
  }
  void runOverFolder() {
    // Writes a.jpg and b.jpg, with Exif times 16:42:00 and 16:42:01, so the run has two files to
    // convert.
    for (int i = 0; i < 2; ++i) {
      photos.write(std::string(1, static_cast<char>('a' + i)) + ".jpg",
                   engine::testing::exifJpeg("2005:08:27 16:42:0" + std::to_string(i)));
    }
    // Item 1 of RadioGroup4 processes every file in the chosen file's folder. The scripted answer
    // picks a.jpg when BitBtn1 opens the dialog, and Button1 then runs the conversion.
    driver.clickItem(ControlId::RadioGroup4, 1);
    chooser.answers.push_back(FileChoice{photos.file("a.jpg"), 1});
    driver.click(ControlId::BitBtn1);
    driver.click(ControlId::Button1);
    // The run's own messages are dropped, so each test sees only what the undo shows.
    messages.shown.clear();
  }

  testing::TestFolder photos;
  testing::TestFolder journals;
  std::unique_ptr<platform::Env> host = testing::newHostEnv();
  testing::RecordingWindowMessages messages;
  testing::ScriptedChooser chooser;
  testing::ScriptedUndoDialog undoDialog;
  DoubleDriver driver;
};

TEST_F(UndoRefusalTest, ADamagedJournalIsShownWithItsReasonAndNothingIsUndone) {
  start();
  runOverFolder();
  // One run leaves exactly one journal.
  std::vector<std::string> names = journals.names();
  ASSERT_EQ(names.size(), 1u);
  std::string journal = journals.read(names[0]);
  // A middle line garbled: the run's third line of five or more.
  std::size_t at = 0;
  // Steps past two newlines, so at is the start of the third line.
  for (int line = 0; line < 2; ++line) {
    at = journal.find('\n', at) + 1;
  }
  // The length of the third line is the distance to its newline, which exists because the run
  // writes five or more lines. The whole line becomes "garbled".
  journal.replace(at, journal.find('\n', at) - at, "garbled");
  journals.write(names[0], journal);
  const std::vector<std::string> converted = photos.names();

  // The dialog is given an answer, but the expectations below show it offered no undo.
  undoDialog.answers.push_back({true});
  driver.pressUndoKey();
  ASSERT_EQ(undoDialog.shown.size(), 1u);
  EXPECT_FALSE(undoDialog.shown[0].canUndo);
  ASSERT_EQ(undoDialog.shown[0].runs.size(), 1u);
  EXPECT_THAT(undoDialog.shown[0].runs[0], ::testing::EndsWith("記録破損"));
  ASSERT_EQ(undoDialog.shown[0].plan.size(), 1u);
  // The reason names the damaged line by its 1-based number, 3 for the garbled one.
  EXPECT_THAT(undoDialog.shown[0].plan[0],
              ::testing::StartsWith("処理記録が壊れているため元に戻せません: line 3"));
  EXPECT_THAT(undoDialog.shown[0].plan[0],
              ::testing::EndsWith("（読める部分だけ戻すには kestrava-cli --undo --force）"));
  EXPECT_THAT(messages.shown, ::testing::IsEmpty());
  EXPECT_EQ(photos.names(), converted);
}

TEST_F(UndoRefusalTest, NoRunKeptSaysSoAndOffersNothing) {
  start();
  undoDialog.answers.push_back({true, 0});
  driver.pressUndoKey();
  ASSERT_EQ(undoDialog.shown.size(), 1u);
  // With no run kept, the dialog covers every folder, lists no runs, and shows a single line.
  EXPECT_TRUE(undoDialog.shown[0].everyFolder);
  EXPECT_THAT(undoDialog.shown[0].runs, ::testing::IsEmpty());
  EXPECT_EQ(undoDialog.shown[0].plan, std::vector<std::string>{"元に戻せる処理はありません"});
  EXPECT_FALSE(undoDialog.shown[0].canUndo);
  EXPECT_THAT(messages.shown, ::testing::IsEmpty());
}

TEST_F(UndoRefusalTest, AnUndoWhoseOwnJournalCantBeWrittenSaysSoAsAFailure) {
  platform::testing::FaultInjectionEnv faulty(*host);
  start(&faulty);
  runOverFolder();
  // Writes whose path holds ".undo" fail with ENOSPC, so the undo can't write its own journal.
  faulty.failNext(platform::testing::FaultInjectionEnv::Op::Write, ENOSPC, ".undo", 0, 1000);
  const std::vector<std::string> converted = photos.names();
  undoDialog.answers.push_back({true});
  driver.pressUndoKey();
  ASSERT_EQ(undoDialog.shown.size(), 1u);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].kind, platform::MessageKind::Failure);
  // The message is a Failure that reports zero files undone and says the undo stopped partway.
  EXPECT_THAT(messages.shown[0].text, ::testing::StartsWith("0 件 元に戻しました"));
  EXPECT_THAT(messages.shown[0].text, ::testing::HasSubstr("元に戻す処理が途中で止まりました"));
  // Nothing was changed before the journal refused the first step.
  EXPECT_EQ(photos.names(), converted);
}

// ---- The open dialog's initial directory ------------------------------------------------------------

TEST(OpenDialogTest, InitialDirDropsOneTrailingSeparatorButTheRootsAndADrives) {
  testing::ScriptedChooser chooser;
  // Windows path rules with UTF-8 names, so the cases can be plain char strings.
  platform::PathRules windows = platform::PathRules::windows();
  windows.encoding = platform::PathEncoding::Utf8;
  // Only one trailing separator is removed, so "C:\Photos\\" keeps one. "/" and "C:\" keep theirs,
  // since without it "C:" would mean the drive's current folder and "/" would become empty. A UNC
  // share loses its separator.
  const struct {
    platform::PathRules rules;
    const char* given;
    const char* kept;
  } cases[] = {
      {platform::PathRules{}, "/home/u/Photos/", "/home/u/Photos"},
      {platform::PathRules{}, "/", "/"},
      {platform::PathRules{}, "/home/u/Photos", "/home/u/Photos"},
      {platform::PathRules{}, "", ""},
      {windows, "C:\\Photos\\", "C:\\Photos"},
      {windows, "C:\\", "C:\\"},
      {windows, "C:\\Photos\\\\", "C:\\Photos\\"},
      {windows, "D:/Photos/", "D:/Photos"},
      {windows, "\\\\server\\share\\", "\\\\server\\share"},
  };
  for (const auto& [rules, given, kept] : cases) {
    OpenDialog dialog(chooser, rules);
    dialog.setInitialDir(given);
    EXPECT_EQ(dialog.InitialDir(), kept) << given;
  }
}

TEST(OpenDialogTest, ChoosingADriveRootOrAFolderMakesTheNextInitialDir) {
  // Under the Windows rules: C:\a.jpg gives C:\ with its backslash, C:\Photos\a.jpg gives C:\Photos.
  testing::ScriptedChooser chooser;
  platform::PathRules windows = platform::PathRules::windows();
  windows.encoding = platform::PathEncoding::Utf8;
  const std::pair<const char*, const char*> cases[] = {
      {"C:\\a.jpg", "C:\\"}, {"C:\\Photos\\a.jpg", "C:\\Photos"}, {"C:a.jpg", "C:"}};
  for (const auto& [chosen, initialDir] : cases) {
    OpenDialog dialog(chooser, windows);
    dialog.setInitialDir(platform::directoryWithoutSeparator(chosen, windows));
    EXPECT_EQ(dialog.InitialDir(), initialDir) << chosen;
  }
}

TEST(OpenDialogTest, FiltersAreTheTextsAndPatternsOfTheFilterProperty) {
  testing::ScriptedChooser chooser;
  OpenDialog dialog(chooser, platform::PathRules{});
  // The property is split at "|" into text and pattern pairs, and each pattern field is split at
  // ";".
  dialog.Filter = kDialogFilter;
  const std::vector<FileFilter> filters = dialog.filters();
  ASSERT_EQ(filters.size(), 4u);
  EXPECT_EQ(filters[0].text, "JPG/AVI形式 ( *.jpg/jpe/avi )");
  EXPECT_EQ(filters[0].patterns, (std::vector<std::string>{"*.jpg", "*.jpe", "*.avi"}));
  EXPECT_EQ(filters[1].text, "JPG形式 ( *.jpg/jpe )");
  EXPECT_EQ(filters[1].patterns, (std::vector<std::string>{"*.jpg", "*.jpe"}));
  EXPECT_EQ(filters[2].text, "AVI形式（ *.avi ）");
  EXPECT_EQ(filters[2].patterns, std::vector<std::string>{"*.avi"});
  EXPECT_EQ(filters[3].text, "すべてのファイル形式( *.* )");
  EXPECT_EQ(filters[3].patterns, std::vector<std::string>{"*.*"});
}

// ---- The arrangement of a radio group ---------------------------------------------------------------

TEST(RadioItemBoundsTest, ItemsShareTheHeightBelowTheCaptionLineEvenly) {
  // RadioGroup2: 257 x 105, seven items, a caption line of 14 pixels, RadioGroup6 over it from x 248.
  const std::vector<Bounds> items = radioItemBounds(257, 105, 7, 14, 248);
  ASSERT_EQ(items.size(), 7u);
  // 105 - 14 - 5 = 86 pixels: rows of 12, and 2 left over, split above and below.
  EXPECT_EQ(items[0], (Bounds{8, 16, 238, 12}));
  // The last row starts at 16 + 6 × 12 = 88 and ends at 100, leaving the 5-pixel bottom inset
  // within 105.
  EXPECT_EQ(items[6], (Bounds{8, 88, 238, 12}));
  // Without a group over its edge, a column 10 pixels narrower than the group.
  EXPECT_EQ(radioItemBounds(488, 70, 3, 14, 0)[2], (Bounds{8, 15 + 2 * 17, 478, 17}));
  // Zero items give an empty vector, not a division by zero.
  EXPECT_TRUE(radioItemBounds(100, 50, 0, 14, 0).empty());
}

TEST(RadioItemBoundsTest, OnlyTheGroupsLaidOverAnotherCoverIt) {
  // RadioGroup2 starts at x 104 and RadioGroup6 at 352; RadioGroup6 starts at 352 and RadioGroup7
  // at 424.
  EXPECT_EQ(coveredFrom(ControlId::RadioGroup2), 352 - 104);
  EXPECT_EQ(coveredFrom(ControlId::RadioGroup6), 424 - 352);
  // No later radio group starts strictly inside any of these widths while sharing their rows.
  // RadioGroup4 and RadioGroup5 begin at x 8, which is not to the right of 9, and RadioGroup4 lies
  // below RadioGroup5.
  for (ControlId group : {ControlId::RadioGroup1, ControlId::RadioGroup7, ControlId::RadioGroup3,
                          ControlId::RadioGroup5, ControlId::RadioGroup4}) {
    EXPECT_EQ(coveredFrom(group), 0) << controlName(group);
  }
}

TEST(ScaledToDpiTest, DesignPixelsGrowWithTheDotsPerInchRoundedToTheNearest) {
  EXPECT_EQ(scaledToDpi(510, 96), 510);
  EXPECT_EQ(scaledToDpi(510, 144), 765);
  // 25 × 144 = 3600, and (3600 + 48) / 96 = 38.
  EXPECT_EQ(scaledToDpi(25, 144), 38);  // 37.5
  // 17 × 120 = 2040, and (2040 + 48) / 96 = 21.75, which truncates to 21.
  EXPECT_EQ(scaledToDpi(17, 120), 21);  // 21.25
  // -12 × 144 = -1728, and (-1728 - 48) / 96 = -18.5, which truncates toward zero to -18.
  EXPECT_EQ(scaledToDpi(-12, 144), -18);
}

}  // namespace
}  // namespace kestrava::ui
