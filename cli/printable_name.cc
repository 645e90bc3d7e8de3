#include "cli/printable_name.h"

namespace kestrava::cli {
namespace {

void appendHexEscape(unsigned char byte, std::string* out) {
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
  return static_cast<unsigned char>(name[i]) == 0xC2 && i + 1 < name.size() &&
         static_cast<unsigned char>(name[i + 1]) >= 0x80 && static_cast<unsigned char>(name[i + 1]) <= 0x9F;
}

// Every byte that the rules above may turn into an escape, alone or as the first of two.
bool mayNeedEscape(unsigned char byte, Backslash backslash) {
  return (byte == '\\' && backslash == Backslash::Escaped) || isC0OrDelete(byte) || byte == 0xC2;
}

}  // namespace

void appendPrintableName(std::string_view name, std::string* out, Backslash backslash) {
  for (std::size_t i = 0; i < name.size(); ++i) {
    const auto byte = static_cast<unsigned char>(name[i]);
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
      appendHexEscape(static_cast<unsigned char>(name[++i]), out);
    } else {
      // Names rarely hold anything to escape: the run up to the next byte that may need it goes at once.
      std::size_t end = i + 1;
      while (end < name.size() && !mayNeedEscape(static_cast<unsigned char>(name[end]), backslash)) {
        ++end;
      }
      out->append(name.data() + i, end - i);
      i = end - 1;
    }
  }
}

std::string printableName(std::string_view name, Backslash backslash) {
  std::string out;
  out.reserve(name.size());
  appendPrintableName(name, &out, backslash);
  return out;
}

}  // namespace kestrava::cli
