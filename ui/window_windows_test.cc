// The Win32 window under Wine: the form's shared cases driven in this process by control identifier
// (BM_CLICK, BM_GETCHECK, WM_GETTEXT, GetWindowRect), what only this window has (native control kinds, the
// order of its windows, fonts, colours, hints, glyphs, scaling, the open dialog's request, the message
// box), and kestrava.exe itself as a user starts it.
#include <windows.h>
// After windows.h, which they need.
#include <commctrl.h>
#include <commdlg.h>

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <set>
#include <thread>
#include <utility>

#include "ui/testing/form_behaviour_tests.h"
#include "ui/win32_window.h"

namespace kestrava::ui {
namespace {

// Copies the class name into a zeroed 64-character buffer, so a longer name comes back cut short
// and a failed call comes back as an empty string.
std::wstring classOf(HWND window) {
  wchar_t name[64] = {};
  GetClassNameW(window, name, 64);
  return name;
}

// Returns the whole style word; callers pick out the part they check with BS_TYPEMASK, SS_TYPEMASK
// or a single flag.
LONG_PTR styleOf(HWND window) {
  return GetWindowLongPtrW(window, GWL_STYLE);
}

// Allocates the reported length plus one for the terminator, then resizes to the count
// GetWindowTextW actually copied, which drops the terminator; a window without text gives a
// one-character buffer and an empty result.
std::wstring textOf(HWND window) {
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(window)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(window, text.data(), static_cast<int>(text.size()))));
  return text;
}

// Where a window stands in its parent's client area.
RECT rectInParent(HWND window) {
  // GetWindowRect gives screen coordinates; a RECT is laid out as two POINTs, so mapping two
  // points converts both corners into the parent's client coordinates.
  RECT rect{};
  GetWindowRect(window, &rect);
  MapWindowPoints(nullptr, GetParent(window), reinterpret_cast<POINT*>(&rect), 2);
  return rect;
}

// The text and background colours the window gives a label through WM_CTLCOLORSTATIC.
std::pair<COLORREF, COLORREF> staticColours(HWND parent, HWND label) {
  // A memory DC compatible with the screen stands in for the label's own DC; the window procedure
  // sets its text and background colours on it while handling WM_CTLCOLORSTATIC, and they are read
  // back before the DC is deleted. The brush the message returns is not used.
  HDC screen = GetDC(nullptr);
  HDC dc = CreateCompatibleDC(screen);
  SendMessageW(parent, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(label));
  const std::pair<COLORREF, COLORREF> colours{GetTextColor(dc), GetBkColor(dc)};
  DeleteDC(dc);
  ReleaseDC(nullptr, screen);
  return colours;
}

// Remembers Label5's text each time it is painted.
LRESULT CALLBACK recordPaint(HWND window, UINT message, WPARAM wParam, LPARAM lParam, UINT_PTR,
                             DWORD_PTR painted) {
  // The reference data of the subclass is the address of the driver's string, so each WM_PAINT
  // overwrites it and it holds the text of the latest paint; every message still goes on to
  // DefSubclassProc.
  if (message == WM_PAINT) {
    *reinterpret_cast<std::string*>(painted) = toUtf8(textOf(window));
  }
  return DefSubclassProc(window, message, wParam, lParam);
}

// The Win32 window, shown, worked by messages to its controls.
class Win32Driver final : public FormDriver {
 public:
  // stop removes the subclass before the window is destroyed, so recordPaint never writes into a
  // string that is being destroyed.
  ~Win32Driver() override { stop(); }

  void start(const FormHost& host) override {
    // Stopping first lets a second start replace the window, unhooking the old Label5 before the
    // old window goes.
    stop();
    window_ = std::make_unique<Win32Window>(host);
    // SW_SHOWNOACTIVATE shows the window without taking activation; UpdateWindow then sends the
    // first WM_PAINT at once.
    ShowWindow(window_->handle(), SW_SHOWNOACTIVATE);
    UpdateWindow(window_->handle());
    // The subclass is installed after UpdateWindow, so the first paint is never recorded, and
    // painted_ only holds text from paints after start returns.
    painted_.clear();
    label5_ = window_->control(ControlId::Label5);
    // Subclass id 1 pairs with the RemoveWindowSubclass call in stop.
    SetWindowSubclass(label5_, recordPaint, 1, reinterpret_cast<DWORD_PTR>(&painted_));
  }
  TKestrava& form() override { return window_->form(); }

  void click(ControlId control) override {
    HWND button = GetDlgItem(window_->handle(), controlIdentifier(control));
    // A disabled button gets no BM_CLICK, as a user could not click it either; clickItem below
    // sends without this check.
    if (IsWindowEnabled(button)) {
      SendMessageW(button, BM_CLICK, 0, 0);
    }
  }
  void clickItem(ControlId group, int item) override {
    SendMessageW(GetDlgItem(window_->handle(), itemIdentifier(group, item)), BM_CLICK, 0, 0);
  }
  bool close() override {
    // WM_CLOSE is sent synchronously, so the window has either refused or been destroyed by the
    // time IsWindow is asked; true means the handle is gone.
    SendMessageW(window_->handle(), WM_CLOSE, 0, 0);
    return !IsWindow(window_->handle());
  }
  // IsWindow comes first, so a destroyed window reads as not visible.
  bool visible() override { return IsWindow(window_->handle()) && IsWindowVisible(window_->handle()); }

