#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// UTF-8 and UTF-16, converted by one rule for every caller (the Windows host's file names, the Win32
// window's texts, the command line's arguments and console, the CP932 tables): a text that is not well
// formed still converts, each ill-formed part becoming U+FFFD, and the answer says so. In UTF-8 an
// ill-formed part is the longest start of a sequence that could still have become a character (a cut
// sequence is one U+FFFD), or else one byte (a stray continuation byte, C0, C1, F5-FF, an overlong form, an
// encoded surrogate, a code point past U+10FFFF); in UTF-16 it is a surrogate without its partner. A file
// name with such a part names nothing the host has, so the hosts refuse it; a text to be shown shows the
// replacement character.
namespace kestrava::platform {

struct Utf16Text {
  std::u16string text;
  bool wellFormed = true;
};

struct Utf8Text {
  std::string text;
  bool wellFormed = true;
};

Utf16Text utf16FromUtf8(std::string_view utf8);
Utf8Text utf8FromUtf16(std::u16string_view utf16);

// The length of the longest prefix that does not end inside a UTF-8 sequence that more bytes could still
// complete: what a writer of whole characters may hand on now, keeping the rest for the bytes to come.
std::size_t wholeUtf8Prefix(std::string_view utf8);

}  // namespace kestrava::platform
