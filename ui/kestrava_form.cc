#include "ui/kestrava_form.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFile>
#include <QFileInfo>
#include <QIcon>
#include <QMimeData>
#include <QProxyStyle>
#include <QStyleFactory>
#include <QUrl>
#include <algorithm>
#include <cstdlib>

#include "batch/front_end_run.h"
#include "engine/messages.h"
#include "kestrava_version.h"
#include "ui/message_boxes.h"
#include "ui/settings_file.h"

// The resources of a static library are registered by hand, from the global namespace.
static void registerWindowResources() {
  Q_INIT_RESOURCE(resources);
}

namespace kestrava::ui {
namespace {

constexpr char kCountCaption[] = "処理件数";
constexpr char kSavedMessage[] = "現在の設定状態を\n\n%s\n\n       に保存しました。";
constexpr char kSaveErrorMessage[] = "設定ファイル(%s)書込エラー";
constexpr char kDialogFilter[] =
    "JPG/AVI形式 ( *.jpg/jpe/avi )|*.jpg;*.jpe;*.avi|JPG形式 ( *.jpg/jpe )|*.jpg;*.jpe|AVI形式（ *.avi "
    "）|*.avi|すべてのファイル形式( *.* )|*.*";

// The face names the form was designed with come first; the metric-compatible IPA faces stand in where
// they are missing.
const QStringList kGothicFaces = {QStringLiteral("ＭＳ Ｐゴシック"), QStringLiteral("IPAPGothic")};
const QStringList kMinchoFaces = {QStringLiteral("ＭＳ 明朝"), QStringLiteral("IPAMincho")};

// The colours of the class library by name; clBtnFace and clWindowText are the system's.
const QColor clYellow(255, 255, 0);
const QColor clRed(255, 0, 0);
const QColor clNavy(0, 0, 128);
const QColor clWhite(255, 255, 255);
const QColor clBlack(0, 0, 0);

// The count is painted at most this often while files go by; the last count is always painted.
constexpr qint64 kCountRepaintIntervalMs = 16;

QString text(const char* utf8) {
  return QString::fromUtf8(utf8);
}

QFont faceAt(const QStringList& faces, int pixels) {
  QFont font;
  font.setFamilies(faces);
  font.setPixelSize(pixels);
  return font;
}

void setTextColor(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::WindowText, color);
  palette.setColor(QPalette::ButtonText, color);
  palette.setColor(QPalette::Text, color);
  widget->setPalette(palette);
}

void setBackground(QWidget* widget, const QColor& color) {
  QPalette palette = widget->palette();
  palette.setColor(QPalette::Window, color);
  widget->setPalette(palette);
  widget->setAutoFillBackground(true);
}

QColor buttonFace(const QWidget* widget) {
  return widget->palette().color(QPalette::Button);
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
  if (dynamic_cast<ClassicIndicatorStyle*>(QApplication::style()) == nullptr) {
    QApplication::setStyle(new ClassicIndicatorStyle);
  }
}

std::string toPath(const QString& text) {
  return QFile::encodeName(text).toStdString();
}

QString fromPath(const std::string& path) {
  return QFile::decodeName(QByteArray::fromStdString(path));
}

// A radio group's items are numbered as its option's values.
template <typename Option>
Option selectedValue(const RadioGroup& group) {
  return static_cast<Option>(group.ItemIndex());
}
template <typename Option>
void selectValue(RadioGroup& group, Option value) {
  group.setItemIndex(static_cast<int>(value));
}

// The weekday group: item 0 "しない", item 1 "する".
bool weekdayShown(const RadioGroup& group) {
  return group.ItemIndex() == 1;
}
int weekdayItem(bool shown) {
  return shown ? 1 : 0;
}

}  // namespace

// The engine reads the options from the controls, as they stand when a file starts.
class TKestrava::ControlOptions final : public engine::OptionsSource {
 public:
  explicit ControlOptions(const TKestrava& form) : form_(form) {}
  engine::ProcessingOptions current() const override { return form_.currentOptions(); }

 private:
  const TKestrava& form_;
};

// The count display during a run: Label5 shows every count at once; the screen gets it at most once a
// frame, and always the last one.
class TKestrava::CountDisplay final : public batch::BatchObserver {
 public:
  explicit CountDisplay(TKestrava& form) : form_(form) {}

  void runStarted() override {
    setTextColor(form_.Label4, clRed);
    form_.Label4->setText(text(kCountCaption));
    show(QString());
    paintNow();
  }
  void countChanged(int total) override {
    show(QString::number(total));
    if (sinceLastPaint_.elapsed() >= kCountRepaintIntervalMs) {
      paintNow();
    }
  }
  void runEnded(int total) override {
    show(QString::number(total));
    paintNow();
  }
  void runStopped() override { paintNow(); }

