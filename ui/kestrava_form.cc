/*
 * Runs the main form without a toolkit: a window reports each click or value change to
 * controlClicked, which looks up the control's handler and runs it only when a check box's or
 * radio group's value differs from the copy kept in seen_. Options are never stored apart from the
 * controls; ControlOptions hands the engine whatever the controls show when each file starts. A
 * run or an undo sets runWorking_ for its length, and a close asked for meanwhile is held in
 * closeAfterRun_ and carried out once the work ends. Settings are read into the controls by
 * FormCreate and written back from them by Button2Click.
 */
#include "ui/kestrava_form.h"

#include <cstdlib>
#include <exception>

#include "batch/front_end_run.h"
#include "engine/messages.h"
#include "ui/settings_file.h"

namespace kestrava::ui {
namespace {

constexpr char kCountCaption[] = "処理件数";
// Both texts take the settings path as their one %s argument, filled in by engine::formatText in
// Button2Click.
constexpr char kSavedMessage[] = "現在の設定状態を\n\n%s\n\n       に保存しました。";
constexpr char kSaveErrorMessage[] = "設定ファイル(%s)書込エラー";

bool isCheckBox(ControlId control) {
  return control == ControlId::CheckBox1 || control == ControlId::CheckBox2;
}

// Relies on RadioGroup1 to RadioGroup7 being consecutive ControlId values.
bool isRadioGroup(ControlId control) {
  return control >= ControlId::RadioGroup1 && control <= ControlId::RadioGroup7;
}

// seen_ has RadioGroup7 + 1 slots, so each check box and radio group needs an enum value no
// greater than RadioGroup7.
std::size_t slot(ControlId control) {
  return static_cast<std::size_t>(control);
}

// A radio group's items are numbered as its option's values.
template <typename Option>
Option selectedValue(const FormControls& controls, ControlId group) {
  // The item index becomes the enum value directly, so a group's item order must match its enum:
  // item 2 of RadioGroup4 yields Scope value 2.
  return static_cast<Option>(controls.itemIndex(group));
}

// The weekday group: item 0 "しない", item 1 "する".
constexpr int kWeekdayShownItem = 1;

}  // namespace

// Rethrowing is the only way to reach the stored object; a std::exception gives its what(),
// anything else the fixed text. A null pointer must not be passed, since rethrowing one is
// undefined.
std::string exceptionText(std::exception_ptr exception) {
  try {
    std::rethrow_exception(exception);
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "unknown exception";
  }
}

// The engine reads the options from the controls, as they stand when a file starts.
class TKestrava::ControlOptions final : public engine::OptionsSource {
 public:
  // Holds a reference to the form that owns it through controlOptions_, so it cannot outlive the
  // form.
  explicit ControlOptions(const TKestrava& form) : form_(form) {}
  engine::ProcessingOptions current() const override { return form_.currentOptions(); }

 private:
  const TKestrava& form_;
};

// The count display during a run: Label5 takes every count at once; the screen gets it at most once a
// frame, and always the last one.
class TKestrava::CountDisplay final : public batch::BatchObserver {
 public:
  explicit CountDisplay(FormControls& controls) : controls_(controls) {}

  // Paints at once so the red caption and empty count show before the first file is processed.
  void runStarted() override {
    controls_.setFontColor(ControlId::Label4, clRed);
    controls_.setCaption(ControlId::Label4, kCountCaption);
    controls_.setCaption(ControlId::Label5, "");
    paintNow();
  }
  void countChanged(int total) override {
    controls_.setCaption(ControlId::Label5, std::to_string(total));
    // Throttles painting: after a paint at 0 ms, counts arriving at 5 and 10 ms only set the
    // caption, and one at 20 ms paints the latest value.
    if (Clock::now() - lastPaint_ >= kCountRepaintInterval) {
      paintNow();
    }
  }
  void runEnded(int total) override {
    controls_.setCaption(ControlId::Label5, std::to_string(total));
    paintNow();
  }
  // Leaves Label5 showing the last count that countChanged set.
  void runStopped() override { paintNow(); }

