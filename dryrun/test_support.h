#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "dryrun/overlay.h"
#include "platform/env.h"
#include "platform/env_posix.h"
#include "platform/forwarding.h"
#include "platform/testing/by_path.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/fat_mount.h"
#include "platform/testing/read_through.h"
#include "platform/testing/temp_dir.h"

// For the tests of the dry run: the record of what a plan would change, and camera cards (a folder whose
// names fold letter case, either the case-folding double over a TempDir or a real FAT file system
// mounted in user space).
namespace kestrava::dryrun::testing {

using platform::Env;
using platform::File;
using platform::FileInfo;
using platform::FileTime;
using platform::newPosixEnv;
using platform::testing::byPath;
using platform::testing::CaseFoldingEnv;
using platform::testing::FatMount;
using platform::testing::FileSeen;
using platform::testing::filesSeen;
using platform::testing::TempDir;

// One change that the real run would make, in the order made.
struct PlannedChange {
  enum class Kind { Create, Write, SetLastWriteTime, Remove, Rename };
  Kind kind = Kind::Create;
  std::string path;    // where the file is when the change is made
  std::string target;  // Rename: the new path

  friend bool operator==(const PlannedChange&, const PlannedChange&) = default;
};

inline void PrintTo(const PlannedChange& change, std::ostream* out) {
  static const char* const kKinds[] = {"Create", "Write", "SetLastWriteTime", "Remove", "Rename"};
  *out << kKinds[static_cast<int>(change.kind)] << " " << change.path;
  if (!change.target.empty()) {
    *out << " -> " << change.target;
  }
}

// Records every change made through it to the host below (an overlay), as a journal of the plan: a file
// written through one handle is one Write, however many writes it took. Its folders and files must not
// outlive it.
class PlanRecorder final : public platform::ForwardingEnv {
 public:
  explicit PlanRecorder(Env& target) : ForwardingEnv(target) {}

  const std::vector<PlannedChange>& changes() const { return changes_; }

  platform::Status openDirectory(const std::string& directory,
                                 std::unique_ptr<platform::Directory>* out) override {
    return openWrapped<Folder>(directory, out, changes_);
  }

 private:
  using Kind = PlannedChange::Kind;

  class RecordedFile final : public platform::File {
   public:
    RecordedFile(std::unique_ptr<File> target, std::string path, std::vector<PlannedChange>& changes)
        : target_(std::move(target)), path_(std::move(path)), changes_(changes) {}
    platform::Status info(platform::FileInfo* out) override { return target_->info(out); }
    platform::Status read(char* dst, std::size_t n, std::size_t* got) override {
      return target_->read(dst, n, got);
    }
    platform::Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
      return target_->readAt(offset, dst, n, got);
    }
    platform::Status write(const char* src, std::size_t n) override {
      platform::Status status = target_->write(src, n);
      if (status && n > 0 && !wrote_) {
        wrote_ = true;
        changes_.push_back(PlannedChange{Kind::Write, path_, ""});
      }
      return status;
    }
    platform::Status setLastWriteTime(const FileTime& time) override {
      platform::Status status = target_->setLastWriteTime(time);
      if (status) {
        changes_.push_back(PlannedChange{Kind::SetLastWriteTime, path_, ""});
      }
      return status;
    }
    platform::Status sync() override { return target_->sync(); }
    platform::Status close() override { return target_->close(); }

   private:
    std::unique_ptr<File> target_;
    std::string path_;
    std::vector<PlannedChange>& changes_;
    bool wrote_ = false;
  };

  class Folder final : public platform::ForwardingDirectory {
   public:
    Folder(std::unique_ptr<platform::Directory> target, std::vector<PlannedChange>& changes)
        : ForwardingDirectory(std::move(target)), changes_(changes) {}

    platform::Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
      std::unique_ptr<File> file;
      platform::Status status = target().openExisting(name, &file);
      if (status) {
        *out = std::make_unique<RecordedFile>(std::move(file), path() + name, changes_);
      }
      return status;
    }
    platform::Status createTemporaryFor(const std::string& targetName,
                                        const platform::NewFileAttributes& attributes,
                                        std::unique_ptr<File>* out, std::string* name) override {
      std::unique_ptr<File> file;
      platform::Status status = target().createTemporaryFor(targetName, attributes, &file, name);
      if (status) {
        changes_.push_back(PlannedChange{Kind::Create, path() + *name, ""});
        *out = std::make_unique<RecordedFile>(std::move(file), path() + *name, changes_);
      }
      return status;
    }
    platform::Status removeFile(const std::string& name) override {
      platform::Status status = target().removeFile(name);
      if (status) {
        changes_.push_back(PlannedChange{Kind::Remove, path() + name, ""});
      }
      return status;
    }
    platform::Status renameNoReplace(const std::string& from, const std::string& to) override {
      platform::Status status = target().renameNoReplace(from, to);
      if (status) {
        changes_.push_back(PlannedChange{Kind::Rename, path() + from, path() + to});
      }
      return status;
    }

   private:
    std::vector<PlannedChange>& changes_;
  };

  std::vector<PlannedChange> changes_;
};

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
    recorded_ = std::make_unique<PlanRecorder>(*overlay_);
  }

  // Writes the file on both cards, with an old time.
  void write(const std::string& name, const std::string& bytes) {
    for (const Card* card : {planned_.get(), real_.get()}) {
      std::unique_ptr<File> file;
      std::string created;
      ASSERT_TRUE(byPath(*card->env).createTemporaryFor(card->root + name, {}, &file, &created));
      ASSERT_TRUE(file->write(bytes.data(), bytes.size()));
      ASSERT_TRUE(file->setLastWriteTime(kOldTime));
      ASSERT_TRUE(file->close());
      ASSERT_TRUE(byPath(*card->env).renameNoReplace(created, card->root + name));
    }
  }

  // The overlay first, then the real card.
  std::vector<Side> overlayThenCard() {
    plannedCardBefore_ = filesSeen(*planned_->env, planned_->root);
    return {Side{recorded_.get(), planned_->root, "in the overlay"},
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
    return byPath(*real_->env).openExisting(real_->root + name, &file) && file->info(&info) &&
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
  std::unique_ptr<PlanRecorder> recorded_;  // the overlay, with the plan's changes kept
  std::vector<FileSeen> plannedCardBefore_;
};

// The row names of a suite of OverlayThenCardFixture.
inline std::string cardKindName(const ::testing::TestParamInfo<bool>& row) {
  return row.param ? "FatMount" : "CaseFoldingEnv";
}

}  // namespace kestrava::dryrun::testing
