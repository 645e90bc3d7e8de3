/*
 * Shows the form on Win32. It builds the main window and its controls from formDesign(), scales
 * them to the screen's dots per inch, and passes clicks, closing, dropped files, Ctrl+Z and the
 * system menu's undo item on to the TKestrava form it owns. Controls are kept in maps by
 * ControlId, with radio items in their own lists, and each control gets a block of command
 * identifiers so that a click on any radio item maps back to its group. Fonts, brushes and button
 * glyphs are made per dots per inch or on first use, and released by the next change or the
 * destructor. Also here: the message box, the open-file dialog, a modal undo dialog built from
 * undoDialogDesign() at WM_INITDIALOG, and runWindowProgram, whose loop gives each message to
 * takeUndoKey and IsDialogMessageW before dispatching it.
 */
#include "ui/win32_window.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <exception>

namespace kestrava::ui {
namespace {

constexpr wchar_t kWindowClass[] = L"TKestrava";
constexpr int kFirstIdentifier = 1000;
// Each control owns 16 identifiers from 1000 + 16 times its ControlId value: the first is the
// control's own, and the rest are for radio items, so a group has room for 15. A ControlId value
// of 3 gives 1048, and its item 0 gives 1049.
constexpr int kIdentifiersPerControl = 16;
// Design sizes are in pixels at this dots per inch; a measured value of 0 or less falls back to
// it.
constexpr int kDesignDpi = 96;
// Hints are wrapped at this width (design pixels) rather than run across the screen.
constexpr int kHintWidth = 400;

// Where the faces the form names are missing, the system's Japanese UI font stands in: the newest that is
// installed.
constexpr const wchar_t* kJapaneseUiFaces[] = {L"Yu Gothic UI", L"Meiryo UI", L"MS UI Gothic"};

// The executable's module handle, used for the class, its resources and every window made.
HINSTANCE thisModule() {
  return GetModuleHandleW(nullptr);
}

COLORREF colorRef(Color color) {
  return RGB(color.red, color.green, color.blue);
}

// Relies on the seven radio groups being consecutive values of ControlId.
bool isRadioGroup(ControlId id) {
  return id >= ControlId::RadioGroup1 && id <= ControlId::RadioGroup7;
}

// Enumeration callback: the first face found sets the flag, and returning 0 stops the enumeration
// there.
int CALLBACK noteFaceFound(const LOGFONTW*, const TEXTMETRICW*, DWORD, LPARAM found) {
  *reinterpret_cast<bool*>(found) = true;
  return 0;
}

// Asks the screen's device context for any font of that face, in any character set.
bool faceInstalled(const std::wstring& face) {
  LOGFONTW wanted{};
  wanted.lfCharSet = DEFAULT_CHARSET;
  lstrcpynW(wanted.lfFaceName, face.c_str(), LF_FACESIZE);
  bool found = false;
  HDC screen = GetDC(nullptr);
  EnumFontFamiliesExW(screen, &wanted, noteFaceFound, reinterpret_cast<LPARAM>(&found), 0);
  ReleaseDC(nullptr, screen);
  return found;
}

std::wstring installedFace(const char* face) {
  const std::wstring named = toUtf16(face);
  if (faceInstalled(named)) {
    return named;
  }
  for (const wchar_t* standIn : kJapaneseUiFaces) {
    if (faceInstalled(standIn)) {
      return standIn;
    }
  }
  return named;
}

// The functions of newer Windows versions, where there are any; older ones go without.
template <typename Function>
Function user32Function(const char* name) {
  // GetProcAddress gives null for a function this Windows lacks, and each caller tests for null
  // and takes the older call.
  const FARPROC found = GetProcAddress(GetModuleHandleW(L"user32.dll"), name);
  // void (*)() converts to any function type without a warning.
  return reinterpret_cast<Function>(reinterpret_cast<void (*)()>(found));
}

int dpiOf(HWND window) {
  using GetDpiForWindowFunction = UINT(WINAPI*)(HWND);
  // Looked up once per process in a function-local static; without GetDpiForWindow, the screen's
  // vertical dots per inch is used for every window.
  static const auto getDpiForWindow = user32Function<GetDpiForWindowFunction>("GetDpiForWindow");
  if (getDpiForWindow != nullptr) {
    return static_cast<int>(getDpiForWindow(window));
  }
  HDC screen = GetDC(nullptr);
  const int dpi = GetDeviceCaps(screen, LOGPIXELSY);
  ReleaseDC(nullptr, screen);
  return dpi;
}

// Turns a client size into the window size for the style; the call with a dots-per-inch argument
// is used where present, and the older one otherwise. FALSE means no menu bar.
RECT outerRectFor(int clientWidth, int clientHeight, DWORD style, DWORD exStyle, int dpi) {
  RECT rect{0, 0, clientWidth, clientHeight};
  using AdjustForDpiFunction = BOOL(WINAPI*)(RECT*, DWORD, BOOL, DWORD, UINT);
  static const auto adjustForDpi = user32Function<AdjustForDpiFunction>("AdjustWindowRectExForDpi");
  if (adjustForDpi != nullptr) {
    adjustForDpi(&rect, style, FALSE, exStyle, static_cast<UINT>(dpi));
  } else {
    AdjustWindowRectEx(&rect, style, FALSE, exStyle);
  }
  return rect;
}

void registerWindowClass() {
  // Registers once per process; a failed registration is remembered, and every later call throws.
  // The class procedure is DefWindowProcW until each window swaps in its own.
  static const bool registered = [] {
    WNDCLASSEXW windowClass{};
    windowClass.cbSize = sizeof windowClass;
    windowClass.lpfnWndProc = DefWindowProcW;
    windowClass.hInstance = thisModule();
    windowClass.hIcon = LoadIconW(thisModule(), MAKEINTRESOURCEW(kIconResource));
    windowClass.hCursor = LoadCursorW(nullptr, MAKEINTRESOURCEW(32512));  // IDC_ARROW
    // The class background takes a system colour index plus one in place of a brush handle.
    windowClass.hbrBackground = reinterpret_cast<HBRUSH>(static_cast<INT_PTR>(COLOR_BTNFACE + 1));
    windowClass.lpszClassName = kWindowClass;
    // Initialised before any window is made, so the tooltip class exists for addHints.
    INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
    InitCommonControlsEx(&controls);
    return RegisterClassExW(&windowClass) != 0;
  }();
  if (!registered) {
    throw std::runtime_error("cannot register the window class");
  }
}

// Key of the font cache: face, design pixels, then "b" and "i", so a bold 12-pixel face gives
// "face/12b". applyDpi empties the cache because the key holds no dots per inch.
std::string fontKey(const FontDesign& font) {
  return std::string(font.face) + "/" + std::to_string(font.pixels) + (font.bold ? "b" : "") +
         (font.italic ? "i" : "");
}

}  // namespace

int controlIdentifier(ControlId control) {
  return kFirstIdentifier + kIdentifiersPerControl * static_cast<int>(control);
}

// Item i of a group is the group's own identifier plus 1 + i, inside the group's block.
int itemIdentifier(ControlId radioGroup, int item) {
  return controlIdentifier(radioGroup) + 1 + item;
}

Win32Window::Win32Window(const FormHost& host) {
  registerWindowClass();
  const FormDesign& design = formDesign();
  const DWORD style = WS_OVERLAPPEDWINDOW;
  // Created at the design's outer position and size; applyDpi later resizes it to the scaled
  // client size.
  window_ = CreateWindowExW(0, kWindowClass, toUtf16(design.caption).c_str(), style, design.outer.left,
                            design.outer.top, design.outer.width, design.outer.height, nullptr, nullptr,
                            thisModule(), nullptr);
  if (window_ == nullptr) {
    throw std::runtime_error("cannot create the window");
  }
  // The object pointer is stored before the procedure is swapped, so windowProcedure finds it for
  // every message from here on. Messages sent during CreateWindowExW went to DefWindowProcW.
  SetWindowLongPtrW(window_, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
  SetWindowLongPtrW(window_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&Win32Window::windowProcedure));
  for (const ControlDesign& control : design.controls) {
    if (control.kind == ControlKind::Label) {
      // Only labels get a colour entry, black when the design names none, so colourOf colours
      // labels alone.
      fontColors_[control.id] = control.textColor.value_or(clBlack);
    }
  }
  // Order matters: hints need the control handles, applyDpi sizes everything that exists, and the
  // form is made last so its FormCreate sees the finished controls.
  createControls();
  addHints();
  DragAcceptFiles(window_, TRUE);
  applyDpi(dpiOf(window_));
  HMENU systemMenu = GetSystemMenu(window_, FALSE);
  AppendMenuW(systemMenu, MF_SEPARATOR, 0, nullptr);
  AppendMenuW(systemMenu, MF_STRING, kUndoSystemCommand, toUtf16(kUndoMenuItem).c_str());
  form_ = std::make_unique<TKestrava>(host, *this);
  form_->FormCreate(ControlId::Form);
}

// The object pointer is cleared first, so messages sent while the window is destroyed go to
// DefWindowProcW and never reach this object as it is torn down.
Win32Window::~Win32Window() {
  if (IsWindow(window_)) {
    SetWindowLongPtrW(window_, GWLP_USERDATA, 0);
    DestroyWindow(window_);
  }
  if (IsWindow(tooltips_)) {
    DestroyWindow(tooltips_);
  }
  for (const auto& [key, font] : fonts_) {
    DeleteObject(font);
  }
  for (const auto& [color, brush] : brushes_) {
    DeleteObject(brush);
  }
  for (HICON glyph : glyphs_) {
    DestroyIcon(glyph);
  }
}

void Win32Window::createControls() {
  const std::vector<ControlDesign>& controls = formDesign().controls;
  // The tab order is the order of the windows: labels first (never reached), then the controls Tab
  // reaches in their order, then the group boxes, last first, so that a later group lies over the right
  // edge of an earlier one and every item lies over its group box.
  for (const ControlDesign& control : controls) {
    if (control.kind == ControlKind::Label) {
      createControl(control);
    }
  }
  // Controls with a tabOrder of 0 or more, made in ascending tabOrder after every label.
  std::vector<const ControlDesign*> reached;
  for (const ControlDesign& control : controls) {
    if (control.tabOrder >= 0) {
      reached.push_back(&control);
    }
  }
  std::sort(reached.begin(), reached.end(),
            [](const ControlDesign* a, const ControlDesign* b) { return a->tabOrder < b->tabOrder; });
  for (const ControlDesign* control : reached) {
    createControl(*control);
  }
  for (auto control = controls.rbegin(); control != controls.rend(); ++control) {
    if (control->kind != ControlKind::RadioGroup) {
      continue;
    }
    // A group box is a BUTTON with BS_GROUPBOX, carrying the group's caption and the group's own
    // identifier; like every control, it is made at zero size for applyDpi to place.
    controls_[control->id] = CreateWindowExW(
        0, L"BUTTON", toUtf16(control->caption).c_str(),
        WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS | WS_GROUP | BS_GROUPBOX, 0, 0, 0, 0, window_,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(controlIdentifier(control->id))), thisModule(), nullptr);
  }
}

