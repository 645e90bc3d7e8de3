/*
 * Checks that an OverlayEnv answers opens, removals, renames, listings and temporary files as the
 * disk would once a plan's changes were made, while the disk itself stays as it was.
 * OverlayEnvTest builds a camera folder in a TempDir and snapshots it in SetUp; every one of its
 * tests calls through byPath on the overlay, or on the PlanRecorder that wraps it, and ends by
 * comparing the folder with that snapshot. OverlayOnCardTest makes the same calls first through an
 * overlay over one card and then on a second, real card, so both must give the same answers. The
 * forwarding tests list which operations reach the disk and which the view answers itself.
 */
#include "dryrun/overlay.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cerrno>
#include <map>

#include "dryrun/test_support.h"
#include "platform/env_posix.h"
#include "platform/path.h"
#include "platform/testing/by_path.h"
#include "platform/testing/case_folding_env.h"
#include "platform/testing/dry_run_folder.h"
#include "platform/testing/forwarding_check.h"
#include "platform/testing/read_through.h"
#include "platform/testing/temp_dir.h"

namespace kestrava::dryrun {
namespace {

using platform::DirEntry;
using platform::EntryType;
using platform::Env;
using platform::File;
using platform::FileInfo;
using platform::FileTime;
using platform::NewFileAttributes;
using platform::newPosixEnv;
using platform::testing::byPath;
using platform::testing::DiskState;
using platform::testing::expectForwardsEveryOperation;
using platform::testing::makeCameraFolder;
using platform::testing::namesOf;
using platform::testing::snapshot;
using platform::testing::TempDir;
using ::testing::ElementsAre;
using testing::PlannedChange;
using testing::PlanRecorder;
using Kind = PlannedChange::Kind;

// Every file of the camera folder gets this time, so a write through the view can be seen to move
// a file's last-write time away from it.
const FileTime kOldTime{1100000000, 0};  // 2004-11-09

// A card directory as a conversion meets it (makeCameraFolder), for the overlay's own operations; what a
// conversion does to it is tested with the real engine, beside the engine.
class OverlayEnvTest : public ::testing::Test {
 protected:
  // The snapshot is taken after the folder is built, so the final comparison of each test catches
  // any entry or byte that the overlay changed on the disk.
  void SetUp() override {
    makeCameraFolder(dir_, kPhotoBytes, kOldTime);
    before_ = snapshot(dir_);
  }

  std::string path(const std::string& name) const { return dir_.file(name); }