  int itemIndex(ControlId group) override {
    // Only as many items as the design lists are asked; the first checked one wins, and -1 means
    // none is checked.
    const int count = static_cast<int>(controlDesign(group).items.size());
    for (int i = 0; i < count; ++i) {
      if (SendMessageW(GetDlgItem(window_->handle(), itemIdentifier(group, i)), BM_GETCHECK, 0, 0) ==
          BST_CHECKED) {
        return i;
      }
    }
    return -1;
  }
  bool checked(ControlId box) override {
    return SendMessageW(GetDlgItem(window_->handle(), controlIdentifier(box)), BM_GETCHECK, 0, 0) ==
           BST_CHECKED;
  }
  bool enabled(ControlId control) override {
    return IsWindowEnabled(GetDlgItem(window_->handle(), controlIdentifier(control))) != FALSE;
  }
  std::string caption(ControlId control) override {
    // ControlId::Form reads the top-level window's title; every other id reads its child control's
    // text.
    HWND target = control == ControlId::Form ? window_->handle()
                                             : GetDlgItem(window_->handle(), controlIdentifier(control));
    return toUtf8(textOf(target));
  }
  std::vector<std::string> items(ControlId group) override {
    std::vector<std::string> texts;
    for (int i = 0;; ++i) {
      HWND item = GetDlgItem(window_->handle(), itemIdentifier(group, i));
      // Stops at the first missing item or at the design's item count, whichever comes first; a
      // design with 3 items yields at most 3 texts even if a fourth identifier exists.
      if (item == nullptr || i >= static_cast<int>(controlDesign(group).items.size())) {
        return texts;
      }
      texts.push_back(toUtf8(textOf(item)));
    }
  }
  Color fontColor(ControlId label) override {
    // Only the text colour is used; its red, green and blue bytes are unpacked from the COLORREF.
    const COLORREF text =
        staticColours(window_->handle(), GetDlgItem(window_->handle(), controlIdentifier(label))).first;
    return Color{GetRValue(text), GetGValue(text), GetBValue(text)};
  }
  Bounds bounds(ControlId control) override {
    // Right and bottom become width and height: left 10 and right 60 give a width of 50.
    const RECT rect = rectInParent(GetDlgItem(window_->handle(), controlIdentifier(control)));
    return Bounds{rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top};
  }
  Bounds clientArea() override {
    RECT client{};
    // GetClientRect always reports left and top as 0, so the Bounds start at the origin.
    GetClientRect(window_->handle(), &client);
    return Bounds{client.left, client.top, client.right - client.left, client.bottom - client.top};
  }
  // Ctrl+Z as the message loop sees it: the key down on the focused control with Ctrl held.
  void pressUndoKey() override {
    // The whole thread keyboard state is read so that only the Ctrl entry changes and its old
    // value can be put back.
    BYTE keys[256];
    GetKeyboardState(keys);
    const BYTE control = keys[VK_CONTROL];
    // The high bit 0x80 marks a key as down, so Ctrl reads as held while takeUndoKey runs.
    keys[VK_CONTROL] = 0x80;
    SetKeyboardState(keys);
    HWND focused = GetFocus();
    // With nothing focused the key goes to the main window, so the message always has a target.
    MSG message{focused != nullptr ? focused : window_->handle(), WM_KEYDOWN, 'Z', 0, 0, {0, 0}};
    const bool taken = window_->takeUndoKey(message);
    // Ctrl is put back before the expectation, so a failing check does not leave it marked as held
    // for later tests.
    keys[VK_CONTROL] = control;
    SetKeyboardState(keys);
    EXPECT_TRUE(taken);
    // Without Ctrl the key is the control's own.
    message.wParam = 'Z';
    // This second call runs with Ctrl back in its saved state, which must not be taken as the undo
    // key.
    EXPECT_FALSE(window_->takeUndoKey(message));
  }
  std::string undoMenuItem() override {
    // FALSE gives the window's own copy of the system menu, where the undo item lives;
    // GetMenuStringW returns 0 when no item has the command, and then the result is empty.
    HMENU systemMenu = GetSystemMenu(window_->handle(), FALSE);
    wchar_t text[64] = {};
    if (GetMenuStringW(systemMenu, kUndoSystemCommand, text, 64, MF_BYCOMMAND) <= 0) {
      return {};
    }
    return toUtf8(text);
  }
  void chooseUndoMenuItem() override {
    // Sent like a choice from the system menu; the call returns only once the command is handled,
    // including any modal dialog it runs.
    SendMessageW(window_->handle(), WM_SYSCOMMAND, kUndoSystemCommand, 0);
  }
  std::string label5Painted() override { return painted_; }

  // Not part of FormDriver; gives access to the Win32Window itself.
  Win32Window& window() { return *window_; }

 private:
  void stop() {
    // The subclass is removed only while Label5 is still a live window; after a successful close
    // it went with the window.
    if (window_ != nullptr && IsWindow(label5_)) {
      RemoveWindowSubclass(label5_, recordPaint, 1);
    }
    window_.reset();
  }

  // Destroyed by stop, after the subclass is removed.
  std::unique_ptr<Win32Window> window_;
  HWND label5_ = nullptr;
  // Written only by recordPaint through the reference-data pointer; it lives as long as the
  // driver, which outlives the subclass.
  std::string painted_;
};

// Runs every case of the shared FormBehaviour suite with this driver.
INSTANTIATE_TYPED_TEST_SUITE_P(Win32, FormBehaviour, Win32Driver);