 private:
  using Clock = std::chrono::steady_clock;

  // Records the time of every real paint, including those from runStarted and runEnded, so the
  // interval is measured from the last one.
  void paintNow() {
    controls_.paintNow();
    lastPaint_ = Clock::now();
  }

  FormControls& controls_;
  Clock::time_point lastPaint_;
};

class TKestrava::SettleObserver final : public engine::ConversionObserver {
 public:
  explicit SettleObserver(TKestrava& form) : form_(form) {}
  // Clears the chosen file when the engine reports it has settled; used both by the batch run and
  // by file_syori.
  void chosenFileSettled() override { form_.forgetChosenFile(); }

 private:
  TKestrava& form_;
};

// undoService_ takes *journals_, so journals_ must stay declared before it; with an empty journal
// folder both are null and undo is not offered.
TKestrava::TKestrava(const FormHost& host, FormControls& controls)
    : OpenDialog1(host.chooser, host.disk.pathRules()),
      settingsPath(host.settingsPath),
      disk_(host.disk),
      messages_(host.messages),
      controls_(controls),
      arguments_(host.arguments),
      controlOptions_(std::make_unique<ControlOptions>(*this)),
      journals_(host.journalFolder.empty()
                    ? nullptr
                    : std::make_unique<undo::JournalStore>(host.disk, host.journalFolder)),
      undoService_(journals_ == nullptr ? nullptr
                                        : std::make_unique<undo::UndoService>(host.disk, *journals_)),
      undoDialog_(host.undoDialog) {
  OpenDialog1.Filter = kDialogFilter;
  OpenDialog1.FilterIndex = 1;
  // Seeds seen_ with the design values, so a later setItemIndex or setChecked that writes the same
  // value runs no handler.
  for (ControlId control : {ControlId::CheckBox1, ControlId::CheckBox2, ControlId::RadioGroup1,
                            ControlId::RadioGroup2, ControlId::RadioGroup3, ControlId::RadioGroup4,
                            ControlId::RadioGroup5, ControlId::RadioGroup6, ControlId::RadioGroup7}) {
    // A check box is stored as 0 or 1.
    seen_[slot(control)] = isCheckBox(control) ? controls_.checked(control) : controls_.itemIndex(control);
  }
}

TKestrava::~TKestrava() = default;

TKestrava::Handler TKestrava::handlerOf(ControlId control) {
  switch (control) {
    case ControlId::Button1:
      return &TKestrava::Button1Click;
    case ControlId::Button2:
      return &TKestrava::Button2Click;
    case ControlId::BitBtn1:
      return &TKestrava::BitBtn1Click;
    case ControlId::BitBtn2:
      return &TKestrava::BitBtn2Click;
    case ControlId::CheckBox1:
      return &TKestrava::CheckBox1Click;
    case ControlId::CheckBox2:
      return &TKestrava::CheckBox2Click;
    // The calendar and weekday groups share the time stamp group's handler.
    case ControlId::RadioGroup1:
    case ControlId::RadioGroup6:
    case ControlId::RadioGroup7:
      return &TKestrava::RadioGroup1Click;
    case ControlId::RadioGroup2:
      return &TKestrava::RadioGroup2Click;
    case ControlId::RadioGroup3:
      return &TKestrava::RadioGroup3Click;
    case ControlId::RadioGroup4:
      return &TKestrava::RadioGroup4Click;
    case ControlId::RadioGroup5:
      return &TKestrava::RadioGroup5Click;
    default:
      return nullptr;
  }
}

// Buttons and other controls without a value always count as changed. For a value control, picking
// RadioGroup2 item 3 when seen_ holds 3 returns false; picking 4 stores 4 and returns true. seen_
// is updated before the handler runs, even if the handler then throws.
bool TKestrava::valueChanged(ControlId control) {
  if (!isCheckBox(control) && !isRadioGroup(control)) {
    return true;
  }
  const int now = isCheckBox(control) ? controls_.checked(control) : controls_.itemIndex(control);
  if (now == seen_[slot(control)]) {
    return false;
  }
  seen_[slot(control)] = now;
  return true;
}

void TKestrava::controlClicked(ControlId control) {
  const Handler handler = handlerOf(control);
  if (handler == nullptr || !valueChanged(control)) {
    return;
  }
  // A window's event delivery is not built to be unwound; the exception stops here.
  try {
    (this->*handler)(control);
  } catch (...) {
    messages_.showFailure(exceptionText(std::current_exception()));
  }
}

// Mirrors a user click: the control is written first, then reported. An index the control ignores
// leaves itemIndex unchanged, so no handler runs.
void TKestrava::setItemIndex(ControlId radioGroup, int index) {
  controls_.setItemIndex(radioGroup, index);
  controlClicked(radioGroup);
}

void TKestrava::setChecked(ControlId checkBox, bool checked) {
  controls_.setChecked(checkBox, checked);
  controlClicked(checkBox);
}

// During a run or an undo the close is refused and remembered; Button1Click or undoRequested
// closes the window once that work ends.
bool TKestrava::closeRequested() {
  if (runWorking_) {
    closeAfterRun_ = true;
    return false;
  }
  return true;
}

// Each call reads the controls afresh. RadioGroup7 becomes true only at item 1; any other index
// gives false.
engine::ProcessingOptions TKestrava::currentOptions() const {
  engine::ProcessingOptions options;
  options.timestampMode = selectedValue<engine::TimestampMode>(controls_, ControlId::RadioGroup1);
  options.renamePattern = selectedValue<engine::RenamePattern>(controls_, ControlId::RadioGroup2);
  options.stripExif = controls_.checked(ControlId::CheckBox1);
  options.keepBackup = controls_.checked(ControlId::CheckBox2);
  options.dateSource = selectedValue<engine::DateSource>(controls_, ControlId::RadioGroup3);
  options.scope = selectedValue<engine::Scope>(controls_, ControlId::RadioGroup4);
  options.typeFilter = selectedValue<engine::TypeFilter>(controls_, ControlId::RadioGroup5);
  options.calendarStyle = selectedValue<engine::CalendarStyle>(controls_, ControlId::RadioGroup6);
  options.showWeekday = controls_.itemIndex(ControlId::RadioGroup7) == kWeekdayShownItem;
  return options;
}

// Resets the choice after loading because loading runs handlers; Button1 stays disabled until
// takeChosenFile supplies a path.
void TKestrava::FormCreate(ControlId /*Sender*/) {
  if (settingsPath.empty()) {
    settingsPath = settingsPathFor(hostProgramPlace(disk_));
  }
  loadSettings();
  fileChosen = false;
  controls_.setEnabled(ControlId::Button1, false);
}

// A missing or unreadable file keeps the design values and sets no start folder. Writing through
// setItemIndex and setChecked keeps seen_ in step, and RadioGroup5's handler sets the dialog's
// filter index from the stored type filter. A non-empty first command-line argument takes
// precedence over the stored folder.
void TKestrava::loadSettings() {
  std::string bytes;
  if (!readSettingsFile(disk_, settingsPath, &bytes)) {
    return;
  }
  const StoredSettings stored = decodeSettings(bytes);
  const engine::ProcessingOptions& options = stored.options;
  setItemIndex(ControlId::RadioGroup1, static_cast<int>(options.timestampMode));
  setItemIndex(ControlId::RadioGroup2, static_cast<int>(options.renamePattern));
  setChecked(ControlId::CheckBox1, options.stripExif);
  setChecked(ControlId::CheckBox2, options.keepBackup);
  setItemIndex(ControlId::RadioGroup3, static_cast<int>(options.dateSource));
  setItemIndex(ControlId::RadioGroup4, static_cast<int>(options.scope));
  setItemIndex(ControlId::RadioGroup5, static_cast<int>(options.typeFilter));
  setItemIndex(ControlId::RadioGroup6, static_cast<int>(options.calendarStyle));
  setItemIndex(ControlId::RadioGroup7, options.showWeekday ? kWeekdayShownItem : 0);
  const bool argumentGiven = !arguments_.empty() && !arguments_.front().empty();
  OpenDialog1.setInitialDir(argumentGiven ? arguments_.front() : stored.directory);
}

// Disables Button1 so the same run cannot start twice. The file type comes from the dialog's
// filter index, which RadioGroup5Click and BitBtn1Click keep matched to RadioGroup5.
// lastRunFolder_ is taken before the run, because the settle observer may clear Label3 during it.
void TKestrava::Button1Click(ControlId /*Sender*/) {
  controls_.setEnabled(ControlId::Button1, false);
  batch::BatchRequest request;
  request.chosenPath = controls_.caption(ControlId::Label3);
  request.scope = selectedValue<engine::Scope>(controls_, ControlId::RadioGroup4);
  request.typeFilter = engine::typeFilterOfFilterIndex(OpenDialog1.FilterIndex);
  if (undoService_ != nullptr) {
    lastRunFolder_ = undoService_->folderOf(request.chosenPath);
  }
  CountDisplay countDisplay(controls_);
  SettleObserver settle(*this);
  batch::FrontEnd frontEnd{*controlOptions_, messages_, countDisplay, &settle, journals_.get()};
  batch::BatchOutcome outcome;
  {
    // Clears runWorking_ on the way out even if runFromFrontEnd throws; that exception then
    // reaches controlClicked's box.
    struct Working {
      bool& flag;
      explicit Working(bool& working) : flag(working) { flag = true; }
      ~Working() { flag = false; }
    } working(runWorking_);
    outcome = batch::runFromFrontEnd(disk_, request, false, frontEnd);
  }
  // The count display is reset only after a completed run; otherwise the red caption and last
  // count stay visible.
  if (outcome.completed) {
    resetCountDisplay();
  }
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    controls_.closeWindow();
  }
}

