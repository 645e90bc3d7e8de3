#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The form as its designer drew it: every control's place, size, caption, items, defaults, font, colours
// and hint, in one table that both windows (Qt on Linux, Win32 on Windows) build their controls from.
// No toolkit here.
namespace kestrava::ui {

// The controls by their designer's names; Form is the form itself (the sender of FormCreate).
enum class ControlId {
  Form,
  Label1,
  Label3,
  Label4,
  Label5,
  Button1,
  Button2,
  BitBtn1,
  BitBtn2,
  CheckBox1,
  CheckBox2,
  RadioGroup1,
  RadioGroup2,
  RadioGroup3,
  RadioGroup4,
  RadioGroup5,
  RadioGroup6,
  RadioGroup7,
};

enum class ControlKind { Label, Button, CheckBox, RadioGroup };

struct Color {
  std::uint8_t red = 0;
  std::uint8_t green = 0;
  std::uint8_t blue = 0;
  friend bool operator==(const Color&, const Color&) = default;
};

// The class library's colours by name; clBtnFace and clWindowText are the system's, and the design leaves
// them empty.
inline constexpr Color clRed{255, 0, 0};
inline constexpr Color clBlack{0, 0, 0};
inline constexpr Color clNavy{0, 0, 128};
inline constexpr Color clYellow{255, 255, 0};
inline constexpr Color clWhite{255, 255, 255};

// Pixels at 96 dots per inch, within the form's client area.
struct Bounds {
  int left = 0;
  int top = 0;
  int width = 0;
  int height = 0;
  int right() const { return left + width; }
  int bottom() const { return top + height; }
  friend bool operator==(const Bounds&, const Bounds&) = default;
};

// A face as the form names it, and the face that stands in where it is missing. The height is that of
// the characters, in pixels.
struct FontDesign {
  const char* face;
  const char* standIn;
  int pixels;
  bool bold = false;
  bool italic = false;
};

struct ControlDesign {
  ControlId id;
  const char* name;
  ControlKind kind;
  Bounds bounds;  // a label that sizes itself to its text has width and height 0
  std::string caption;
  std::vector<std::string> items;  // a radio group's, top to bottom
  int itemIndex = -1;              // a radio group's selection at creation
  bool checked = false;            // a check box's state at creation
  bool glyph = false;              // a button with a picture beside its caption
  bool centred = false;            // a label's text centred in its bounds
  FontDesign font;
  std::optional<Color> textColor;   // empty: clWindowText
  std::optional<Color> background;  // empty: clBtnFace
  std::string hint;                 // empty: no hint shown
  int tabOrder = -1;                // -1: not reached by Tab
};

struct FormDesign {
  std::string caption;
  // The outer size the form was designed with, and the client area inside the 4-pixel frame and 23-pixel
  // caption bar of its time; the windows keep the client area whatever frame the system draws.
  Bounds outer;
  int clientWidth;
  int clientHeight;
  FontDesign font;
  std::vector<ControlDesign> controls;  // in the designer's order: a later one lies over an earlier one
};

const FormDesign& formDesign();
const ControlDesign& controlDesign(ControlId id);
const char* controlName(ControlId id);

// The open dialog's filters, "text|patterns|text|patterns...", patterns separated by ";".
extern const char kDialogFilter[];

// Where a radio group laid later over this group's right edge begins, in this group's coordinates; 0 when
// none is.
int coveredFrom(ControlId group);

// The items of a radio group as the class library arranges them, in the group's coordinates: one column
// 10 pixels narrower than the group, 8 pixels in; below the caption's line (captionLineHeight, the height
// of a line of the group's font), the rest of the height less 5 pixels is shared out evenly, and what does
// not divide is split above and below. Items end short of a group laid over the right edge (coveredFrom).
std::vector<Bounds> radioItemBounds(int groupWidth, int groupHeight, int itemCount, int captionLineHeight,
                                    int coveredFrom);

// A design length at a number of dots per inch, rounded as the system scales.
int scaledToDpi(int pixels, int dpi);

}  // namespace kestrava::ui
