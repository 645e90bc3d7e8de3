// The undo of a run whose rewrites were cloned: the journal knows a clone's bytes without their passing
// through the program, and the undo still removes a rewrite only while its bytes and its original's are
// where it looks for them.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/options.h"
#include "engine/test_support.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"
#include "undo/journal.h"
#include "undo/journaling_env.h"
#include "undo/undo.h"

namespace kestrava::undo {
namespace {

using platform::testing::MemoryEnv;

constexpr std::uint64_t kBlock = 4096;

struct Progress final : UndoProgress {
  bool begun(std::size_t index) const override { return lines.count(index) != 0; }
  platform::Status begin(std::size_t index) override {
    lines.insert(index);
    return platform::Status::ok();
  }
  std::set<std::size_t> lines;
};

// A photo whose Exif segment, marker included, is `segmentBytes` long, then `bodyBytes` of picture data.
std::string photo(std::size_t segmentBytes, std::size_t bodyBytes) {
  std::string jpeg = engine::testing::exifJpeg("2005:08:27 16:42:08", 0);
  jpeg.insert(jpeg.size() - 2, std::string(segmentBytes - (jpeg.size() - 4), '\0'));
  jpeg[4] = static_cast<char>((segmentBytes - 2) >> 8);
  jpeg[5] = static_cast<char>((segmentBytes - 2) & 0xFF);
  for (std::size_t i = 0; i < bodyBytes; ++i) {
    jpeg += static_cast<char>((i * 7919 + i / 4093) % 251);
  }
  return jpeg;
}

class CloneUndoTest : public ::testing::Test {
 protected:
  std::vector<JournalLine> run(bool stripExif) {
    MemorySink sink;
    JournalingEnv journaled(card, sink);
    engine::ProcessingOptions options;
    options.stripExif = stripExif;
    engine::FixedOptions fixed(options);
    engine::Converter converter(journaled, fixed, messages);
    EXPECT_EQ(converter.file_syori("/card/IMG.JPG"), engine::ConversionResult::Counted);
    EXPECT_TRUE(messages.texts.empty());
    return sink.lines;
  }

  UndoOutcome undo(const std::vector<JournalLine>& lines) {
    std::unique_ptr<platform::Directory> folder;
    EXPECT_TRUE(card.openDirectory("/card/", &folder));
    Progress progress;
    return undoChanges(*folder, lines, progress);
  }

  std::set<std::string> heldBytes() const {
    std::set<std::string> held;
    for (const std::string& path : card.paths()) {
      held.insert(card.contents(path).value_or(""));
    }
    return held;
  }

