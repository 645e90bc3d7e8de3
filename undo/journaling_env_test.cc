#include "undo/journaling_env.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/testing/forwarding_check.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"

namespace kestrava::undo {
namespace {

using Kind = JournalLine::Kind;
using platform::FileTime;
using platform::testing::MemoryEnv;

const FileTime kOldTime{1000000000, 123};

std::uint64_t digestOf(const std::string& bytes) {
  Digest digest;
  digest.add(bytes.data(), bytes.size());
  return digest.value();
}

class JournalingEnvTest : public ::testing::Test {
 protected:
  JournalingEnvTest() : memory(platform::PathRules{platform::PathStyle::Posix, 4095}) {}

  // The real conversion of one file of /card/ through the journal.
  engine::ConversionResult convert(const std::string& name, const engine::ProcessingOptions& options) {
    engine::FixedOptions fixed(options);
    engine::Converter converter(journaled, fixed, messages);
    return converter.file_syori("/card/" + name);
  }

  // The lines of one kind, in order.
  std::vector<JournalLine> linesOf(Kind kind) const {
    std::vector<JournalLine> found;
    for (const JournalLine& line : sink.lines) {
      if (line.kind == kind) {
        found.push_back(line);
      }
    }
    return found;
  }

  MemoryEnv memory;
  MemorySink sink;
  JournalingEnv journaled{memory, sink};
  platform::testing::RecordingMessageBox messages;
};

// A rename-only run journals the old time before stamping and the name before renaming, with what the
// file looks like then; the folder's line comes first.
TEST_F(JournalingEnvTest, ARenameOnlyRunJournalsTheOldTimeAndTheOldName) {
  const std::string photo = engine::testing::exifJpeg("2005:08:27 16:42:08");
  memory.putFile("/card/IMG_0001.JPG", photo, kOldTime);
  engine::ProcessingOptions options;
  options.keepBackup = false;
  options.renamePattern = engine::RenamePattern::DateTime;
  ASSERT_EQ(convert("IMG_0001.JPG", options), engine::ConversionResult::Counted);

  ASSERT_FALSE(sink.lines.empty());
  EXPECT_EQ(sink.lines.front(), (JournalLine{Kind::Folder, "/card/", "", {}, {}, 0, 0, false}));
  const std::vector<JournalLine> times = linesOf(Kind::Time);
  ASSERT_EQ(times.size(), 1u);
  EXPECT_EQ(times[0].name, "IMG_0001.JPG");
  EXPECT_EQ(times[0].oldTime, kOldTime);
  EXPECT_EQ(times[0].length, photo.size());
  const std::vector<JournalLine> renames = linesOf(Kind::Rename);
  ASSERT_EQ(renames.size(), 1u);
  EXPECT_EQ(renames[0].name, "IMG_0001.JPG");
  EXPECT_EQ(renames[0].target, "050827_164208.JPG");
  EXPECT_EQ(renames[0].time, times[0].time);  // the stamped file is what was renamed
  EXPECT_EQ(memory.lastWriteTime("/card/050827_164208.JPG"), times[0].time);
}

// A rewrite with a backup journals the new file, what it holds when closed, and both renames; the made
// digest is that of the bytes that end under the new name.
TEST_F(JournalingEnvTest, ARewriteJournalsTheMadeFileAndBothRenames) {
  const std::string photo = engine::testing::exifJpeg("2005:08:27 16:42:08");
  memory.putFile("/card/IMG_0001.JPG", photo, kOldTime);
  engine::ProcessingOptions options;
  options.keepBackup = true;
  options.stripExif = true;
  options.renamePattern = engine::RenamePattern::DateTime;
  ASSERT_EQ(convert("IMG_0001.JPG", options), engine::ConversionResult::Counted);

  const std::vector<JournalLine> made = linesOf(Kind::Made);
  ASSERT_EQ(made.size(), 1u);
  const std::string rewritten = memory.contents("/card/050827_164208.JPG").value_or("");
  EXPECT_EQ(made[0].digest, digestOf(rewritten));
  EXPECT_EQ(made[0].length, rewritten.size());
  EXPECT_EQ(linesOf(Kind::Create).size(), 1u);
  const std::vector<JournalLine> renames = linesOf(Kind::Rename);
  ASSERT_EQ(renames.size(), 2u);
  EXPECT_EQ(renames[0].name, "IMG_0001.JPG");
  EXPECT_EQ(renames[0].target, "IMG_0001.bak");
  EXPECT_EQ(renames[0].time, kOldTime);
  EXPECT_EQ(renames[1].name, made[0].name);
  EXPECT_EQ(renames[1].target, "050827_164208.JPG");
  EXPECT_EQ(memory.contents("/card/IMG_0001.bak"), photo);
}

// A rewrite that keeps every byte writes them as a copy of its source, and a small source is read whole
// first: the made line then takes the source's digest, which must be that of the bytes the made file
// holds, however the copy went. Every way a copy can differ from "all of the source, in order, read
// whole" has the made file read back instead.
TEST_F(JournalingEnvTest, AMadeFileIsKnownByTheDigestOfWhatItHoldsHoweverItWasCopied) {
  std::string photo = engine::testing::exifJpeg("2005:08:27 16:42:08");
  for (int i = 0; i < 5000; ++i) {
    photo.push_back(static_cast<char>(i * 7 % 251));  // no two neighbouring ranges alike
  }
  const std::size_t half = photo.size() / 2;
  struct Case {
    const char* what;
    std::size_t firstRead;  // the source's first read asks for this many bytes, then the rest
    std::vector<std::pair<std::size_t, std::size_t>> copies;  // (offset, length) of the source, in turn
    std::string writtenAfter;                                 // plainly written after the copies
    std::uint64_t holeAfter = 0;
  };
  const Case cases[] = {
      {"the whole source in two parts", photo.size(), {{0, half}, {half, photo.size() - half}}, "", 0},
      {"the whole source, then more bytes", photo.size(), {{0, photo.size()}}, "tail", 0},
      {"the whole source, then a hole", photo.size(), {{0, photo.size()}}, "", 3000},
      {"half of the source", photo.size(), {{0, half}}, "", 0},
      {"a range skipped", photo.size(), {{0, half}, {half + 10, photo.size() - half - 10}}, "", 0},
      {"a range out of order",
       photo.size(),
       {{0, half}, {half + 10, photo.size() - half - 10}, {half, 10}},
       "",
       0},
      {"not from the start", photo.size(), {{10, photo.size() - 10}, {0, 10}}, "", 0},
      {"a source read in parts", 4096, {{0, photo.size()}}, "", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    MemoryEnv card(platform::PathRules{platform::PathStyle::Posix, 4095});
    card.putFile("/card/IMG_0001.JPG", photo, kOldTime);
    MemorySink lines;
    JournalingEnv env(card, lines);
    std::unique_ptr<platform::Directory> folder;
    ASSERT_TRUE(env.openDirectory("/card/", &folder));
    std::unique_ptr<platform::File> source;
    ASSERT_TRUE(folder->openExisting("IMG_0001.JPG", &source));
    std::string read(photo.size(), '\0');
    std::size_t got = 0;
    ASSERT_TRUE(source->read(read.data(), c.firstRead, &got));
    std::size_t more = 0;
    ASSERT_TRUE(source->read(read.data() + got, photo.size() - got, &more));
    ASSERT_EQ(read, photo);

    std::unique_ptr<platform::File> made;
    std::string madeName;
    ASSERT_TRUE(folder->createTemporaryFor("050827_164208.JPG", {}, &made, &madeName));
    for (const auto& [offset, length] : c.copies) {
      ASSERT_TRUE(made->writeCopyOf(*source, offset, read.data() + offset, length));
    }
    ASSERT_TRUE(made->write(c.writtenAfter.data(), c.writtenAfter.size()));
    ASSERT_TRUE(made->writeHole(c.holeAfter));
    ASSERT_TRUE(made->close());

    const std::string holds = card.contents("/card/" + madeName).value_or("?");
    ASSERT_EQ(lines.lines.back().kind, Kind::Made);
    EXPECT_EQ(lines.lines.back().digest, digestOf(holds));
    EXPECT_EQ(lines.lines.back().length, holds.size());
  }
}

// A change that can't be journaled is not made: the journal covers every change of the run.
TEST_F(JournalingEnvTest, AChangeThatCantBeJournaledIsNotMade) {
  const std::string photo = engine::testing::exifJpeg("2005:08:27 16:42:08");
  engine::ProcessingOptions options;
  options.keepBackup = false;
  options.renamePattern = engine::RenamePattern::DateTime;
  for (int allowed = 0; allowed <= 2; ++allowed) {
    SCOPED_TRACE(allowed);
    MemoryEnv card(platform::PathRules{platform::PathStyle::Posix, 4095});
    card.putFile("/card/IMG_0001.JPG", photo, kOldTime);
    MemorySink lines;
    lines.refuseAfter = allowed;
    JournalingEnv env(card, lines);
    engine::FixedOptions fixed(options);
    engine::Converter converter(env, fixed, messages);
    (void)converter.file_syori("/card/IMG_0001.JPG");
    const bool stamped = card.lastWriteTime("/card/IMG_0001.JPG") != kOldTime;
    const bool renamed = card.contents("/card/050827_164208.JPG").has_value();
    EXPECT_EQ(stamped || renamed, allowed >= 2) << "the folder line and the time line come first";
    EXPECT_FALSE(renamed && allowed < 3);
  }
}

// A rewrite whose journal fails once its original has gone to the backup name puts the original back all
// the same (that rename takes back one the journal holds), and its temporary file goes: the folder is as
// the camera left it, and the journal holds nothing the folder does not.
TEST_F(JournalingEnvTest, ARewriteWhoseJournalFailsPutsItsOriginalBack) {
  const std::string photo = engine::testing::exifJpeg("2005:08:27 16:42:08");
  memory.putFile("/card/IMG_0001.JPG", photo, kOldTime);
  sink.refuseAfter = 4;  // the folder, the temporary made and closed, the original to its backup name
  engine::ProcessingOptions options;
  options.keepBackup = true;
  options.renamePattern = engine::RenamePattern::DateTime;
  EXPECT_EQ(convert("IMG_0001.JPG", options), engine::ConversionResult::Stop);

  ASSERT_EQ(sink.lines.size(), 4u);
  EXPECT_EQ(sink.lines[3].kind, Kind::Rename);
  EXPECT_EQ(sink.lines[3].target, "IMG_0001.bak");
  EXPECT_EQ(memory.paths(), std::vector<std::string>{"/card/IMG_0001.JPG"});
  EXPECT_EQ(memory.contents("/card/IMG_0001.JPG"), photo);
  EXPECT_EQ(memory.lastWriteTime("/card/IMG_0001.JPG"), kOldTime);
}

// Reads, and what the journal has no line for, pass on; a change is asked of the target only once its line
// is written, and answers what the target answers.
TEST(JournalingEnvForwardingTest, PassesEveryOperationOnToItsTarget) {
  std::vector<std::unique_ptr<MemorySink>> sinks;
  platform::testing::expectForwardsEveryOperation([&](platform::Env& target) {
    sinks.push_back(std::make_unique<MemorySink>());
    return std::make_unique<JournalingEnv>(target, *sinks.back());
  });
}

}  // namespace
}  // namespace kestrava::undo