// What only the Win32 window has.
class Win32WindowTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The window is built but not shown; its host gets the fixture's disk, message recorder,
    // scripted chooser and settings path.
    window = std::make_unique<Win32Window>(FormHost{*disk, messages, chooser, {}, settings()});
  }
  // The settings file lives in the test's own folder.
  std::string settings() const { return folder.file("kestrava.cnf"); }
  HWND control(ControlId id) const { return GetDlgItem(window->handle(), controlIdentifier(id)); }
  HWND item(ControlId id, int i) const { return GetDlgItem(window->handle(), itemIdentifier(id, i)); }

  TestFolder folder;
  std::unique_ptr<platform::Env> disk = newHostEnv();
  RecordingWindowMessages messages;
  ScriptedChooser chooser;
  // Declared last, so it is destroyed first, before the disk, messages and chooser it was given.
  std::unique_ptr<Win32Window> window;
};

TEST_F(Win32WindowTest, EveryControlIsTheNativeKindItsDesignNames) {
  // Besides each control, the top-level window's class name and title are checked.
  EXPECT_EQ(classOf(window->handle()), L"TKestrava");
  EXPECT_EQ(textOf(window->handle()), L"Kestrava");
  for (const ControlDesign& design : formDesign().controls) {
    HWND own = control(design.id);
    ASSERT_NE(own, nullptr) << design.name;
    switch (design.kind) {
      case ControlKind::Label:
        EXPECT_EQ(classOf(own), L"Static") << design.name;
        break;
      case ControlKind::Button:
        EXPECT_EQ(classOf(own), L"Button") << design.name;
        EXPECT_EQ(styleOf(own) & BS_TYPEMASK, BS_PUSHBUTTON) << design.name;
        break;
      case ControlKind::CheckBox:
        // A check box is checked by its button style only, not by its class name.
        EXPECT_EQ(styleOf(own) & BS_TYPEMASK, BS_AUTOCHECKBOX) << design.name;
        break;
      case ControlKind::RadioGroup: {
        EXPECT_EQ(styleOf(own) & BS_TYPEMASK, BS_GROUPBOX) << design.name;
        const RECT group = rectInParent(own);
        for (std::size_t i = 0; i < design.items.size(); ++i) {
          HWND radio = item(design.id, static_cast<int>(i));
          ASSERT_NE(radio, nullptr) << design.name << "/" << i;
          EXPECT_EQ(styleOf(radio) & BS_TYPEMASK, BS_AUTORADIOBUTTON) << design.name << "/" << i;
          // The first item begins the group for the arrow keys; only the selected one is a tab stop.
          EXPECT_EQ((styleOf(radio) & WS_GROUP) != 0, i == 0) << design.name << "/" << i;
          EXPECT_EQ((styleOf(radio) & WS_TABSTOP) != 0, static_cast<int>(i) == design.itemIndex)
              << design.name << "/" << i;
          const RECT inside = rectInParent(radio);
          // The item's top must lie strictly below the group's top, inside the frame's upper edge;
          // the other edges may touch the frame.
          EXPECT_TRUE(inside.left >= group.left && inside.right <= group.right && inside.top > group.top &&
                      inside.bottom <= group.bottom)
              << design.name << "/" << i;
          // No item runs under the frame of a group laid over its group's right edge.
          if (const int covered = coveredFrom(design.id); covered > 0) {
            // With group.left 8 and covered 100, every item's right edge must be left of x = 108.
            EXPECT_LT(inside.right, group.left + covered) << design.name << "/" << i;
          }
        }
        break;
      }
    }
  }
}

TEST_F(Win32WindowTest, ItemsLieOverTheirGroupsAndLaterGroupsOverEarlierOnes) {
  // The order of the windows, top first, is the order in which they are painted over one another.
  std::vector<HWND> order;
  // GW_CHILD gives the topmost child and GW_HWNDNEXT steps down, so a smaller index means painted
  // later, over the others.
  for (HWND child = GetWindow(window->handle(), GW_CHILD); child != nullptr;
       child = GetWindow(child, GW_HWNDNEXT)) {
    order.push_back(child);
  }
  auto position = [&order](HWND child) {
    // A handle that is not found gives order.size(), which is larger than the position of any
    // child that is found.
    return std::find(order.begin(), order.end(), child) - order.begin();
  };
  const ControlId groups[] = {ControlId::RadioGroup1, ControlId::RadioGroup2, ControlId::RadioGroup6,
                              ControlId::RadioGroup7};
  for (ControlId group : groups) {
    // The first item of each group lies above its group box, so the frame is not painted over it.
    EXPECT_LT(position(item(group, 0)), position(control(group))) << controlName(group);
  }
  // RadioGroup6 over RadioGroup2, and RadioGroup7 over RadioGroup6.
  EXPECT_LT(position(control(ControlId::RadioGroup6)), position(control(ControlId::RadioGroup2)));
  EXPECT_LT(position(control(ControlId::RadioGroup7)), position(control(ControlId::RadioGroup6)));
}

TEST_F(Win32WindowTest, TabMovesThroughTheControlsInTheDesignersOrder) {
  folder.write("a.jpg", "x");
  window->form().takeChosenFile(folder.file("a.jpg"));  // so that the run button is reached
  std::vector<std::string> order;
  // Starts on the first item of RadioGroup1; GetNextDlgTabItem skips disabled and non-tab-stop
  // controls, and wraps around.
  HWND focused = item(ControlId::RadioGroup1, 0);
  for (int i = 0; i < 13; ++i) {
    const int identifier = GetDlgCtrlID(focused);
    std::string name = "?";
    for (const ControlDesign& design : formDesign().controls) {
      const int own = controlIdentifier(design.id);
      // A control's items take the identifiers after its own, so any identifier in [own, own + 16)
      // is given that control's name; a later design entry that also matches overrides an earlier
      // one, and "?" stays when none matches.
      if (identifier >= own && identifier < own + 16) {
        name = design.name;
      }
    }
    order.push_back(name);
    focused = GetNextDlgTabItem(window->handle(), focused, FALSE);
  }
  // The 13 steps match the 13 names listed.
  EXPECT_EQ(order, (std::vector<std::string>{"RadioGroup1", "RadioGroup2", "RadioGroup6", "RadioGroup7",
                                             "CheckBox1", "CheckBox2", "RadioGroup3", "BitBtn1",
                                             "RadioGroup4", "Button1", "Button2", "BitBtn2", "RadioGroup5"}));
}

