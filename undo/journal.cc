/*
 * Turns journal lines into their one-line text and back, counts the files a run changed, and
 * hashes file bytes for the lines' digests. appendJournalLine writes the kind's word and then that
 * kind's fields, each after one space; parseJournalLine splits on single spaces, finds the kind
 * through the same word table, and checks the field count and the syntax of each field. A rename
 * may leave out its length and time when the line written just before it already says them, so the
 * reader must be handed the same preceding line the writer was given, or the short rename fails to
 * parse. Digest builds xxHash's streaming state inside its own byte buffer and feeds it piece by
 * piece.
 */
#include "undo/journal.h"

#include <algorithm>
#include <charconv>
#include <new>
#include <set>
#include <vector>

#include "platform/printable_name.h"
#include "platform/temporary_name.h"

// Header alone: no library joins the programs.
#define XXH_INLINE_ALL
#include <xxhash.h>

namespace kestrava::undo {
namespace {

using Kind = JournalLine::Kind;

// One table serves both directions: wordOf reads it when writing and parseJournalLine matches
// against it when reading, so a word changed here changes both.
struct KindWord {
  Kind kind;
  std::string_view word;
};

constexpr KindWord kKindWords[] = {
    {Kind::Folder, "folder"}, {Kind::Identity, "identity"}, {Kind::Time, "time"},
    {Kind::Create, "create"}, {Kind::Made, "made"},         {Kind::Rename, "rename"},
    {Kind::Remove, "remove"}, {Kind::Refused, "refused"},   {Kind::Undone, "undone"}};

// Linear search over the table; a kind with no entry gives an empty word.
std::string_view wordOf(Kind kind) {
  for (const KindWord& entry : kKindWords) {
    if (entry.kind == kind) {
      return entry.word;
    }
  }
  return {};
}

// Appends with std::to_chars into *out: a journal gets two lines per file of a run, and printf-style
// formatting of them cost a run of renames a tenth of its time.
template <typename Number>
void appendNumber(Number value, std::string* out, int base = 10) {
  // 24 bytes hold any 64-bit value in base 10 (20 digits and a sign) or base 16.
  char digits[24];
  const auto result = std::to_chars(digits, digits + sizeof digits, value, base);
  out->append(digits, result.ptr);
}

// "<seconds>", and ".<nanoseconds in nine digits>" where the time is not a whole second: a run stamps
// whole seconds, and a rename-only run's lines hold three such times per file.
void appendTime(const platform::FileTime& time, std::string* out) {
  appendNumber(static_cast<long long>(time.seconds), out);
  if (time.nanoseconds == 0) {
    return;
  }
  // Filled from the last digit backwards so that leading zeros stay: 5 ns gives ".000000005", and
  // 123456789 ns on 1765600000 s gives "1765600000.123456789".
  char fraction[9];
  unsigned nanoseconds = static_cast<unsigned>(time.nanoseconds);
  for (int i = 8; i >= 0; --i) {
    fraction[i] = static_cast<char>('0' + nanoseconds % 10);
    nanoseconds /= 10;
  }
  out->push_back('.');
  out->append(fraction, sizeof fraction);
}

void appendDigest(std::uint64_t digest, std::string* out) {
  constexpr char kHex[] = "0123456789abcdef";
  // Sixteen nibbles, most significant first, with leading zeros kept, since the parser accepts
  // only a 16-character digest.
  for (int shift = 60; shift >= 0; shift -= 4) {
    out->push_back(kHex[(digest >> shift) & 0xF]);
  }
}

// A name as printed holds no space (a space is kept as it is, so it is escaped as \x20 here).
void appendField(std::string_view text, std::string* out) {
  out->push_back(' ');
  // Only spaces after `start` are escaped, so the separator pushed just before the name stays a
  // space; each search resumes at the inserted backslash, which is not a space.
  const std::size_t start = out->size();
  platform::appendPrintableName(text, out);
  for (std::size_t space = out->find(' ', start); space != std::string::npos; space = out->find(' ', space)) {
    out->replace(space, 1, "\\x20");
  }
}

void appendSpaced(std::uint64_t number, std::string* out) {
  out->push_back(' ');
  appendNumber(number, out);
}

void appendSpaced(const platform::FileTime& time, std::string* out) {
  out->push_back(' ');
  appendTime(time, out);
}

// Each single space ends a field and empty fields are kept: "a  b" gives "a", "", "b", and empty
// text gives one empty field, so fields[0] always exists; a trailing space yields a last empty
// field.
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

// The whole text must be consumed; std::from_chars rejects a leading sign or space, and empty text
// is refused before it is tried.
bool numberOf(std::string_view text, std::uint64_t* out, int base = 10) {
  if (text.empty()) {
    return false;
  }
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *out, base);
  return error == std::errc() && end == text.data() + text.size();
}

// "<seconds>" or "<seconds>.<nine digits>"
bool timeOf(std::string_view text, platform::FileTime* out) {
  // An absent dot becomes text.size(); a present one must be followed by exactly nine digits, so
  // "5.1" fails while "5" and "5.000000001" pass.
  const std::size_t dot = std::min(text.find('.'), text.size());
  if (dot != text.size() && text.size() - dot - 1 != 9) {
    return false;
  }
  long long seconds = 0;
  std::uint64_t nanoseconds = 0;
  const std::string_view whole = text.substr(0, dot);
  const auto [end, error] = std::from_chars(whole.data(), whole.data() + whole.size(), seconds);
  if (whole.empty() || error != std::errc() || end != whole.data() + whole.size() ||
      (dot != text.size() && !numberOf(text.substr(dot + 1), &nanoseconds))) {
    return false;
  }
  out->seconds = seconds;
  out->nanoseconds = static_cast<std::int32_t>(nanoseconds);
  return true;
}

// An empty field, as a doubled space leaves, is never a name.
bool nameOf(std::string_view text, std::string* out) {
  return !text.empty() && platform::nameOfPrintable(text, out);
}

// The rename of a file right after its stamp: the stamp's line says the file's length and its time.
bool saidBy(const JournalLine* before, const JournalLine& rename) {
  return before != nullptr && before->kind == Kind::Time && before->name == rename.name &&
         before->length == rename.length && before->time == rename.time;
}

}  // namespace