 private:
  // The label takes every count; its size follows when it is painted.
  void show(const QString& count) { form_.Label5->setText(count); }
  // Paints the labels now and lets other pending paints through; input waits until the run is over.
  void paintNow() {
    form_.Label5->adjustSize();
    form_.Label4->repaint();
    form_.Label5->repaint();
    QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
    sinceLastPaint_.start();
  }

  TKestrava& form_;
  QElapsedTimer sinceLastPaint_;
};

class TKestrava::SettleObserver final : public engine::ConversionObserver {
 public:
  explicit SettleObserver(TKestrava& form) : form_(form) {}
  void chosenFileSettled() override { form_.forgetChosenFile(); }

 private:
  TKestrava& form_;
};

TKestrava::TKestrava(const FormHost& host, QWidget* parent)
    : QWidget(parent),
      OpenDialog1(host.chooser),
      settingsPath(host.settingsPath),
      disk_(host.disk),
      messages_(host.messages),
      arguments_(host.arguments),
      controlOptions_(std::make_unique<ControlOptions>(*this)),
      journals_(host.journalFolder.empty()
                    ? nullptr
                    : std::make_unique<undo::JournalStore>(host.disk, host.journalFolder)) {
  registerWindowResources();
  useClassicIndicators();
  createControls();
  connectHandlers();
  setTabOrder();
  FormCreate(this);
}

TKestrava::~TKestrava() = default;