TEST_F(Win32WindowTest, FontsAndColoursAreTheDesigns) {
  const struct {
    ControlId id;
    const wchar_t* face;
    int height;
    bool boldItalic;
  } fonts[] = {
      {ControlId::Label1, L"ＭＳ 明朝", -21, true},
      {ControlId::Label3, L"ＭＳ Ｐゴシック", -12, false},
      {ControlId::Label4, L"ＭＳ Ｐゴシック", -13, false},
      {ControlId::Button2, L"ＭＳ Ｐゴシック", -11, false},
      {ControlId::Button1, L"ＭＳ Ｐゴシック", -12, false},
      {ControlId::RadioGroup2, L"ＭＳ Ｐゴシック", -12, false},
  };
  for (const auto& expected : fonts) {
    LOGFONTW font{};
    // A zero from GetObjectW means the control has no usable font handle.
    ASSERT_NE(GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control(expected.id), WM_GETFONT, 0, 0)),
                         sizeof font, &font),
              0)
        << controlName(expected.id);
    EXPECT_STREQ(font.lfFaceName, expected.face) << controlName(expected.id);
    // A negative lfHeight is a character height in pixels, not counting internal leading.
    EXPECT_EQ(font.lfHeight, expected.height) << controlName(expected.id);
    // Bold and italic are checked together; only Label1 expects both.
    EXPECT_EQ(font.lfWeight >= FW_BOLD && font.lfItalic, expected.boldItalic) << controlName(expected.id);
    EXPECT_EQ(font.lfCharSet, SHIFTJIS_CHARSET) << controlName(expected.id);
  }
  // Labels without a background of their own expect the system button-face colour.
  const COLORREF face = GetSysColor(COLOR_BTNFACE);
  const struct {
    ControlId id;
    COLORREF text;
    COLORREF background;
  } colours[] = {
      {ControlId::Label1, RGB(255, 0, 0), RGB(255, 255, 0)},
      {ControlId::Label3, RGB(0, 0, 128), face},
      {ControlId::Label4, RGB(0, 0, 0), RGB(255, 255, 255)},
      {ControlId::Label5, RGB(255, 0, 0), face},
  };
  for (const auto& expected : colours) {
    EXPECT_EQ(staticColours(window->handle(), control(expected.id)),
              std::make_pair(expected.text, expected.background))
        << controlName(expected.id);
  }
  // Label1's text is centred by the static control's own style.
  EXPECT_TRUE((styleOf(control(ControlId::Label1)) & SS_CENTER) != 0);
}

TEST_F(Win32WindowTest, HintsOnExactlyTheThreeControlsAndGlyphsOnTheTwoPictureButtons) {
  // Exactly three tools are registered with the tooltip control.
  ASSERT_EQ(SendMessageW(window->tooltips(), TTM_GETTOOLCOUNT, 0, 0), 3);
  std::map<HWND, std::wstring> hints;
  for (int i = 0; i < 3; ++i) {
    wchar_t text[256] = {};
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    tool.lpszText = text;
    ASSERT_TRUE(SendMessageW(window->tooltips(), TTM_ENUMTOOLSW, static_cast<WPARAM>(i),
                             reinterpret_cast<LPARAM>(&tool)));
    // uId is read as the control's window handle, so each hint is keyed by the control it belongs
    // to; a control without a hint looks up as an empty string and fails its comparison.
    hints[reinterpret_cast<HWND>(tool.uId)] = text;
  }
  EXPECT_EQ(hints[control(ControlId::CheckBox1)],
            L"ヘッダにある付加情報を除去します。（ファイルサイズが小さくなります。）");
  EXPECT_EQ(hints[control(ControlId::BitBtn1)], L"処理するﾃﾞｨﾚｸﾄﾘｰ内の実在するファイルをどれか指定します。");
  EXPECT_EQ(hints[control(ControlId::Label1)], L"Version 2.03  2007-12-16");
  for (ControlId button : {ControlId::BitBtn1, ControlId::BitBtn2}) {
    // The two picture buttons carry an icon image; the text buttons below carry none.
    EXPECT_NE(SendMessageW(control(button), BM_GETIMAGE, IMAGE_ICON, 0), 0) << controlName(button);
  }
  for (ControlId button : {ControlId::Button1, ControlId::Button2}) {
    EXPECT_EQ(SendMessageW(control(button), BM_GETIMAGE, IMAGE_ICON, 0), 0) << controlName(button);
  }
  // The window class itself has an icon.
  EXPECT_NE(GetClassLongPtrW(window->handle(), GCLP_HICON), 0);
}

// The width of a control's caption in its own font.
int textWidth(HWND control) {
  // Reads the caption the same way as textOf.
  std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(control)) + 1, L'\0');
  text.resize(static_cast<std::size_t>(GetWindowTextW(control, text.data(), static_cast<int>(text.size()))));
  HDC dc = GetDC(control);
  // The control's font is selected into its DC so the text is measured as drawn; the previous
  // object is put back before the DC is released.
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{0, 0};
  GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  return size.cx;
}

