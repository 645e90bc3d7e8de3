// The dry run: the real Converter over the overlay, which must leave the disk alone, journal the changes
// the real run makes, and show afterwards what the real run leaves on an identical folder.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "dryrun/overlay.h"
#include "dryrun/test_support.h"
#include "engine/conversion.h"
#include "engine/conversion_test_support.h"
#include "engine/test_support.h"
#include "platform/directory_search.h"
#include "platform/path.h"
#include "platform/temporary_name.h"
#include "platform/testing/by_path.h"
#include "platform/testing/dry_run_folder.h"
#include "platform/testing/read_through.h"
#include "platform/testing/recording_message_box.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::dryrun {
namespace {

using engine::ConversionReport;
using engine::ConversionResult;
using engine::Converter;
using engine::FixedOptions;
using engine::ProcessingOptions;
using engine::RenamePattern;

using engine::testing::exifJpeg;
using engine::testing::localTime;
using engine::testing::withoutExifSegment;
using kestrava::platform::testing::byPath;
using platform::DirEntry;
using platform::EntryType;
using platform::Env;
using platform::File;
using platform::FileInfo;
using platform::FileTime;
using platform::Status;
using platform::testing::DiskState;
using platform::testing::TempDir;
using ::testing::ElementsAre;
using testing::PlannedChange;
using testing::PlanRecorder;
using Kind = PlannedChange::Kind;

// --- What a folder shows -------------------------------------------------------------------------------

// One entry of a folder as an env shows it: everything a conversion can change about it.
struct EntrySeen {
  std::string name;
  EntryType type = EntryType::Other;
  std::uint64_t length = 0;          // regular files and links
  FileTime lastWriteTime;            // regular files
  unsigned permissions = 0;          // regular files
  std::optional<std::string> bytes;  // regular files whose bytes the env still has

