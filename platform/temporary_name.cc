/*
 * Builds and recognizes names of hidden temporary files made beside a target. The full form is a
 * dot, the target, kTemporaryInfix and six unique bytes. When that would exceed
 * kLongestTemporaryName, the shortened form is a dot, a head of the target, a tilde with an
 * eight-digit hash of the whole target, the extension, kShortenedTemporaryInfix and the unique
 * bytes. isTemporaryNameFor rebuilds the prefix from a target and compares it.
 */
#include "platform/temporary_name.h"

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>

#include "platform/path.h"

namespace kestrava::platform {

void fillTemporaryUniquePart(char* unique) {
  static constexpr char kAlphabet[] = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz";
  // Static, so one generator, seeded once, serves every call.
  static std::mt19937_64 generator{(static_cast<std::uint64_t>(std::random_device{}()) << 32) ^
                                   std::random_device{}()};
  for (std::size_t i = 0; i < kTemporaryUniqueBytes; ++i) {
    unique[i] = kAlphabet[generator() % (sizeof kAlphabet - 1)];
  }
}

std::string temporaryUniquePartOf(unsigned long counter) {
  std::string unique = std::to_string(counter);
  // Pads with leading zeros: 42 becomes 000042.
  unique.insert(0, kTemporaryUniqueBytes - std::min(unique.size(), kTemporaryUniqueBytes), '0');
  return unique;
}

namespace {

constexpr std::size_t kHashDigits = 8;
// "~" HASH
constexpr std::size_t kHashMarkBytes = 1 + kHashDigits;

bool isUniqueByte(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

bool isHashDigit(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'a' && byte <= 'f');
}

std::uint32_t fnv1a(std::string_view bytes) {
  std::uint32_t hash = 2166136261u;
  for (const char byte : bytes) {
    hash ^= static_cast<unsigned char>(byte);
    hash *= 16777619u;
  }
  return hash;
}

void appendHash(std::uint32_t hash, std::string* out) {
  static constexpr char kDigits[] = "0123456789abcdef";
  // Most significant nibble first, always eight lowercase digits: 0x1a becomes 0000001a.
  for (int shift = 28; shift >= 0; shift -= 4) {
    out->push_back(kDigits[(hash >> shift) & 0xFu]);
  }
}

// Cuts `text` to at most `bytes` bytes without splitting a UTF-8 character.
std::string_view wholeCharacters(std::string_view text, std::size_t bytes) {
  if (text.size() <= bytes) {
    return text;
  }
  // Backs off while text[bytes] continues a character: two 3-byte characters cut to 4 bytes stop
  // at 3.
  while (bytes > 0 && (static_cast<unsigned char>(text[bytes]) & 0xC0u) == 0x80u) {
    --bytes;
  }
  return text.substr(0, bytes);
}

// The name without its unique part when it ends in `infix` and six unique bytes, after a "." and at
// least one byte more; empty otherwise.
std::string_view beforeInfix(std::string_view name, std::string_view infix) {
  // The 2 counts the leading dot and at least one byte more. For .a.kestrava-b.kestrava-ABCDEF,
  // only the last infix is stripped, leaving .a.kestrava-b.
  if (name.size() < 2 + infix.size() + kTemporaryUniqueBytes || name.front() != '.') {
    return {};
  }
  for (const char byte : name.substr(name.size() - kTemporaryUniqueBytes)) {
    if (!isUniqueByte(byte)) {
      return {};
    }
  }
  const std::string_view rest = name.substr(0, name.size() - kTemporaryUniqueBytes);
  return rest.ends_with(infix) ? rest.substr(0, rest.size() - infix.size()) : std::string_view();
}

}  // namespace

bool assignTemporaryNamePrefix(std::string_view targetName, std::string* out) {
  out->clear();
  out->push_back('.');
  if (1 + targetName.size() + kTemporaryInfix.size() + kTemporaryUniqueBytes <= kLongestTemporaryName) {
    out->append(targetName);
    out->append(kTemporaryInfix);
    return true;
  }
  // The extension as a backup's name replaces it, so that the target's name follows from the backup's.
  const std::string extension = extensionOf(targetName, PathRules::host());
  const std::size_t fixed =
      1 + kHashMarkBytes + extension.size() + kShortenedTemporaryInfix.size() + kTemporaryUniqueBytes;
  const std::string_view head =
      wholeCharacters(targetName, fixed < kLongestTemporaryName ? kLongestTemporaryName - fixed : 0);
  if (head.empty()) {
    out->clear();
    return false;
  }
  out->append(head);
  out->push_back('~');
  // Hashing the whole target keeps apart long targets that share a head and extension, unless
  // their hashes collide.
  appendHash(fnv1a(targetName), out);
  out->append(extension);
  out->append(kShortenedTemporaryInfix);
  return true;
}

std::string temporaryNamePrefix(std::string_view targetName) {
  std::string prefix;
  (void)assignTemporaryNamePrefix(targetName, &prefix);  // empty when none fits
  return prefix;
}

bool isTemporaryName(std::string_view name) {
  return targetOfTemporaryName(name) || extensionOfShortenedTemporaryName(name);
}

bool isTemporaryNameFor(std::string_view name, std::string_view targetName) {
  std::string prefix;
  // The length check leaves exactly the unique bytes after the rebuilt prefix, and isTemporaryName
  // then checks them against the alphabet.
  return assignTemporaryNamePrefix(targetName, &prefix) &&
         name.size() == prefix.size() + kTemporaryUniqueBytes && name.starts_with(prefix) &&
         isTemporaryName(name);
}

std::optional<std::string> targetOfTemporaryName(std::string_view name) {
  const std::string_view before = beforeInfix(name, kTemporaryInfix);
  if (before.empty()) {
    return std::nullopt;
  }
  const std::string_view target = before.substr(1);
  // The target check runs after dropping the dot: ..kestrava-a8Zk03 leaves an empty target, and
  // ...kestrava-a8Zk03 leaves the target ".".
  if (target.empty() || target == "." || target == ".." || target.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(target);
}

std::optional<std::string> extensionOfShortenedTemporaryName(std::string_view name) {
  const std::string_view before = beforeInfix(name, kShortenedTemporaryInfix);
  // "." HEAD "~" HASH EXT, HEAD at least one byte: the hash mark is either at the end, or just before
  // the last ".", which begins the extension.
  const auto hashMarkEndsAt = [&](std::size_t end) {
    // The 2 counts the dot and one head byte: in .~01234567.jpg the end is 10, below 11, so the
    // name is refused.
    if (end < 2 + kHashMarkBytes || before[end - kHashMarkBytes] != '~') {
      return false;
    }
    for (std::size_t i = end - kHashDigits; i < end; ++i) {
      if (!isHashDigit(before[i])) {
        return false;
      }
    }
    return true;
  };
  if (before.empty() || before.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  // before starts with a dot, so rfind always finds one, and dot 0 means no extension. A head
  // holding a dot fails there and falls back to the mark at the end.
  const std::size_t dot = before.rfind('.');
  if (dot != 0 && hashMarkEndsAt(dot)) {
    return std::string(before.substr(dot));
  }
  if (hashMarkEndsAt(before.size())) {
    return std::string();
  }
  return std::nullopt;
}

}  // namespace kestrava::platform