void Win32Window::createControl(const ControlDesign& design) {
  const auto identifier = [](int id) { return reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)); };
  const DWORD common = WS_CHILD | WS_VISIBLE | WS_CLIPSIBLINGS;
  switch (design.kind) {
    case ControlKind::Label: {
      // SS_NOTIFY: a label with a hint must see the mouse; SS_NOPREFIX: a path may hold "&".
      const DWORD align = design.centred ? SS_CENTER | SS_CENTERIMAGE : SS_LEFT;
      controls_[design.id] = CreateWindowExW(0, L"STATIC", toUtf16(design.caption).c_str(),
                                             common | align | SS_NOPREFIX | SS_NOTIFY, 0, 0, 0, 0, window_,
                                             identifier(controlIdentifier(design.id)), thisModule(), nullptr);
      break;
    }
    case ControlKind::Button: {
      // WS_GROUP makes each button and check box a group of its own, so the arrow keys do not
      // wander from it.
      HWND button = CreateWindowExW(0, L"BUTTON", toUtf16(design.caption).c_str(),
                                    common | WS_TABSTOP | WS_GROUP | BS_PUSHBUTTON, 0, 0, 0, 0, window_,
                                    identifier(controlIdentifier(design.id)), thisModule(), nullptr);
      controls_[design.id] = button;
      break;
    }
    case ControlKind::CheckBox: {
      HWND box = CreateWindowExW(0, L"BUTTON", toUtf16(design.caption).c_str(),
                                 common | WS_TABSTOP | WS_GROUP | BS_AUTOCHECKBOX, 0, 0, 0, 0, window_,
                                 identifier(controlIdentifier(design.id)), thisModule(), nullptr);
      SendMessageW(box, BM_SETCHECK, design.checked ? BST_CHECKED : BST_UNCHECKED, 0);
      controls_[design.id] = box;
      break;
    }
    case ControlKind::RadioGroup: {
      std::vector<HWND>& items = items_[design.id];
      for (std::size_t i = 0; i < design.items.size(); ++i) {
        // WS_GROUP on the first item alone starts the group the arrow keys move through; the later
        // items join it.
        const DWORD first = i == 0 ? WS_GROUP : 0;
        HWND item = CreateWindowExW(
            0, L"BUTTON", toUtf16(design.items[i]).c_str(), common | first | BS_AUTORADIOBUTTON, 0, 0, 0, 0,
            window_, identifier(itemIdentifier(design.id, static_cast<int>(i))), thisModule(), nullptr);
        // The design's itemIndex is checked; an index outside the items leaves every item
        // unchecked.
        const bool selected = static_cast<int>(i) == design.itemIndex;
        SendMessageW(item, BM_SETCHECK, selected ? BST_CHECKED : BST_UNCHECKED, 0);
        items.push_back(item);
      }
      markSelectedItemForTab(design.id);
      break;
    }
  }
}