  friend bool operator==(const EntrySeen&, const EntrySeen&) = default;
};

void PrintTo(const EntrySeen& seen, std::ostream* out) {
  *out << seen.name << " (type " << static_cast<int>(seen.type) << ", " << seen.length << " bytes, "
       << seen.lastWriteTime.seconds << "." << seen.lastWriteTime.nanoseconds << ", mode " << std::oct
       << seen.permissions << std::dec << (seen.bytes ? ", bytes kept" : ", bytes not kept") << ")";
}

// Opens a regular file to look at it: for reading only, which a read-only file allows too. The overlay
// refuses that with EIO for a file whose bytes it never kept, and shows its length and time through a
// handle from openExisting instead, whose reads give EIO. *bytesKept says which way it went.
Status openToLookAt(Env& env, const std::string& path, std::unique_ptr<File>* file, bool* bytesKept) {
  const Status opened = byPath(env).openForReading(path, file);
  *bytesKept = opened.isOk();
  if (opened.errorNumber() != EIO) {
    return opened;
  }
  return byPath(env).openExisting(path, file);
}

// Every entry of `directory` (with its separator) as the env shows it, sorted by name. A regular file's
// bytes that the env no longer has must give EIO.
std::vector<EntrySeen> entriesSeen(Env& env, const std::string& directory) {
  std::vector<DirEntry> entries;
  EXPECT_TRUE(byPath(env).listDirectory(directory, &entries));
  std::vector<EntrySeen> seen;
  for (const DirEntry& entry : entries) {
    EntrySeen one{entry.name, entry.type, 0, {}, 0, std::nullopt};
    const std::string path = directory + entry.name;
    if (entry.type == EntryType::SymbolicLink) {
      platform::EntryInfo info;
      EXPECT_TRUE(byPath(env).entryInfo(path, &info)) << entry.name;
      one.length = info.length;
    } else if (entry.type == EntryType::RegularFile) {
      std::unique_ptr<File> file;
      FileInfo info;
      bool bytesKept = false;
      EXPECT_TRUE(openToLookAt(env, path, &file, &bytesKept)) << entry.name;
      EXPECT_TRUE(file && file->info(&info)) << entry.name;
      one.length = info.length;
      one.lastWriteTime = info.lastWriteTime;
      platform::EntryInfo unopened;
      EXPECT_TRUE(byPath(env).entryInfo(path, &unopened)) << entry.name;
      EXPECT_EQ(unopened.lastWriteTime, info.lastWriteTime) << entry.name;
      one.permissions = info.permissions;
      if (file) {
        Status status;
        std::string bytes = platform::testing::readAll(*file, &status);
        if (status) {
          EXPECT_TRUE(bytesKept) << entry.name;
          one.bytes = std::move(bytes);
        } else {
          EXPECT_EQ(status.errorNumber(), EIO) << entry.name;
        }
      }
    }
    seen.push_back(std::move(one));
  }
  std::sort(seen.begin(), seen.end(), [](const EntrySeen& a, const EntrySeen& b) { return a.name < b.name; });
  return seen;
}

// What the real run left, as the plan can show it: bytes only where the plan still has them.
std::vector<EntrySeen> asThePlanShows(std::vector<EntrySeen> real, const std::vector<EntrySeen>& planned) {
  for (EntrySeen& entry : real) {
    for (const EntrySeen& plannedEntry : planned) {
      if (plannedEntry.name == entry.name && !plannedEntry.bytes) {
        entry.bytes.reset();
      }
    }
  }
  return real;
}

std::vector<std::string> namesWithoutBytes(const std::vector<EntrySeen>& seen) {
  std::vector<std::string> names;
  for (const EntrySeen& entry : seen) {
    if (entry.type == EntryType::RegularFile && !entry.bytes) {
      names.push_back(entry.name);
    }
  }
  return names;
}

// The changes of one conversion with backup, rewrite and renaming, as the real run makes them: the rewrite
// is written and stamped under its temporary name, the original moves to its backup name, and the rewrite
// goes straight to the date name.
std::vector<PlannedChange> changesOfOneConversion(const std::string& temporary, const std::string& original,
                                                  const std::string& backup, const std::string& target) {
  return {PlannedChange{Kind::Create, temporary, ""}, PlannedChange{Kind::Write, temporary, ""},
          PlannedChange{Kind::SetLastWriteTime, temporary, ""}, PlannedChange{Kind::Rename, original, backup},
          PlannedChange{Kind::Rename, temporary, target}};
}

// The temporary files the journal created, in order; each must be hidden beside the file it was made for.
std::vector<std::string> temporariesIn(const std::vector<PlannedChange>& changes,
                                       const platform::PathRules& rules) {
  std::vector<std::string> temporaries;
  for (const PlannedChange& change : changes) {
    if (change.kind == Kind::Create) {
      temporaries.push_back(change.path);
      EXPECT_TRUE(platform::targetOfTemporaryName(platform::namePart(change.path, rules)).has_value())
          << change.path;
    }
  }
  return temporaries;
}

// --- A photo in a card folder, planned and converted for real -------------------------------------------

// The options of a run that keeps a backup, rewrites the photo without its Exif segment and renames it
// after its date: every step a dry run must plan.
void takeEveryStep(ProcessingOptions& options) {
  options.keepBackup = true;
  options.stripExif = true;
  options.renamePattern = RenamePattern::DateTime;
}

class DryRunTest : public engine::testing::ConversionFixture {
 protected:
  DryRunTest() { takeEveryStep(options.value()); }

  void SetUp() override {
    ConversionFixture::SetUp();
    if (IsSkipped()) {
      return;
    }
    platform::testing::makeCameraFolder(dir, kPhoto, kOldTime);
    before_ = platform::testing::snapshot(dir);
  }

  std::string path(const std::string& name) const { return dir.file(name); }

  // The photo's conversion through the overlay: the plan.
  void planPhoto() {
    Converter converter(recorded_, options, messages, &observer);
    ASSERT_EQ(converter.file_syori(path("IMG_0001.JPG")), ConversionResult::Counted);
    ASSERT_TRUE(messages.texts.empty()) << messages.texts.front();
  }

  // The same conversion on the disk, in a folder made as the planned one was.
  void convertCopyForReal() {
    platform::testing::makeCameraFolder(realDir_, kPhoto, kOldTime);
    Converter converter(*posix, options, messages);
    ASSERT_EQ(converter.file_syori(realDir_.file("IMG_0001.JPG")), ConversionResult::Counted);
    ASSERT_TRUE(messages.texts.empty()) << messages.texts.front();
  }

  // The temporary file of the plan's one rewrite.
  std::string plannedTemporary() {
    const std::vector<std::string> temporaries = temporariesIn(recorded_.changes(), overlay_.pathRules());
    EXPECT_EQ(temporaries.size(), 1u);
    return temporaries.empty() ? std::string() : temporaries.front();
  }

  // The date inside the photo names it and stamps it. IMG_0001.bak holds other bytes than the photo, so
  // it stays and the photo's backup takes the first lettered name.
  const std::string kPhoto = exifJpeg("2005:08:27 16:42:08");
  const std::string kDateName = "050827_164208.JPG";
  const std::string kBackupName = "IMG_0001a.bak";
  const FileTime kStampTime = localTime(2005, 8, 27, 16, 42, 8);

