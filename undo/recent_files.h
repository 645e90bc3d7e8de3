#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "platform/env.h"

namespace kestrava::undo {

// What the run has seen of a file, by its name in its folder: enough for a later line about it.
struct Seen {
  std::uint64_t length = 0;
  platform::FileTime time;
  std::optional<std::uint64_t> digest;  // when the run read the whole file: a rewrite's source
};

// The files a run touched last, by name: a run renames or stamps a file soon after opening it (at most
// a group of rewrites synced together later, two names each: the original and its rewrite), so a
// bounded ring serves it without a lookup of the disk; a miss asks the disk. A table of every file of the
// run cost a run of renames more than its journal lines did. An entry holds for any width: every change
// the run makes under a name passes through this folder, a rename or a removal forgetting or moving the
// entry, a stamp or a made file's close (each before its file is renamed) setting it. Each entry keeps
// its name's hash, and an index by that hash finds it without a look at the others.
class RecentFiles {
 public:
  const Seen* find(std::string_view name) const {
    const std::size_t at = indexOf(name, hashOf(name));
    return at != kNone ? &entries_[at].seen : nullptr;
  }

  void remember(std::string_view name, const Seen& seen) {
    const std::size_t key = hashOf(name);
    std::size_t at = indexOf(name, key);
    if (at == kNone) {
      at = std::exchange(next_, (next_ + 1) % entries_.size());
      if (entries_[at].used) {
        unlink(at);
      }
      Entry& entry = entries_[at];
      entry.name.assign(name);
      entry.key = key;
      entry.used = true;
      link(at);
    }
    entries_[at].seen = seen;
  }

  void forget(std::string_view name) {
    if (const std::size_t at = indexOf(name, hashOf(name)); at != kNone) {
      unlink(at);
      entries_[at].used = false;
    }
  }

 private:
  struct Entry {
    std::string name;
    std::size_t key = 0;
    Seen seen;
    bool used = false;
  };
  static constexpr std::size_t kNone = SIZE_MAX;
  // A group's two names per file (engine::GroupBound), and a few more.
  static constexpr std::size_t kEntries = 2 * 256 + 8;
  // The index: open addressing, at most a quarter full, each slot an entry's place plus one (0: empty).
  static constexpr std::size_t kSlots = 4096;
  static_assert(kSlots >= 4 * kEntries && (kSlots & (kSlots - 1)) == 0 && kEntries < UINT16_MAX);

  static std::size_t hashOf(std::string_view name) { return std::hash<std::string_view>()(name); }
  static std::size_t next(std::size_t slot) { return (slot + 1) & (kSlots - 1); }

  std::size_t indexOf(std::string_view name, std::size_t key) const {
    for (std::size_t slot = key & (kSlots - 1); slots_[slot] != 0; slot = next(slot)) {
      const Entry& entry = entries_[slots_[slot] - 1];
      if (entry.key == key && entry.name == name) {
        return slots_[slot] - 1;
      }
    }
    return kNone;
  }

  void link(std::size_t at) {
    std::size_t slot = entries_[at].key & (kSlots - 1);
    while (slots_[slot] != 0) {
      slot = next(slot);
    }
    slots_[slot] = static_cast<std::uint16_t>(at + 1);
  }

  // Empties the entry's slot and moves up the slots after it that would no longer be found past the gap.
  void unlink(std::size_t at) {
    std::size_t gap = entries_[at].key & (kSlots - 1);
    while (slots_[gap] != at + 1) {
      gap = next(gap);
    }
    for (std::size_t slot = next(gap); slots_[slot] != 0; slot = next(slot)) {
      const std::size_t home = entries_[slots_[slot] - 1].key & (kSlots - 1);
      const bool homeAfterGap = gap <= slot ? gap < home && home <= slot : gap < home || home <= slot;
      if (!homeAfterGap) {
        slots_[gap] = std::exchange(slots_[slot], 0);
        gap = slot;
      }
    }
    slots_[gap] = 0;
  }

  std::array<Entry, kEntries> entries_;
  std::array<std::uint16_t, kSlots> slots_{};
  std::size_t next_ = 0;
};

}  // namespace kestrava::undo
