/*
 * Checks every container reader on files built by the fixtures: each Case names a file, the
 * container containerOf must report, and the date expected from readContainerDate, or none.
 * Further tests count what readers read through CountingSource, check the signatures in
 * containerOf, the limits of movieHeaderDate, the writerKeepsLocalTime mark, sub-seconds, and the
 * content identifier read from a picture's MakerNote and a clip's keys.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <tuple>

#include "media/readers.h"
#include "media/test_fixtures.h"

namespace kestrava::media {
namespace {

using namespace fixtures;

// Counts what a reader asks of a file.
class CountingSource final : public ByteSource {
 public:
  // All reads pass through to a MemorySource over the same bytes.
  explicit CountingSource(const Bytes& bytes) : memory_(bytes) {}
  std::uint64_t size() const override { return memory_.size(); }
  // Counts the bytes asked for, not those returned, so a read past the end still counts in full.
  std::size_t readAt(std::uint64_t offset, char* dst, std::size_t n) override {
    bytesRead += n;
    ++reads;
    return memory_.readAt(offset, dst, n);
  }
  // Public so that tests can compare them after a reader has run.
  std::uint64_t bytesRead = 0;
  int reads = 0;

 private:
  MemorySource memory_;
};

// Only these fields are compared; sub-seconds and the identifier are checked in their own tests.
struct Expected {
  int year, month, day, hour, minute, second;
  std::optional<int> zoneMinutes;
  DateOrigin origin;
  DateClock clock = DateClock::Local;
};

struct Case {
  std::string name;
  Bytes file;
  Container container;
  // Empty means the reader must find no date.
  std::optional<Expected> date;  // nothing: the reader finds no date
};

// Lets gtest print a failing parameter by its name instead of its bytes.
void PrintTo(const Case& c, std::ostream* os) {
  *os << c.name;
}

// The head passed to containerOf is capped at 4096 bytes, as real callers give it.
std::optional<MediaDate> dateOf(const Bytes& file) {
  MemorySource source(file);
  return readContainerDate(containerOf(file.data(), std::min<std::size_t>(file.size(), 4096)), source);
}

class ReaderCase : public testing::TestWithParam<Case> {};

TEST_P(ReaderCase, FindsTheDateItsWriterPutThere) {
  const Case& c = GetParam();
  // Checks the container first, so a file told wrongly fails before its reader runs.
  ASSERT_EQ(containerOf(c.file.data(), std::min<std::size_t>(c.file.size(), 4096)), c.container);
  const std::optional<MediaDate> date = dateOf(c.file);
  if (!c.date) {
    // Prints the year of an unexpected date to show what was found.
    EXPECT_FALSE(date.has_value()) << "found " << (date ? date->year : 0);
    return;
  }
  ASSERT_TRUE(date.has_value());
  const Expected& e = *c.date;
  EXPECT_EQ(date->year, e.year);
  EXPECT_EQ(date->month, e.month);
  EXPECT_EQ(date->day, e.day);
  EXPECT_EQ(date->hour, e.hour);
  EXPECT_EQ(date->minute, e.minute);
  EXPECT_EQ(date->second, e.second);
  EXPECT_EQ(date->zoneMinutes, e.zoneMinutes);
  EXPECT_EQ(date->origin, e.origin);
  EXPECT_EQ(date->clock, e.clock);
}

// The name becomes the test's suffix, so each name in a suite must be unique and made of letters,
// digits and underscores.
std::string caseName(const testing::TestParamInfo<Case>& info) {
  return info.param.name;
}

// ---- HEIF ----
const TiffDates kPhoneExif{.dateTime = "2021:03:04 05:06:07",
                           .original = "2019:07:24 11:25:40",
                           .digitized = "2019:07:24 11:25:41",
                           .offsetOriginal = "+03:00",
                           .subSecOriginal = "123"};
// From DateTimeOriginal, not the later DateTime or digitized text; 180 is the +03:00 offset in
// minutes.
const Expected kPhoneDate{2019, 7, 24, 11, 25, 40, 180, DateOrigin::ExifInHeif};

// Keeps the first keep bytes, cutting off whatever box or item lies beyond.
Bytes truncated(const Bytes& file, std::size_t keep) {
  return file.substr(0, keep);
}

// HEIF layouts vary in iloc and infe versions, field sizes, where meta lies and where the Exif
// bytes are kept; each must give the same kPhoneDate.
INSTANTIATE_TEST_SUITE_P(
    Heif, ReaderCase,
    testing::Values(
        Case{"IlocVersion0", heif({.ilocVersion = 0}, kPhoneExif), Container::Heif, kPhoneDate},
        Case{"IlocVersion1", heif({.ilocVersion = 1}, kPhoneExif), Container::Heif, kPhoneDate},
        Case{"IlocVersion2EightByteFields", heif({.ilocVersion = 2, .offsetSize = 8}, kPhoneExif),
             Container::Heif, kPhoneDate},
        Case{"InfeVersion3", heif({.infeVersion = 3}, kPhoneExif), Container::Heif, kPhoneDate},
        Case{"MetaAfterMdat", heif({.metaAfterMdat = true, .pictureBytes = 200000}, kPhoneExif),
             Container::Heif, kPhoneDate},
        Case{"MdatWith64BitSize", heif({.mdatSize64 = true}, kPhoneExif), Container::Heif, kPhoneDate},
        Case{"MetaAfter64BitMdat", heif({.metaAfterMdat = true, .mdatSize64 = true}, kPhoneExif),
             Container::Heif, kPhoneDate},
        Case{"ExifInIdat", heif({.inIdat = true}, kPhoneExif), Container::Heif, kPhoneDate},
        Case{"BigEndianExif", heif({}, {.original = "2018:01:02 03:04:05", .bigEndian = true}),
             Container::Heif, Expected{2018, 1, 2, 3, 4, 5, std::nullopt, DateOrigin::ExifInHeif}},
        // An editor rewrote DateTime; DateTimeDigitized stands when the original is missing.
        Case{"DigitizedBeforeEditorsDateTime",
             heif({}, {.dateTime = "2022:02:02 02:02:02", .digitized = "2017:05:06 07:08:09"}),
             Container::Heif, Expected{2017, 5, 6, 7, 8, 9, std::nullopt, DateOrigin::ExifInHeif}},
        Case{"DateTimeAlone", heif({}, {.dateTime = "2016:06:07 08:09:10"}), Container::Heif,
             Expected{2016, 6, 7, 8, 9, 10, std::nullopt, DateOrigin::ExifInHeif}},
        Case{"YearOutsideTheTextsRange", heif({}, {.original = "1899:12:31 23:59:59"}), Container::Heif,
             std::nullopt},
        Case{"NoExifItem", ftyp("heic") + box("meta", bytesOf({0, 0, 0, 0})) + box("mdat", "x"),
             Container::Heif, std::nullopt},
        Case{"TruncatedInMeta", truncated(heif({}, kPhoneExif), 120), Container::Heif, std::nullopt},
        Case{"TruncatedInExif", truncated(heif({.metaAfterMdat = true}, kPhoneExif), 5100), Container::Heif,
             std::nullopt},
        // A box shorter than its own header ends the walk.
        Case{"BoxShorterThanHeader", ftyp("heic") + be32(4) + "meta" + Bytes(40, '\0'), Container::Heif,
             std::nullopt},
        // The last box runs to the end of the file (size 0).
        Case{"MetaWithSizeZero",
             [] {
               // A file whose meta box is the last box, to be rewritten below.
               const Bytes full = heif({.metaAfterMdat = true}, kPhoneExif);
               // The meta box starts as many bytes before the end as the meta box alone takes.
               const std::size_t metaAt =
                   full.size() - heifMeta({.metaAfterMdat = true}, exifItem(kPhoneExif), 0).size();
               // Replaces the meta box's 4-byte size field with 0, which means the box runs to the
               // end of the file.
               return full.substr(0, metaAt) + be32(0) + full.substr(metaAt + 4);
             }(),
             Container::Heif, kPhoneDate}),
    caseName);

// ---- QuickTime / MP4 ----
constexpr std::uint64_t k1904 = 2082844800;  // 1970-01-01 in 1904-based seconds
// 1563956740 s after 1970 is 2019-07-24 08:25:40 UTC, the same moment as 11:25:40 at +03:00.
constexpr std::uint64_t kJuly24At0825Utc = 1563956740;

// A movie with the given moov content; by default moov comes last.
Bytes mp4(const Bytes& moovContent, MovieLayout layout = {}) {
  return movie(layout, moovContent);
}

// A bare mvhd gives the UTC moment with DateClock::Utc, so hour 8 rather than the 11 of a local
// date with its zone.
INSTANTIATE_TEST_SUITE_P(
    QuickTime, ReaderCase,
    testing::Values(
        Case{"MvhdVersion0AtTheEnd", mp4(mvhd(0, k1904 + kJuly24At0825Utc)), Container::QuickTime,
             Expected{2019, 7, 24, 8, 25, 40, std::nullopt, DateOrigin::MovieHeader, DateClock::Utc}},
        Case{"MvhdVersion1", mp4(mvhd(1, k1904 + kJuly24At0825Utc), {.moovAtEnd = false}), Container::QuickTime,
             Expected{2019, 7, 24, 8, 25, 40, std::nullopt, DateOrigin::MovieHeader, DateClock::Utc}},
        Case{"MvhdZero", mp4(mvhd(0, 0)), Container::QuickTime, std::nullopt},
        // A writer that counted from 1970: in a 1904 field that is 1953, no clip's date.
        Case{"MvhdCountedFrom1970", mp4(mvhd(0, kJuly24At0825Utc)), Container::QuickTime, std::nullopt},
        Case{"KeysCreationDateFirst", mp4(mvhd(0, k1904 + kJuly24At0825Utc) + appleMeta("2019-07-24T11:25:40+0300")),
             Container::QuickTime, Expected{2019, 7, 24, 11, 25, 40, 180, DateOrigin::QuickTimeKeys}},
        // The creation date's key is the third: its ilst item is numbered 3.
        Case{"KeysCreationDateThird",
             mp4(appleMeta("2019-07-24T11:25:40+03:00", 3) + mvhd(0, k1904 + kJuly24At0825Utc)),
             Container::QuickTime, Expected{2019, 7, 24, 11, 25, 40, 180, DateOrigin::QuickTimeKeys}},
        Case{"UdtaDayBeforeMvhd",
             mp4(mvhd(0, k1904 + kJuly24At0825Utc) + box("udta", qtText("\xa9"
                                                                         "day",
                                                                         "2019-07-24T09:25:40+0100"))),
             Container::QuickTime, Expected{2019, 7, 24, 9, 25, 40, 60, DateOrigin::UserDataDate}},
        Case{"UdtaDateFullBox",
             mp4(mvhd(0, k1904 + kJuly24At0825Utc) + box("udta", fullBox("date", 0, "2020-01-02T03:04:05+0100"))),
             Container::QuickTime, Expected{2020, 1, 2, 3, 4, 5, 60, DateOrigin::UserDataDate}},
        Case{"KeysBeforeUdta",
             mp4(box("udta", qtText("\xa9"
                                    "day",
                                    "2001-01-01T01:01:01+0100")) +
                 appleMeta("2019-07-24T11:25:40+0300")),
             Container::QuickTime, Expected{2019, 7, 24, 11, 25, 40, 180, DateOrigin::QuickTimeKeys}},
        Case{"GoProKeepsLocalTimeInMvhd",
             [] {
               // A FIRM box in udta; the date is still the UTC mvhd value, and the
               // writerKeepsLocalTime mark is checked in its own test below.
               return mp4(mvhd(0, k1904 + kJuly24At0825Utc) + box("udta", box("FIRM", "HD9.01.01.60.00")));
             }(),
             Container::QuickTime,
             Expected{2019, 7, 24, 8, 25, 40, std::nullopt, DateOrigin::MovieHeader, DateClock::Utc}},
        Case{"MovWithoutFtyp", box("wide", "") + box("mdat", Bytes(100, 'x')) + box("moov", mvhd(0, k1904 + kJuly24At0825Utc)),
             Container::QuickTime,
             Expected{2019, 7, 24, 8, 25, 40, std::nullopt, DateOrigin::MovieHeader, DateClock::Utc}},
        // Cut after the mvhd header: its creation time is missing.
        Case{"TruncatedMoov", [] {
               // Builds the full movie first, so the cut below measures from its real end.
               const Bytes full = mp4(mvhd(0, k1904 + kJuly24At0825Utc));
               // Dropping the last 100 bytes removes the mvhd's creation time with them.
               return truncated(full, full.size() - 100);
             }(),
             Container::QuickTime, std::nullopt},
        // A key entry claiming more than the keys box holds.
        Case{"KeysEntryTooLong",
             mp4(box("meta", fullBox("hdlr", 0, be32(0) + "mdta" + Bytes(13, '\0')) +
                                 box("keys", be32(0) + be32(1) + be32(9999) + "mdta"))),
             Container::QuickTime, std::nullopt},
        // An empty text box: nothing to read, nothing read out of place.
        Case{"EmptyUdtaText", mp4(box("udta", box("\xa9"
                                                  "day",
                                                  ""))),
             Container::QuickTime, std::nullopt},
        Case{"ThreeGpBrand", mp4(mvhd(0, k1904 + kJuly24At0825Utc), {.brand = "3gp5"}), Container::QuickTime,
             Expected{2019, 7, 24, 8, 25, 40, std::nullopt, DateOrigin::MovieHeader, DateClock::Utc}}),
    caseName);

// ---- CR3 ----
INSTANTIATE_TEST_SUITE_P(
    Cr3, ReaderCase,
    testing::Values(
        // Exif before mvhd; DateTimeOriginal before an editor's IFD0 DateTime.
        Case{"ExifBeforeMvhd",
             mp4(mvhd(0, k1904 + kJuly24At0825Utc) +
                     canonUuidBox({.dateTime = "2023:01:01 00:00:00"}, {.original = "2019:07:24 10:25:40"}),
                 {.moovAtEnd = false, .brand = "crx "}),
             Container::Cr3, Expected{2019, 7, 24, 10, 25, 40, std::nullopt, DateOrigin::ExifInCr3}},
        Case{"Cmt1Alone",
             mp4(canonUuidBox({.dateTime = "2018:05:06 07:08:09", .bigEndian = true}, {}), {.brand = "crx "}),
             Container::Cr3, Expected{2018, 5, 6, 7, 8, 9, std::nullopt, DateOrigin::ExifInCr3}},
        Case{"MvhdWithoutExif", mp4(mvhd(0, k1904 + kJuly24At0825Utc), {.brand = "crx "}), Container::Cr3,
             Expected{2019, 7, 24, 8, 25, 40, std::nullopt, DateOrigin::MovieHeader, DateClock::Utc}}),
    caseName);

// ---- TIFF raws ----
INSTANTIATE_TEST_SUITE_P(
    Tiff, ReaderCase,
    testing::Values(
        Case{"LittleEndian", tiff({.dateTime = "2020:01:01 00:00:00", .original = "2015:03:04 05:06:07"}),
             Container::Tiff, Expected{2015, 3, 4, 5, 6, 7, std::nullopt, DateOrigin::ExifInTiff}},
        Case{"BigEndianWithZone",
             tiff({.original = "2015:03:04 05:06:07", .offsetOriginal = "-05:30", .bigEndian = true}),
             Container::Tiff, Expected{2015, 3, 4, 5, 6, 7, -330, DateOrigin::ExifInTiff}},
        Case{"PanasonicHeader",
             [] {
               // Starts from a little-endian TIFF and rewrites its bytes 2–3.
               Bytes raw = tiff({.original = "2014:02:03 04:05:06"});
               // 'U' then NUL makes the "IIU\0" header, one of the six that isTiffHeader accepts,
               // while readHeader ignores these bytes.
               raw[2] = 'U';
               raw[3] = 0;
               return raw;
             }(),
             Container::Tiff, Expected{2014, 2, 3, 4, 5, 6, std::nullopt, DateOrigin::ExifInTiff}},
        // The Exif IFD pointer points at IFD0 itself: read once, no loop.
        Case{"ExifIfdPointsAtIfd0",
             [] {
               // Writes the entries of the IFD hand-built below.
               TiffWriter w(false);
               // IFD0 at offset 8 holds an Exif IFD pointer back to 8 and a DateTime; the date
               // comes from DateTime and IFD0 is read only once.
               return "II" + w.u16(42) + w.u32(8) +
                      w.ifd(8, {{0x8769, 4, {}, 8}, {0x0132, 2, "2013:01:02 03:04:05"}});
             }(),
             Container::Tiff, Expected{2013, 1, 2, 3, 4, 5, std::nullopt, DateOrigin::ExifInTiff}},
        Case{"IfdOffsetPastTheEnd", "II" + le16(42) + le32(0x7fffffff), Container::Tiff, std::nullopt},
        Case{"DateTextNotADate", tiff({.original = "2015:13:04 05:06:07"}), Container::Tiff, std::nullopt}),
    caseName);

// ---- AVI ----
INSTANTIATE_TEST_SUITE_P(
    Avi, ReaderCase,
    testing::Values(
        Case{"IditCtime", aviWith(chunk("IDIT", "MON SEP 10 20:52:00 2012\n")), Container::Avi,
             Expected{2012, 9, 10, 20, 52, 0, std::nullopt, DateOrigin::AviIdit}},
        Case{"IditCtimeMixedCaseNoWeekday", aviWith(chunk("IDIT", "Sep  9 08:02:03 2012\n\0")),
             Container::Avi, Expected{2012, 9, 9, 8, 2, 3, std::nullopt, DateOrigin::AviIdit}},
        Case{"IditSlashes", aviWith(chunk("IDIT", "2009/10/27 12:14:34")), Container::Avi,
             Expected{2009, 10, 27, 12, 14, 34, std::nullopt, DateOrigin::AviIdit}},
        Case{"IditColons", aviWith(chunk("IDIT", Bytes("2009:10:27 12:14:34\0", 20))), Container::Avi,
             Expected{2009, 10, 27, 12, 14, 34, std::nullopt, DateOrigin::AviIdit}},
        Case{"IditDashes", aviWith(chunk("IDIT", "2009-10-27 12:14:34")), Container::Avi,
             Expected{2009, 10, 27, 12, 14, 34, std::nullopt, DateOrigin::AviIdit}},
        Case{"NikonTagsWithoutIdit", aviWith({}, nikonTags("2010:04:05 06:07:08")), Container::Avi,
             Expected{2010, 4, 5, 6, 7, 8, std::nullopt, DateOrigin::AviNikonTags}},
        Case{"IditBeforeNikonTags",
             aviWith(chunk("IDIT", "2009/10/27 12:14:34"), nikonTags("2010:04:05 06:07:08")), Container::Avi,
             Expected{2009, 10, 27, 12, 14, 34, std::nullopt, DateOrigin::AviIdit}},
        Case{"InfoCreationWithTime", aviWith({}, list("INFO", chunk("ICRD", "2011-12-13 14:15:16"))),
             Container::Avi, Expected{2011, 12, 13, 14, 15, 16, std::nullopt, DateOrigin::AviInfoCreation}},
        Case{"InfoCreationWithoutTime", aviWith({}, list("INFO", chunk("ICRD", "2011-12-13"))),
             Container::Avi, std::nullopt},
        Case{"IditGarbage", aviWith(chunk("IDIT", "SOMETIME LAST YEAR")), Container::Avi, std::nullopt},
        Case{"ChunkSizePastTheEnd", "RIFF" + le32(100) + "AVI " + "LIST" + le32(0xfffffff0) + "hdrl",
             Container::Avi, std::nullopt}),
    caseName);

// ---- WebP, PNG ----
INSTANTIATE_TEST_SUITE_P(
    WebpPng, ReaderCase,
    testing::Values(
        Case{"WebpExifWithPrefix",
             riff("WEBP", chunk("VP8X", Bytes(10, '\0')) + chunk("VP8 ", Bytes(301, 'v')) +
                              chunk("EXIF", exifBlock({.original = "2020:02:29 23:59:59"}))),
             Container::WebP, Expected{2020, 2, 29, 23, 59, 59, std::nullopt, DateOrigin::ExifInWebp}},
        Case{"WebpExifBareTiff",
             riff("WEBP",
                  chunk("VP8 ", Bytes(300, 'v')) + chunk("EXIF", tiff({.original = "2020:02:28 01:02:03"}))),
             Container::WebP, Expected{2020, 2, 28, 1, 2, 3, std::nullopt, DateOrigin::ExifInWebp}},
        Case{"WebpWithoutExif", riff("WEBP", chunk("VP8 ", Bytes(300, 'v'))), Container::WebP, std::nullopt},
        Case{"WebpLeapDayOfACommonYear",
             riff("WEBP", chunk("EXIF", tiff({.original = "2021:02:29 01:02:03"}))), Container::WebP,
             std::nullopt},
        Case{"PngExifAfterIdat",
             png(pngChunk("IDAT", Bytes(5000, 'p')) +
                 pngChunk("eXIf", tiff({.original = "2017:08:09 10:11:12", .bigEndian = true}))),
             Container::Png, Expected{2017, 8, 9, 10, 11, 12, std::nullopt, DateOrigin::ExifInPng}},
        Case{"PngWithoutExif", png(pngChunk("IDAT", Bytes(50, 'p'))), Container::Png, std::nullopt},
        Case{"PngChunkLengthPastTheEnd",
             Bytes("\x89PNG\r\n\x1a\n", 8) + be32(0x7ffffff0) + "IDAT" + Bytes(20, 'p'), Container::Png,
             std::nullopt}),
    caseName);

// ---- MTS ----
// Zone byte: bit 5 the sign, bits 4..1 hours, bit 0 half an hour; bit 7 set when no zone is kept.
const Bytes kSei = mdpmSei(0x12, 0x20, 0x19, 0x07, 0x24, 0x11, 0x25, 0x40);  // +09:00
// 00:00:02 makes the entry 00 00 02, which the stream writes as 00 00 03 02.
const Bytes kSeiWithEmulationByte = mdpmSei(0x2a, 0x20, 0x18, 0x12, 0x31, 0x00, 0x00, 0x02);  // -05:00

// Zone byte 0x12 has bit 5 clear and (0x12 >> 1) & 15 = 9 hours, so 540 minutes; 0x2a has bit 5
// set and (0x2a >> 1) & 15 = 5, so −300; 0x80 keeps no zone; 0x1a is not BCD and gives no date.
INSTANTIATE_TEST_SUITE_P(
    Mts, ReaderCase,
    testing::Values(Case{"MdpmInOnePacket", transportStream(Bytes(40, '\x01') + kSei, 184), Container::Mts,
                         Expected{2019, 7, 24, 11, 25, 40, 540, DateOrigin::Mdpm}},
                    Case{"MdpmSplitAcrossPackets", transportStream(Bytes(150, '\x01') + kSei, 170),
                         Container::Mts, Expected{2019, 7, 24, 11, 25, 40, 540, DateOrigin::Mdpm}},
                    Case{"M2tsPackets", transportStream(kSei, 184, 192), Container::Mts,
                         Expected{2019, 7, 24, 11, 25, 40, 540, DateOrigin::Mdpm}},
                    Case{"EmulationByteInsideAnEntry", transportStream(kSeiWithEmulationByte, 184),
                         Container::Mts, Expected{2018, 12, 31, 0, 0, 2, -300, DateOrigin::Mdpm}},
                    Case{"NoZoneKept",
                         transportStream(mdpmSei(0x80, 0x20, 0x11, 0x01, 0x02, 0x03, 0x04, 0x05), 184),
                         Container::Mts, Expected{2011, 1, 2, 3, 4, 5, std::nullopt, DateOrigin::Mdpm}},
                    Case{"NotBcd",
                         transportStream(mdpmSei(0x12, 0x20, 0x1a, 0x07, 0x24, 0x11, 0x25, 0x40), 184),
                         Container::Mts, std::nullopt},
                    Case{"NoMdpm", transportStream(Bytes(1000, '\x09'), 184), Container::Mts, std::nullopt}),
    caseName);

// ---- What the readers read ----

// A HEIC whose meta follows 8 MB of picture: the reader reads box headers and the metadata, not the picture.
TEST(ReaderCost, ReadsHeadersAndMetadataNotThePicture) {
  // The meta box follows 8 MiB of picture, yet under 4096 bytes in fewer than 12 reads must be
  // enough.
  const Bytes file = heif({.metaAfterMdat = true, .pictureBytes = 8 * 1024 * 1024}, kPhoneExif);
  CountingSource source(file);
  ASSERT_TRUE(readHeifDate(source).has_value());
  // A reader that read the picture would exceed this many times over.
  EXPECT_LT(source.bytesRead, 4096u);
  EXPECT_LT(source.reads, 12);
}

TEST(ReaderCost, MovieAtTheEndCostsAFewReads) {
  const Bytes file = movie({}, mvhd(0, k1904 + kJuly24At0825Utc) + appleMeta("2019-07-24T11:25:40+0300"));
  CountingSource source(file);
  // A moov at the end must be found from box headers alone, in under 2048 bytes.
  ASSERT_TRUE(readQuickTimeDate(source).has_value());
  EXPECT_LT(source.bytesRead, 2048u);
}

// A meta box that claims 500 MB stops at the budget instead of reading it.
TEST(ReaderCost, AHugeMetaBoxIsNotRead) {
  // A size of 1 means a 64-bit size follows; the box claims 500 MB, but only 3 MiB exist.
  const Bytes file = ftyp("heic") + be32(1) + "meta" + be64(500'000'000) + Bytes(3 * 1024 * 1024, '\0');
  CountingSource source(file);
  EXPECT_FALSE(readHeifDate(source).has_value());
  // Bounded by the shared budget, not by the claimed size or the file size.
  EXPECT_LE(source.bytesRead, kMetadataBudget);
}

TEST(ReaderCost, AnMtsReadsAtMost256KiB) {
  // 600 KiB of filler puts the MDPM past the first 256 KiB that readMtsDate scans.
  const Bytes file = transportStream(Bytes(600 * 1024, '\x01') + kSei, 184);
  CountingSource source(file);
  EXPECT_FALSE(readMtsDate(source).has_value());  // its MDPM lies past the first 256 KiB
  EXPECT_LE(source.bytesRead, 256u * 1024);
}

// ---- Signatures ----
TEST(ContainerOf, TellsFormatsByTheirFirstBytesNotTheirNames) {
  // Each head with the container it must announce; files with ftyp but another brand count as
  // QuickTime.
  const struct {
    Bytes head;
    Container container;
  } rows[] = {
      {bytesOf({0xff, 0xd8, 0xff, 0xe1}), Container::Jpeg},
      {riff("AVI ", ""), Container::Avi},
      {riff("WEBP", ""), Container::WebP},
      {riff("WAVE", ""), Container::Unknown},
      {png(""), Container::Png},
      {"II*" + Bytes(1, '\0') + "xxxx", Container::Tiff},
      {"MM" + Bytes(1, '\0') + "*xxxx", Container::Tiff},
      {"IIRO" + Bytes(4, '\0'), Container::Tiff},
      {ftyp("heic"), Container::Heif},
      {ftyp("mif1"), Container::Heif},
      {ftyp("avif"), Container::Heif},
      {ftyp("crx "), Container::Cr3},
      {ftyp("qt  "), Container::QuickTime},
      {ftyp("mp42"), Container::QuickTime},
      {box("mdat", "") + box("moov", ""), Container::QuickTime},
      {"GIF89a", Container::Unknown},
      {"", Container::Unknown},
  };
  for (const auto& row : rows) {
    // The failure message names the container that was expected.
    EXPECT_EQ(containerOf(row.head.data(), row.head.size()), row.container) << containerName(row.container);
  }
}

TEST(MovieHeaderDate, RejectsZeroAnd1970CountersAndYearsPast2099) {
  // Zero means no time was written.
  EXPECT_FALSE(movieHeaderDate(0));
  // One second before 1970, which is how a count from 1970 in a 1904 field looks.
  EXPECT_FALSE(movieHeaderDate(k1904 - 1));
  EXPECT_FALSE(movieHeaderDate(k1904 + 4102444800u));  // 2100-01-01
  // Exactly k1904 is 1970-01-01, the first moment accepted.
  const auto first = movieHeaderDate(k1904);
  ASSERT_TRUE(first);
  EXPECT_EQ(first->year, 1970);
  // A leap day near its last second, so the day and second arithmetic is checked at both edges.
  const auto leap = movieHeaderDate(k1904 + 951868799);  // 2000-02-29 23:59:59 UTC
  ASSERT_TRUE(leap);
  EXPECT_EQ((std::array{leap->year, leap->month, leap->day, leap->hour, leap->minute, leap->second}),
            (std::array{2000, 2, 29, 23, 59, 59}));
  // utcSeconds keeps the count from 1970, here the input minus k1904.
  EXPECT_EQ(leap->utcSeconds, 951868799);
}

TEST(QuickTimeReader, MarksMvhdOfCamerasThatKeepLocalTime) {
  // A FIRM or an NCDT box in udta marks the mvhd as local time.
  for (const char* type : {"FIRM", "NCDT"}) {
    const auto date = dateOf(movie({}, mvhd(0, k1904 + kJuly24At0825Utc) + box("udta", box(type, "x"))));
    ASSERT_TRUE(date) << type;
    EXPECT_TRUE(date->writerKeepsLocalTime) << type;
  }
  // Without such a box the mark stays false.
  const auto phone = dateOf(movie({}, mvhd(0, k1904 + kJuly24At0825Utc)));
  ASSERT_TRUE(phone);
  EXPECT_FALSE(phone->writerKeepsLocalTime);
}

TEST(HeifReader, KeepsSubSeconds) {
  const auto date = dateOf(heif({}, kPhoneExif));
  ASSERT_TRUE(date);
  // "123" is read as 0.123 s, so 123000000 ns.
  EXPECT_EQ(date->nanoseconds, 123000000);
  EXPECT_TRUE(date->hasSubSeconds);
  // Without SubSecTimeOriginal the flag stays false.
  EXPECT_FALSE(dateOf(heif({}, TiffDates{.original = "2021:03:04 05:06:07"}))->hasSubSeconds);
}

// A JPEG's segments as a camera writes them: SOI, APP0, the Exif APP1, then the picture.
Bytes jpegWith(const Bytes& exif, bool app0First = true) {
  // APP0's length 16 counts its 2 length bytes, the 5 of "JFIF\0" and 9 further bytes.
  const Bytes app0 = "\xFF\xE0" + be16(16) + Bytes("JFIF\0", 5) + Bytes(9, '\x01');
  // The APP1 length is the Exif size plus its own 2 bytes; the SOS that follows ends the reader's
  // walk before the picture bytes.
  return "\xFF\xD8" + (app0First ? app0 : Bytes()) + "\xFF\xE1" +
         be16(static_cast<std::uint32_t>(exif.size() + 2)) + exif + "\xFF\xDA" + be16(8) + Bytes(6, '\0') +
         Bytes(100, '\x55');
}

// The identifier an iPhone gives a Live Photo's picture (in its MakerNote) and its clip (a QuickTime
// key), and the JPEG reader that gives what a JPEG's date text lacks.
TEST(ContentIdentifier, IsReadFromThePicturesMakerNoteAndTheClipsKeys) {
  // A fixed identifier text, compared exactly as written.
  const std::string id = "5A0B2C1D-7E3F-4A5B-9C8D-0E1F2A3B4C5D";
  const TiffDates apple{
      .original = "2024:05:01 10:00:00", .subSecOriginal = "042", .makerNote = appleMakerNote(id)};
  // A note that does not begin with the kAppleMakerNote text yields an empty identifier while the
  // date is still found.
  const TiffDates canon{.original = "2024:05:01 10:00:00", .makerNote = "Canon" + Bytes(40, '\0')};
  // The note cut to 30 bytes cannot hold the identifier value, so the identifier is empty and the
  // date still stands.
  const TiffDates cut{.original = "2024:05:01 10:00:00", .makerNote = appleMakerNote(id).substr(0, 30)};
  const struct {
    const char* what;
    Bytes file;
    bool jpeg;
    std::string identifier;
  } cases[] = {
      {"heic", heif({}, apple), false, id},
      {"heicOfAnotherMaker", heif({}, canon), false, ""},
      {"heicWithACutNote", heif({}, cut), false, ""},
      {"jpeg", jpegWith(exifBlock(apple)), true, id},
      {"jpegWithExifFirst", jpegWith(exifBlock(apple), false), true, id},
      {"mov", mp4(mvhd(0, k1904 + kJuly24At0825Utc) + appleMeta("2019-07-24T11:25:40+0300", 1, id)), false,
       id},
      {"movWithoutOne", mp4(mvhd(0, k1904 + kJuly24At0825Utc) + appleMeta("2019-07-24T11:25:40+0300")), false,
       ""},
  };
  for (const auto& c : cases) {
    // Names the case in any failure raised inside the loop.
    SCOPED_TRACE(c.what);
    MemorySource source(c.file);
    // readContainerDate gives nothing for JPEG, so JPEG cases go to readJpegExifDate directly.
    const std::optional<MediaDate> date = c.jpeg ? readJpegExifDate(source) : dateOf(c.file);
    ASSERT_TRUE(date);
    EXPECT_EQ(date->contentIdentifier, c.identifier);
  }
  // The JPEG case read once more, to check its date and sub-seconds too.
  const Bytes jpegBytes = jpegWith(exifBlock(apple));
  MemorySource jpeg(jpegBytes);
  const std::optional<MediaDate> date = readJpegExifDate(jpeg);
  ASSERT_TRUE(date);
  EXPECT_EQ(std::tie(date->year, date->month, date->day, date->hour, date->minute, date->second),
            std::make_tuple(2024, 5, 1, 10, 0, 0));
  EXPECT_TRUE(date->hasSubSeconds);
  // "042" is read as 0.042 s, so 42000000 ns.
  EXPECT_EQ(date->nanoseconds, 42000000);
}

TEST(JpegExifReader, FindsNoDateWhereTheSegmentsHoldNone) {
  // A MakerNote holding an identifier but no date tags: best() is empty, so the reader moves on
  // and finds nothing.
  const TiffDates undated{.makerNote = appleMakerNote("X")};
  // SOS right after SOI; an APP1 with no dates; a file that is not JPEG; an APP1 whose length of 1
  // is under 2 and stops the walk.
  for (const Bytes& file : {Bytes("\xFF\xD8\xFF\xDA") + Bytes(100, '\0'), jpegWith(exifBlock(undated)),
                            Bytes("GIF89a") + Bytes(100, '\0'), Bytes("\xFF\xD8\xFF\xE1\0\x01"),
                            // A segment that claims more than the file holds.
                            Bytes("\xFF\xD8\xFF\xE1\xFF\xF0"
                                  "Exif") +
                                Bytes(20, '\0')}) {
    // Each file must give no date.
    MemorySource source(file);
    EXPECT_FALSE(readJpegExifDate(source));
  }
}

}  // namespace
}  // namespace kestrava::media