  // The first part is built with an explicit length because it holds a zero byte, where the
  // C-string constructor would stop.
  const std::string kPhotoBytes =
      std::string("\xFF\xD8\xFF\xE1\x00\x06Exif", 10) + "2005:08:27 16:42:08 picture";
  TempDir dir_;
  // The members are declared in the order they depend on each other: overlay_ keeps a reference to
  // *disk_, and recorded_ wraps overlay_. Reordering them would hand a member an object that is
  // not yet built.
  std::unique_ptr<Env> disk_ = newPosixEnv();
  OverlayEnv overlay_{*disk_};
  PlanRecorder recorded_{overlay_};  // the overlay, with the changes made through it kept
  std::map<std::string, DiskState> before_;
};

// The read-only file is moved in the view first. Its open error then travels with it to the new
// name, and the old name becomes free.
TEST_F(OverlayEnvTest, OpenFollowsTheDisksRulesWhereverTheFileWasMoved) {
  ASSERT_TRUE(byPath(overlay_).renameNoReplace(path("ro.jpg"), path("moved.jpg")));
  struct Case {
    const char* name;
    int errorNumber;
  };
  // A symbolic link refuses to open with ELOOP and a folder with EINVAL, just as the disk refuses
  // them.
  for (const Case& c : {Case{"moved.jpg", EACCES}, Case{"ro.jpg", ENOENT}, Case{"missing.jpg", ENOENT},
                        Case{"link.jpg", ELOOP}, Case{"sub", EINVAL}}) {
    SCOPED_TRACE(c.name);
    std::unique_ptr<File> file;
    EXPECT_EQ(byPath(overlay_).openExisting(path(c.name), &file).errorNumber(), c.errorNumber);
  }
  // A failed open of a name that does not exist creates nothing on the disk.
  EXPECT_FALSE(dir_.exists("missing.jpg"));
  EXPECT_EQ(snapshot(dir_), before_);
}

TEST_F(OverlayEnvTest, RemovedFilesAreGoneAndDirectoriesStay) {
  EXPECT_TRUE(byPath(overlay_).removeFile(path("other.jpg")));
  EXPECT_TRUE(byPath(overlay_).removeFile(path("link.jpg")));
  // A second removal of the same file fails with ENOENT, because the view already holds it as
  // gone.
  EXPECT_EQ(byPath(overlay_).removeFile(path("other.jpg")).errorNumber(), ENOENT);
  EXPECT_EQ(byPath(overlay_).removeFile(path("missing.jpg")).errorNumber(), ENOENT);
  EXPECT_EQ(byPath(overlay_).removeFile(path("sub")).errorNumber(), EISDIR);
  // The view renames files only: a folder rename is refused with ENOTSUP rather than applied.
  EXPECT_EQ(byPath(overlay_).renameNoReplace(path("sub"), path("sub2")).errorNumber(), ENOTSUP);
  EXPECT_EQ(byPath(overlay_).renameNoReplace(path("other.jpg"), path("x.jpg")).errorNumber(), ENOENT);

  EXPECT_FALSE(byPath(overlay_).exists(path("other.jpg")));
  EXPECT_FALSE(byPath(overlay_).canOpenForReading(path("other.jpg")));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(overlay_).listDirectory(dir_.path(), &entries));
  EXPECT_THAT(namesOf(entries, EntryType::RegularFile),
              ElementsAre("IMG_0001.JPG", "IMG_0001.bak", "ro.jpg"));
  // The only symbolic link was link.jpg, which was removed above.
  EXPECT_THAT(namesOf(entries, EntryType::SymbolicLink), ::testing::IsEmpty());
  EXPECT_EQ(snapshot(dir_), before_);
}

TEST_F(OverlayEnvTest, WritesToADiskFileAreRecordedNotMade) {
  std::unique_ptr<File> file;
  ASSERT_TRUE(byPath(recorded_).openExisting(path("other.jpg"), &file));
  ASSERT_TRUE(file->write("ab", 2));
  ASSERT_TRUE(file->write("cd", 2));
  FileInfo info;
  ASSERT_TRUE(file->info(&info));
  // Two writes of 2 bytes each go over the start of the 11 bytes of "other bytes", so the length
  // stays 11.
  EXPECT_EQ(info.length, std::string("other bytes").size());
  EXPECT_NE(info.lastWriteTime, kOldTime);
  char byte;
  std::size_t got = 0;
  // The view keeps only the length of what was written, not the bytes, so a read after a write
  // fails with EIO.
  EXPECT_EQ(file->read(&byte, 1, &got).errorNumber(), EIO);
  ASSERT_TRUE(file->write("0123456789abcdef", 16));
  ASSERT_TRUE(file->info(&info));
  // The 16 bytes start at offset 4, so the file ends at 4 + 16 = 20, past the old length of 11.
  EXPECT_EQ(info.length, 20u);
  ASSERT_TRUE(file->close());

  // Once written, other.jpg no longer takes its bytes from any disk file. The untouched ro.jpg
  // still reads from itself.
  EXPECT_EQ(overlay_.diskSourceOf(path("other.jpg")), std::nullopt);
  EXPECT_EQ(overlay_.diskSourceOf(path("ro.jpg")), path("ro.jpg"));
  // Three writes through one handle are recorded as a single Write.
  EXPECT_THAT(recorded_.changes(), ElementsAre(PlannedChange{Kind::Write, path("other.jpg"), ""}));
  EXPECT_EQ(snapshot(dir_), before_);
}

// A backup and a rewrite as a conversion makes them: each later step sees the earlier ones, a refused
// step changes nothing, and the bytes of each name are known to come from the disk or from the plan.
TEST_F(OverlayEnvTest, LaterStepsSeeTheEarlierOnes) {
  ASSERT_TRUE(byPath(recorded_).removeFile(path("IMG_0001.bak")));
  ASSERT_TRUE(byPath(recorded_).renameNoReplace(path("IMG_0001.JPG"), path("IMG_0001.bak")));
  // IMG_0001.bak was taken by the rename just before, so this rename is refused with EEXIST. A
  // refused step is also missing from the changes checked below.
  EXPECT_EQ(byPath(recorded_).renameNoReplace(path("other.jpg"), path("IMG_0001.bak")).errorNumber(), EEXIST);
  std::unique_ptr<File> file;
  std::string temporary;
  ASSERT_TRUE(
      byPath(recorded_).createTemporaryFor(path("IMG_0001.JPG"), NewFileAttributes{}, &file, &temporary));
  ASSERT_TRUE(file->write("new", 3));
  ASSERT_TRUE(file->close());
  ASSERT_TRUE(byPath(recorded_).renameNoReplace(temporary, path("IMG_0001.JPG")));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(overlay_).listDirectory(dir_.path(), &entries));
  EXPECT_THAT(namesOf(entries, EntryType::RegularFile),
              ElementsAre("IMG_0001.JPG", "IMG_0001.bak", "other.jpg", "ro.jpg"));
  // The backup name now reads the original photo's bytes from the disk. The new IMG_0001.JPG has
  // no disk source, because its bytes come from the plan.
  EXPECT_EQ(overlay_.diskSourceOf(path("IMG_0001.bak")), path("IMG_0001.JPG"));
  EXPECT_EQ(overlay_.diskSourceOf(path("IMG_0001.JPG")), std::nullopt);
  EXPECT_EQ(recorded_.changes(),
            (std::vector<PlannedChange>{{Kind::Remove, path("IMG_0001.bak"), ""},
                                        {Kind::Rename, path("IMG_0001.JPG"), path("IMG_0001.bak")},
                                        {Kind::Create, temporary, ""},
                                        {Kind::Write, temporary, ""},
                                        {Kind::Rename, temporary, path("IMG_0001.JPG")}}));
  EXPECT_EQ(snapshot(dir_), before_);
}