TEST_F(Win32WindowTest, At150PercentTheWholeWindowScales) {
  // 144 dpi is 96 × 1.5.
  window->applyDpi(144);
  RECT client{};
  GetClientRect(window->handle(), &client);
  EXPECT_EQ(client.right, 765);
  // The 419-pixel design height × 1.5 is 628.5, rounded to 629; 510 × 1.5 is exactly 765.
  EXPECT_EQ(client.bottom, 629);
  for (const ControlDesign& design : formDesign().controls) {
    // Controls whose design width is zero are skipped.
    if (design.bounds.width == 0) {
      continue;
    }
    const RECT rect = rectInParent(control(design.id));
    EXPECT_EQ(rect.left, scaledToDpi(design.bounds.left, 144)) << design.name;
    EXPECT_EQ(rect.top, scaledToDpi(design.bounds.top, 144)) << design.name;
    // Labels that are not centred size themselves to their text, so only their height must match
    // exactly.
    if (design.kind == ControlKind::Label && !design.centred) {
      // A label sizes itself to its text: at least its scaled width, and wide enough for all of its text.
      EXPECT_GE(rect.right - rect.left, scaledToDpi(design.bounds.width, 144)) << design.name;
      EXPECT_GE(rect.right - rect.left, textWidth(control(design.id))) << design.name;
      EXPECT_EQ(rect.bottom - rect.top, scaledToDpi(design.bounds.height, 144)) << design.name;
      continue;
    }
    EXPECT_EQ(rect.right - rect.left, scaledToDpi(design.bounds.width, 144)) << design.name;
    EXPECT_EQ(rect.bottom - rect.top, scaledToDpi(design.bounds.height, 144)) << design.name;
  }
  LOGFONTW font{};
  GetObjectW(reinterpret_cast<HFONT>(SendMessageW(control(ControlId::Label1), WM_GETFONT, 0, 0)), sizeof font,
             &font);
  EXPECT_EQ(font.lfHeight, -32);  // 21 x 1.5, rounded
  // Going back to 96 dpi restores exactly 510 × 419, so each scaling starts from the design rather
  // than from the last size.
  window->applyDpi(96);
  GetClientRect(window->handle(), &client);
  EXPECT_EQ(client.right, 510);
  EXPECT_EQ(client.bottom, 419);
}

// ---- The undo dialog: the native dialog, worked through the dialog manager's keys ------------------

// Hands the dialog to a test's work once its modal loop runs: a timer of the thread fires inside it.
std::function<void(HWND)>* dialogWork = nullptr;

// #32770 is the dialog class; the first visible one on the thread is kept and enumeration stops.
BOOL CALLBACK noteUndoDialog(HWND window, LPARAM found) {
  if (classOf(window) == L"#32770" && IsWindowVisible(window)) {
    *reinterpret_cast<HWND*>(found) = window;
    return FALSE;
  }
  return TRUE;
}

// A thread timer (no window) is dispatched by whichever message loop is running, here the dialog's
// modal loop.
void CALLBACK workOnDialog(HWND, UINT, UINT_PTR timer, DWORD) {
  HWND dialog = nullptr;
  EnumThreadWindows(GetCurrentThreadId(), noteUndoDialog, reinterpret_cast<LPARAM>(&dialog));
  // Until the dialog is shown and visible, each 10 ms tick returns and waits for the next.
  if (dialog == nullptr || dialogWork == nullptr) {
    return;  // not shown yet
  }
  KillTimer(nullptr, timer);
  // dialogWork is cleared before the work runs, so the work runs only once.
  std::function<void(HWND)>* work = std::exchange(dialogWork, nullptr);
  (*work)(dialog);
  // Ending a dialog the work left open lets the blocked WM_SYSCOMMAND in openDialog return instead
  // of hanging the test.
  if (IsWindowVisible(dialog)) {
    ADD_FAILURE() << "the work left the dialog open";
    EndDialog(dialog, IDCANCEL);
  }
}

class Win32UndoDialogTest : public ::testing::Test {
 protected:
  // A window with a run over the photos' folder behind it (none with `withRun` false).
  void startWindow(bool withRun) {
    // The old window is destroyed first, so only one window exists at a time.
    window.reset();
    window = std::make_unique<Win32Window>(
        FormHost{*disk, messages, chooser, {}, folder.file("kestrava.cnf"), journals.path(), &dialog});
    // The dialog is owned by the new window's handle.
    dialog.setOwner(window->handle());
    ShowWindow(window->handle(), SW_SHOWNOACTIVATE);
    if (withRun) {
      // BitBtn1 takes this scripted answer; the clicks then run Button1 on a.jpg in the photos
      // folder.
      chooser.answers.push_back(FileChoice{photos.file("a.jpg"), 1});
      for (HWND button : {GetDlgItem(window->handle(), itemIdentifier(ControlId::RadioGroup4, 1)),
                          GetDlgItem(window->handle(), controlIdentifier(ControlId::BitBtn1)),
                          GetDlgItem(window->handle(), controlIdentifier(ControlId::Button1))}) {
        SendMessageW(button, BM_CLICK, 0, 0);
      }
      // Messages from the run are dropped, so later checks see only what the undo shows.
      messages.shown.clear();
    }
  }
  // Opens the dialog from the system menu and hands it, shown, to `work`, which must close it.
  void openDialog(std::function<void(HWND)> work) {
    bool worked = false;
    // Wrapping the work records whether the dialog was ever handed over.
    std::function<void(HWND)> marked = [&](HWND shown) {
      worked = true;
      work(shown);
    };
    dialogWork = &marked;
    SetTimer(nullptr, 0, 10, workOnDialog);
    // Blocks until the modal dialog closes; the timer above runs the work from inside its loop.
    SendMessageW(window->handle(), WM_SYSCOMMAND, kUndoSystemCommand, 0);
    // Cleared in case the dialog never appeared, so no pointer to the local wrapper outlives this
    // call.
    dialogWork = nullptr;
    EXPECT_TRUE(worked);
  }
  // A key as the dialog's loop hands it to the dialog manager, on the control that has the focus.
  static void press(HWND shown, WPARAM key) {
    MSG message{GetFocus(), WM_KEYDOWN, key, 0, 0, {0, 0}};
    // IsDialogMessageW does the dialog manager's key handling for Tab, Escape, Enter and arrows at
    // once, as the modal loop would.
    IsDialogMessageW(shown, &message);
  }
  static HWND control(HWND shown, UndoControl id) {
    return GetDlgItem(shown, Win32UndoDialog::identifierOf(id));
  }
  static std::vector<std::string> lines(HWND list) {
    std::vector<std::string> texts;
    const auto count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    for (LRESULT i = 0; i < count; ++i) {
      // Room for LB_GETTEXTLEN's count plus the terminator, which is cut off after LB_GETTEXT.
      std::wstring text(
          static_cast<std::size_t>(SendMessageW(list, LB_GETTEXTLEN, static_cast<WPARAM>(i), 0)) + 1, L'\0');
      SendMessageW(list, LB_GETTEXT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(text.data()));
      text.resize(text.size() - 1);
      texts.push_back(toUtf8(text));
    }
    return texts;
  }
  std::map<std::string, std::string> contents() const {
    // A map of every name to its bytes, so a whole folder can be compared before and after.
    std::map<std::string, std::string> files;
    for (const std::string& name : photos.names()) {
      files[name] = photos.read(name);
    }
    return files;
  }

