/*
 * Turns a file name into one line of text that cannot drive a terminal, and reads that text back.
 * appendPrintableName walks the name byte by byte: it writes an escape for each control byte, and
 * for a backslash in Escaped mode, and copies runs of other bytes whole. printableName wraps it in
 * a fresh string. nameOfPrintable undoes only the Escaped form.
 */
#include "platform/printable_name.h"

namespace kestrava::platform {
namespace {

void appendHexEscape(unsigned char byte, std::string* out) {
  // Lowercase digits only, which is all hexDigit accepts when the escape is read back.
  static constexpr char kDigits[] = "0123456789abcdef";
  *out += "\\x";
  *out += kDigits[byte >> 4];
  *out += kDigits[byte & 0x0F];
}

bool isC0OrDelete(unsigned char byte) {
  return byte < 0x20 || byte == 0x7F;
}

// 0xC2 followed by 0x80-0x9F encodes U+0080-U+009F, the C1 controls (CSI among them).
bool startsC1Control(std::string_view name, std::size_t i) {
  // The bounds check leaves a 0xC2 at the very end of the name ordinary, so it is copied as it is.
  return static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
         static_cast<unsigned char>(name[i + 1]) >= 0x80 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
}

// Every byte that the rules above may turn into an escape, alone or as the first of two.
bool mayNeedEscape(unsigned char byte, Backslash backslash) {
  // Stopping a run at every 0xC2, C1 or not, hands that byte back to the loop, where
  // startsC1Control decides; a 0xC2 0xA0 then starts a new run and is copied unchanged.
  return (byte == '\\' && backslash == Backslash::Escaped) || isC0OrDelete(byte) || byte == 0xC2;
}

}  // namespace

void appendPrintableName(std::string_view name, std::string* out, Backslash backslash) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
    // Tested first, so that in Separator mode a backslash falls through to the copy branch; the
    // named escapes come before the hex one because they are C0 bytes too.
    if (byte == '\\' && backslash == Backslash::Escaped) {
      *out += "\\\\";
    } else if (byte == '\n') {
      *out += "\\n";
    } else if (byte == '\r') {
      *out += "\\r";
    } else if (byte == '\t') {
      *out += "\\t";
    } else if (isC0OrDelete(byte)) {
      appendHexEscape(byte, out);
    } else if (startsC1Control(name, i)) {
      appendHexEscape(byte, out);
      // Consumes the second byte here, so the loop's increment moves past the pair.
      appendHexEscape(static_cast<unsigned char>(name[++i]), out);
    } else {
      // Names rarely hold anything to escape: the run up to the next byte that may need it goes at once.
      std::size_t end = i + 1;
      while (end < name.size() && !mayNeedEscape(static_cast<unsigned char>(name[end]), backslash)) {
        ++end;
      }
      out->append(name.data() + i, end - i);
      // The loop's increment then lands on end, the byte that stopped the run.
      i = end - 1;
    }
  }
}

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') {
    return c - '0';
  }
  if (c >= 'a' && c <= 'f') {
    return c - 'a' + 10;
  }
  return -1;
}

}  // namespace

bool nameOfPrintable(std::string_view printed, std::string* name) {
  // On false, *name keeps what was decoded before the bad escape.
  name->clear();
  for (std::size_t i = 0; i < printed.size(); ++i) {
    if (printed[i] != '\\') {
      name->push_back(printed[i]);
      continue;
    }
    if (++i == printed.size()) {
      return false;
    }
    switch (printed[i]) {
      case '\\':
        name->push_back('\\');
        break;
      case 'n':
        name->push_back('\n');
        break;
      case 'r':
        name->push_back('\r');
        break;
      case 't':
        name->push_back('\t');
        break;
      case 'x': {
        const int high = i + 1 < printed.size() ? hexDigit(printed[i + 1]) : -1;
        const int low = i + 2 < printed.size() ? hexDigit(printed[i + 2]) : -1;
        if (high < 0 || low < 0) {
          return false;
        }
        name->push_back(static_cast<char>(high * 16 + low));
        i += 2;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::string printableName(std::string_view name, Backslash backslash) {
  std::string out;
  out.reserve(name.size());
  appendPrintableName(name, &out, backslash);
  return out;
}

}  // namespace kestrava::platform