  OverlayEnv overlay_{*posix};
  PlanRecorder recorded_{overlay_};  // the overlay, with the plan's changes kept
  TempDir realDir_;
  std::map<std::string, DiskState> before_;
};

TEST_F(DryRunTest, ConversionLeavesEveryFileOnDiskAsItWas) {
  planPhoto();
  EXPECT_EQ(platform::testing::snapshot(dir), before_);
  const std::string temporary = plannedTemporary();
  EXPECT_EQ(platform::directoryWithSeparator(temporary, overlay_.pathRules()), dir.path());
  EXPECT_EQ(platform::targetOfTemporaryName(platform::namePart(temporary, overlay_.pathRules())),
            "IMG_0001.JPG");
  EXPECT_EQ(recorded_.changes(),
            changesOfOneConversion(temporary, path("IMG_0001.JPG"), path(kBackupName), path(kDateName)));
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].backupPath, path(kBackupName));
  EXPECT_EQ(observer.reports[0].renamedTo, path(kDateName));
  EXPECT_EQ(observer.reports[0].timeSet, kStampTime);
  EXPECT_TRUE(observer.reports[0].exifRemoved);
}

TEST_F(DryRunTest, ViewAfterConversionIsWhatTheRealRunLeaves) {
  planPhoto();
  convertCopyForReal();

  // The plan shows what the real run left: names, types, lengths, times, modes, and the bytes of every
  // file whose bytes lie on the disk; only the rewrite's bytes were never kept.
  const std::vector<EntrySeen> planned = entriesSeen(overlay_, dir.path());
  const std::vector<EntrySeen> real = entriesSeen(*posix, realDir_.path());
  EXPECT_EQ(planned, asThePlanShows(real, planned));
  EXPECT_THAT(namesWithoutBytes(planned), ElementsAre(kDateName));
  EXPECT_EQ(realDir_.read(kDateName), withoutExifSegment(kPhoto));
  EXPECT_EQ(realDir_.read(kBackupName), kPhoto);
  EXPECT_EQ(realDir_.read("IMG_0001.bak"), "older backup");

  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(overlay_).listDirectory(dir.path(), &entries));
  using platform::testing::namesOf;
  EXPECT_THAT(namesOf(entries, EntryType::RegularFile),
              ElementsAre(kDateName, "IMG_0001.bak", kBackupName, "other.jpg", "ro.jpg"));
  EXPECT_THAT(namesOf(entries, EntryType::Directory), ElementsAre("sub"));
  EXPECT_THAT(namesOf(entries, EntryType::SymbolicLink), ElementsAre("link.jpg"));
  EXPECT_EQ(entries.size(), 7u);

  std::unique_ptr<File> file;
  EXPECT_FALSE(byPath(overlay_).exists(path("IMG_0001.JPG")));
  EXPECT_FALSE(byPath(overlay_).canOpenForReading(path("IMG_0001.JPG")));
  EXPECT_EQ(byPath(overlay_).openExisting(path("IMG_0001.JPG"), &file).errorNumber(), ENOENT);
  EXPECT_FALSE(byPath(overlay_).exists(plannedTemporary()));

  // The new file: the length written, the time stamped, the photo's mode, bytes the overlay never kept.
  ASSERT_TRUE(byPath(overlay_).openExisting(path(kDateName), &file));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.length, withoutExifSegment(kPhoto).size());
  EXPECT_EQ(info.lastWriteTime, kStampTime);
  EXPECT_EQ(info.permissions, 0644u);
  char byte;
  std::size_t got = 0;
  EXPECT_EQ(file->read(&byte, 1, &got).errorNumber(), EIO);
  EXPECT_EQ(overlay_.diskSourceOf(path(kDateName)), std::nullopt);

  // The backup: the photo's own bytes and time, read from the disk file it came from.
  ASSERT_TRUE(byPath(overlay_).openExisting(path(kBackupName), &file));
  ASSERT_TRUE(file->info(&info));
  EXPECT_EQ(info.length, kPhoto.size());
  EXPECT_EQ(info.lastWriteTime, kOldTime);
  Status status;
  EXPECT_EQ(platform::testing::readAll(*file, &status), kPhoto);
  EXPECT_TRUE(byPath(overlay_).canOpenForReading(path(kBackupName)));
  EXPECT_EQ(overlay_.diskSourceOf(path(kBackupName)), path("IMG_0001.JPG"));
  EXPECT_EQ(overlay_.diskSourceOf(path("IMG_0001.bak")), path("IMG_0001.bak"));

  std::vector<std::string> names;
  std::unique_ptr<platform::Directory> folder;
  ASSERT_TRUE(overlay_.openDirectory(dir.path(), &folder));
  ASSERT_TRUE(platform::findFiles(*folder, "*.jpg", &names));
  EXPECT_THAT(names, ElementsAre(kDateName, "other.jpg", "ro.jpg"));
  std::vector<std::string> realNames;
  ASSERT_TRUE(posix->openDirectory(realDir_.path(), &folder));
  ASSERT_TRUE(platform::findFiles(*folder, "*.jpg", &realNames));
  EXPECT_EQ(names, realNames);
  EXPECT_EQ(platform::testing::snapshot(dir), before_);
}