  TestFolder folder;
  TestFolder photos;
  TestFolder journals;
  std::unique_ptr<platform::Env> disk = newHostEnv();
  RecordingWindowMessages messages;
  ScriptedChooser chooser;
  // Declared before the window, so the window, which holds its address, is destroyed first.
  Win32UndoDialog dialog;
  std::unique_ptr<Win32Window> window;
};

TEST_F(Win32UndoDialogTest, ShowsTheDesignScaledWithEveryTextWholeAndEscapeChangesNothing) {
  photos.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:00"));
  photos.write("b.jpg", engine::testing::exifJpeg("2005:08:27 16:42:01"));
  startWindow(true);
  // The snapshot is taken after the run, so the Escape path must leave the converted files as they
  // are.
  const std::map<std::string, std::string> converted = contents();
  for (int dpi : {96, 144}) {
    SCOPED_TRACE(dpi);
    dialog.setDpi(dpi);
    openDialog([&](HWND shown) {
      EXPECT_EQ(textOf(shown), L"元に戻す");
      RECT client{};
      GetClientRect(shown, &client);
      EXPECT_EQ(client.right, scaledToDpi(480, dpi));
      EXPECT_EQ(client.bottom, scaledToDpi(300, dpi));
      for (const UndoControlDesign& design : undoDialogDesign().controls) {
        HWND own = control(shown, design.id);
        ASSERT_NE(own, nullptr) << design.name;
        const RECT rect = rectInParent(own);
        const Bounds& b = design.bounds;
        EXPECT_EQ(rect.left, scaledToDpi(b.left, dpi)) << design.name;
        EXPECT_EQ(rect.top, scaledToDpi(b.top, dpi)) << design.name;
        EXPECT_EQ(rect.right - rect.left, scaledToDpi(b.width, dpi)) << design.name;
        EXPECT_EQ(rect.bottom - rect.top, scaledToDpi(b.height, dpi)) << design.name;
        if (design.kind != UndoControlKind::List) {
          // Button captions must leave 8 pixels of margin; other texts only have to fit.
          EXPECT_LE(textWidth(own), rect.right - rect.left - (design.kind == UndoControlKind::Button ? 8 : 0))
              << design.name;
        }
      }
      // One run, and two lines for each of its two files.
      EXPECT_EQ(lines(control(shown, UndoControl::Runs)).size(), 1u);
      EXPECT_EQ(lines(control(shown, UndoControl::Plan)).size(), 4u);
      EXPECT_TRUE(IsWindowEnabled(control(shown, UndoControl::UndoButton)));
      // The default button is IDOK, so Enter means undo.
      EXPECT_EQ(LOWORD(SendMessageW(shown, DM_GETDEFID, 0, 0)), IDOK);
      // Tab goes runs, plan, undo, cancel, and round again.
      EXPECT_EQ(GetFocus(), control(shown, UndoControl::Runs));
      for (UndoControl next :
           {UndoControl::Plan, UndoControl::UndoButton, UndoControl::CancelButton, UndoControl::Runs}) {
        press(shown, VK_TAB);
        EXPECT_EQ(GetFocus(), control(shown, next)) << undoControlDesign(next).name;
      }
      press(shown, VK_ESCAPE);
      EXPECT_FALSE(IsWindowVisible(shown));
    });
  }
  EXPECT_EQ(contents(), converted);
  EXPECT_TRUE(messages.shown.empty());
}

TEST_F(Win32UndoDialogTest, EnterUndoesThePlanShown) {
  photos.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:00"));
  const std::map<std::string, std::string> before = contents();
  startWindow(true);
  std::vector<std::string> plan;
  openDialog([&](HWND shown) {
    plan = lines(control(shown, UndoControl::Plan));
    press(shown, VK_RETURN);
    EXPECT_FALSE(IsWindowVisible(shown));
  });
  // One file gives two steps, the backup put back and the converted file removed, and the message
  // counts those 2.
  EXPECT_EQ(plan, (std::vector<std::string>{photos.file("a.bak") + " -> a.jpg",
                                            photos.file("050827_164200.jpg") + " -> removed"}));
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "2 件 元に戻しました");
  // Undoing brings the folder back to its state before the run.
  EXPECT_EQ(contents(), before);
}

