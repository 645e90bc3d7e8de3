#pragma once

#include <string>
#include <string_view>

#include "platform/utf16.h"

// utf16.h's one rule for the Windows API, whose wchar_t is a UTF-16 unit.
namespace kestrava::platform {

static_assert(sizeof(wchar_t) == sizeof(char16_t), "the Windows API's wide characters are UTF-16 units");

// For a text to show: each ill-formed part is U+FFFD.
inline std::wstring toUtf16(std::string_view utf8) {
  const std::u16string text = utf16FromUtf8(utf8).text;
  return std::wstring(text.begin(), text.end());
}

inline std::string toUtf8(std::wstring_view utf16) {
  return utf8FromUtf16(std::u16string(utf16.begin(), utf16.end())).text;
}

// For a name that must be exact: false when the text is not well formed (*out then holds it with U+FFFD).
inline bool toUtf16IfWellFormed(std::string_view utf8, std::wstring* out) {
  const Utf16Text converted = utf16FromUtf8(utf8);
  out->assign(converted.text.begin(), converted.text.end());
  return converted.wellFormed;
}

inline bool toUtf8IfWellFormed(std::wstring_view utf16, std::string* out) {
  Utf8Text converted = utf8FromUtf16(std::u16string(utf16.begin(), utf16.end()));
  *out = std::move(converted.text);
  return converted.wellFormed;
}

}  // namespace kestrava::platform