TEST_F(DryRunTest, RenameNeverReplacesAnEntryOfTheView) {
  planPhoto();
  struct Case {
    const char* to;
    int errorNumber;
  };
  // Taken by the file the conversion moved there, by the older backup it kept, by the file it made, by
  // a disk file, a directory and a link.
  for (const Case& c :
       {Case{"IMG_0001a.bak", EEXIST}, Case{"IMG_0001.bak", EEXIST}, Case{"050827_164208.JPG", EEXIST},
        Case{"ro.jpg", EEXIST}, Case{"sub", EEXIST}, Case{"link.jpg", EEXIST}, Case{"other.jpg", EEXIST}}) {
    SCOPED_TRACE(c.to);
    EXPECT_EQ(byPath(overlay_).renameNoReplace(path("other.jpg"), path(c.to)).errorNumber(), c.errorNumber);
    EXPECT_TRUE(byPath(overlay_).exists(path("other.jpg")));
  }
  // The name the conversion gave up is free again; a folder below has a view of its own.
  EXPECT_TRUE(byPath(overlay_).renameNoReplace(path("other.jpg"), path("IMG_0001.JPG")));
  EXPECT_TRUE(byPath(overlay_).renameNoReplace(path("sub/inner.jpg"), path("sub/ro.jpg")));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(overlay_).listDirectory(path("sub"), &entries));
  EXPECT_THAT(platform::testing::namesOf(entries, EntryType::RegularFile), ElementsAre("ro.jpg"));
  EXPECT_EQ(platform::testing::snapshot(dir), before_);
}

// Where the disk tells letter case apart, so does the view, also in a directory that holds two spellings
// of one name (which a disk that folds case could not).
TEST_F(DryRunTest, SpellingsStayDistinctOnACaseSensitiveDisk) {
  dir.makeDirectory("pair");
  dir.write("pair/x.jpg", "lower");
  dir.write("pair/X.jpg", "upper");
  dir.write("RO.JPG", "another file");
  planPhoto();
  ASSERT_TRUE(byPath(overlay_).renameNoReplace(path("other.jpg"), path("050827_164208.jpg")));
  ASSERT_TRUE(byPath(overlay_).renameNoReplace(path("pair/x.jpg"), path("pair/y.jpg")));
  ASSERT_TRUE(byPath(overlay_).removeFile(path("ro.jpg")));

  struct Case {
    const char* name;
    bool inView;
  };
  for (const Case& c :
       {Case{"050827_164208.JPG", true}, Case{"050827_164208.jpg", true}, Case{"050827_164208.Jpg", false},
        Case{"img_0001.bak", false}, Case{"IMG_0001A.BAK", false}, Case{"pair/X.jpg", true},
        Case{"pair/x.jpg", false}, Case{"pair/Y.jpg", false}, Case{"RO.JPG", true}, Case{"ro.jpg", false}}) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(byPath(overlay_).exists(path(c.name)), c.inView);
    EXPECT_EQ(byPath(overlay_).canOpenForReading(path(c.name)), c.inView);
  }
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(overlay_).listDirectory(path("pair"), &entries));
  using platform::testing::namesOf;
  EXPECT_THAT(namesOf(entries, EntryType::RegularFile), ElementsAre("X.jpg", "y.jpg"));
  ASSERT_TRUE(byPath(overlay_).listDirectory(dir.path(), &entries));
  EXPECT_THAT(
      namesOf(entries, EntryType::RegularFile),
      ElementsAre("050827_164208.JPG", "050827_164208.jpg", "IMG_0001.bak", "IMG_0001a.bak", "RO.JPG"));
}

// --- Two photos of one second on a card -----------------------------------------------------------------

class DryRunOnCardTest : public testing::OverlayThenCardFixture {
 protected:
  DryRunOnCardTest() { takeEveryStep(options_.value()); }

