// A rewrite that keeps its original's bytes shares them where the disk can (File::cloneFrom), on the
// memory host, which clones where a disk that shares blocks would.

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "engine/conversion.h"
#include "engine/test_support.h"
#include "platform/testing/fault_injection_env.h"
#include "platform/testing/memory_env.h"
#include "platform/testing/recording_message_box.h"

namespace kestrava::engine::testing {
namespace {

using platform::testing::FaultInjectionEnv;
using platform::testing::MemoryEnv;
using Op = FaultInjectionEnv::Op;

constexpr std::uint64_t kBlock = 4096;

// A photo whose Exif segment, marker included, is `segmentBytes` long, then `bodyBytes` of picture data
// that no block repeats.
std::string photo(std::size_t segmentBytes, std::size_t bodyBytes) {
  std::string jpeg = exifJpeg("2005:08:27 16:42:08", 0);
  const std::size_t padding = segmentBytes - (jpeg.size() - 2 - 2);  // less FF D8 and the next marker
  const std::size_t length = segmentBytes - 2;
  jpeg.insert(jpeg.size() - 2, std::string(padding, '\0'));
  jpeg[4] = static_cast<char>(length >> 8);
  jpeg[5] = static_cast<char>(length & 0xFF);
  for (std::size_t i = 0; i < bodyBytes; ++i) {
    jpeg += static_cast<char>((i * 7919 + i / 4093) % 251);
  }
  return jpeg;
}

class CloneTest : public ::testing::Test {
 protected:
  CloneTest() { options.value().renamePattern = RenamePattern::None; }

  ConversionResult convert(platform::Env& env) {
    Converter converter(env, options, messages);
    return converter.file_syori("/card/a.jpg");
  }