TEST_F(OverlayEnvTest, TemporariesAreHiddenNewAndKeepTheirPermissions) {
  std::unique_ptr<File> first;
  std::unique_ptr<File> second;
  std::string firstPath;
  std::string secondPath;
  NewFileAttributes readOnly;
  // The two permission sets differ so that each temporary can be told apart by what it keeps: one
  // refuses a later open, and the other reports its mode.
  readOnly.permissions = 0444;
  NewFileAttributes ownerOnly;
  ownerOnly.permissions = 0600;
  ASSERT_TRUE(byPath(overlay_).createTemporaryFor(path("IMG_0001.JPG"), readOnly, &first, &firstPath));
  ASSERT_TRUE(byPath(overlay_).createTemporaryFor(path("IMG_0001.JPG"), ownerOnly, &second, &secondPath));
  EXPECT_NE(firstPath, secondPath);
  for (const std::string& made : {firstPath, secondPath}) {
    // Each temporary lies in the target's folder and has a name starting with a dot. It exists in
    // the view but not on the disk.
    EXPECT_EQ(platform::directoryWithSeparator(made, overlay_.pathRules()), dir_.path());
    EXPECT_EQ(platform::namePart(made, overlay_.pathRules()).front(), '.');
    EXPECT_TRUE(byPath(overlay_).exists(made));
    EXPECT_FALSE(dir_.exists(platform::namePart(made, overlay_.pathRules())));
  }
  // Writable through the handle it was made with, read-only to a later open, as on disk.
  EXPECT_TRUE(first->write("x", 1));
  std::unique_ptr<File> reopened;
  // Mode 0444 refuses a new open for writing, even though the first handle could still write.
  EXPECT_EQ(byPath(overlay_).openExisting(firstPath, &reopened).errorNumber(), EACCES);
  ASSERT_TRUE(byPath(overlay_).openExisting(secondPath, &reopened));
  FileInfo info;
  ASSERT_TRUE(reopened->info(&info));
  EXPECT_EQ(info.permissions, 0600u);
  // Nothing was written through the second handle, so its length stays 0.
  EXPECT_EQ(info.length, 0u);

  std::unique_ptr<File> lost;
  std::string lostPath;
  // A temporary for a file in a folder that does not exist fails with ENOENT.
  EXPECT_EQ(byPath(overlay_).createTemporaryFor(path("nodir/a.jpg"), {}, &lost, &lostPath).errorNumber(),
            ENOENT);
  EXPECT_EQ(snapshot(dir_), before_);
}