// One tooltip window serves every hint.
void Win32Window::addHints() {
  tooltips_ = CreateWindowExW(WS_EX_TOPMOST, TOOLTIPS_CLASSW, nullptr,
                              WS_POPUP | TTS_NOPREFIX | TTS_ALWAYSTIP, CW_USEDEFAULT, CW_USEDEFAULT,
                              CW_USEDEFAULT, CW_USEDEFAULT, window_, nullptr, thisModule(), nullptr);
  for (const ControlDesign& design : formDesign().controls) {
    if (design.hint.empty()) {
      continue;
    }
    hintTexts_.push_back(toUtf16(design.hint));
    TTTOOLINFOW tool{};
    tool.cbSize = sizeof tool;
    // The tool is the control window itself, and TTF_SUBCLASS lets the tooltip watch that
    // control's mouse messages, which labels only get with SS_NOTIFY.
    tool.uFlags = TTF_IDISHWND | TTF_SUBCLASS;
    tool.hwnd = window_;
    // at throws for a hint on a control that was never made.
    tool.uId = reinterpret_cast<UINT_PTR>(controls_.at(design.id));
    tool.lpszText = hintTexts_.back().data();
    SendMessageW(tooltips_, TTM_ADDTOOLW, 0, reinterpret_cast<LPARAM>(&tool));
  }
}

HFONT Win32Window::fontFor(const FontDesign& design) {
  const std::string key = fontKey(design);
  // A cache hit returns the font made earlier at the current dots per inch.
  if (auto found = fonts_.find(key); found != fonts_.end()) {
    return found->second;
  }
  LOGFONTW font{};
  // A negative height asks for the character height rather than the cell height, in pixels at the
  // current dots per inch.
  font.lfHeight = -scaledToDpi(design.pixels, dpi_);
  font.lfWeight = design.bold ? FW_BOLD : FW_NORMAL;
  font.lfItalic = design.italic ? TRUE : FALSE;
  font.lfCharSet = SHIFTJIS_CHARSET;
  font.lfQuality = DEFAULT_QUALITY;
  lstrcpynW(font.lfFaceName, installedFace(design.face).c_str(), LF_FACESIZE);
  HFONT made = CreateFontIndirectW(&font);
  fonts_[key] = made;
  return made;
}

