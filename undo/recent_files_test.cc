#include "undo/recent_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace kestrava::undo {
namespace {

// The ring as a plain list: what RecentFiles must answer, found by looking at every entry.
class RingByLooking {
 public:
  explicit RingByLooking(std::size_t size) : names_(size), used_(size, false), seen_(size) {}

  const Seen* find(const std::string& name) const {
    const std::size_t at = indexOf(name);
    return at < names_.size() ? &seen_[at] : nullptr;
  }
  void remember(const std::string& name, const Seen& seen) {
    std::size_t at = indexOf(name);
    if (at == names_.size()) {
      at = next_;
      next_ = (next_ + 1) % names_.size();
      names_[at] = name;
      used_[at] = true;
    }
    seen_[at] = seen;
  }
  void forget(const std::string& name) {
    if (const std::size_t at = indexOf(name); at < names_.size()) {
      used_[at] = false;
    }
  }

 private:
  std::size_t indexOf(const std::string& name) const {
    for (std::size_t at = 0; at < names_.size(); ++at) {
      if (used_[at] && names_[at] == name) {
        return at;
      }
    }
    return names_.size();
  }
  std::vector<std::string> names_;
  std::vector<bool> used_;
  std::vector<Seen> seen_;
  std::size_t next_ = 0;
};

// Random remembers, forgets and looks, over more names than the ring holds (so that entries are pushed
// out while others are forgotten, and the index's runs of slots are cut and joined), answer exactly as
// looking at every entry does.
TEST(RecentFilesTest, AnswersAsLookingAtEveryEntryDoes) {
  constexpr std::size_t kRing = 2 * 256 + 8;
  for (const std::size_t names : {std::size_t{40}, kRing - 3, kRing + 1, 3 * kRing}) {
    SCOPED_TRACE(names);
    std::mt19937 random(static_cast<std::uint32_t>(names));
    RecentFiles recent;
    RingByLooking expected(kRing);
    for (int step = 0; step < 60000; ++step) {
      const std::string name = "IMG_" + std::to_string(random() % names) + ".JPG";
      const int what = static_cast<int>(random() % 10);
      if (what < 4) {
        const Seen seen{static_cast<std::uint64_t>(step), {}, std::nullopt};
        recent.remember(name, seen);
        expected.remember(name, seen);
      } else if (what < 6) {
        recent.forget(name);
        expected.forget(name);
      }
      const Seen* found = recent.find(name);
      const Seen* wanted = expected.find(name);
      ASSERT_EQ(found != nullptr, wanted != nullptr) << "step " << step << ' ' << name;
      if (found != nullptr) {
        ASSERT_EQ(found->length, wanted->length) << "step " << step << ' ' << name;
      }
    }
  }
}

}  // namespace
}  // namespace kestrava::undo