// Picks this window's last run folder first, then the chosen file's folder if a file is chosen and
// an undo service exists, else empty.
std::string TKestrava::undoFolder() const {
  if (!lastRunFolder_.empty()) {
    return lastRunFolder_;
  }
  const std::string chosen = controls_.caption(ControlId::Label3);
  return fileChosen && !chosen.empty() && undoService_ != nullptr ? undoService_->folderOf(chosen)
                                                                  : std::string();
}

// Does nothing during a run or when no dialog or service exists. Only a confirmed dialog leads to
// an undo, and it uses the run id from the plan the dialog showed. A close requested during the
// undo is carried out here.
void TKestrava::undoRequested() {
  if (runWorking_ || undoDialog_ == nullptr || undoService_ == nullptr) {
    return;
  }
  try {
    UndoDialogSession session(*undoService_, undoFolder());
    if (undoDialog_->execute(session)) {
      undoInFolder(session.folder(), session.plan().undo.runId);
    }
  } catch (...) {
    messages_.showFailure(exceptionText(std::current_exception()));
  }
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    controls_.closeWindow();
  }
}

// Button1 is disabled while the undo runs and then set back to its earlier state. The waiting
// callback repaints so the window keeps painting during the undo.
void TKestrava::undoInFolder(const std::string& folder, const std::string& plannedRun) {
  const bool runWasEnabled = controls_.enabled(ControlId::Button1);
  controls_.setEnabled(ControlId::Button1, false);
  undo::UndoReport done;
  {
    struct Working {
      bool& flag;
      explicit Working(bool& working) : flag(working) { flag = true; }
      ~Working() { flag = false; }
    } working(runWorking_);
    undo::UndoRequest request;
    request.path = folder;
    request.waiting = [this](const std::string&) { controls_.paintNow(); };
    request.runId = plannedRun;  // what the dialog showed, and nothing else
    done = undoService_->undo(request);
  }
  controls_.setEnabled(ControlId::Button1, runWasEnabled);
  bool failure = false;
  // undoReportText sets failure, which decides between the failure box and the information box.
  const std::string text = undoReportText(done, *undoService_, &failure);
  if (failure) {
    messages_.showFailure(text);
  } else {
    messages_.showInformation(text);
  }
}