TEST_F(Win32UndoDialogTest, WithNoFolderTheUndoWaitsForAPickAmongTheFolders) {
  photos.write("a.jpg", engine::testing::exifJpeg("2005:08:27 16:42:00"));
  // The first window makes a run; the second, built without one, leaves the dialog with no current
  // folder.
  startWindow(true);
  startWindow(false);
  openDialog([&](HWND shown) {
    HWND undoButton = control(shown, UndoControl::UndoButton);
    EXPECT_FALSE(IsWindowEnabled(undoButton));
    EXPECT_EQ(lines(control(shown, UndoControl::Plan)),
              std::vector<std::string>{"上の一覧から処理を選んでください"});
    // Enter before a pick undoes nothing.
    press(shown, VK_RETURN);
    EXPECT_TRUE(IsWindowVisible(shown));
    // Down in the runs list picks a run, which enables undo and fills the plan with that run's two
    // steps.
    press(shown, VK_DOWN);
    EXPECT_TRUE(IsWindowEnabled(undoButton));
    EXPECT_EQ(lines(control(shown, UndoControl::Plan)).size(), 2u);
    press(shown, VK_RETURN);
  });
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "2 件 元に戻しました");
  // Only a.jpg is checked to remain after the undo.
  EXPECT_EQ(photos.names(), std::vector<std::string>{"a.jpg"});
}

TEST(OpenFileNameTest, TheDialogsFiltersIndexFolderAndFlags) {
  ScriptedChooser chooser;
  platform::PathRules rules = platform::PathRules::host();
  OpenDialog dialog(chooser, rules);
  dialog.Filter = kDialogFilter;
  dialog.FilterIndex = 3;
  dialog.setInitialDir("C:\\写真\\");
  dialog.FileName = "C:\\写真\\IMG_0001.JPG";
  const std::unique_ptr<OpenFileNameRequest> request = openFileNameFor(dialog, nullptr);
  const OPENFILENAMEW& fields = request->fields;
  // The filter holds embedded NULs and ends with a double NUL, so it is built and compared over an
  // explicit length, not up to the first NUL.
  const std::wstring filter(fields.lpstrFilter, request->filter.size());
  EXPECT_EQ(filter,
            std::wstring(L"JPG/AVI形式 ( *.jpg/jpe/avi )\0*.jpg;*.jpe;*.avi\0JPG形式 ( *.jpg/jpe )\0"
                         L"*.jpg;*.jpe\0AVI形式（ *.avi ）\0*.avi\0すべてのファイル形式( *.* )\0*.*\0\0",
                         request->filter.size()));
  EXPECT_EQ(fields.nFilterIndex, 3u);
  // The trailing backslash of the initial folder is dropped.
  EXPECT_STREQ(fields.lpstrInitialDir, L"C:\\写真");
  EXPECT_STREQ(fields.lpstrFile, L"C:\\写真\\IMG_0001.JPG");
  // The file buffer holds at least 32768 characters.
  EXPECT_GE(fields.nMaxFile, 32768u);
  EXPECT_EQ(fields.Flags, static_cast<DWORD>(OFN_READONLY | OFN_HIDEREADONLY | OFN_EXPLORER));
  // No folder yet: the dialog picks its own.
  dialog.setInitialDir("");
  // An empty folder gives a null lpstrInitialDir rather than an empty string.
  EXPECT_EQ(openFileNameFor(dialog, nullptr)->fields.lpstrInitialDir, nullptr);
}

// ---- The message box, through a hook that reads the real box and presses its OK -------------------------

struct SeenBox {
  std::wstring caption;
  std::wstring text;
  // Counts only visible buttons, as the box shows them.
  int buttons = 0;
  HICON icon = nullptr;
};
// Hook procedures get no context, so the record and the hook handle are globals, set only while a
// box is shown.
SeenBox* seenBox = nullptr;
HHOOK boxHook = nullptr;

BOOL CALLBACK noteChild(HWND child, LPARAM) {
  // The box is not shown yet when it is activated; its unused buttons are hidden already.
  if (classOf(child) == L"Button" && (styleOf(child) & WS_VISIBLE) != 0) {
    ++seenBox->buttons;
  }
  if (classOf(child) == L"Static") {
    // The icon static is read through STM_GETICON; the last non-empty text static becomes the
    // box's text.
    if ((styleOf(child) & SS_TYPEMASK) == SS_ICON) {
      seenBox->icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0));
    } else if (!textOf(child).empty()) {
      seenBox->text = textOf(child);
    }
  }
  return TRUE;
}

LRESULT CALLBACK readAndCloseBox(int code, WPARAM wParam, LPARAM lParam) {
  // HCBT_ACTIVATE fires as the box is about to be activated, with its handle in wParam.
  if (code == HCBT_ACTIVATE && seenBox != nullptr) {
    auto box = reinterpret_cast<HWND>(wParam);
    if (classOf(box) == L"#32770") {
      seenBox->caption = textOf(box);
      EnumChildWindows(box, noteChild, 0);
      // Posted, not sent, so OK is handled once the box's own loop runs and show returns.
      PostMessageW(box, WM_COMMAND, IDOK, 0);
    }
  }
  // Every hook event is passed on.
  return CallNextHookEx(boxHook, code, wParam, lParam);
}

