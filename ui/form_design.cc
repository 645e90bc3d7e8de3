/*
 * Builds, once and on first use, the table of the form's controls in the designer's order, and
 * answers lookups and layout sums from it. makeDesign fills a FormDesign through the local control
 * helper, which gives each control the 12-pixel face until a caller overrides it. formDesign keeps
 * the result in a function-local static, so all callers share one table. controlDesign and
 * coveredFrom search that vector, and coveredFrom depends on its order because a later control
 * lies over an earlier one. radioItemBounds and scaledToDpi are pure arithmetic on design pixels.
 */
#include "ui/form_design.h"

#include <algorithm>
#include <stdexcept>

#include "kestrava_version.h"

namespace kestrava::ui {
namespace {

// The faces the form was designed with; the metric-compatible IPA faces stand in where they are missing.
constexpr FontDesign kGothic12{"ＭＳ Ｐゴシック", "IPAPGothic", 12, false, false};
// The same face at the sizes used by Button2 (11) and Label4 (13); kTitle is the bold italic face
// of the title label.
constexpr FontDesign kGothic11{"ＭＳ Ｐゴシック", "IPAPGothic", 11, false, false};
constexpr FontDesign kGothic13{"ＭＳ Ｐゴシック", "IPAPGothic", 13, false, false};
constexpr FontDesign kTitle{"ＭＳ 明朝", "IPAMincho", 21, true, true};

// The left offset of each radio item inside its group, and the group width lost to the item column
// in radioItemBounds.
constexpr int kItemLeft = 8;
constexpr int kColumnInset = 10;
// Pixels kept free below the last radio item.
constexpr int kBottomInset = 5;
// An item ends this far short of the frame line of a group laid over it.
constexpr int kCoveredMargin = 2;

// Fields not set here keep their ControlDesign defaults: itemIndex and tabOrder -1, no colours, no
// hint. Callers change the returned copy before adding it.
ControlDesign control(ControlId id, const char* name, ControlKind kind, Bounds bounds, std::string caption) {
  ControlDesign made{};
  made.id = id;
  made.name = name;
  made.kind = kind;
  made.bounds = bounds;
  made.caption = std::move(caption);
  made.font = kGothic12;
  return made;
}

FormDesign makeDesign() {
  // The client width 510 is the outer 518 less a 4-pixel frame on each side.
  FormDesign form{"Kestrava", {270, 151, 518, 446}, 510, 419, kGothic12, {}};
  // add moves each control into the table, so the order of the calls below is the designer's
  // order, in which a later control lies over an earlier one.
  auto add = [&form](ControlDesign control) { form.controls.push_back(std::move(control)); };
  ControlDesign label1 = control(ControlId::Label1, "Label1", ControlKind::Label, {8, 8, 265, 21},
                                 std::string("Kestrava V") + kDisplayVersion);
  label1.centred = true;
  label1.font = kTitle;
  label1.textColor = clRed;
  label1.background = clYellow;
  // Version and release date joined by two spaces.
  label1.hint = std::string("Version ") + kDisplayVersion + "  " + kReleaseDate;
  add(label1);

  ControlDesign bitBtn2 =
      control(ControlId::BitBtn2, "BitBtn2", ControlKind::Button, {278, 8, 123, 25}, "プログラム 終了");
  bitBtn2.glyph = true;
  bitBtn2.tabOrder = 11;
  add(bitBtn2);

  // Makes and adds a radio group; itemIndex is the item selected at creation and tabOrder its
  // place in the Tab order.
  auto group = [&add](ControlId id, const char* name, Bounds bounds, const char* caption,
                      std::vector<std::string> items, int itemIndex, int tabOrder) {
    ControlDesign radioGroup = control(id, name, ControlKind::RadioGroup, bounds, caption);
    radioGroup.items = std::move(items);
    radioGroup.itemIndex = itemIndex;
    radioGroup.tabOrder = tabOrder;
    add(radioGroup);
  };
  group(ControlId::RadioGroup1, "RadioGroup1", {9, 40, 88, 105}, "タイムスタンプ", {"変更する", "変更しない"},
        0, 0);
  // RadioGroup2 spans x 104 to 361, and RadioGroup6, added after it, begins at 352. RadioGroup6
  // therefore lies over its right edge, and coveredFrom gives 352 - 104 = 248.
  group(
      ControlId::RadioGroup2, "RadioGroup2", {104, 40, 257, 105}, "ﾌｧｲﾙ名処理",
      {" 変更しない", " 変更 D_HHMMSS.jpg", " 変更 YYMMDD_HHMMSS.jpg", " 変更 現ファイル名_YYMMDD_HHMMSS.jpg",
       " 変更 YYMMDD_現ファイル名.jpg", " 変更 YYMMDD-HHMM_現ファイル名.jpg", " 変更 YYYYMMDD_HHMMSS.jpg "},
      2, 1);
  // RadioGroup6 spans 352 to 433 and RadioGroup7 starts at 424, so RadioGroup6 is covered from 72.
  group(ControlId::RadioGroup6, "RadioGroup6", {352, 40, 81, 105}, "暦表示", {"西暦", "wareki", "和暦"}, 0,
        2);
  group(ControlId::RadioGroup7, "RadioGroup7", {424, 40, 73, 105}, "曜日表示", {"しない", "する"}, 0, 3);

  ControlDesign checkBox1 = control(ControlId::CheckBox1, "CheckBox1", ControlKind::CheckBox,
                                    {18, 158, 143, 17}, "Ｅｘｉｆ ヘッダ除去を行う");
  checkBox1.hint = "ヘッダにある付加情報を除去します。（ファイルサイズが小さくなります。）";
  checkBox1.tabOrder = 4;
  add(checkBox1);
  ControlDesign checkBox2 =
      control(ControlId::CheckBox2, "CheckBox2", ControlKind::CheckBox, {161, 158, 336, 17},
              "オリジナルファイルの ファイル名（拡張子）を  .BAK として保存");
  checkBox2.checked = true;
  checkBox2.tabOrder = 5;
  add(checkBox2);

  group(ControlId::RadioGroup3, "RadioGroup3", {9, 187, 488, 70}, "日付の取得方法",
        {"ファイル内から得た日付を最優先，見つからない時はファイルのタイムスタンプを用いる。",
         "ファイル内から得た日付を用いる。見つからない時は何も処理しない。",
         "ファイルのタイムスタンプを用いる。"},
        1, 6);
  // No caption; its four items list the same file kinds, in the same order, as the four filters of
  // kDialogFilter.
  group(ControlId::RadioGroup5, "RadioGroup5", {8, 258, 113, 65}, "",
        {"*.jpg/jpe/avi", "*.jpg/jpe", "*.avi", "*.*"}, 0, 12);

  ControlDesign bitBtn1 =
      control(ControlId::BitBtn1, "BitBtn1", ControlKind::Button, {123, 271, 102, 25}, "ファイル選択");
  bitBtn1.glyph = true;
  bitBtn1.hint = "処理するﾃﾞｨﾚｸﾄﾘｰ内の実在するファイルをどれか指定します。";
  bitBtn1.tabOrder = 7;
  add(bitBtn1);

  // Width and height 0 mark a label that sizes itself to its text; its caption starts empty.
  ControlDesign label3 = control(ControlId::Label3, "Label3", ControlKind::Label, {128, 301, 0, 0}, "");
  label3.textColor = clNavy;
  add(label3);

  group(ControlId::RadioGroup4, "RadioGroup4", {8, 328, 489, 49}, "処理ファイルの指定",
        {"指定ファイルのみ 変換処理を 行う。",
         "指定ファイルが存在する ディレクトリ内のファイル（複数）の変換処理を行う。"},
        0, 8);

  ControlDesign button1 =
      control(ControlId::Button1, "Button1", ControlKind::Button, {14, 388, 99, 25}, "変換処理 実行");
  button1.textColor = clBlack;
  button1.tabOrder = 9;
  add(button1);
  ControlDesign button2 =
      control(ControlId::Button2, "Button2", ControlKind::Button, {448, 392, 49, 17}, "設定保存");
  button2.font = kGothic11;
  button2.tabOrder = 10;
  add(button2);

  ControlDesign label4 =
      control(ControlId::Label4, "Label4", ControlKind::Label, {120, 394, 52, 13}, "処理件数");
  label4.font = kGothic13;
  label4.textColor = clBlack;
  label4.background = clWhite;
  add(label4);
  ControlDesign label5 = control(ControlId::Label5, "Label5", ControlKind::Label, {176, 394, 0, 0}, "");
  label5.textColor = clRed;
  add(label5);

  return form;
}

}  // namespace

// Four text-and-patterns pairs, with "|" between every field.
const char kDialogFilter[] =
    "JPG/AVI形式 ( *.jpg/jpe/avi )|*.jpg;*.jpe;*.avi|JPG形式 ( *.jpg/jpe )|*.jpg;*.jpe|AVI形式（ *.avi "
    "）|*.avi|すべてのファイル形式( *.* )|*.*";

const FormDesign& formDesign() {
  // Built on the first call; a function-local static is initialised exactly once even when threads
  // race for it, and the reference stays valid to the end of the program.
  static const FormDesign design = makeDesign();
  return design;
}

// A linear search of the table. Form has no entry, so controlDesign(ControlId::Form) throws, which
// is why controlName answers Form by itself.
const ControlDesign& controlDesign(ControlId id) {
  for (const ControlDesign& control : formDesign().controls) {
    if (control.id == id) {
      return control;
    }
  }
  throw std::invalid_argument("no such control on the form");
}

const char* controlName(ControlId id) {
  return id == ControlId::Form ? "Kestrava" : controlDesign(id).name;
}

int coveredFrom(ControlId group) {
  const std::vector<ControlDesign>& controls = formDesign().controls;
  const auto self = std::find_if(controls.begin(), controls.end(),
                                 [group](const ControlDesign& control) { return control.id == group; });
  if (self == controls.end()) {
    return 0;
  }
  const Bounds& own = self->bounds;
  // Only controls after the group can cover it, since later ones lie over earlier ones.
  for (auto later = self + 1; later != controls.end(); ++later) {
    const Bounds& other = later->bounds;
    // A cover is a later radio group whose left edge lies strictly inside this group's width and
    // which shares some of its rows; the first one found wins.
    const bool overRightEdge = other.left > own.left && other.left < own.right();
    const bool sameRows = other.top < own.bottom() && other.bottom() > own.top;
    if (later->kind == ControlKind::RadioGroup && overRightEdge && sameRows) {
      return other.left - own.left;
    }
  }
  return 0;
}

std::vector<Bounds> radioItemBounds(int groupWidth, int groupHeight, int itemCount, int captionLineHeight,
                                    int covered) {
  std::vector<Bounds> items;
  // A zero or negative count gives no items, which also keeps the divisions below from dividing by
  // zero.
  if (itemCount <= 0) {
    return items;
  }
  // For RadioGroup2, 105 - 14 - 5 = 86 pixels are shared, so 86 / 7 gives rows of 12 with 2 left
  // over. Half of the remainder goes above the first row, so it starts at 14 + 1 + 1 = 16.
  const int shared = groupHeight - captionLineHeight - kBottomInset;
  const int itemHeight = shared / itemCount;
  const int topMargin = captionLineHeight + 1 + (shared % itemCount) / 2;
  // For RadioGroup2 the column would be 257 - 10 = 247 pixels, but the cover at 248 limits it to
  // 248 - 8 - 2 = 238.
  int itemWidth = groupWidth - kColumnInset;
  if (covered > 0) {
    itemWidth = std::min(itemWidth, covered - kItemLeft - kCoveredMargin);
  }
  for (int i = 0; i < itemCount; ++i) {
    items.push_back(Bounds{kItemLeft, topMargin + i * itemHeight, itemWidth, itemHeight});
  }
  return items;
}

int scaledToDpi(int pixels, int dpi) {
  // Rounded half away from zero, as MulDiv does.
  const long long product = static_cast<long long>(pixels) * dpi;
  // 48 is half of 96, so the division rounds to the nearest value, with halves going away from
  // zero. 25 at 144 dpi is 3600, and (3600 + 48) / 96 = 38. -12 at 144 dpi is -1728, and (-1728 -
  // 48) / 96 truncates -18.5 to -18.
  const long long half = 48;
  return static_cast<int>(product >= 0 ? (product + half) / 96 : (product - half) / 96);
}

}  // namespace kestrava::ui