// Saves the current options together with the folder of the path in Label3; a failed write shows
// the error with the settings path and skips the success box.
void TKestrava::Button2Click(ControlId /*Sender*/) {
  const std::string directory = storedDirectoryOf(controls_.caption(ControlId::Label3), disk_.pathRules());
  const platform::Status status =
      writeSettingsFile(disk_, settingsPath, encodeSettings(currentOptions(), directory));
  if (!status) {
    messages_.showFailure(engine::formatText(kSaveErrorMessage, settingsPath.c_str()));
    return;
  }
  messages_.showInformation(engine::formatText(kSavedMessage, settingsPath.c_str()));
}

// Cancelling the dialog keeps the previous choice. RadioGroup5 is then set from the filter the
// user picked, even after a cancel, and its handler writes the matching filter index back.
void TKestrava::BitBtn1Click(ControlId /*Sender*/) {
  resetCountDisplay();
  if (OpenDialog1.Execute()) {
    takeChosenFile(OpenDialog1.FileName);
  }
  setItemIndex(ControlId::RadioGroup5,
               static_cast<int>(engine::typeFilterOfFilterIndex(OpenDialog1.FilterIndex)));
}

// Marks a file as chosen and enables Button1 even for an empty path; only a non-empty path moves
// the dialog's start folder.
void TKestrava::takeChosenFile(const std::string& path) {
  resetCountDisplay();
  OpenDialog1.FileName = path;
  controls_.setCaption(ControlId::Label3, path);
  if (!path.empty()) {
    OpenDialog1.setInitialDir(storedDirectoryOf(path, disk_.pathRules()));
  }
  controls_.setEnabled(ControlId::Button1, true);
  fileChosen = true;
}