void Win32Window::applyDpi(int dpi) {
  // The old fonts are swapped out first, so that fontFor makes new ones at the new dots per inch.
  // They are deleted only at the end, after every control holds its new font.
  dpi_ = dpi > 0 ? dpi : kDesignDpi;
  std::map<std::string, HFONT> old;
  old.swap(fonts_);
  const auto scaled = [this](int pixels) { return scaledToDpi(pixels, dpi_); };
  const auto place = [](HWND control, const Bounds& bounds) {
    SetWindowPos(control, nullptr, bounds.left, bounds.top, bounds.width, bounds.height,
                 SWP_NOZORDER | SWP_NOACTIVATE);
  };
  const auto scaledBounds = [&scaled](const Bounds& bounds) {
    return Bounds{scaled(bounds.left), scaled(bounds.top), scaled(bounds.width), scaled(bounds.height)};
  };
  HDC screen = GetDC(window_);
  for (const ControlDesign& design : formDesign().controls) {
    HFONT font = fontFor(design.font);
    HWND control = controls_.at(design.id);
    SendMessageW(control, WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
    const Bounds bounds = scaledBounds(design.bounds);
    place(control, bounds);
    if (design.kind == ControlKind::Label && !design.centred) {
      // A label sizes itself to its text; one drawn with a size keeps that size, and grows wider where its
      // text needs it (the dots per inch round its size, and a stand-in face may be wider than the design's).
      sizeLabelToText(design.id, Bounds{0, 0, bounds.width, bounds.height});
    }
    if (design.kind != ControlKind::RadioGroup) {
      continue;
    }
    // The group's text height drives the item layout: radioItemBounds spreads the items over the
    // group's scaled size, from the scaled value coveredFrom gives. It returns item bounds
    // relative to the group, which are offset by the group's left and top.
    TEXTMETRICW metrics{};
    HGDIOBJ previous = SelectObject(screen, font);
    GetTextMetricsW(screen, &metrics);
    SelectObject(screen, previous);
    const std::vector<HWND>& items = items_.at(design.id);
    const std::vector<Bounds> itemBounds =
        radioItemBounds(bounds.width, bounds.height, static_cast<int>(items.size()), metrics.tmHeight,
                        scaled(coveredFrom(design.id)));
    for (std::size_t i = 0; i < items.size(); ++i) {
      SendMessageW(items[i], WM_SETFONT, reinterpret_cast<WPARAM>(font), FALSE);
      const Bounds& item = itemBounds[i];
      place(items[i], Bounds{bounds.left + item.left, bounds.top + item.top, item.width, item.height});
    }
  }
  ReleaseDC(window_, screen);
  // The button glyphs are reloaded at 16 design pixels scaled, after the old icons are destroyed,
  // and each button is handed its new icon.
  for (HICON glyph : glyphs_) {
    DestroyIcon(glyph);
  }
  glyphs_.clear();
  const int glyphSize = scaled(16);
  for (const auto& [id, resource] : {std::pair{ControlId::BitBtn1, kOpenGlyphResource},
                                     std::pair{ControlId::BitBtn2, kQuitGlyphResource}}) {
    auto* glyph = static_cast<HICON>(
        LoadImageW(thisModule(), MAKEINTRESOURCEW(resource), IMAGE_ICON, glyphSize, glyphSize, 0));
    glyphs_.push_back(glyph);
    SendMessageW(controls_.at(id), BM_SETIMAGE, IMAGE_ICON, reinterpret_cast<LPARAM>(glyph));
  }
  // The hint wrapping width scales with the dots per inch too.
  SendMessageW(tooltips_, TTM_SETMAXTIPWIDTH, 0, scaled(kHintWidth));
  const FormDesign& design = formDesign();
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(window_, GWL_EXSTYLE));
  // The window is sized from the scaled client size, keeping its position.
  const int width = scaled(design.clientWidth);
  const int height = scaled(design.clientHeight);
  const RECT outer = outerRectFor(width, height, style, exStyle, dpi_);
  SetWindowPos(window_, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  // The frame the system really draws may differ from the one it computes for these dots per inch.
  RECT client{};
  RECT frame{};
  GetClientRect(window_, &client);
  GetWindowRect(window_, &frame);
  // Corrected by the difference only when the client area missed: wanting 600 and getting 590
  // widens the frame by 10.
  if (client.right != width || client.bottom != height) {
    SetWindowPos(window_, nullptr, 0, 0, frame.right - frame.left + width - client.right,
                 frame.bottom - frame.top + height - client.bottom,
                 SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
  }
  for (const auto& [key, font] : old) {
    DeleteObject(font);
  }
  // Repaints the whole window with every control in its new place and font.
  InvalidateRect(window_, nullptr, TRUE);
}

// Measures the current caption in the label's own font. The width is the larger of the text and
// atLeast.width, so a text 130 wide in a 100-wide label gives 130, while one 80 wide keeps 100.
// The height is atLeast.height when positive, else the font's line height, or 0 for an empty
// caption.
void Win32Window::sizeLabelToText(ControlId label, Bounds atLeast) {
  HWND control = controls_.at(label);
  const std::wstring text = toUtf16(caption(label));
  HDC dc = GetDC(control);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(control, WM_GETFONT, 0, 0)));
  SIZE size{0, 0};
  TEXTMETRICW metrics{};
  GetTextMetricsW(dc, &metrics);
  if (!text.empty()) {
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
  }
  SelectObject(dc, previous);
  ReleaseDC(control, dc);
  const int width = std::max(static_cast<int>(size.cx), atLeast.width);
  // A label drawn with a size keeps its height: only a wider text than the design's needs more room.
  const int height =
      atLeast.height > 0 ? atLeast.height : (text.empty() ? 0 : static_cast<int>(metrics.tmHeight));
  SetWindowPos(control, nullptr, 0, 0, width, height, SWP_NOZORDER | SWP_NOMOVE | SWP_NOACTIVATE);
}

void Win32Window::markSelectedItemForTab(ControlId radioGroup) {
  // Tab reaches a group by its selected item alone; the arrow keys move within it.
  const std::vector<HWND>& items = items_.at(radioGroup);
  for (HWND item : items) {
    // Reads the check state from the item itself, so it follows clicks as well as BM_SETCHECK.
    const bool selected = SendMessageW(item, BM_GETCHECK, 0, 0) == BST_CHECKED;
    auto style = GetWindowLongPtrW(item, GWL_STYLE);
    style = selected ? (style | WS_TABSTOP) : (style & ~static_cast<LONG_PTR>(WS_TABSTOP));
    SetWindowLongPtrW(item, GWL_STYLE, style);
  }
}

HWND Win32Window::control(ControlId id) const {
  // ControlId::Form answers the main window; an id with no control throws from at.
  return id == ControlId::Form ? window_ : controls_.at(id);
}

HWND Win32Window::item(ControlId radioGroup, int index) const {
  // Both at calls throw, for an unknown group or an index out of range.
  return items_.at(radioGroup).at(static_cast<std::size_t>(index));
}

LRESULT CALLBACK Win32Window::windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  // The object comes from the stored pointer. It is null before the constructor stores it and
  // after the destructor clears it, and messages then go to DefWindowProcW.
  auto* self = reinterpret_cast<Win32Window*>(GetWindowLongPtrW(window, GWLP_USERDATA));
  if (self == nullptr) {
    return DefWindowProcW(window, message, wParam, lParam);
  }
  return self->handle(message, wParam, lParam);
}

