#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/env_posix.h"
#include "platform/overlay_env.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/read_through.h"
#include "platform/testing/temp_dir.h"

// Camera cards for the tests of the dry run: a folder whose names fold letter case, either the
// case-folding double over a TempDir or a real FAT file system mounted in user space.
namespace kestrava::platform::testing {

// A camera card: the case-folding double over a TempDir of its own, or a FAT file system of its own.
struct Card {
  Card(bool onFat, Env& posix) {
    if (onFat) {
      fat = std::make_unique<FatMount>();
      root = fat->path();
      env = &posix;
    } else {
      root = dir.path();
      folding = std::make_unique<CaseFoldingEnv>(posix);
      env = folding.get();
    }
  }

  TempDir dir;
  std::unique_ptr<FatMount> fat;
  std::unique_ptr<CaseFoldingEnv> folding;
  Env* env = nullptr;
  std::string root;  // with its trailing separator
};

// Two cards holding the same files: each test makes its calls through an overlay over the first, which
// must leave that card alone, and then the same calls on the second; both must answer as the test
// expects. The real run gets a card of its own because the kernel caches a FUSE file system's names by
// spelling for a while: on a card that the overlay has just asked about "a.jpg", that spelling would go on
// naming a file that the real run renamed away as "A.JPG", which no FAT driver does.
//
// The parameter says whether the cards are FAT file systems (true) or the double; a FAT card skips the
// test with the reason where none can be mounted.
class OverlayThenCardFixture : public ::testing::TestWithParam<bool> {
 protected:
  struct Side {
    Env* env;
    std::string root;
    const char* label;
  };

  static constexpr FileTime kOldTime{1100000000, 0};  // 2004-11-09

  void SetUp() override {
    if (GetParam()) {
      if (const std::string reason = FatMount::unavailableReason(); !reason.empty()) {
        GTEST_SKIP() << reason;
      }
    }
    planned_ = std::make_unique<Card>(GetParam(), *posix_);
    real_ = std::make_unique<Card>(GetParam(), *posix_);
    overlay_ = std::make_unique<OverlayEnv>(*planned_->env);
  }

  // Writes the file on both cards, with an old time.
  void write(const std::string& name, const std::string& bytes) {
    for (const Card* card : {planned_.get(), real_.get()}) {
      std::unique_ptr<File> file;
      std::string created;
      ASSERT_TRUE(card->env->createTemporary(card->root, 0644, &file, &created));
      ASSERT_TRUE(file->write(bytes.data(), bytes.size()));
      ASSERT_TRUE(file->setLastWriteTime(kOldTime));
      ASSERT_TRUE(file->close());
      ASSERT_TRUE(card->env->renameNoReplace(created, card->root + name));
    }
  }

  // The overlay first, then the real card.
  std::vector<Side> overlayThenCard() {
    plannedCardBefore_ = filesSeen(*planned_->env, planned_->root);
    return {Side{overlay_.get(), planned_->root, "in the overlay"},
            Side{real_->env, real_->root, "on the card"}};
  }

  void expectPlannedCardUntouched() {
    EXPECT_EQ(filesSeen(*planned_->env, planned_->root), plannedCardBefore_);
  }

  // fusefat takes a new last-write time without complaint and keeps the old one; `name` is a file
  // written with write() and never stamped since.
  bool cardKeepsTimes(const std::string& name) {
    std::unique_ptr<File> file;
    FileInfo info;
    return real_->env->openExisting(real_->root + name, &file) && file->info(&info) &&
           info.lastWriteTime == kOldTime;
  }

  static std::vector<std::string> names(const Side& side) {
    std::vector<std::string> names;
    for (const FileSeen& seen : filesSeen(*side.env, side.root)) {
      names.push_back(seen.name);
    }
    return names;
  }

  std::unique_ptr<Env> posix_ = newPosixEnv();
  std::unique_ptr<Card> planned_;
  std::unique_ptr<Card> real_;
  std::unique_ptr<OverlayEnv> overlay_;
  std::vector<FileSeen> plannedCardBefore_;
};

// The row names of a suite of OverlayThenCardFixture.
inline std::string cardKindName(const ::testing::TestParamInfo<bool>& row) {
  return row.param ? "FatMount" : "CaseFoldingEnv";
}

}  // namespace kestrava::platform::testing
