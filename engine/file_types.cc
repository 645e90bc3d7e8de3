/*
 * Holds the single table of file-type choices and finds a choice in it by its filter.
 */
#include "engine/file_types.h"

namespace kestrava::engine {
namespace {

constexpr std::string_view kJpegAndAviPasses[] = {"*.jpg", "*.jpe", "*.avi"};
constexpr std::string_view kJpegPasses[] = {"*.jpg", "*.jpe"};
constexpr std::string_view kAviPasses[] = {"*.avi"};
constexpr std::string_view kEveryFilePass[] = {"*.*"};

constexpr FileTypes kChoices[] = {
    {TypeFilter::JpgJpeAvi, "jpg-jpe-avi", kJpegAndAviPasses, false},
    {TypeFilter::JpgJpe, "jpg-jpe", kJpegPasses, false},
    {TypeFilter::Avi, "avi", kAviPasses, false},
    {TypeFilter::All, "all", kEveryFilePass, false},
    // Every file is looked at; the conversion tells pictures and clips by their first bytes.
    {TypeFilter::Media, "media", kEveryFilePass, true},
};

// The row count must match TypeFilter's values up to Media, so the table keeps one row per choice.
static_assert(std::size(kChoices) == static_cast<std::size_t>(TypeFilter::Media) + 1);

}  // namespace

std::span<const FileTypes> fileTypeChoices() {
  return kChoices;
}

// A linear search; a value that no row holds gets row 0, the jpg-jpe-avi choice.
const FileTypes& fileTypesOf(TypeFilter filter) {
  for (const FileTypes& choice : kChoices) {
    if (choice.filter == filter) {
      return choice;
    }
  }
  return kChoices[0];
}

}  // namespace kestrava::engine