// Called in the message loop before dispatch, so Ctrl+Z reaches the form whichever of the window's
// controls has the focus; 0x8000 is GetKeyState's key-down bit. It answers true only for a key it
// took, so that key is not also dispatched.
bool Win32Window::takeUndoKey(const MSG& message) {
  const bool ownWindow = message.hwnd == window_ || IsChild(window_, message.hwnd);
  const bool controlHeld = (GetKeyState(VK_CONTROL) & 0x8000) != 0;
  if (message.message != WM_KEYDOWN || message.wParam != 'Z' || !controlHeld || !ownWindow) {
    return false;
  }
  if (form_ != nullptr) {
    form_->undoRequested();
  }
  return true;
}

LRESULT Win32Window::handle(UINT message, WPARAM wParam, LPARAM lParam) {
  switch (message) {
    case WM_SYSCOMMAND:
      // The system keeps the low four bits of wParam for itself, so the command is compared
      // masked.
      if ((wParam & 0xFFF0) == kUndoSystemCommand) {
        if (form_ != nullptr) {
          form_->undoRequested();
        }
        return 0;
      }
      break;
    case WM_COMMAND:
      // Only button clicks are forwarded, radio items and check boxes included; other
      // notifications go to DefWindowProcW.
      if (HIWORD(wParam) == BN_CLICKED) {
        commandFrom(LOWORD(wParam));
        return 0;
      }
      break;
    case WM_CTLCOLORSTATIC:
      return colourOf(reinterpret_cast<HDC>(wParam), reinterpret_cast<HWND>(lParam));
    case WM_CLOSE:
      // The form may refuse to close, and then the window stays open.
      if (form_ == nullptr || form_->closeRequested()) {
        DestroyWindow(window_);
      }
      return 0;
    case WM_DESTROY:
      // Set by runWindowProgram; a window without it is destroyed without ending the message loop.
      if (quitWhenDestroyed_) {
        PostQuitMessage(0);
      }
      return 0;
    case WM_DPICHANGED: {
      // The new dots per inch is in HIWORD. applyDpi sets the size, and only the suggested
      // position is taken from lParam.
      applyDpi(HIWORD(wParam));
      const RECT* suggested = reinterpret_cast<const RECT*>(lParam);
      SetWindowPos(window_, nullptr, suggested->left, suggested->top, 0, 0,
                   SWP_NOZORDER | SWP_NOSIZE | SWP_NOACTIVATE);
      return 0;
    }
    case WM_DROPFILES:
      dropFiles(reinterpret_cast<HDROP>(wParam));
      return 0;
    default:
      break;
  }
  return DefWindowProcW(window_, message, wParam, lParam);
}

// Ignored until the form exists.
void Win32Window::commandFrom(int identifier) {
  if (form_ == nullptr) {
    return;
  }
  for (const ControlDesign& design : formDesign().controls) {
    const int own = controlIdentifier(design.id);
    // Maps an identifier back by the block it falls in: 1000 to 1015 belong to ControlId value 0,
    // 1016 to 1031 to value 1, and so on. A radio item's identifier lands in its group's block,
    // and an identifier outside every block is ignored.
    if (identifier < own || identifier >= own + kIdentifiersPerControl) {
      continue;
    }
    if (isRadioGroup(design.id)) {
      // The Tab stop moves to the newly checked item before the form hears of the click.
      markSelectedItemForTab(design.id);
    }
    form_->controlClicked(design.id);
    return;
  }
}

// Colours only the statics that have a colour entry, which are labels. The text takes the label's
// colour, the background takes the design's or the button face, and the returned brush paints the
// rest; other statics get the default.
LRESULT Win32Window::colourOf(HDC dc, HWND control) {
  for (const auto& [id, color] : fontColors_) {
    if (controls_.at(id) != control) {
      continue;
    }
    const std::optional<Color>& background = controlDesign(id).background;
    const COLORREF back = background ? colorRef(*background) : GetSysColor(COLOR_BTNFACE);
    SetTextColor(dc, colorRef(color));
    SetBkColor(dc, back);
    // The first use of a colour inserts a null entry; the brush is then made once per colour and
    // kept until the destructor.
    HBRUSH& brush = brushes_[back];
    if (brush == nullptr) {
      brush = CreateSolidBrush(back);
    }
    return reinterpret_cast<LRESULT>(brush);
  }
  return DefWindowProcW(window_, WM_CTLCOLORSTATIC, reinterpret_cast<WPARAM>(dc),
                        reinterpret_cast<LPARAM>(control));
}