  MemoryEnv card{platform::PathRules{platform::PathStyle::Posix, 4095}};
  platform::testing::RecordingMessageBox messages;
  FixedOptions options;
};

// What is cloned: the whole file where every byte is kept, from the first block boundary after the Exif
// segment where the bytes it drops are whole blocks, nothing where they are not or the disk shares no
// blocks. The rewrite holds the same bytes whichever way it was made.
TEST_F(CloneTest, WhatIsClonedAndWhatIsCopied) {
  struct Case {
    const char* name;
    bool stripExif;
    std::size_t segmentBytes;
    std::size_t bodyBytes;
    std::uint64_t sharedBlock;
    std::uint64_t clonedFrom;  // the original's offset from which the rewrite is cloned; 0 with nothing
    bool clones;
  };
  const Case cases[] = {
      {"every byte kept, a clip of blocks", false, 1000, 3 * 1024 * 1024 + 12345, kBlock, 0, true},
      {"every byte kept, a photo shorter than a block", false, 100, 900, kBlock, 0, true},
      {"a segment of two blocks dropped", true, 2 * kBlock, 3 * 1024 * 1024 + 12345, kBlock, 3 * kBlock,
       true},
      {"a segment of 1000 bytes dropped", true, 1000, 3 * 1024 * 1024, kBlock, 0, false},
      {"a disk that shares no blocks", false, 1000, 3 * 1024 * 1024, 0, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = photo(c.segmentBytes, c.bodyBytes);
    card = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
    card.putFile("/card/a.jpg", original);
    card.shareBlocks(c.sharedBlock);
    options.value().stripExif = c.stripExif;
    messages.texts.clear();

    EXPECT_EQ(convert(card), ConversionResult::Counted);
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_TRUE(card.contents("/card/a.jpg") == (c.stripExif ? withoutExifSegment(original) : original));
    EXPECT_TRUE(card.contents("/card/a.bak") == original);
    EXPECT_EQ(card.paths(), (std::vector<std::string>{"/card/a.bak", "/card/a.jpg"}));
    EXPECT_EQ(card.clonedBytes(), c.clones ? original.size() - c.clonedFrom : 0);
  }
}

// A clone the disk refuses (another file system, a range it can't share) leaves the copy to go on as if
// none had been tried; one that fails otherwise, at once or part-way, fails as a write does: the copy's
// message, the run stops, the file as it was under its name and nothing beside it.
TEST_F(CloneTest, ARefusedCloneIsCopiedAndAFailedOneFailsAsAWrite) {
  const std::string original = photo(1000, 3 * 1024 * 1024);
  struct Case {
    const char* name;
    int errorNumber;
    std::uint64_t failAtByte;  // 0: the clone fails before it starts
    bool refusal;
  };
  const Case cases[] = {
      {"not supported", EOPNOTSUPP, 0, true},
      {"another file system", EXDEV, 0, true},
      {"a range the disk can't share", EINVAL, 0, true},
      {"an I/O error", EIO, 0, false},
      {"no room, part-way", ENOSPC, 2 * kBlock, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
    card.putFile("/card/a.jpg", original, {1000000000, 5});
    card.shareBlocks(kBlock);
    messages.texts.clear();
    FaultInjectionEnv faulty(card);
    if (c.failAtByte == 0) {
      faulty.failNext(Op::Clone, c.errorNumber);
    } else {
      faulty.failWriteAtByte(c.failAtByte, c.errorNumber);
    }

    if (c.refusal) {
      EXPECT_EQ(convert(faulty), ConversionResult::Counted);
      EXPECT_TRUE(messages.texts.empty());
      EXPECT_TRUE(card.contents("/card/a.jpg") == original);
      EXPECT_TRUE(card.contents("/card/a.bak") == original);
      EXPECT_EQ(card.clonedBytes(), 0u);
    } else {
      EXPECT_EQ(convert(faulty), ConversionResult::Stop);
      EXPECT_EQ(messages.texts, std::vector<std::string>{
                                    "/card/a.jpg ﾌｧｲﾙ の コピー中に エラー発生しました\n\n処理を中止します"});
      EXPECT_TRUE(card.contents("/card/a.jpg") == original);
      EXPECT_EQ(card.lastWriteTime("/card/a.jpg"), (platform::FileTime{1000000000, 5}));
      EXPECT_EQ(card.paths(), std::vector<std::string>{"/card/a.jpg"});
      EXPECT_EQ(card.clonedBytes(), c.failAtByte);
    }
    EXPECT_EQ(std::count_if(faulty.log().begin(), faulty.log().end(),
                            [](const std::string& line) { return line.starts_with("clone "); }),
              1);
  }
}

// A file system that shares no blocks says so for every file: one converter asks once per folder and
// then copies. A refusal of one pair of files or one range (another file system, an unaligned range) is
// asked again for the next file.
TEST_F(CloneTest, AFileSystemThatRefusesEveryCloneIsAskedOncePerFolder) {
  struct Case {
    const char* name;
    int errorNumber;
    int clonesAsked;  // over three files in one folder and one in another
  };
  const Case cases[] = {
      {"not supported", EOPNOTSUPP, 2},
      {"no such ioctl", ENOTTY, 2},
      {"another file system", EXDEV, 4},
      {"a range the disk can't share", EINVAL, 4},
  };
  const std::vector<std::string> paths = {"/card/a.jpg", "/card/b.jpg", "/card/c.jpg", "/other/d.jpg"};
  const std::string original = photo(1000, 64 * 1024);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    card = MemoryEnv(platform::PathRules{platform::PathStyle::Posix, 4095});
    for (const std::string& path : paths) {
      card.putFile(path, original);
    }
    card.shareBlocks(kBlock);
    messages.texts.clear();
    FaultInjectionEnv faulty(card);
    faulty.failNext(Op::Clone, c.errorNumber, "", 0, -1);

    Converter converter(faulty, options, messages);
    for (const std::string& path : paths) {
      EXPECT_EQ(converter.file_syori(path), ConversionResult::Counted) << path;
      EXPECT_TRUE(card.contents(path) == original) << path;
    }
    EXPECT_TRUE(messages.texts.empty());
    EXPECT_EQ(std::count_if(faulty.log().begin(), faulty.log().end(),
                            [](const std::string& line) { return line.starts_with("clone "); }),
              c.clonesAsked);
  }
}

}  // namespace
}  // namespace kestrava::engine::testing
