#pragma once

#include <windows.h>
// After windows.h, which it needs.
#include <commdlg.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/message_box.h"
#include "platform/utf16_windows.h"
#include "ui/kestrava_form.h"
#include "ui/open_dialog.h"

// The form as a native Win32 window: group boxes with auto radio buttons for the radio groups, check
// boxes, push buttons (with a glyph from the resources where the design has one) and static labels whose
// colours come through WM_CTLCOLORSTATIC, all at the design's places, scaled with the window's dots per
// inch. Every click reaches the form through WM_COMMAND.
namespace kestrava::ui {

// The resource numbers of kestrava.rc.
inline constexpr int kIconResource = 1;
inline constexpr int kOpenGlyphResource = 2;
inline constexpr int kQuitGlyphResource = 3;

// The undo's item in the window's system menu (WM_SYSCOMMAND), also reached with Ctrl+Z.
inline constexpr UINT kUndoSystemCommand = 0x0100;

// The identifier of a control (WM_COMMAND, GetDlgItem); a radio group's items follow its group box's.
int controlIdentifier(ControlId control);
int itemIdentifier(ControlId radioGroup, int item);

class Win32Window final : public FormControls {
 public:
  // Makes the window and its controls (not shown yet) and runs the form's FormCreate.
  explicit Win32Window(const FormHost& host);
  ~Win32Window() override;
  Win32Window(const Win32Window&) = delete;
  Win32Window& operator=(const Win32Window&) = delete;

  TKestrava& form() { return *form_; }
  HWND handle() const { return window_; }
  HWND control(ControlId id) const;
  HWND item(ControlId radioGroup, int index) const;
  HWND tooltips() const { return tooltips_; }
  int dpi() const { return dpi_; }

  // Ctrl+Z pressed on the window or one of its controls opens the undo dialog; true when the key was that
  // one (the message loop then passes it to nothing else).
  bool takeUndoKey(const MSG& message);

  // The program's window ends the message loop when it is destroyed; a test's does not.
  void quitWhenDestroyed() { quitWhenDestroyed_ = true; }

  // Places every control and picks every font for a number of dots per inch, and sizes the window so that
  // its client area is the design's, scaled.
  void applyDpi(int dpi);

  // FormControls
  int itemIndex(ControlId radioGroup) const override;
  void setItemIndex(ControlId radioGroup, int index) override;
  bool checked(ControlId checkBox) const override;
  void setChecked(ControlId checkBox, bool checked) override;
  std::string caption(ControlId control) const override;
  void setCaption(ControlId control, std::string_view text) override;
  bool enabled(ControlId control) const override;
  void setEnabled(ControlId control, bool enabled) override;
  Color fontColor(ControlId label) const override;
  void setFontColor(ControlId label, Color color) override;
  void paintNow() override;
  void closeWindow() override;

 private:
  static LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
  LRESULT handle(UINT message, WPARAM wParam, LPARAM lParam);
  void createControls();
  void createControl(const ControlDesign& design);
  void addHints();
  void commandFrom(int identifier);
  LRESULT colourOf(HDC dc, HWND control);
  // Sizes a label to its text: at least `atLeast`'s width, and its height where it has one.
  void sizeLabelToText(ControlId label, Bounds atLeast = {});
  void markSelectedItemForTab(ControlId radioGroup);
  HFONT fontFor(const FontDesign& font);
  void dropFiles(HDROP drop);

  HWND window_ = nullptr;
  HWND tooltips_ = nullptr;
  std::map<ControlId, HWND> controls_;
  std::map<ControlId, std::vector<HWND>> items_;
  std::map<ControlId, Color> fontColors_;
  std::map<std::string, HFONT> fonts_;  // by face, height and style, at the current dots per inch
  std::map<COLORREF, HBRUSH> brushes_;
  std::vector<HICON> glyphs_;
  std::vector<std::wstring> hintTexts_;
  int dpi_ = 96;
  bool quitWhenDestroyed_ = false;
  std::unique_ptr<TKestrava> form_;
};

// The undo dialog as a native modal dialog: a dialog box whose controls are made at the design's places,
// scaled to the owner's dots per inch, the runs and the plan in list boxes that scroll, "元に戻す" the
// default push button (Enter), Cancel (Escape) to leave.
class Win32UndoDialog final : public UndoDialog {
 public:
  void setOwner(HWND owner) { owner_ = owner; }
  // The dots per inch the dialog is drawn at; 0: its owner's.
  void setDpi(int dpi) { dpi_ = dpi; }
  bool execute(UndoDialogSession& session) override;

  // The control identifiers of the dialog: the buttons are IDOK and IDCANCEL.
  static int identifierOf(UndoControl control);

 private:
  HWND owner_ = nullptr;
  int dpi_ = 0;
};

// A modal MessageBoxW over the window with one OK button, captioned "Kestrava"; the error icon for a
// failure, the information icon for a result.
class Win32MessageBox final : public platform::MessageBox {
 public:
  void setOwner(HWND owner) { owner_ = owner; }
  void show(const std::string& text, platform::MessageKind kind) override;
  static UINT styleFor(platform::MessageKind kind);

 private:
  HWND owner_ = nullptr;
};

// The open dialog through GetOpenFileNameW: the dialog's four filters, its FilterIndex, initial directory
// and previous file name; one existing file, the read-only box hidden.
class Win32FileChooser final : public FileChooser {
 public:
  void setOwner(HWND owner) { owner_ = owner; }
  std::optional<FileChoice> choose(const OpenDialog& dialog) override;

 private:
  HWND owner_ = nullptr;
};

// What GetOpenFileNameW is given for a dialog, with the buffers it points into.
struct OpenFileNameRequest {
  std::wstring filter;        // "text\0patterns\0...\0\0"
  std::wstring initialDir;    // empty: none
  std::vector<wchar_t> file;  // the previous file name, room for the chosen one
  OPENFILENAMEW fields{};
};
std::unique_ptr<OpenFileNameRequest> openFileNameFor(const OpenDialog& dialog, HWND owner);

// Texts of the window to and from the API's UTF-16, by the host's one rule.
using platform::toUtf16;
using platform::toUtf8;

// The start of the program: the window made by makeWindow and shown, the message loop until it is
// closed. An exception on the way is shown with `messages`, and the program still ends with 0.
int runWindowProgram(const std::function<std::unique_ptr<Win32Window>()>& makeWindow,
                     platform::MessageBox& messages, int showCommand);

}  // namespace kestrava::ui