void Win32Window::dropFiles(HDROP drop) {
  // 0xFFFFFFFF asks for the count, and only a drop of exactly one item is taken.
  const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
  std::wstring path;
  if (count == 1) {
    // The first query gives the length without the terminator, hence + 1; the second call's result
    // trims the string to the characters copied.
    path.resize(DragQueryFileW(drop, 0, nullptr, 0) + 1);
    path.resize(DragQueryFileW(drop, 0, path.data(), static_cast<UINT>(path.size())));
  }
  // The drop's memory is released before the path is tested.
  DragFinish(drop);
  const DWORD attributes = path.empty() ? INVALID_FILE_ATTRIBUTES : GetFileAttributesW(path.c_str());
  // A folder, or a path whose attributes cannot be read, is ignored.
  if (attributes == INVALID_FILE_ATTRIBUTES || (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0) {
    return;
  }
  form_->takeChosenFile(toUtf8(path));
}

// -1 when no item of the group is checked.
int Win32Window::itemIndex(ControlId radioGroup) const {
  const std::vector<HWND>& items = items_.at(radioGroup);
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (SendMessageW(items[i], BM_GETCHECK, 0, 0) == BST_CHECKED) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

void Win32Window::setItemIndex(ControlId radioGroup, int index) {
  const std::vector<HWND>& items = items_.at(radioGroup);
  // An out-of-range or already checked index does nothing, so the form hears controlClicked only
  // for a real change, as it would after a click.
  if (index < 0 || index >= static_cast<int>(items.size()) || index == itemIndex(radioGroup)) {
    return;
  }
  for (std::size_t i = 0; i < items.size(); ++i) {
    SendMessageW(items[i], BM_SETCHECK, static_cast<int>(i) == index ? BST_CHECKED : BST_UNCHECKED, 0);
  }
  markSelectedItemForTab(radioGroup);
  if (form_ != nullptr) {
    form_->controlClicked(radioGroup);
  }
}

bool Win32Window::checked(ControlId checkBox) const {
  return SendMessageW(controls_.at(checkBox), BM_GETCHECK, 0, 0) == BST_CHECKED;
}

void Win32Window::setChecked(ControlId checkBox, bool value) {
  // As with radio groups, the form is told only when the state really changes.
  if (checked(checkBox) == value) {
    return;
  }
  SendMessageW(controls_.at(checkBox), BM_SETCHECK, value ? BST_CHECKED : BST_UNCHECKED, 0);
  if (form_ != nullptr) {
    form_->controlClicked(checkBox);
  }
}

std::string Win32Window::caption(ControlId id) const {
  HWND target = control(id);
  // One more character for the terminator; the result is cut to what WM_GETTEXT copied.
  const auto length = static_cast<std::size_t>(SendMessageW(target, WM_GETTEXTLENGTH, 0, 0));
  std::wstring text(length + 1, L'\0');
  const auto got = static_cast<std::size_t>(SendMessageW(target, WM_GETTEXT, static_cast<WPARAM>(text.size()),
                                                         reinterpret_cast<LPARAM>(text.data())));
  text.resize(got);
  return toUtf8(text);
}

void Win32Window::setCaption(ControlId id, std::string_view text) {
  SetWindowTextW(control(id), toUtf16(text).c_str());
  const ControlDesign& design = controlDesign(id);
  // A left-aligned label is resized to its new text, never below its design size at the current
  // dots per inch.
  if (design.kind == ControlKind::Label && !design.centred) {
    sizeLabelToText(
        id, Bounds{0, 0, scaledToDpi(design.bounds.width, dpi_), scaledToDpi(design.bounds.height, dpi_)});
  }
  InvalidateRect(control(id), nullptr, TRUE);
}

bool Win32Window::enabled(ControlId id) const {
  return IsWindowEnabled(control(id)) != FALSE;
}

void Win32Window::setEnabled(ControlId id, bool value) {
  EnableWindow(control(id), value ? TRUE : FALSE);
}

Color Win32Window::fontColor(ControlId label) const {
  return fontColors_.at(label);
}

void Win32Window::setFontColor(ControlId label, Color color) {
  // at throws for a control that is not a label; the repaint goes through colourOf with the new
  // colour.
  fontColors_.at(label) = color;
  InvalidateRect(controls_.at(label), nullptr, TRUE);
}

// For use while a run holds the message loop. Both labels are redrawn at once, then only WM_PAINT
// messages are pumped, so no click or key is handled until the run is over.
void Win32Window::paintNow() {
  for (ControlId label : {ControlId::Label4, ControlId::Label5}) {
    RedrawWindow(controls_.at(label), nullptr, nullptr, RDW_INVALIDATE | RDW_ERASE | RDW_UPDATENOW);
  }
  // Other pending paints go through too; input waits until the run is over.
  MSG message;
  while (PeekMessageW(&message, nullptr, WM_PAINT, WM_PAINT, PM_REMOVE)) {
    DispatchMessageW(&message);
  }
}

void Win32Window::closeWindow() {
  // Goes through WM_CLOSE, so the form's closeRequested still decides whether the window closes.
  SendMessageW(window_, WM_CLOSE, 0, 0);
}

UINT Win32MessageBox::styleFor(platform::MessageKind kind) {
  return MB_OK | (kind == platform::MessageKind::Failure ? MB_ICONERROR : MB_ICONINFORMATION);
}

void Win32MessageBox::show(const std::string& text, platform::MessageKind kind) {
  MessageBoxW(owner_, toUtf16(text).c_str(), toUtf16(kApplicationTitle).c_str(), styleFor(kind));
}

// The filter is pairs of a text and its semicolon-joined patterns, each ended by a null, with one
// more null after the last pair: "JPEG\0*.jpg;*.jpe\0\0". The request owns every buffer the
// OPENFILENAMEW points into and is returned on the heap, so those pointers stay put while it is
// handed over.
std::unique_ptr<OpenFileNameRequest> openFileNameFor(const OpenDialog& dialog, HWND owner) {
  auto request = std::make_unique<OpenFileNameRequest>();
  for (const FileFilter& filter : dialog.filters()) {
    request->filter += toUtf16(filter.text);
    request->filter.push_back(L'\0');
    std::string patterns;
    for (const std::string& pattern : filter.patterns) {
      patterns += (patterns.empty() ? "" : ";") + pattern;
    }
    request->filter += toUtf16(patterns);
    request->filter.push_back(L'\0');
  }
  request->filter.push_back(L'\0');
  request->initialDir = toUtf16(dialog.InitialDir());
  const std::wstring previous = toUtf16(dialog.FileName);
  // Room for a long path, as the host takes paths past MAX_PATH.
  request->file.assign(std::max<std::size_t>(32768, previous.size() + 1), L'\0');
  // The previous file name seeds the dialog; the rest of the buffer stays zeroed, which terminates
  // it.
  std::copy(previous.begin(), previous.end(), request->file.begin());
  OPENFILENAMEW& fields = request->fields;
  fields.lStructSize = sizeof fields;
  fields.hwndOwner = owner;
  fields.lpstrFilter = request->filter.c_str();
  fields.nFilterIndex = static_cast<DWORD>(dialog.FilterIndex);
  fields.lpstrFile = request->file.data();
  fields.nMaxFile = static_cast<DWORD>(request->file.size());
  // An empty initial folder passes null, leaving the choice to the dialog.
  fields.lpstrInitialDir = request->initialDir.empty() ? nullptr : request->initialDir.c_str();
  // The class library's ofReadOnly and ofHideReadOnly, in the Explorer-style dialog it always shows.
  fields.Flags = OFN_READONLY | OFN_HIDEREADONLY | OFN_EXPLORER;
  return request;
}

std::optional<FileChoice> Win32FileChooser::choose(const OpenDialog& dialog) {
  const std::unique_ptr<OpenFileNameRequest> request = openFileNameFor(dialog, owner_);
  // A cancel or a failure both give nullopt; otherwise the chosen path is returned with the filter
  // index the user left selected.
  if (!GetOpenFileNameW(&request->fields)) {
    return std::nullopt;
  }
  return FileChoice{toUtf8(request->file.data()), static_cast<int>(request->fields.nFilterIndex)};
}

// ---- The undo dialog --------------------------------------------------------------------------------

namespace {

// Captions and lists take 100 plus their UndoControl value; the buttons take IDOK and IDCANCEL, so
// the dialog manager routes Enter and Escape to them.
constexpr int kFirstUndoControl = 100;

// What the dialog procedure works on: the session, its controls and the fonts made for it.
struct UndoDialogState {
  // Lives on execute's stack for the whole modal loop, and reaches the procedure through lParam
  // and DWLP_USER.
  UndoDialogSession& session;
  HWND owner;
  std::map<UndoControl, HWND> controls;
  HFONT font = nullptr;
  int dpi = kDesignDpi;
};

// A dialog template with no controls: they are made at WM_INITDIALOG, in pixels.
std::vector<WORD> emptyDialogTemplate() {
  // A DLGTEMPLATE followed by three zero words for menu, class and title; with no DS_SETFONT, no
  // font data follows. Its size is replaced at WM_INITDIALOG.
  std::vector<WORD> words(sizeof(DLGTEMPLATE) / sizeof(WORD), 0);
  DLGTEMPLATE dialog{};
  dialog.style = WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME;
  dialog.cdit = 0;
  dialog.cx = 100;
  dialog.cy = 50;
  std::memcpy(words.data(), &dialog, sizeof dialog);
  words.push_back(0);  // no menu
  words.push_back(0);  // the standard class
  words.push_back(0);  // no title yet
  return words;
}

const wchar_t* windowClassOf(UndoControlKind kind) {
  switch (kind) {
    case UndoControlKind::Label:
      return L"STATIC";
    case UndoControlKind::List:
      return L"LISTBOX";
    case UndoControlKind::Button:
      return L"BUTTON";
  }
  return L"STATIC";
}

DWORD styleOf(const UndoControlDesign& design) {
  DWORD style = WS_CHILD | WS_VISIBLE | (design.tabOrder >= 0 ? WS_TABSTOP : 0);
  switch (design.kind) {
    case UndoControlKind::Label:
      return style | SS_LEFT | SS_NOPREFIX;
    case UndoControlKind::List:
      // LBS_NOINTEGRALHEIGHT keeps the design height exactly; LBS_NOTIFY sends the LBN_SELCHANGE
      // that drives pickRun.
      return style | WS_BORDER | WS_VSCROLL | WS_HSCROLL | LBS_NOTIFY | LBS_NOINTEGRALHEIGHT;
    case UndoControlKind::Button:
      // Only the design's default button gets BS_DEFPUSHBUTTON.
      return style | (design.id == undoDialogDesign().defaultButton ? BS_DEFPUSHBUTTON : BS_PUSHBUTTON);
  }
  return style;
}

// Each line is measured in the list's own font as it is added, and the widest sets the horizontal
// extent, with 8 pixels to spare.
void fillList(HWND list, const std::vector<std::string>& lines) {
  SendMessageW(list, LB_RESETCONTENT, 0, 0);
  HDC dc = GetDC(list);
  HGDIOBJ previous = SelectObject(dc, reinterpret_cast<HFONT>(SendMessageW(list, WM_GETFONT, 0, 0)));
  LONG widest = 0;
  for (const std::string& line : lines) {
    const std::wstring text = toUtf16(line);
    SendMessageW(list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    SIZE size{0, 0};
    GetTextExtentPoint32W(dc, text.c_str(), static_cast<int>(text.size()), &size);
    widest = std::max(widest, size.cx);
  }
  SelectObject(dc, previous);
  ReleaseDC(list, dc);
  // Room for the longest line, so that the list scrolls sideways to it.
  SendMessageW(list, LB_SETHORIZONTALEXTENT, static_cast<WPARAM>(widest + 8), 0);
}

void showPlan(UndoDialogState& state) {
  fillList(state.controls.at(UndoControl::Plan), state.session.planLines());
  // The Undo button is enabled only while the session can undo.
  EnableWindow(state.controls.at(UndoControl::UndoButton), state.session.canUndo() ? TRUE : FALSE);
}

void createUndoControls(HWND dialog, UndoDialogState& state) {
  const UndoDialogDesign& design = undoDialogDesign();
  // The dots per inch comes from execute; when it is not positive, it is measured on the owner, or
  // on the dialog when there is no owner.
  if (state.dpi <= 0) {
    state.dpi = dpiOf(state.owner != nullptr ? state.owner : dialog);
  }
  const auto scaled = [&state](int pixels) { return scaledToDpi(pixels, state.dpi); };
  LOGFONTW font{};
  font.lfHeight = -scaled(design.font.pixels);
  font.lfWeight = FW_NORMAL;
  font.lfCharSet = SHIFTJIS_CHARSET;
  lstrcpynW(font.lfFaceName, installedFace(design.font.face).c_str(), LF_FACESIZE);
  // One font for every control, deleted by execute after the dialog has returned.
  state.font = CreateFontIndirectW(&font);
  SetWindowTextW(dialog, toUtf16(design.caption).c_str());
  std::vector<std::pair<int, const UndoControlDesign*>> ordered;
  for (const UndoControlDesign& control : design.controls) {
    // Captions sort first at -1; stable_sort keeps design order among equal orders.
    ordered.emplace_back(control.tabOrder < 0 ? -1 : control.tabOrder, &control);
  }
  // Made in tab order, as the dialog manager tabs in the order its controls were made.
  std::stable_sort(ordered.begin(), ordered.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [order, control] : ordered) {
    const Bounds& b = control->bounds;
    HWND made = CreateWindowExW(
        control->kind == UndoControlKind::List ? WS_EX_CLIENTEDGE : 0, windowClassOf(control->kind),
        toUtf16(control->caption).c_str(), styleOf(*control), scaled(b.left), scaled(b.top), scaled(b.width),
        scaled(b.height), dialog,
        reinterpret_cast<HMENU>(static_cast<INT_PTR>(Win32UndoDialog::identifierOf(control->id))),
        thisModule(), nullptr);
    SendMessageW(made, WM_SETFONT, reinterpret_cast<WPARAM>(state.font), FALSE);
    state.controls[control->id] = made;
  }
  SendMessageW(dialog, DM_SETDEFID, static_cast<WPARAM>(Win32UndoDialog::identifierOf(design.defaultButton)),
               0);
  const auto style = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_STYLE));
  const auto exStyle = static_cast<DWORD>(GetWindowLongPtrW(dialog, GWL_EXSTYLE));
  const RECT outer =
      outerRectFor(scaled(design.clientWidth), scaled(design.clientHeight), style, exStyle, state.dpi);
  RECT ownerRect{0, 0, 0, 0};
  if (state.owner != nullptr) {
    GetWindowRect(state.owner, &ownerRect);
  }
  // Placed 16 scaled pixels right of and below the owner's top-left corner, or the screen's when
  // there is no owner.
  SetWindowPos(dialog, nullptr, ownerRect.left + scaled(16), ownerRect.top + scaled(16),
               outer.right - outer.left, outer.bottom - outer.top, SWP_NOZORDER);
  // The frame the system really draws may differ from the one it computes.
  RECT client{};
  RECT frame{};
  GetClientRect(dialog, &client);
  GetWindowRect(dialog, &frame);
  // Resized by the difference, so the client area comes out at the scaled design size.
  SetWindowPos(dialog, nullptr, 0, 0, frame.right - frame.left + scaled(design.clientWidth) - client.right,
               frame.bottom - frame.top + scaled(design.clientHeight) - client.bottom,
               SWP_NOZORDER | SWP_NOMOVE);
  // Filled after every control holds the font, so fillList measures lines in it.
  SetWindowTextW(state.controls.at(UndoControl::RunsCaption), toUtf16(state.session.runsCaption()).c_str());
  fillList(state.controls.at(UndoControl::Runs), state.session.runLines());
  showPlan(state);
  SetFocus(state.controls.at(UndoControl::Runs));
}

INT_PTR CALLBACK undoDialogProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
  // Null for messages before WM_INITDIALOG, which is why WM_COMMAND checks it.
  auto* state = reinterpret_cast<UndoDialogState*>(GetWindowLongPtrW(dialog, DWLP_USER));
  switch (message) {
    case WM_INITDIALOG:
      state = reinterpret_cast<UndoDialogState*>(lParam);
      SetWindowLongPtrW(dialog, DWLP_USER, lParam);
      createUndoControls(dialog, *state);
      return FALSE;  // the focus is set
    case WM_COMMAND: {
      if (state == nullptr) {
        return FALSE;
      }
      const int identifier = LOWORD(wParam);
      // Enter and the Undo button both arrive as IDOK, which closes the dialog only while the plan
      // can be undone.
      if (identifier == IDOK) {
        if (state->session.canUndo()) {
          EndDialog(dialog, IDOK);
        }
        return TRUE;
      }
      if (identifier == IDCANCEL) {
        EndDialog(dialog, IDCANCEL);
        return TRUE;
      }
      // Picks are taken only in the every-folder listing; for one folder the plan stays the one
      // made when the session opened.
      if (identifier == Win32UndoDialog::identifierOf(UndoControl::Runs) && HIWORD(wParam) == LBN_SELCHANGE &&
          state->session.everyFolder()) {
        const auto row = SendMessageW(state->controls.at(UndoControl::Runs), LB_GETCURSEL, 0, 0);
        if (row != LB_ERR) {
          state->session.pickRun(static_cast<int>(row));
          showPlan(*state);
        }
        return TRUE;
      }
      return FALSE;
    }
    default:
      return FALSE;
  }
}

}  // namespace

