#include <windows.h>

#include <string>
#include <string_view>

#include "platform/cp932.h"
#include "platform/utf16_windows.h"

namespace kestrava::platform {
namespace {

constexpr UINT kJapaneseCodePage = 932;

// False for bytes that are no text of the code page.
bool cp932ToUtf16(std::string_view cp932, std::wstring* out) {
  out->clear();
  if (cp932.empty()) {
    return true;
  }
  const int size = static_cast<int>(cp932.size());
  const int units =
      MultiByteToWideChar(kJapaneseCodePage, MB_ERR_INVALID_CHARS, cp932.data(), size, nullptr, 0);
  if (units <= 0) {
    return false;
  }
  out->resize(static_cast<std::size_t>(units));
  return MultiByteToWideChar(kJapaneseCodePage, MB_ERR_INVALID_CHARS, cp932.data(), size, out->data(),
                             units) == units;
}

// The code page's default character counts as a failure: it marks a character the page lacks. No best
// fit is asked for either.
bool utf16ToCp932(std::wstring_view text, std::string* out) {
  out->clear();
  if (text.empty()) {
    return true;
  }
  BOOL usedDefault = FALSE;
  const int size = static_cast<int>(text.size());
  const int bytes = WideCharToMultiByte(kJapaneseCodePage, WC_NO_BEST_FIT_CHARS, text.data(), size, nullptr,
                                        0, nullptr, &usedDefault);
  if (bytes <= 0 || usedDefault) {
    return false;
  }
  out->resize(static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(kJapaneseCodePage, WC_NO_BEST_FIT_CHARS, text.data(), size, out->data(), bytes,
                             nullptr, &usedDefault) == bytes &&
         !usedDefault;
}

}  // namespace

// The UTF-8 side follows utf16.h's rule: a text that is not well formed is refused.
bool utf8FromCp932(std::string_view cp932, std::string* out) {
  std::wstring text;
  return cp932ToUtf16(cp932, &text) && toUtf8IfWellFormed(text, out);
}

bool cp932FromUtf8(std::string_view utf8, std::string* out) {
  std::wstring text;
  std::wstring back;
  return toUtf16IfWellFormed(utf8, &text) && utf16ToCp932(text, out) && cp932ToUtf16(*out, &back) &&
         back == text;
}

}  // namespace kestrava::platform
