#pragma once

#include <string>
#include <string_view>

// Code page 932, the Shift-JIS of Japanese Windows, to and from UTF-8: for the texts that Windows programs
// of the ANSI era wrote into their files. On Windows through the system's own table, the one those
// programs wrote with; elsewhere through glibc's iconv, whose CP932 is that table.
namespace kestrava::platform {

// False for bytes that are no CP932 text (an unassigned code, a lead byte without its second byte);
// *out is then unspecified.
bool utf8FromCp932(std::string_view cp932, std::string* out);

// False where a character has no CP932 form, or the text is no UTF-8; *out is then unspecified. A text
// passes only when CP932 gives it back unchanged, so no near match (a best fit) stands in for a
// character.
bool cp932FromUtf8(std::string_view utf8, std::string* out);

}  // namespace kestrava::platform