void TKestrava::BitBtn2Click(ControlId /*Sender*/) {
  // Ends the process at once without saving settings or unwinding the stack.
  std::exit(0);
}

// After a run has disabled Button1, changing an option re-enables it, but only while a file is
// still chosen.
void TKestrava::optionChanged() {
  if (fileChosen) {
    controls_.setEnabled(ControlId::Button1, true);
  }
}

void TKestrava::RadioGroup1Click(ControlId /*Sender*/) {
  optionChanged();
}
void TKestrava::RadioGroup2Click(ControlId /*Sender*/) {
  optionChanged();
}
void TKestrava::RadioGroup3Click(ControlId /*Sender*/) {
  optionChanged();
}
void TKestrava::RadioGroup4Click(ControlId /*Sender*/) {
  optionChanged();
}
void TKestrava::CheckBox1Click(ControlId /*Sender*/) {
  optionChanged();
}
void TKestrava::CheckBox2Click(ControlId /*Sender*/) {
  optionChanged();
}
void TKestrava::CheckBox3Click(ControlId /*Sender*/) {
  optionChanged();
}

// Keeps the dialog's filter in step with the type group; it does not call optionChanged, so this
// change alone does not re-enable Button1.
void TKestrava::RadioGroup5Click(ControlId /*Sender*/) {
  OpenDialog1.FilterIndex =
      engine::filterIndexOf(selectedValue<engine::TypeFilter>(controls_, ControlId::RadioGroup5));
}

// Converts one file outside the batch path: there is no count display, and runWorking_ is not set.
engine::ConversionResult TKestrava::file_syori(const std::string& path) {
  SettleObserver settle(*this);
  engine::Converter converter(disk_, *controlOptions_, messages_, &settle);
  return converter.file_syori(path);
}

// Black is the idle colour; runStarted turns the caption red while a run goes.
void TKestrava::resetCountDisplay() {
  controls_.setFontColor(ControlId::Label4, clBlack);
  controls_.setCaption(ControlId::Label4, kCountCaption);
  controls_.setCaption(ControlId::Label5, "");
}

// Button1 is left as it is; with fileChosen false, optionChanged will not enable it again until
// another file is chosen.
void TKestrava::forgetChosenFile() {
  fileChosen = false;
  controls_.setCaption(ControlId::Label3, "");
  OpenDialog1.FileName.clear();
}

}  // namespace kestrava::ui