void TKestrava::createControls() {
  setObjectName(QStringLiteral("Kestrava"));
  setWindowTitle(text(kApplicationTitle));
  setWindowIcon(QIcon(QStringLiteral(":/kestrava.svg")));
  resize(kFormClientWidth, kFormClientHeight);
  move(270, 151);
  setFont(faceAt(kGothicFaces, 12));
  setBackground(this, buttonFace(this));
  setTextColor(this, palette().color(QPalette::WindowText));
  setAcceptDrops(true);

  auto label = [this](const char* name, const QString& caption, QRect geometry) {
    auto* control = new QLabel(caption, this);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
  };
  auto button = [this](auto* control, const char* name, QRect geometry) {
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    return control;
  };
  auto group = [this](const char* name, const char* caption, std::initializer_list<const char*> items,
                      QRect geometry, int itemIndex) {
    QStringList texts;
    for (const char* item : items) {
      texts.push_back(text(item));
    }
    auto* control = new RadioGroup(text(caption), texts, this);
    control->setObjectName(QString::fromLatin1(name));
    control->setGeometry(geometry);
    control->setItemIndex(itemIndex);
    control->setAutoFillBackground(true);
    return control;
  };

  Label1 = label("Label1", text("Kestrava V") + text(kDisplayVersion), QRect(8, 8, 265, 21));
  Label1->setAlignment(Qt::AlignHCenter | Qt::AlignVCenter);
  setBackground(Label1, clYellow);
  QFont titleFont = faceAt(kMinchoFaces, 21);
  titleFont.setBold(true);
  titleFont.setItalic(true);
  Label1->setFont(titleFont);
  setTextColor(Label1, clRed);
  Label1->setToolTip(text("Version ") + text(kDisplayVersion) + text("  ") + text(kReleaseDate));

  BitBtn2 = button(new QPushButton(text("プログラム 終了"), this), "BitBtn2", QRect(278, 8, 123, 25));
  BitBtn2->setIcon(style()->standardIcon(QStyle::SP_DialogCloseButton));

  // Declared in this order, the later groups lie over the right edge of the earlier ones.
  RadioGroup1 = group("RadioGroup1", "タイムスタンプ", {"変更する", "変更しない"}, QRect(9, 40, 88, 105), 0);
  RadioGroup2 = group(
      "RadioGroup2", "ﾌｧｲﾙ名処理",
      {" 変更しない", " 変更 D_HHMMSS.jpg", " 変更 YYMMDD_HHMMSS.jpg", " 変更 現ファイル名_YYMMDD_HHMMSS.jpg",
       " 変更 YYMMDD_現ファイル名.jpg", " 変更 YYMMDD-HHMM_現ファイル名.jpg", " 変更 YYYYMMDD_HHMMSS.jpg "},
      QRect(104, 40, 257, 105), 2);
  RadioGroup6 = group("RadioGroup6", "暦表示", {"西暦", "wareki", "和暦"}, QRect(352, 40, 81, 105), 0);
  RadioGroup7 = group("RadioGroup7", "曜日表示", {"しない", "する"}, QRect(424, 40, 73, 105), 0);
  RadioGroup2->setCoveredFrom(RadioGroup6->x() - RadioGroup2->x());
  RadioGroup6->setCoveredFrom(RadioGroup7->x() - RadioGroup6->x());

  CheckBox1 =
      button(new QCheckBox(text("Ｅｘｉｆ ヘッダ除去を行う"), this), "CheckBox1", QRect(18, 158, 143, 17));
  CheckBox1->setToolTip(text("ヘッダにある付加情報を除去します。（ファイルサイズが小さくなります。）"));
  CheckBox2 =
      button(new QCheckBox(text("オリジナルファイルの ファイル名（拡張子）を  .BAK として保存"), this),
             "CheckBox2", QRect(161, 158, 336, 17));
  CheckBox2->setChecked(true);
  fitLabelToWidth(CheckBox1);
  fitLabelToWidth(CheckBox2);

  RadioGroup3 = group("RadioGroup3", "日付の取得方法",
                      {"ファイル内から得た日付を最優先，見つからない時はファイルのタイムスタンプを用いる。",
                       "ファイル内から得た日付を用いる。見つからない時は何も処理しない。",
                       "ファイルのタイムスタンプを用いる。"},
                      QRect(9, 187, 488, 70), 1);
  RadioGroup5 =
      group("RadioGroup5", "", {"*.jpg/jpe/avi", "*.jpg/jpe", "*.avi", "*.*"}, QRect(8, 258, 113, 65), 0);

  BitBtn1 = button(new QPushButton(text("ファイル選択"), this), "BitBtn1", QRect(123, 271, 102, 25));
  BitBtn1->setIcon(style()->standardIcon(QStyle::SP_DialogOpenButton));
  BitBtn1->setToolTip(text("処理するﾃﾞｨﾚｸﾄﾘｰ内の実在するファイルをどれか指定します。"));

  Label3 = label("Label3", QString(), QRect(128, 301, 0, 0));
  setBackground(Label3, buttonFace(this));
  setTextColor(Label3, clNavy);
  Label3->adjustSize();

  RadioGroup4 = group("RadioGroup4", "処理ファイルの指定",
                      {"指定ファイルのみ 変換処理を 行う。",
                       "指定ファイルが存在する ディレクトリ内のファイル（複数）の変換処理を行う。"},
                      QRect(8, 328, 489, 49), 0);

  Button1 = button(new QPushButton(text("変換処理 実行"), this), "Button1", QRect(14, 388, 99, 25));
  setTextColor(Button1, clBlack);
  Button2 = button(new QPushButton(text("設定保存"), this), "Button2", QRect(448, 392, 49, 17));
  Button2->setFont(faceAt(kGothicFaces, 11));

  Label4 = label("Label4", text(kCountCaption), QRect(120, 394, 52, 13));
  setBackground(Label4, clWhite);
  setTextColor(Label4, clBlack);
  Label4->setFont(faceAt(kGothicFaces, 13));
  Label5 = label("Label5", QString(), QRect(176, 394, 0, 0));
  setBackground(Label5, buttonFace(this));
  setTextColor(Label5, clRed);
  Label5->adjustSize();

  OpenDialog1.Filter = text(kDialogFilter);
  OpenDialog1.FilterIndex = 1;
}

void TKestrava::connectHandlers() {
  auto clicked = [this](QPushButton* control, void (TKestrava::*handler)(QObject*)) {
    connect(control, &QPushButton::clicked, this, [this, control, handler] { runHandler(handler, control); });
  };
  clicked(Button1, &TKestrava::Button1Click);
  clicked(Button2, &TKestrava::Button2Click);
  clicked(BitBtn1, &TKestrava::BitBtn1Click);
  clicked(BitBtn2, &TKestrava::BitBtn2Click);
  // A check box's OnClick runs whenever Checked changes, by a click or by the program.
  auto toggled = [this](QCheckBox* control, void (TKestrava::*handler)(QObject*)) {
    connect(control, &QCheckBox::toggled, this, [this, control, handler] { runHandler(handler, control); });
  };
  toggled(CheckBox1, &TKestrava::CheckBox1Click);
  toggled(CheckBox2, &TKestrava::CheckBox2Click);
  auto onClick = [this](RadioGroup* control, void (TKestrava::*handler)(QObject*)) {
    control->OnClick = [this, handler](QObject* sender) { runHandler(handler, sender); };
  };
  onClick(RadioGroup1, &TKestrava::RadioGroup1Click);
  onClick(RadioGroup2, &TKestrava::RadioGroup2Click);
  onClick(RadioGroup3, &TKestrava::RadioGroup3Click);
  onClick(RadioGroup4, &TKestrava::RadioGroup4Click);
  onClick(RadioGroup5, &TKestrava::RadioGroup5Click);
  onClick(RadioGroup6, &TKestrava::RadioGroup1Click);
  onClick(RadioGroup7, &TKestrava::RadioGroup1Click);
}