  MemoryEnv card{platform::PathRules{platform::PathStyle::Posix, 4095}};
  platform::testing::RecordingMessageBox messages;
};

// Cloned whole (a clip, known by the digest the journal took of its source; a photo, read whole as it was
// scanned) or from a block boundary after the dropped Exif segment (read back to digest it): the undo gives
// the folder back as the camera left it; a cloned rewrite edited since is left, with its reason, and no
// bytes are lost.
TEST_F(CloneUndoTest, ACloneIsUndoneAndAnEditedOneIsLeft) {
  struct Case {
    const char* name;
    bool stripExif;
    std::size_t segmentBytes;
    std::size_t bodyBytes;
  };
  const Case cases[] = {
      {"a clip cloned whole", false, 1000, 3 * 1024 * 1024 + 77},
      {"a photo cloned whole", false, 1000, 20000},
      {"a clip cloned after its dropped segment", true, 2 * kBlock, 3 * 1024 * 1024 + 77},
  };
  for (const Case& c : cases) {
    for (const bool edited : {false, true}) {
      SCOPED_TRACE(std::string(c.name) + (edited ? ", edited since" : ""));
      const std::string original = photo(c.segmentBytes, c.bodyBytes);
      card = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
      card.putFile("/card/IMG.JPG", original, {1000000000, 7});
      card.shareBlocks(kBlock);
      const std::vector<JournalLine> lines = run(c.stripExif);
      ASSERT_GT(card.clonedBytes(), 0u);
      ASSERT_TRUE(card.contents("/card/050827_164208.JPG").has_value());
      if (edited) {
        std::string changed = *card.contents("/card/050827_164208.JPG");
        changed[changed.size() / 2] ^= 1;
        card.putFile("/card/050827_164208.JPG", changed, {1000000000, 7});
      }

      const UndoOutcome outcome = undo(lines);
      if (edited) {
        EXPECT_THAT(outcome.left, ::testing::ElementsAre(LeftFile{"050827_164208.JPG", LeftReason::Changed}));
        EXPECT_EQ(heldBytes().count(original), 1u) << "the original's bytes are gone";
      } else {
        EXPECT_THAT(outcome.left, ::testing::IsEmpty());
        EXPECT_EQ(card.paths(), std::vector<std::string>{"/card/IMG.JPG"});
        EXPECT_TRUE(card.contents("/card/IMG.JPG") == original);
        EXPECT_EQ(card.lastWriteTime("/card/IMG.JPG"), (platform::FileTime{1000000000, 7}));
      }
    }
  }
}

// The digest a made file is journaled with is that of the bytes it holds, however they got there: a whole
// clone of the original the journal has digested (known by that digest), a whole clone of another file
// (read back), a whole clone written on after it, a clone after bytes written first.
TEST(CloneDigestTest, AMadeFileIsJournaledWithTheDigestOfItsBytes) {
  struct Case {
    const char* name;
    const char* source;
    std::string before;  // written before the clone
    std::uint64_t from;  // the source's offset the clone starts at
    std::string after;   // written after it
  };
  const Case cases[] = {
      {"its own original, whole", "IMG.JPG", "", 0, ""},
      {"another file, whole", "OTHER.JPG", "", 0, ""},
      {"its own original, whole, then more bytes", "IMG.JPG", "", 0, "tail"},
      {"a prefix, then a range", "IMG.JPG", std::string(kBlock, 'p'), 3 * kBlock, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    MemoryEnv card(platform::PathRules{platform::PathStyle::Posix, 4095});
    card.putFile("/card/IMG.JPG", photo(1000, 5 * kBlock));
    card.putFile("/card/OTHER.JPG", photo(2000, 7 * kBlock));
    card.shareBlocks(kBlock);
    const std::string source = *card.contents(std::string("/card/") + c.source);
    MemorySink sink;
    {
      JournalingEnv journaled(card, sink);
      std::unique_ptr<platform::Directory> folder;
      ASSERT_TRUE(journaled.openDirectory("/card/", &folder));
      std::unique_ptr<platform::File> original;
      ASSERT_TRUE(folder->openExisting(c.source, &original));
      std::unique_ptr<platform::File> made;
      std::string name;
      ASSERT_TRUE(folder->createTemporaryFor("IMG.JPG", platform::NewFileAttributes{}, &made, &name));
      ASSERT_TRUE(made->write(c.before.data(), c.before.size()));
      ASSERT_TRUE(made->cloneFrom(*original, c.from, source.size() - c.from));
      ASSERT_TRUE(made->write(c.after.data(), c.after.size()));
      ASSERT_TRUE(made->close());
    }
    const std::string bytes = c.before + source.substr(c.from) + c.after;
    ASSERT_FALSE(sink.lines.empty());
    const JournalLine& line = sink.lines.back();
    ASSERT_EQ(line.kind, JournalLine::Kind::Made);
    EXPECT_TRUE(card.contents("/card/" + line.name) == bytes);
    Digest expected;
    expected.add(bytes.data(), bytes.size());
    EXPECT_EQ(line.digest, expected.value());
    EXPECT_EQ(line.length, bytes.size());
  }
}

}  // namespace
}  // namespace kestrava::undo