  void SetUp() override {
    OverlayThenCardFixture::SetUp();
    if (IsSkipped()) {
      return;
    }
    write("A.JPG", kPhotoA);
    write("B.jpg", kPhotoB);
    write("c.jpg", "photo c");
  }

  // Two photos of the same second, with other picture bytes.
  const std::string kPhotoA = exifJpeg("2005:08:27 16:42:08", 300);
  const std::string kPhotoB = exifJpeg("2005:08:27 16:42:08", 400);
  FixedOptions options_;
  platform::testing::RecordingMessageBox messages_;
};

// The second photo gets the letter on the card, because "050827_164208.jpg" is "050827_164208.JPG" there;
// and the older backup spelled "b.BAK" is B.jpg's backup name there: it holds other bytes, so it stays
// and the backup takes a lettered name, in the plan as in the real run.
TEST_P(DryRunOnCardTest, ConversionsOfTwoPhotosWantingOneNameEndAsOnTheCard) {
  write("b.BAK", "an older backup");
  std::vector<std::vector<std::string>> targets;
  std::vector<std::vector<std::string>> backups;
  std::vector<std::vector<EntrySeen>> seen;
  for (const auto& side : overlayThenCard()) {
    SCOPED_TRACE(side.label);
    engine::testing::SettledCounter observer;
    Converter converter(*side.env, options_, messages_, &observer);
    for (const char* name : {"A.JPG", "B.jpg"}) {
      EXPECT_EQ(converter.file_syori(side.root + name), ConversionResult::Counted) << name;
    }
    EXPECT_TRUE(messages_.texts.empty()) << messages_.texts.front();
    targets.emplace_back();
    backups.emplace_back();
    for (const ConversionReport& report : observer.reports) {
      targets.back().push_back(platform::namePart(report.renamedTo.value_or(""), side.env->pathRules()));
      backups.back().push_back(platform::namePart(report.backupPath.value_or(""), side.env->pathRules()));
    }
    seen.push_back(entriesSeen(*side.env, side.root));
  }
  expectPlannedCardUntouched();
  EXPECT_THAT(targets[1], ElementsAre("050827_164208.JPG", "050827_164208a.jpg"));
  EXPECT_THAT(backups[1], ElementsAre("A.bak", "Ba.bak"));
  EXPECT_EQ(targets[0], targets[1]);
  EXPECT_EQ(backups[0], backups[1]);

  const std::vector<std::string> temporaries = temporariesIn(recorded_->changes(), overlay_->pathRules());
  ASSERT_EQ(temporaries.size(), 2u);
  const std::string& root = planned_->root;
  std::vector<PlannedChange> expected =
      changesOfOneConversion(temporaries[0], root + "A.JPG", root + "A.bak", root + "050827_164208.JPG");
  for (const PlannedChange& change :
       changesOfOneConversion(temporaries[1], root + "B.jpg", root + "Ba.bak", root + "050827_164208a.jpg")) {
    expected.push_back(change);
  }
  EXPECT_EQ(recorded_->changes(), expected);

  // Both rewrites are the photos without their Exif segments; the plan never kept those bytes.
  EXPECT_THAT(namesWithoutBytes(seen[0]), ElementsAre("050827_164208.JPG", "050827_164208a.jpg"));
  EXPECT_EQ(platform::testing::readThrough(*real_->env, real_->root + "050827_164208.JPG"),
            withoutExifSegment(kPhotoA));
  EXPECT_EQ(platform::testing::readThrough(*real_->env, real_->root + "050827_164208a.jpg"),
            withoutExifSegment(kPhotoB));
  if (cardKeepsTimes("c.jpg")) {
    for (const EntrySeen& entry : seen[1]) {
      if (entry.name.starts_with("050827_164208")) {
        EXPECT_EQ(entry.lastWriteTime, localTime(2005, 8, 27, 16, 42, 8)) << entry.name;
      }
    }
  } else {
    // The overlay keeps the times the conversion set, which this card would not; the rest must agree.
    for (std::vector<EntrySeen>& entries : seen) {
      for (EntrySeen& entry : entries) {
        entry.lastWriteTime = {};
      }
    }
  }
  EXPECT_EQ(seen[0], asThePlanShows(seen[1], seen[0]));
  EXPECT_EQ(seen[1].size(), 6u);  // the two photos, their backups, the older backup and c.jpg
}

INSTANTIATE_TEST_SUITE_P(DoubleAndFat, DryRunOnCardTest, ::testing::Bool(), testing::cardKindName);

}  // namespace
}  // namespace kestrava::dryrun