int Win32UndoDialog::identifierOf(UndoControl control) {
  switch (control) {
    case UndoControl::UndoButton:
      return IDOK;
    case UndoControl::CancelButton:
      return IDCANCEL;
    default:
      return kFirstUndoControl + static_cast<int>(control);
  }
}

bool Win32UndoDialog::execute(UndoDialogSession& session) {
  // The owner's dots per inch and the owner window are handed to the procedure through the state.
  UndoDialogState state{session, owner_, {}, nullptr, dpi_};
  const std::vector<WORD> dialogTemplate = emptyDialogTemplate();
  const INT_PTR answer =
      DialogBoxIndirectParamW(thisModule(), reinterpret_cast<LPCDLGTEMPLATEW>(dialogTemplate.data()), owner_,
                              undoDialogProcedure, reinterpret_cast<LPARAM>(&state));
  if (state.font != nullptr) {
    DeleteObject(state.font);
  }
  // True only for IDOK with a plan that can be undone; the dialog's font is deleted whatever the
  // answer.
  return answer == IDOK && session.canUndo();
}

// Any exception from making the window or from the loop is caught and shown as a failure box; 0 is
// returned either way.
int runWindowProgram(const std::function<std::unique_ptr<Win32Window>()>& makeWindow,
                     platform::MessageBox& messages, int showCommand) {
  try {
    const std::unique_ptr<Win32Window> window = makeWindow();
    window->quitWhenDestroyed();
    ShowWindow(window->handle(), showCommand);
    UpdateWindow(window->handle());
    MSG message;
    // GetMessageW gives 0 on WM_QUIT and -1 on an error, and both end the loop.
    while (GetMessageW(&message, nullptr, 0, 0) > 0) {
      // IsDialogMessageW handles Tab and the arrow keys among the window's controls; a message it
      // takes is not dispatched again.
      if (!window->takeUndoKey(message) && !IsDialogMessageW(window->handle(), &message)) {
        TranslateMessage(&message);
        DispatchMessageW(&message);
      }
    }
  } catch (...) {
    messages.showFailure(exceptionText(std::current_exception()));
  }
  return 0;
}

}  // namespace kestrava::ui
