/*
 * Converts between UTF-8 and UTF-16 one code point at a time. decodeAt reads one UTF-8 sequence,
 * using leadOf for the allowed range of each first byte and bytesMatched to count the continuation
 * bytes that fit. appendUtf16 and appendUtf8 then encode the result. Each ill-formed part becomes
 * U+FFFD and clears the wellFormed flag of the answer. wholeUtf8Prefix reuses leadOf and
 * bytesMatched to find a sequence at the end that is cut short but still valid.
 */
#include "platform/utf16.h"

#include <cstdint>

namespace kestrava::platform {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

struct Decoded {
  char32_t codePoint;
  std::size_t length;  // bytes taken, at least 1
  bool wellFormed;
};

// The range the second byte of a sequence must lie in, by its first byte (Unicode's table of well-formed
// UTF-8); later bytes are 80-BF. No range: the byte begins no sequence.
struct Lead {
  std::size_t length = 0;
  unsigned char secondLow = 0x80;
  unsigned char secondHigh = 0xBF;
};

Lead leadOf(unsigned char byte) {
  // C0 and C1 are absent because they could only begin overlong two-byte forms.
  if (byte >= 0xC2 && byte <= 0xDF) {
    return {2};
  }
  if (byte == 0xE0) {
    // A second byte below A0 after E0 would be an overlong form; the same holds for a second byte
    // below 90 after F0.
    return {3, 0xA0, 0xBF};
  }
  if (byte == 0xED) {
    return {3, 0x80, 0x9F};  // past 9F it would encode a surrogate
  }
  if (byte >= 0xE1 && byte <= 0xEF) {
    return {3};
  }
  if (byte == 0xF0) {
    return {4, 0x90, 0xBF};
  }
  if (byte >= 0xF1 && byte <= 0xF3) {
    return {4};
  }
  if (byte == 0xF4) {
    return {4, 0x80, 0x8F};  // past 8F it would pass U+10FFFF
  }
  // Continuation bytes 80-BF, C0, C1 and F5-FF all land here with length 0.
  return {};
}

// How many bytes from `at` continue the sequence that `lead` begins there (the lead byte counted).
std::size_t bytesMatched(std::string_view utf8, std::size_t at, const Lead& lead) {
  std::size_t matched = 1;
  // Stops at the end of the input or at the first byte outside its range. For "E5 86 z" the count
  // is 2.
  while (matched < lead.length && at + matched < utf8.size()) {
    const auto byte = static_cast<unsigned char>(utf8[at + matched]);
    const unsigned char low = matched == 1 ? lead.secondLow : 0x80;
    const unsigned char high = matched == 1 ? lead.secondHigh : 0xBF;
    if (byte < low || byte > high) {
      break;
    }
    ++matched;
  }
  return matched;
}

Decoded decodeAt(std::string_view utf8, std::size_t at) {
  const auto first = static_cast<unsigned char>(utf8[at]);
  if (first < 0x80) {
    return {first, 1, true};
  }
  const Lead lead = leadOf(first);
  if (lead.length == 0) {
    return {kReplacement, 1, false};
  }
  const std::size_t matched = bytesMatched(utf8, at, lead);
  // All matched bytes are consumed as one U+FFFD. For "E0 80 AF", the byte 80 is below E0's floor
  // of A0, so only E0 is consumed; 80 and AF then each become their own U+FFFD.
  if (matched < lead.length) {
    return {kReplacement, matched, false};
  }
  // The mask keeps the payload bits of the lead byte: 0x1F for length 2, 0x0F for 3, 0x07 for 4.
  // For C3 A9: C3 & 1F = 3, and (3 << 6) | (A9 & 3F) = 0xE9.
  char32_t codePoint = first & (0x7F >> lead.length);
  for (std::size_t i = 1; i < lead.length; ++i) {
    codePoint = (codePoint << 6) | (static_cast<unsigned char>(utf8[at + i]) & 0x3F);
  }
  return {codePoint, lead.length, true};
}

void appendUtf16(char32_t codePoint, std::u16string* out) {
  if (codePoint < 0x10000) {
    out->push_back(static_cast<char16_t>(codePoint));
    return;
  }
  // For U+1F4F7, offset is 0xF4F7. offset >> 10 = 0x3D gives D83D, and offset & 0x3FF = 0xF7 gives
  // DCF7.
  const char32_t offset = codePoint - 0x10000;
  out->push_back(static_cast<char16_t>(0xD800 + (offset >> 10)));
  out->push_back(static_cast<char16_t>(0xDC00 + (offset & 0x3FF)));
}

void appendUtf8(char32_t codePoint, std::string* out) {
  if (codePoint < 0x80) {
    out->push_back(static_cast<char>(codePoint));
  } else if (codePoint < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (codePoint >> 6)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else if (codePoint < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (codePoint >> 12)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (codePoint >> 18)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((codePoint >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (codePoint & 0x3F)));
  }
}

bool isHighSurrogate(char16_t unit) {
  return unit >= 0xD800 && unit <= 0xDBFF;
}

bool isLowSurrogate(char16_t unit) {
  return unit >= 0xDC00 && unit <= 0xDFFF;
}

}  // namespace

Utf16Text utf16FromUtf8(std::string_view utf8) {
  Utf16Text out;
  // No input byte yields more than one UTF-16 unit, so this reservation is an upper bound.
  out.text.reserve(utf8.size());
  for (std::size_t at = 0; at < utf8.size();) {
    const Decoded decoded = decodeAt(utf8, at);
    appendUtf16(decoded.codePoint, &out.text);
    out.wellFormed = out.wellFormed && decoded.wellFormed;
    at += decoded.length;
  }
  return out;
}

Utf8Text utf8FromUtf16(std::u16string_view utf16) {
  Utf8Text out;
  out.text.reserve(utf16.size());
  for (std::size_t at = 0; at < utf16.size(); ++at) {
    const char16_t unit = utf16[at];
    if (isHighSurrogate(unit) && at + 1 < utf16.size() && isLowSurrogate(utf16[at + 1])) {
      // This is the reverse of appendUtf16. D83D DCF7 gives 0x10000 + (0x3D << 10) + 0xF7 =
      // 0x1F4F7.
      appendUtf8(0x10000 + ((static_cast<char32_t>(unit) - 0xD800) << 10) + (utf16[at + 1] - 0xDC00),
                 &out.text);
      ++at;
    } else if (isHighSurrogate(unit) || isLowSurrogate(unit)) {
      appendUtf8(kReplacement, &out.text);
      out.wellFormed = false;
    } else {
      // Any unit that is not a surrogate, U+FFFD included, converts as well formed.
      appendUtf8(unit, &out.text);
    }
  }
  return out;
}

std::size_t wholeUtf8Prefix(std::string_view utf8) {
  // A sequence is at most 4 bytes, so only the last 3 can belong to one that more bytes could complete.
  const std::size_t from = utf8.size() > 3 ? utf8.size() - 3 : 0;
  for (std::size_t at = from; at < utf8.size(); ++at) {
    const Lead lead = leadOf(static_cast<unsigned char>(utf8[at]));
    // The sequence would run past the end, and every byte present so far is valid, so more bytes
    // could still complete it. For "ab E5 86": at 2 the length is 3 but only 2 bytes remain, both
    // match, and the answer is 2. For "ab ED A0", A0 is outside ED's range of 80-9F, so nothing is
    // kept back and the answer is 4.
    if (lead.length > utf8.size() - at && bytesMatched(utf8, at, lead) == utf8.size() - at) {
      return at;
    }
  }
  return utf8.size();
}

}  // namespace kestrava::platform