void appendJournalLine(const JournalLine& line, std::string* out, const JournalLine* before) {
  out->append(wordOf(line.kind));
  switch (line.kind) {
    case Kind::Folder:
    case Kind::Identity:
      appendField(line.name, out);
      break;
    case Kind::Create:
      appendField(line.name, out);
      if (line.hasSource) {
        appendSpaced(line.length, out);
        out->push_back(' ');
        appendDigest(line.digest, out);
      }
      break;
    case Kind::Time:
      appendField(line.name, out);
      appendSpaced(line.oldTime, out);
      appendSpaced(line.time, out);
      appendSpaced(line.length, out);
      break;
    case Kind::Made:
    case Kind::Remove:
      appendField(line.name, out);
      appendSpaced(line.length, out);
      appendSpaced(line.time, out);
      out->push_back(' ');
      appendDigest(line.digest, out);
      break;
    case Kind::Rename:
      appendField(line.name, out);
      appendField(line.target, out);
      // The short form "rename <from> <to>" is written only when `before` already carries this
      // file's length and time.
      if (!saidBy(before, line)) {
        appendSpaced(line.length, out);
        appendSpaced(line.time, out);
      }
      break;
    case Kind::Refused:
    case Kind::Undone:
      break;
  }
}

std::string formatJournalLine(const JournalLine& line, const JournalLine* before) {
  std::string text;
  appendJournalLine(line, &text, before);
  return text;
}

std::optional<JournalLine> parseJournalLine(std::string_view text, const JournalLine* before) {
  if (text.find('\0') != std::string_view::npos) {
    return std::nullopt;  // no line is written with a zero byte: a page of the journal never written
  }
  const std::vector<std::string_view> fields = fieldsOf(text);
  JournalLine line;
  const KindWord* kind = nullptr;
  // Words are distinct, so at most one entry matches; an unknown word leaves kind null.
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
    case Kind::Identity:
      ok = fields.size() == 2 && nameOf(fields[1], &line.name);
      break;
    case Kind::Create:
      // Two fields is a create without its source (as first journals write it); four fields carry
      // the source's length and digest.
      line.hasSource = fields.size() == 4;
      ok = (fields.size() == 2 || (line.hasSource && numberOf(fields[2], &line.length) &&
                                   fields[3].size() == 16 && numberOf(fields[3], &line.digest, 16))) &&
           nameOf(fields[1], &line.name);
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
      ok = (fields.size() == 5 || fields.size() == 3) && nameOf(fields[1], &line.name) &&
           nameOf(fields[2], &line.target);
      // A short rename takes its length and time from the stamp before it; a missing or other
      // preceding line makes it unreadable.
      if (ok && fields.size() == 3) {
        ok = before != nullptr && before->kind == Kind::Time && before->name == line.name;
        line.length = ok ? before->length : 0;
        line.time = ok ? before->time : platform::FileTime{};
      } else if (ok) {
        ok = numberOf(fields[3], &line.length) && timeOf(fields[4], &line.time);
      }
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

// A name is counted once however many of its lines qualify, so a file stamped and then renamed
// counts as one.
std::size_t filesChangedBy(const std::vector<JournalLine>& lines) {
  std::set<std::string_view> files;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    const JournalLine& line = lines[i];
    // A line counts as made unless the next line is "refused"; the journal's last line always
    // counts.
    const bool made = i + 1 == lines.size() || lines[i + 1].kind != Kind::Refused;
    // A rerun over converted files stamps them with the time they already have: that changes nothing.
    const bool stamped = line.kind == Kind::Time && !(line.oldTime == line.time);
    // Names that platform::targetOfTemporaryName recognises are left out; the set holds views into
    // `lines`, which outlive it.
    if (made && (stamped || line.kind == Kind::Rename) && !platform::targetOfTemporaryName(line.name)) {
      files.insert(line.name);
    }
  }
  return files.size();
}

namespace {

// std::launder is needed because the state object was created in the byte buffer by placement new.
XXH3_state_t* stateIn(unsigned char* storage) {
  return std::launder(reinterpret_cast<XXH3_state_t*>(storage));
}

const XXH3_state_t* stateIn(const unsigned char* storage) {
  return std::launder(reinterpret_cast<const XXH3_state_t*>(storage));
}

}  // namespace

Digest::Digest() {
  // The buffer must fit the state in both size and alignment, the latter matching state_'s
  // alignas(64); the state is then constructed in place and reset before any add.
  static_assert(sizeof(XXH3_state_t) <= sizeof state_ && alignof(XXH3_state_t) <= 64);
  XXH3_64bits_reset(new (state_) XXH3_state_t);
}

void Digest::add(const char* bytes, std::size_t n) {
  XXH3_64bits_update(stateIn(state_), bytes, n);
}

// Reading the digest leaves the state as it is, so more bytes may be added afterwards.
std::uint64_t Digest::value() const {
  return XXH3_64bits_digest(stateIn(state_));
}

}  // namespace kestrava::undo
