#include "undo/journal.h"

#include <charconv>
#include <vector>

#include "platform/format.h"
#include "platform/printable_name.h"

namespace kestrava::undo {
namespace {

using Kind = JournalLine::Kind;

struct KindWord {
  Kind kind;
  std::string_view word;
};

constexpr KindWord kKindWords[] = {
    {Kind::Folder, "folder"}, {Kind::Time, "time"},     {Kind::Create, "create"},   {Kind::Made, "made"},
    {Kind::Rename, "rename"}, {Kind::Remove, "remove"}, {Kind::Refused, "refused"}, {Kind::Undone, "undone"}};

std::string_view wordOf(Kind kind) {
  for (const KindWord& entry : kKindWords) {
    if (entry.kind == kind) {
      return entry.word;
    }
  }
  return {};
}

std::string timeText(const platform::FileTime& time) {
  return platform::formatText("%lld.%09d", static_cast<long long>(time.seconds),
                              static_cast<int>(time.nanoseconds));
}

std::string name(std::string_view text) {
  return platform::printableName(text);
}

// A name as printed holds no space (a space is kept as it is, so it is escaped as \x20 here).
std::string field(std::string_view text) {
  std::string printed = name(text);
  std::string out;
  for (const char c : printed) {
    if (c == ' ') {
      out += "\\x20";
    } else {
      out += c;
    }
  }
  return out;
}

std::vector<std::string_view> fieldsOf(std::string_view text) {
  std::vector<std::string_view> fields;
  std::size_t start = 0;
  while (start <= text.size()) {
    const std::size_t space = text.find(' ', start);
    const std::size_t end = space == std::string_view::npos ? text.size() : space;
    fields.push_back(text.substr(start, end - start));
    if (space == std::string_view::npos) {
      break;
    }
    start = space + 1;
  }
  return fields;
}

bool numberOf(std::string_view text, std::uint64_t* out, int base = 10) {
  if (text.empty()) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return error == std::errc() && end == text.data() + text.size();
}

bool timeOf(std::string_view text, platform::FileTime* out) {
  const std::size_t dot = text.find('.');
  if (dot == std::string_view::npos || text.size() - dot - 1 != 9) {
    return false;
  }
  long long seconds = 0;
  std::uint64_t nanoseconds = 0;
  const std::string_view whole = text.substr(0, dot);
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (whole.empty() || error != std::errc() || end != whole.data() + whole.size() ||
      !numberOf(text.substr(dot + 1), &nanoseconds)) {
    return false;
  }
  out->seconds = seconds;
  out->nanoseconds = static_cast<std::int32_t>(nanoseconds);
  return true;
}

bool nameOf(std::string_view text, std::string* out) {
  return !text.empty() && platform::nameOfPrintable(text, out);
}

}  // namespace

std::string formatJournalLine(const JournalLine& line) {
  std::string text(wordOf(line.kind));
  switch (line.kind) {
    case Kind::Folder:
    case Kind::Create:
      text += " " + field(line.name);
      break;
    case Kind::Time:
      text += " " + field(line.name) + " " + timeText(line.oldTime) + " " + timeText(line.time) + " " +
              std::to_string(line.length);
      break;
    case Kind::Made:
    case Kind::Remove:
      text += " " + field(line.name) + " " + std::to_string(line.length) + " " + timeText(line.time) + " " +
              platform::formatText("%016llx", static_cast<unsigned long long>(line.digest));
      break;
    case Kind::Rename:
      text += " " + field(line.name) + " " + field(line.target) + " " + std::to_string(line.length) + " " +
              timeText(line.time);
      break;
    case Kind::Refused:
    case Kind::Undone:
      break;
  }
  return text;
}

std::optional<JournalLine> parseJournalLine(std::string_view text) {
  const std::vector<std::string_view> fields = fieldsOf(text);
  JournalLine line;
  const KindWord* kind = nullptr;
  for (const KindWord& entry : kKindWords) {
    if (entry.word == fields[0]) {
      kind = &entry;
    }
  }
  if (kind == nullptr) {
    return std::nullopt;
  }
  line.kind = kind->kind;
  bool ok = false;
  switch (line.kind) {
    case Kind::Folder:
    case Kind::Create:
      ok = fields.size() == 2 && nameOf(fields[1], &line.name);
      break;
    case Kind::Time:
      ok = fields.size() == 5 && nameOf(fields[1], &line.name) && timeOf(fields[2], &line.oldTime) &&
           timeOf(fields[3], &line.time) && numberOf(fields[4], &line.length);
      break;
    case Kind::Made:
    case Kind::Remove:
      ok = fields.size() == 5 && nameOf(fields[1], &line.name) && numberOf(fields[2], &line.length) &&
           timeOf(fields[3], &line.time) && fields[4].size() == 16 && numberOf(fields[4], &line.digest, 16);
      break;
    case Kind::Rename:
      ok = fields.size() == 5 && nameOf(fields[1], &line.name) && nameOf(fields[2], &line.target) &&
           numberOf(fields[3], &line.length) && timeOf(fields[4], &line.time);
      break;
    case Kind::Refused:
    case Kind::Undone:
      ok = fields.size() == 1;
      break;
  }
  if (!ok) {
    return std::nullopt;
  }
  return line;
}

void Digest::add(const char* bytes, std::size_t n) {
  for (std::size_t i = 0; i < n; ++i) {
    hash_ = (hash_ ^ static_cast<unsigned char>(bytes[i])) * 1099511628211ULL;
  }
}

}  // namespace kestrava::undo