// On a card the disk folds letter case, and the view keeps what the disk decides for untouched names.
TEST_F(OverlayEnvTest, CollisionsOfACaseFoldingDiskStand) {
  platform::testing::CaseFoldingEnv card(*disk_);
  OverlayEnv overlay(card);
  // On the case-folding card, OTHER.JPG is the disk's other.jpg, so the rename is refused with
  // EEXIST.
  EXPECT_EQ(byPath(overlay).renameNoReplace(path("IMG_0001.JPG"), path("OTHER.JPG")).errorNumber(), EEXIST);
  EXPECT_TRUE(byPath(overlay).renameNoReplace(path("IMG_0001.JPG"), path("new.jpg")));
  // new.jpg was taken in the view alone by the rename above, and the view refuses a second rename
  // onto it.
  EXPECT_EQ(byPath(overlay).renameNoReplace(path("other.jpg"), path("new.jpg")).errorNumber(), EEXIST);
  EXPECT_EQ(snapshot(dir_), before_);
}

// On a card, a name removed under one spelling and taken again under another is taken under every
// spelling: the moved file answers before the removal, and removing it frees every spelling again.
TEST_F(OverlayEnvTest, ANameRetakenUnderAnotherSpellingOfACardIsTheMovedFile) {
  platform::testing::CaseFoldingEnv card(*disk_);
  OverlayEnv overlay(card);
  ASSERT_TRUE(byPath(overlay).removeFile(path("IMG_0001.JPG")));
  ASSERT_TRUE(byPath(overlay).renameNoReplace(path("other.jpg"), path("img_0001.jpg")));
  for (const char* spelling : {"IMG_0001.JPG", "img_0001.jpg", "Img_0001.Jpg"}) {
    SCOPED_TRACE(spelling);
    EXPECT_TRUE(byPath(overlay).exists(path(spelling)));
    EXPECT_EQ(overlay.diskSourceOf(path(spelling)), path("other.jpg"));
    EXPECT_TRUE(byPath(overlay).sameEntry(path(spelling), path("img_0001.jpg")));
  }
  // other.jpg was moved away, so none of its spellings is taken.
  EXPECT_FALSE(byPath(overlay).exists(path("OTHER.JPG")));
  std::vector<DirEntry> entries;
  ASSERT_TRUE(byPath(overlay).listDirectory(dir_.path(), &entries));
  // The listing shows the moved file under the spelling that the rename gave it.
  EXPECT_THAT(namesOf(entries, EntryType::RegularFile),
              ElementsAre("IMG_0001.bak", "img_0001.jpg", "ro.jpg"));

  // A removal under the spelling that was removed before now removes the moved file.
  ASSERT_TRUE(byPath(overlay).removeFile(path("IMG_0001.JPG")));
  for (const char* spelling : {"IMG_0001.JPG", "img_0001.jpg", "other.jpg"}) {
    // Removing the moved file does not bring back its old name other.jpg.
    EXPECT_FALSE(byPath(overlay).exists(path(spelling))) << spelling;
  }
  EXPECT_EQ(snapshot(dir_), before_);
}

// What a lookup of one path answers.
struct Lookup {
  bool exists = false;
  bool readable = false;
  // The error number of openExisting, which is 0 when the open succeeds.
  int openError = 0;

  friend bool operator==(const Lookup&, const Lookup&) = default;
};

// gtest uses this to print a Lookup when an expectation fails.
void PrintTo(const Lookup& lookup, std::ostream* out) {
  *out << "exists " << lookup.exists << ", readable " << lookup.readable << ", open error "
       << lookup.openError;
}

