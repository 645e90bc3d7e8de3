#include <windows.h>

#include <string>
#include <string_view>

#include "platform/cp932.h"

namespace kestrava::platform {
namespace {

constexpr UINT kJapaneseCodePage = 932;

// False for bytes that are no text of the code page.
bool toUtf16(UINT codePage, std::string_view bytes, std::wstring* out) {
  out->clear();
  if (bytes.empty()) {
    return true;
  }
  const int size = static_cast<int>(bytes.size());
  const int units = MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, nullptr, 0);
  if (units <= 0) {
    return false;
  }
  out->resize(static_cast<std::size_t>(units));
  return MultiByteToWideChar(codePage, MB_ERR_INVALID_CHARS, bytes.data(), size, out->data(), units) == units;
}

// The code page's default character counts as a failure: it marks a character the page lacks.
bool fromUtf16(UINT codePage, std::wstring_view text, std::string* out) {
  out->clear();
  if (text.empty()) {
    return true;
  }
  const bool utf8 = codePage == CP_UTF8;
  // UTF-8 takes neither flag nor default character; every other page is asked for no best fit.
  const DWORD flags = utf8 ? WC_ERR_INVALID_CHARS : WC_NO_BEST_FIT_CHARS;
  BOOL usedDefault = FALSE;
  BOOL* const usedDefaultOut = utf8 ? nullptr : &usedDefault;
  const int size = static_cast<int>(text.size());
  const int bytes =
      WideCharToMultiByte(codePage, flags, text.data(), size, nullptr, 0, nullptr, usedDefaultOut);
  if (bytes <= 0 || usedDefault) {
    return false;
  }
  out->resize(static_cast<std::size_t>(bytes));
  return WideCharToMultiByte(codePage, flags, text.data(), size, out->data(), bytes, nullptr,
                             usedDefaultOut) == bytes &&
         !usedDefault;
}

}  // namespace

bool utf8FromCp932(std::string_view cp932, std::string* out) {
  std::wstring text;
  return toUtf16(kJapaneseCodePage, cp932, &text) && fromUtf16(CP_UTF8, text, out);
}

bool cp932FromUtf8(std::string_view utf8, std::string* out) {
  std::wstring text;
  std::wstring back;
  return toUtf16(CP_UTF8, utf8, &text) && fromUtf16(kJapaneseCodePage, text, out) &&
         toUtf16(kJapaneseCodePage, *out, &back) && back == text;
}

}  // namespace kestrava::platform