void TKestrava::runHandler(void (TKestrava::*handler)(QObject*), QObject* sender) {
  // Qt's event delivery is not built to be unwound; the exception stops here.
  try {
    (this->*handler)(sender);
  } catch (...) {
    messages_.showFailure(exceptionText(std::current_exception()));
  }
}

void TKestrava::setTabOrder() {
  // Tab moves through a group by its selected item; the others are reached with the arrow keys.
  std::vector<QWidget*> chain;
  auto add = [&chain](QWidget* control) {
    if (auto* radioGroup = dynamic_cast<RadioGroup*>(control)) {
      for (int i = 0; i < radioGroup->itemCount(); ++i) {
        chain.push_back(radioGroup->item(i));
      }
      return;
    }
    chain.push_back(control);
  };
  for (QWidget* control : std::initializer_list<QWidget*>{
           RadioGroup1, RadioGroup2, RadioGroup6, RadioGroup7, CheckBox1, CheckBox2, RadioGroup3, BitBtn1,
           RadioGroup4, Button1, Button2, BitBtn2, RadioGroup5}) {
    add(control);
  }
  for (std::size_t i = 1; i < chain.size(); ++i) {
    QWidget::setTabOrder(chain[i - 1], chain[i]);
  }
}

engine::ProcessingOptions TKestrava::currentOptions() const {
  engine::ProcessingOptions options;
  options.timestampMode = selectedValue<engine::TimestampMode>(*RadioGroup1);
  options.renamePattern = selectedValue<engine::RenamePattern>(*RadioGroup2);
  options.stripExif = CheckBox1->isChecked();
  options.keepBackup = CheckBox2->isChecked();
  options.dateSource = selectedValue<engine::DateSource>(*RadioGroup3);
  options.scope = selectedValue<engine::Scope>(*RadioGroup4);
  options.typeFilter = selectedValue<engine::TypeFilter>(*RadioGroup5);
  options.calendarStyle = selectedValue<engine::CalendarStyle>(*RadioGroup6);
  options.showWeekday = weekdayShown(*RadioGroup7);
  return options;
}

void TKestrava::FormCreate(QObject* /*Sender*/) {
  if (settingsPath.empty()) {
    settingsPath = settingsPathFor(hostProgramPlace(disk_));
  }
  loadSettings();
  fileChosen = false;
  Button1->setEnabled(false);
}

void TKestrava::loadSettings() {
  std::string bytes;
  if (!readSettingsFile(disk_, settingsPath, &bytes)) {
    return;
  }
  const StoredSettings stored = decodeSettings(bytes);
  const engine::ProcessingOptions& options = stored.options;
  selectValue(*RadioGroup1, options.timestampMode);
  selectValue(*RadioGroup2, options.renamePattern);
  CheckBox1->setChecked(options.stripExif);
  CheckBox2->setChecked(options.keepBackup);
  selectValue(*RadioGroup3, options.dateSource);
  selectValue(*RadioGroup4, options.scope);
  selectValue(*RadioGroup5, options.typeFilter);
  selectValue(*RadioGroup6, options.calendarStyle);
  RadioGroup7->setItemIndex(weekdayItem(options.showWeekday));
  const bool argumentGiven = !arguments_.empty() && !arguments_.front().empty();
  OpenDialog1.setInitialDir(fromPath(argumentGiven ? arguments_.front() : stored.directory));
}

void TKestrava::Button1Click(QObject* /*Sender*/) {
  Button1->setEnabled(false);
  batch::BatchRequest request;
  request.chosenPath = toPath(Label3->text());
  request.scope = selectedValue<engine::Scope>(*RadioGroup4);
  request.typeFilter = engine::typeFilterOfFilterIndex(OpenDialog1.FilterIndex);
  CountDisplay countDisplay(*this);
  SettleObserver settle(*this);
  batch::FrontEnd frontEnd{*controlOptions_, messages_, countDisplay, &settle, journals_.get()};
  const batch::BatchOutcome outcome = runWhileCloseWaits(request, frontEnd);
  if (outcome.completed) {
    resetCountDisplay();
  }
  if (closeAfterRun_) {
    closeAfterRun_ = false;
    close();
  }
}

