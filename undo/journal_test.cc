#include "undo/journal.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace kestrava::undo {
namespace {

using Kind = JournalLine::Kind;

const platform::FileTime kOld{1125128528, 0};
const platform::FileTime kNew{1765600000, 123456789};

struct LineCase {
  const char* what;
  JournalLine line;
  std::string text;
};

// Every kind of line, and names that hold what a line could otherwise not carry: spaces, a backslash, a
// line end, bytes of a Japanese name.
TEST(JournalTest, LinesReadBackExactly) {
  const std::vector<LineCase> cases = {
      {"folder",
       {Kind::Folder, "/media/card/DCIM/100CANON/", "", {}, {}, 0, 0},
       "folder /media/card/DCIM/100CANON/"},
      {"identity",
       {Kind::Identity, "volume:1A2B-3C4D:/DCIM/100 CANON/", "", {}, {}, 0, 0},
       "identity volume:1A2B-3C4D:/DCIM/100\\x20CANON/"},
      {"time",
       {Kind::Time, "IMG_0001.JPG", "", kNew, kOld, 40960, 0},
       "time IMG_0001.JPG 1765600000.123456789 1125128528 40960"},
      {"create",
       {Kind::Create, ".IMG_0001.JPG.kestrava-Ab12Cd", "", {}, {}, 0, 0},
       "create .IMG_0001.JPG.kestrava-Ab12Cd"},
      {"made",
       {Kind::Made, ".a.jpg.kestrava-000001", "", {}, kOld, 7, 0x0123456789abcdefULL},
       "made .a.jpg.kestrava-000001 7 1125128528 0123456789abcdef"},
      {"rename",
       {Kind::Rename, "IMG_0001.JPG", "050827_164208.JPG", {}, kOld, 40960, 0},
       "rename IMG_0001.JPG 050827_164208.JPG 40960 1125128528"},
      {"remove",
       {Kind::Remove, "IMG_0001.bak", "", {}, kOld, 3, 0xffffffffffffffffULL},
       "remove IMG_0001.bak 3 1125128528 ffffffffffffffff"},
      {"undone", {Kind::Undone, "", "", {}, {}, 0, 0}, "undone"},
      {"spaceAndBackslash",
       {Kind::Rename, "my photo.jpg", "a\\b c.jpg", {}, kOld, 1, 0},
       "rename my\\x20photo.jpg a\\\\b\\x20c.jpg 1 1125128528"},
      {"lineEndAndJapanese",
       {Kind::Create, "\xe5\x86\x99\n\xe7\x9c\x9f.jpg", "", {}, {}, 0, 0},
       "create \xe5\x86\x99\\n\xe7\x9c\x9f.jpg"},
      {"beforeTheEpoch",
       {Kind::Time, "a.jpg", "", {-1, 999999999}, kOld, 0, 0},
       "time a.jpg -1.999999999 1125128528 0"},
  };
  for (const LineCase& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(formatJournalLine(c.line), c.text);
    EXPECT_EQ(parseJournalLine(c.text), c.line);
  }
}

// A rename right after the stamp of its file leaves out the length and time the stamp's line gives; after
// any other line it says them. Read back after the same line, the short line gives the whole rename.
TEST(JournalTest, ARenameAfterItsFilesStampLeavesOutWhatTheStampSays) {
  const JournalLine stamp{Kind::Time, "IMG_0001.JPG", "", kOld, kNew, 40960, 0};
  const JournalLine rename{Kind::Rename, "IMG_0001.JPG", "050827_164208.JPG", {}, kNew, 40960, 0};
  const JournalLine refused{Kind::Refused, "", "", {}, {}, 0, 0};
  JournalLine otherFile = stamp;
  otherFile.name = "IMG_0002.JPG";
  JournalLine otherLength = stamp;
  otherLength.length = 40961;
  JournalLine oldTime = stamp;  // a stamp the rename does not follow: the file kept its old time
  oldTime.time = kOld;
  const std::string whole = "rename IMG_0001.JPG 050827_164208.JPG 40960 1765600000.123456789";
  const struct {
    const char* what;
    const JournalLine* before;
    std::string text;
  } cases[] = {
      {"the journal's first line", nullptr, whole},
      {"after its file's stamp", &stamp, "rename IMG_0001.JPG 050827_164208.JPG"},
      {"after a refusal", &refused, whole},
      {"after another file's stamp", &otherFile, whole},
      {"after a stamp of another length", &otherLength, whole},
      {"after a stamp to another time", &oldTime, whole},
      {"after a rename", &rename, whole},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(formatJournalLine(rename, c.before), c.text);
    EXPECT_EQ(parseJournalLine(c.text, c.before), rename);
  }
  // A short rename says nothing but after its file's stamp.
  const JournalLine* const wrongBefore[] = {nullptr, &refused, &otherFile, &rename};
  for (const JournalLine* before : wrongBefore) {
    EXPECT_EQ(parseJournalLine("rename IMG_0001.JPG 050827_164208.JPG", before), std::nullopt)
        << (before == nullptr ? "none" : formatJournalLine(*before));
  }
}

// The lines of the versions before, every time with its nine decimals, read as they were written.
TEST(JournalTest, LinesOfTheVersionsBeforeReadAsWritten) {
  const struct {
    std::string text;
    JournalLine line;
  } cases[] = {
      {"time IMG_0001.JPG 1765600000.123456789 1125128528.000000000 40960",
       {Kind::Time, "IMG_0001.JPG", "", kNew, kOld, 40960, 0}},
      {"rename IMG_0001.JPG 050827_164208.JPG 40960 1125128528.000000000",
       {Kind::Rename, "IMG_0001.JPG", "050827_164208.JPG", {}, kOld, 40960, 0}},
      {"made .a.jpg.kestrava-000001 7 1125128528.000000000 0123456789abcdef",
       {Kind::Made, ".a.jpg.kestrava-000001", "", {}, kOld, 7, 0x0123456789abcdefULL}},
      {"remove IMG_0001.bak 3 0.000000000 ffffffffffffffff",
       {Kind::Remove, "IMG_0001.bak", "", {}, {0, 0}, 3, 0xffffffffffffffffULL}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(parseJournalLine(c.text), c.line) << c.text;
  }
}

// A killed run may leave its last line torn; no such text is taken for a change.
TEST(JournalTest, TornOrForeignLinesAreNoLines) {
  for (const char* text :
       {"", "rename", "rename a.jpg", "rename a.jpg b.jpg 4", "rename a.jpg b.jpg 4 1125128528.0",
        "time a.jpg 1.000000000 2.000000000", "made a.jpg 7 1.000000000 01234567",
        "made a.jpg x 1.000000000 0123456789abcdef", "create a\\q.jpg", "create ", "undone now",
        "move a.jpg b.jpg", "kestrava journal 1", "rename a.jpg  b.jpg 4 1.000000000", "rename a.jpg b.jpg",
        "time a.jpg 1. 2 7", "time a.jpg .5 2 7", "time a.jpg 1.5 2 7"}) {
    EXPECT_EQ(parseJournalLine(text), std::nullopt) << text;
  }
}

// A rewrite with a backup and a rename count the file once; a run's temporary file, a refused change and a
// stamp with the time the file already had count nothing.
TEST(JournalTest, FilesChangedAreTheNamesStampedOrRenamedAway) {
  const auto line = [](Kind kind, std::string name, std::string target = "") {
    JournalLine made;
    made.kind = kind;
    made.name = std::move(name);
    made.target = std::move(target);
    return made;
  };
  const auto stamp = [&](std::string name, platform::FileTime before, platform::FileTime after) {
    JournalLine made = line(Kind::Time, std::move(name));
    made.oldTime = before;
    made.time = after;
    return made;
  };
  const std::vector<JournalLine> lines = {
      line(Kind::Time, "a.jpg"),
      line(Kind::Rename, "a.jpg", "050827_164208.jpg"),
      line(Kind::Create, ".b.jpg.kestrava-Ab12Cd"),
      line(Kind::Made, ".b.jpg.kestrava-Ab12Cd"),
      line(Kind::Rename, "b.jpg", "b.bak"),
      line(Kind::Rename, ".b.jpg.kestrava-Ab12Cd", "050827_164209.jpg"),
      line(Kind::Rename, "c.jpg", "050827_164208.jpg"),
      line(Kind::Refused, ""),
      line(Kind::Rename, "c.jpg", "050827_164208a.jpg"),
      line(Kind::Time, "d.jpg"),
      line(Kind::Refused, ""),
      stamp("e.jpg", {1125128528, 0}, {1125128528, 0}),
      stamp("f.jpg", {1125128528, 0}, {1125128529, 0}),
      stamp("g.jpg", {1125128528, 0}, {1125128528, 1}),
  };
  EXPECT_EQ(filesChangedBy(lines), 5u);  // a.jpg, b.jpg, c.jpg, f.jpg, g.jpg
  EXPECT_EQ(filesChangedBy({}), 0u);
}

TEST(JournalTest, DigestTellsBytesApartWhateverThePieces) {
  Digest whole;
  whole.add("photo bytes", 11);
  Digest pieces;
  pieces.add("photo", 5);
  pieces.add(" bytes", 6);
  EXPECT_EQ(whole.value(), pieces.value());
  Digest other;
  other.add("photo bytez", 11);
  EXPECT_NE(whole.value(), other.value());
  EXPECT_EQ(Digest().value(), 0x2D06800538D394C2ULL);  // XXH3 of nothing, as xxHash publishes it
  Digest copied = whole;                               // a digest goes on from where its copy was
  copied.add("!", 1);
  whole.add("!", 1);
  EXPECT_EQ(copied.value(), whole.value());
}

}  // namespace
}  // namespace kestrava::undo
