#include "platform/temporary_name.h"

namespace kestrava::platform {
namespace {

bool isUniqueByte(char byte) {
  return (byte >= '0' && byte <= '9') || (byte >= 'A' && byte <= 'Z') || (byte >= 'a' && byte <= 'z');
}

}  // namespace

std::string temporaryNamePrefix(std::string_view targetName) {
  std::string prefix;
  assignTemporaryNamePrefix(targetName, &prefix);
  return prefix;
}

void assignTemporaryNamePrefix(std::string_view targetName, std::string* out) {
  out->clear();
  out->push_back('.');
  out->append(targetName);
  out->append(kTemporaryInfix);
}

std::optional<std::string> targetOfTemporaryName(std::string_view name) {
  if (name.size() <= kTemporaryNameOverhead || name.front() != '.') {
    return std::nullopt;
  }
  const std::string_view unique = name.substr(name.size() - kTemporaryUniqueBytes);
  for (const char byte : unique) {
    if (!isUniqueByte(byte)) {
      return std::nullopt;
    }
  }
  const std::string_view beforeUnique = name.substr(0, name.size() - kTemporaryUniqueBytes);
  if (!beforeUnique.ends_with(kTemporaryInfix)) {
    return std::nullopt;
  }
  const std::string_view target = beforeUnique.substr(1, beforeUnique.size() - 1 - kTemporaryInfix.size());
  if (target.empty() || target == "." || target == ".." || target.find('/') != std::string_view::npos) {
    return std::nullopt;
  }
  return std::string(target);
}

}  // namespace kestrava::platform
