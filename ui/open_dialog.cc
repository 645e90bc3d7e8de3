/*
 * Keeps the open dialog's settings as plain strings, parses the Filter property into pairs of text
 * and patterns, and hands itself to the current FileChooser. The chosen file and filter are copied
 * back only when the user confirms.
 */
#include "ui/open_dialog.h"

namespace kestrava::ui {
namespace {

// Empty parts are kept: "a||b" gives "a", "" and "b", so a filter's text and its patterns stay
// paired by position.
std::vector<std::string> split(std::string_view text, char separator) {
  std::vector<std::string> parts;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    parts.emplace_back(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    if (end == std::string_view::npos) {
      return parts;
    }
    start = end + 1;
  }
}

bool isSeparator(char c, const platform::PathRules& rules) {
  return c == '/' || (rules.style == platform::PathStyle::Windows && c == '\\');
}

}  // namespace

void OpenDialog::setInitialDir(std::string_view directory) {
  initialDir_ = directory;
  const std::size_t size = initialDir_.size();
  // Paths of one character, such as "/", are left as given.
  if (size < 2 || !isSeparator(initialDir_.back(), rules_)) {
    return;
  }
  if (rules_.style == platform::PathStyle::Windows && initialDir_[size - 2] == ':') {
    return;
  }
  initialDir_.pop_back();
}

std::vector<FileFilter> OpenDialog::filters() const {
  const std::vector<std::string> parts = split(Filter, '|');
  std::vector<FileFilter> result;
  // A trailing text with no pattern list is dropped: "Images|*.jpg|Extra" yields one filter.
  for (std::size_t i = 0; i + 1 < parts.size(); i += 2) {
    std::vector<std::string> patterns;
    for (std::string& pattern : split(parts[i + 1], ';')) {
      if (!pattern.empty()) {
        patterns.push_back(std::move(pattern));
      }
    }
    result.push_back(FileFilter{parts[i], std::move(patterns)});
  }
  return result;
}

bool OpenDialog::Execute() {
  const std::optional<FileChoice> choice = chooser_->choose(*this);
  if (!choice) {
    return false;
  }
  FileName = choice->fileName;
  FilterIndex = choice->filterIndex;
  return true;
}

}  // namespace kestrava::ui
