#pragma once

#include <string>
#include <string_view>

namespace kestrava::platform {

// A file name as one unambiguous line of text that cannot drive a terminal: the control bytes (C0, DEL,
// and the C1 controls as UTF-8 writes them, 0xC2 0x80-0x9F) become escapes, "\n", "\r", "\t" or "\xHH"
// for each byte, and a backslash becomes "\\", so that an escape in the output always stands for one.
// Every other byte, a multi-byte character of a Japanese name included, is kept as it is.
//
// On Windows a backslash separates, and no name holds one (nor a C0 control): there it stays as it is,
// so that a path reads as Windows writes it.
enum class Backslash { Escaped, Separator };

std::string printableName(std::string_view name, Backslash backslash = Backslash::Escaped);

// The same, appended to *out.
void appendPrintableName(std::string_view name, std::string* out, Backslash backslash = Backslash::Escaped);

// The name that printableName (escaped backslashes) gave `printed`, into *name. False for a text it never
// gives: a backslash that starts no escape, an "\x" without two hex digits.
bool nameOfPrintable(std::string_view printed, std::string* name);

}  // namespace kestrava::platform