TEST(Win32MessageBoxTest, OneOkButtonTheTitleAndTheIconByKind) {
  // The system's error (IDI_HAND) and information (IDI_ASTERISK) icons.
  for (const auto& [kind, icon] : {std::pair{platform::MessageKind::Failure, 32513},
                                   std::pair{platform::MessageKind::Information, 32516}}) {
    SeenBox seen;
    seenBox = &seen;
    // The hook covers only this thread and is removed as soon as show returns.
    boxHook = SetWindowsHookExW(WH_CBT, readAndCloseBox, nullptr, GetCurrentThreadId());
    Win32MessageBox box;
    box.show("設定ファイル(C:\\x\\kestrava.cnf)書込エラー", kind);
    UnhookWindowsHookEx(boxHook);
    seenBox = nullptr;
    EXPECT_EQ(seen.caption, L"Kestrava");
    EXPECT_EQ(seen.text, L"設定ファイル(C:\\x\\kestrava.cnf)書込エラー");
    EXPECT_EQ(seen.buttons, 1);
    // LoadIconW with a null instance returns the shared system icon, so the same handle the box
    // used compares equal.
    EXPECT_EQ(seen.icon, LoadIconW(nullptr, MAKEINTRESOURCEW(icon)));
  }
}

// ---- The start of the program -------------------------------------------------------------------------

TEST(Win32StartTest, AFailureAtStartIsShownAndTheExitCodeIsZero) {
  RecordingWindowMessages messages;
  // The factory throws, so no window is ever made; runWindowProgram must show the exception's text
  // and still return 0.
  const int code = runWindowProgram(
      []() -> std::unique_ptr<Win32Window> { throw std::runtime_error("form resource damaged"); }, messages,
      SW_SHOWNOACTIVATE);
  EXPECT_EQ(code, 0);
  ASSERT_EQ(messages.shown.size(), 1u);
  EXPECT_EQ(messages.shown[0].text, "form resource damaged");
}

// kestrava.exe copied into a folder of the test, so that its settings file lies there.
class ProgramTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // KESTRAVA_PROGRAM is the program's path; u8path keeps UTF-8 paths intact.
    std::filesystem::copy_file(std::filesystem::u8path(KESTRAVA_PROGRAM),
                               std::filesystem::u8path(folder.file("kestrava.exe")));
  }
  void TearDown() override {
    // A program still running is ended with code 1, given up to 5 seconds, and its handles are
    // closed.
    if (process.hProcess != nullptr) {
      TerminateProcess(process.hProcess, 1);
      WaitForSingleObject(process.hProcess, 5000);
      CloseHandle(process.hProcess);
      CloseHandle(process.hThread);
    }
  }

  // Starts the program and waits for its window.
  HWND start(const std::wstring& argument) {
    // Both the program path and the argument are quoted, so "C:\写真 フォルダ" arrives as one argument
    // and an empty argument still arrives as "".
    std::wstring commandLine = L"\"" + toUtf16(folder.file("kestrava.exe")) + L"\" \"" + argument + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
      return nullptr;
    }
    // After up to 20 s for input idle, polling goes on for up to 200 × 100 ms = 20 s more.
    WaitForInputIdle(process.hProcess, 20000);
    for (int tries = 0; tries < 200; ++tries) {
      found = nullptr;
      EnumWindows(
          [](HWND window, LPARAM self) -> BOOL {
            auto* test = reinterpret_cast<ProgramTest*>(self);
            DWORD owner = 0;
            GetWindowThreadProcessId(window, &owner);
            if (owner == test->process.dwProcessId && classOf(window) == L"TKestrava") {
              test->found = window;
              return FALSE;
            }
            return TRUE;
          },
          reinterpret_cast<LPARAM>(this));
      if (found != nullptr) {
        return found;
      }
      Sleep(100);
    }
    return nullptr;
  }
  DWORD exitCode() {
    // STILL_ACTIVE stands for a program still running after 20 s, which no expected code of 0 can
    // match.
    if (WaitForSingleObject(process.hProcess, 20000) != WAIT_OBJECT_0) {
      return STILL_ACTIVE;
    }
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process.hProcess, &code);
    return code;
  }

  TestFolder folder;
  PROCESS_INFORMATION process{};
  HWND found = nullptr;
};

TEST_F(ProgramTest, TheTitleBarsCloseEndsTheProgramWithZero) {
  HWND shown = start(L"C:\\写真 フォルダ");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(textOf(shown), L"Kestrava");
  EXPECT_TRUE(IsWindowVisible(shown));
  // Button1 starts disabled.
  EXPECT_FALSE(IsWindowEnabled(GetDlgItem(shown, controlIdentifier(ControlId::Button1))));
  PostMessageW(shown, WM_CLOSE, 0, 0);
  EXPECT_EQ(exitCode(), 0u);
  // Closing from the title bar writes no settings file.
  EXPECT_FALSE(folder.exists("kestrava.cnf"));
}

TEST_F(ProgramTest, TheQuitButtonEndsTheProgramWithZeroWithoutSaving) {
  HWND shown = start(L"");
  ASSERT_NE(shown, nullptr);
  // Posted messages are handled in order by the program's own loop: a change to RadioGroup2 first,
  // then BitBtn2.
  PostMessageW(GetDlgItem(shown, itemIdentifier(ControlId::RadioGroup2, 5)), BM_CLICK, 0, 0);
  PostMessageW(GetDlgItem(shown, controlIdentifier(ControlId::BitBtn2)), BM_CLICK, 0, 0);
  EXPECT_EQ(exitCode(), 0u);
  // Even after that change, no settings file is written.
  EXPECT_FALSE(folder.exists("kestrava.cnf"));
}

}  // namespace
}  // namespace kestrava::ui