// Three separate queries of the same path; the opened file is dropped when the function returns.
Lookup lookUp(Env& env, const std::string& path) {
  std::unique_ptr<File> file;
  return Lookup{byPath(env).exists(path), byPath(env).canOpenForReading(path),
                byPath(env).openExisting(path, &file).errorNumber()};
}

const Lookup kTaken{true, true, 0};
// A free name exists for neither query, and opening it fails with ENOENT.
const Lookup kFree{false, false, ENOENT};

// The overlay's renames and removals on a card, then the same on a second card (OverlayThenCardFixture).
class OverlayOnCardTest : public testing::OverlayThenCardFixture {
 protected:
  void SetUp() override {
    OverlayThenCardFixture::SetUp();
    // The base SetUp skips the test where no FAT card can be mounted, and then no cards were made
    // to write to.
    if (IsSkipped()) {
      return;
    }
    // write puts each file on both cards, so the overlay side and the real side start out alike.
    write("A.JPG", "photo A, taken first");
    write("B.jpg", "photo B, the same second");
    write("c.jpg", "photo c");
  }
};

TEST_P(OverlayOnCardTest, ARenamedFileTakesItsNameUnderEverySpelling) {
  for (const Side& side : overlayThenCard()) {
    SCOPED_TRACE(side.label);
    Env& env = *side.env;
    const std::string& root = side.root;
    ASSERT_TRUE(byPath(env).renameNoReplace(root + "A.JPG", root + "050827_164208.JPG"));
    struct Case {
      const char* name;
      Lookup expected;
    };
    // Every spelling of the new name finds the moved file, while a longer name and every spelling
    // of the old name are free.
    for (const Case& c : {Case{"050827_164208.JPG", kTaken}, Case{"050827_164208.jpg", kTaken},
                          Case{"050827_164208.Jpg", kTaken}, Case{"050827_164208a.jpg", kFree},
                          Case{"A.JPG", kFree}, Case{"a.jpg", kFree}}) {
      SCOPED_TRACE(c.name);
      EXPECT_EQ(lookUp(env, root + c.name), c.expected);
    }
    EXPECT_EQ(byPath(env).renameNoReplace(root + "B.jpg", root + "050827_164208.jpg").errorNumber(), EEXIST);
    // b.JPG folds to B.jpg, so the source is found. The rename is still refused, because the
    // target's name is taken.
    EXPECT_EQ(byPath(env).renameNoReplace(root + "b.JPG", root + "050827_164208.JPG").errorNumber(), EEXIST);
    ASSERT_TRUE(byPath(env).renameNoReplace(root + "B.jpg", root + "050827_164208a.jpg"));
    // 050827_164208A.JPG folds to the name that B.jpg has just taken.
    EXPECT_EQ(byPath(env).renameNoReplace(root + "c.jpg", root + "050827_164208A.JPG").errorNumber(), EEXIST);
    EXPECT_EQ(byPath(env).renameNoReplace(root + "C.JPG", root + "050827_164208.jpg").errorNumber(), EEXIST);
    // The names keep the spellings they were given when created or renamed.
    EXPECT_THAT(names(side), ElementsAre("050827_164208.JPG", "050827_164208a.jpg", "c.jpg"));
  }
  // This compares the first card with the file list that overlayThenCard recorded before any call.
  expectPlannedCardUntouched();
}

