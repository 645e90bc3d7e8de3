#pragma once

#include <span>
#include <string_view>

#include "engine/options.h"

namespace kestrava::engine {

// What each choice of file types means, in one table: the command line's word for it, the masks of the
// directory search's passes (one pass a mask, in this order), and whether the conversion takes only the
// files whose first bytes a date reader knows. (The window's items show the first four as the form
// draws them.)
struct FileTypes {
  TypeFilter filter;
  std::string_view word;
  std::span<const std::string_view> passes;
  bool picturesAndClipsOnly;
};

// Every choice, in the order of TypeFilter.
std::span<const FileTypes> fileTypeChoices();

// The row of a choice; a stray value has the first row's meaning, as the window's first item.
const FileTypes& fileTypesOf(TypeFilter filter);

}  // namespace kestrava::engine