batch::BatchOutcome TKestrava::runWhileCloseWaits(const batch::BatchRequest& request,
                                                  batch::FrontEnd& frontEnd) {
  struct Working {
    bool& flag;
    explicit Working(bool& working) : flag(working) { flag = true; }
    ~Working() { flag = false; }
  } working(runWorking_);
  return batch::runFromFrontEnd(disk_, request, false, frontEnd);
}

void TKestrava::closeEvent(QCloseEvent* event) {
  if (runWorking_) {
    closeAfterRun_ = true;
    event->ignore();
    return;
  }
  QWidget::closeEvent(event);
}

void TKestrava::Button2Click(QObject* /*Sender*/) {
  const std::string directory = storedDirectoryOf(toPath(Label3->text()), disk_.pathRules());
  const platform::Status status =
      writeSettingsFile(disk_, settingsPath, encodeSettings(currentOptions(), directory));
  if (!status) {
    messages_.showFailure(engine::formatText(kSaveErrorMessage, settingsPath.c_str()));
    return;
  }
  messages_.showInformation(engine::formatText(kSavedMessage, settingsPath.c_str()));
}

void TKestrava::BitBtn1Click(QObject* /*Sender*/) {
  resetCountDisplay();
  if (OpenDialog1.Execute(this)) {
    takeChosenFile(OpenDialog1.FileName);
  }
  selectValue(*RadioGroup5, engine::typeFilterOfFilterIndex(OpenDialog1.FilterIndex));
}

void TKestrava::takeChosenFile(const QString& path) {
  resetCountDisplay();
  OpenDialog1.FileName = path;
  Label3->setText(path);
  Label3->adjustSize();
  if (!path.isEmpty()) {
    OpenDialog1.setInitialDir(fromPath(storedDirectoryOf(toPath(path), disk_.pathRules())));
  }
  Button1->setEnabled(true);
  fileChosen = true;
}

void TKestrava::BitBtn2Click(QObject* /*Sender*/) {
  std::exit(0);
}

void TKestrava::optionChanged() {
  if (fileChosen) {
    Button1->setEnabled(true);
  }
}

void TKestrava::RadioGroup1Click(QObject* /*Sender*/) {
  optionChanged();
}
void TKestrava::RadioGroup2Click(QObject* /*Sender*/) {
  optionChanged();
}
void TKestrava::RadioGroup3Click(QObject* /*Sender*/) {
  optionChanged();
}
void TKestrava::RadioGroup4Click(QObject* /*Sender*/) {
  optionChanged();
}
void TKestrava::CheckBox1Click(QObject* /*Sender*/) {
  optionChanged();
}
void TKestrava::CheckBox2Click(QObject* /*Sender*/) {
  optionChanged();
}
void TKestrava::CheckBox3Click(QObject* /*Sender*/) {
  optionChanged();
}

void TKestrava::RadioGroup5Click(QObject* /*Sender*/) {
  OpenDialog1.FilterIndex = engine::filterIndexOf(selectedValue<engine::TypeFilter>(*RadioGroup5));
}

engine::ConversionResult TKestrava::file_syori(const std::string& path) {
  SettleObserver settle(*this);
  engine::Converter converter(disk_, *controlOptions_, messages_, &settle);
  return converter.file_syori(path);
}

void TKestrava::resetCountDisplay() {
  setTextColor(Label4, clBlack);
  Label4->setText(text(kCountCaption));
  Label5->setText(QString());
  Label5->adjustSize();
}

void TKestrava::forgetChosenFile() {
  fileChosen = false;
  Label3->setText(QString());
  Label3->adjustSize();
  OpenDialog1.FileName.clear();
}

namespace {

// The one local file of a drop, when it names an existing file (not a folder).
QString droppedFile(const QMimeData* mime) {
  if (mime == nullptr || !mime->hasUrls() || mime->urls().size() != 1) {
    return {};
  }
  const QUrl url = mime->urls().constFirst();
  if (!url.isLocalFile()) {
    return {};
  }
  const QFileInfo info(url.toLocalFile());
  return info.exists() && !info.isDir() ? info.absoluteFilePath() : QString();
}

}  // namespace

void TKestrava::dragEnterEvent(QDragEnterEvent* event) {
  if (!droppedFile(event->mimeData()).isEmpty()) {
    event->acceptProposedAction();
  }
}

void TKestrava::dropEvent(QDropEvent* event) {
  const QString path = droppedFile(event->mimeData());
  if (path.isEmpty()) {
    return;
  }
  event->acceptProposedAction();
  takeChosenFile(path);
}

}  // namespace kestrava::ui