TEST_P(OverlayOnCardTest, ANameMovedAwayOrRemovedFreesEverySpelling) {
  for (const Side& side : overlayThenCard()) {
    SCOPED_TRACE(side.label);
    Env& env = *side.env;
    const std::string& root = side.root;
    ASSERT_TRUE(byPath(env).renameNoReplace(root + "A.JPG", root + "moved.jpg"));
    ASSERT_TRUE(byPath(env).removeFile(root + "c.jpg"));
    for (const char* name : {"A.JPG", "a.jpg", "A.jpg", "c.jpg", "C.JPG"}) {
      SCOPED_TRACE(name);
      EXPECT_EQ(lookUp(env, root + name), kFree);
    }
    // c.jpg was removed, so a removal under another spelling finds nothing.
    EXPECT_EQ(byPath(env).removeFile(root + "c.Jpg").errorNumber(), ENOENT);
    EXPECT_EQ(byPath(env).renameNoReplace(root + "a.JPG", root + "x.jpg").errorNumber(), ENOENT);
    // A spelling of the new name other than the one given at the rename still finds the file.
    EXPECT_EQ(lookUp(env, root + "MOVED.JPG"), kTaken);

    // A name freed by a move can be taken again, here under another spelling.
    ASSERT_TRUE(byPath(env).renameNoReplace(root + "B.jpg", root + "a.jpg"));
    ASSERT_TRUE(byPath(env).renameNoReplace(root + "Moved.jpg", root + "C.jpg"));
    EXPECT_EQ(lookUp(env, root + "A.JPG"), kTaken);
    EXPECT_EQ(lookUp(env, root + "b.jpg"), kFree);
    EXPECT_EQ(lookUp(env, root + "c.JPG"), kTaken);
    // Each file is listed under the spelling its last rename gave it.
    EXPECT_THAT(names(side), ElementsAre("C.jpg", "a.jpg"));
  }
  expectPlannedCardUntouched();
}

// With false the cards are the case-folding double, and with true they are FAT mounts.
// cardKindName names each row after its kind.
INSTANTIATE_TEST_SUITE_P(DoubleAndFat, OverlayOnCardTest, ::testing::Bool(), testing::cardKindName);

// What belongs to no folder passes on to the disk, as do the folder's own path, its name rules, listing,
// lock and permissions; what a folder or file holds is the view's, each row with why.
TEST(OverlayForwardingTest, PassesOnWhatBelongsToNoFolderAndAnswersTheRestFromTheView) {
  // Each listed operation is answered by the view, and its value gives the reason. Every operation
  // not listed must reach the disk unchanged.
  std::map<std::string, std::string> theViews = {
      {"Env::makeDirectory", "a dry run makes no folders (EROFS)"},
      {"Env::keepsWrittenBytes", "the view keeps only the length of what is written"},
      {"Directory::openExisting", "a name is looked up in the view, which has the plan's changes"},
      {"Directory::openForReading", "a name is looked up in the view, which has the plan's changes"},
      {"Directory::canOpenForReading", "a name is looked up in the view, which has the plan's changes"},
      {"Directory::sameEntry", "a name is looked up in the view, which has the plan's changes"},
      {"Directory::entryInfo", "a name is looked up in the view, which has the plan's changes"},
      {"Directory::exists", "a name is looked up in the view, which has the plan's changes"},
      {"Directory::createTemporaryFor", "a change of the view alone"},
      {"Directory::removeFile", "a change of the view alone"},
      {"Directory::renameNoReplace", "a change of the view alone"},
      {"Directory::replace", "a change of the view alone"},
      {"Directory::createLog", "a change of the view alone"},
      {"Directory::syncEntry", "nothing of the view is on the disk to wait for"},
      {"Directory::sync", "nothing of the view is on the disk to wait for"},
      {"Directory::syncAll", "nothing of the view is on the disk to wait for"},
  };
  // Every operation of a file opened in any of these three ways is the view's.
  for (const char* opening : {"openExisting", "openForReading", "createTemporaryFor"}) {
    for (const char* operation : {"info", "read", "readAt", "write", "setLastWriteTime", "nextData",
                                  "writeHole", "cloneFrom", "cloneBlockSize", "sync", "close"}) {
      theViews[std::string("File::") + operation + " (" + opening + ")"] =
          "a file of the view: the disk's bytes until the plan writes, the plan's length and time";
    }
  }
  expectForwardsEveryOperation([](Env& disk) { return std::make_unique<OverlayEnv>(disk); }, theViews);
}

TEST(OverlayForwardingTest, ThePlanRecorderPassesEveryOperationOn) {
  // With no map of exceptions, every operation must reach the wrapped overlay.
  expectForwardsEveryOperation([](Env& target) { return std::make_unique<PlanRecorder>(target); });
}

}  // namespace
}  // namespace kestrava::dryrun
