// Pictures and clips of today's cameras converted end to end: each gets the date its header holds, in a
// run with a backup, without one (only the first 4096 bytes are read whole) and in a dry run (whose
// overlay answers positioned reads of bytes it never read).
#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include "dryrun/overlay.h"
#include "engine/conversion.h"
#include "engine/conversion_test_support.h"
#include "engine/file_date.h"
#include "media/test_fixtures.h"

namespace kestrava::engine {
namespace {

using namespace media::fixtures;
using testing::ConversionFixture;
using testing::exifJpeg;
using testing::localTime;

constexpr std::uint64_t k1904 = 2082844800;
constexpr std::uint64_t kJuly24At0825Utc = 1563956740;  // 2019-07-24 08:25:40 UTC

const TiffDates kPhoneExif{.original = "2019:07:24 11:25:40", .offsetOriginal = "+03:00"};

// A HEIC whose picture data, within its first 4096 bytes, happens to hold a date text: the Exif at the
// end of the file names it.
Bytes heicWithMisleadingText() {
  Bytes file = heif({.metaAfterMdat = true, .pictureBytes = 300000}, kPhoneExif);
  file.replace(600, 19, "2001:01:01 01:01:01");
  return file;
}

struct MediaCase {
  const char* what;
  const char* name;
  Bytes bytes;
  const char* newName;  // pattern 2, YYMMDD_HHMMSS, in Tokyo
  std::string_view origin;
  int year, month, day, hour, minute, second;
};

void PrintTo(const MediaCase& c, std::ostream* os) {
  *os << c.what;
}

const MediaCase kCases[] = {
    {"HeicExifAfterThePicture", "IMG_0001.HEIC", heicWithMisleadingText(), "190724_112540.HEIC",
     "Exif in HEIC", 2019, 7, 24, 11, 25, 40},
    {"MovKeysWithZone", "IMG_0002.MOV",
     movie({}, mvhd(0, k1904 + kJuly24At0825Utc) + appleMeta("2019-07-24T11:25:40+0300")),
     "190724_112540.MOV", "QuickTime creationdate", 2019, 7, 24, 11, 25, 40},
    // A bare mvhd is UTC: 08:25:40 UTC is 17:25:40 in Tokyo.
    {"Mp4MvhdAtTheEnd", "VID_0003.mp4", movie({}, mvhd(0, k1904 + kJuly24At0825Utc)), "190724_172540.mp4",
     "mvhd UTC -> local", 2019, 7, 24, 17, 25, 40},
    {"GoProMvhdIsLocal", "GOPR0004.MP4",
     movie({}, mvhd(0, k1904 + kJuly24At0825Utc) + box("udta", box("FIRM", "HD9.01.01.60.00"))),
     "190724_082540.MP4", "mvhd local", 2019, 7, 24, 8, 25, 40},
    {"AviIditOnly", "MVI_0005.AVI", aviWith(chunk("IDIT", "MON SEP 10 20:52:00 2012\n")), "120910_205200.AVI",
     "IDIT", 2012, 9, 10, 20, 52, 0},
    // The scan's answer stands for an AVI whenever it finds one.
    {"AviScanBeforeIdit", "MVI_0006.AVI",
     aviWith(chunk("IDIT", "MON SEP 10 20:52:00 2012\n") + chunk("strd", "2005:08:27 16:42:08")),
     "050827_164208.AVI", kScanOrigin, 2005, 8, 27, 16, 42, 8},
    {"JpegAsEver", "DSC_0007.JPG", exifJpeg("2007:12:16 10:20:31"), "071216_102031.JPG", kScanOrigin, 2007,
     12, 16, 10, 20, 30},
    {"MtsMdpm", "00008.MTS",
     transportStream(Bytes(40, '\x01') + mdpmSei(0x12, 0x20, 0x19, 0x07, 0x24, 0x11, 0x25, 0x40), 184),
     "190724_112540.MTS", "MDPM", 2019, 7, 24, 11, 25, 40},
    {"WebpExifLast", "photo.webp",
     riff("WEBP",
          chunk("VP8 ", Bytes(9000, 'v')) + chunk("EXIF", exifBlock({.original = "2018:08:27 12:20:23"}))),
     "180827_122023.webp", "Exif in WebP", 2018, 8, 27, 12, 20, 22},
};

enum class Mode { Backup, NoBackup, DryRun };

class MediaConversionTest : public ConversionFixture,
                            public ::testing::WithParamInterface<std::tuple<Mode, MediaCase>> {
 protected:
  MediaConversionTest() { options.value().renamePattern = RenamePattern::DateTime; }
};

TEST_P(MediaConversionTest, NamesAndStampsTheFileAfterItsHeadersDate) {
  const auto& [mode, c] = GetParam();
  options.value().keepBackup = mode != Mode::NoBackup;
  makeFile(c.name, c.bytes);
  std::unique_ptr<dryrun::OverlayEnv> overlay;
  if (mode == Mode::DryRun) {
    overlay = std::make_unique<dryrun::OverlayEnv>(*posix);
  }
  ASSERT_EQ(convertWith(overlay ? static_cast<platform::Env&>(*overlay) : *posix, c.name),
            ConversionResult::Counted);
  ASSERT_EQ(observer.reports.size(), 1u);
  const ConversionReport& report = observer.reports.back();
  EXPECT_EQ(report.dateOrigin, c.origin);
  ASSERT_TRUE(report.renamedTo.has_value());
  EXPECT_EQ(*report.renamedTo, dir.file(c.newName));
  ASSERT_TRUE(report.timeSet.has_value());
  // Stamps keep even seconds.
  EXPECT_EQ(*report.timeSet, localTime(c.year, c.month, c.day, c.hour, c.minute, c.second / 2 * 2));
  if (mode == Mode::DryRun) {
    EXPECT_EQ(dir.read(c.name), c.bytes);  // nothing changed on the disk
    return;
  }
  EXPECT_EQ(dir.read(c.newName), c.bytes);
  EXPECT_EQ(dir.lastWriteTime(c.newName), *report.timeSet);
}

std::string mediaTestName(const ::testing::TestParamInfo<std::tuple<Mode, MediaCase>>& info) {
  static constexpr const char* kModes[] = {"Backup", "NoBackup", "DryRun"};
  return std::string(kModes[static_cast<int>(std::get<0>(info.param))]) + "_" + std::get<1>(info.param).what;
}

INSTANTIATE_TEST_SUITE_P(Containers, MediaConversionTest,
                         ::testing::Combine(::testing::Values(Mode::Backup, Mode::NoBackup, Mode::DryRun),
                                            ::testing::ValuesIn(kCases)),
                         mediaTestName);

class VideoTimeTest : public ConversionFixture {};

TEST_F(VideoTimeTest, TheOptionDecidesHowABareMvhdIsRead) {
  const struct {
    VideoTime videoTime;
    bool goPro;
    const char* newName;
  } rows[] = {
      {VideoTime::Auto, false, "190724_172540.mp4"},
      {VideoTime::Auto, true, "190724_082540.mp4"},
      {VideoTime::Utc, true, "190724_172540.mp4"},
      {VideoTime::Local, false, "190724_082540.mp4"},
  };
  options.value().renamePattern = RenamePattern::DateTime;
  options.value().keepBackup = false;
  for (const auto& row : rows) {
    const Bytes udta = row.goPro ? box("udta", box("FIRM", "HD9.01.01.60.00")) : Bytes();
    makeFile("clip.mp4", movie({}, mvhd(0, k1904 + kJuly24At0825Utc) + udta));
    options.value().videoTime = row.videoTime;
    EXPECT_EQ(convert("clip.mp4"), ConversionResult::Counted);
    EXPECT_EQ(dir.names(), std::vector<std::string>{row.newName});
    std::remove(dir.file(row.newName).c_str());
  }
}

// A clip without any date, with a date source that allows the file's own time, is named after that.
TEST_F(VideoTimeTest, AClipWithoutADateFallsBackAsAnyFile) {
  options.value().renamePattern = RenamePattern::DateTime;
  options.value().dateSource = DateSource::FileThenOwnTime;
  makeFile("clip.mp4", movie({}, mvhd(0, 0)));
  EXPECT_EQ(convert("clip.mp4"), ConversionResult::Counted);
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].dateOrigin, "");
  EXPECT_EQ(*observer.reports[0].renamedTo, dir.file("010203_040506.mp4"));  // its own time in Tokyo
}

// A clip with a date, converted by its own time, names no header as the date's source.
TEST_F(VideoTimeTest, AClipConvertedByItsOwnTimeNamesNoHeader) {
  options.value().renamePattern = RenamePattern::DateTime;
  options.value().dateSource = DateSource::OwnTime;
  makeFile("clip.mp4", movie({}, mvhd(0, k1904 + kJuly24At0825Utc)));
  EXPECT_EQ(convert("clip.mp4"), ConversionResult::Counted);
  ASSERT_EQ(observer.reports.size(), 1u);
  EXPECT_EQ(observer.reports[0].dateOrigin, "");
  EXPECT_EQ(*observer.reports[0].renamedTo, dir.file("010203_040506.mp4"));
}

TEST_F(VideoTimeTest, ADirectoryRunOfMediaPassesOverOtherFilesByTheirBytes) {
  options.value().scope = Scope::Directory;
  options.value().typeFilter = TypeFilter::Media;
  options.value().renamePattern = RenamePattern::DateTime;
  for (const bool keepBackup : {true, false}) {
    options.value().keepBackup = keepBackup;
    makeFile("notes.jpg", "2005:08:27 16:42:08 is not a picture");
    makeFile("clip.bin", movie({}, mvhd(0, k1904 + kJuly24At0825Utc)));
    EXPECT_EQ(convert("notes.jpg"), ConversionResult::Skipped) << keepBackup;
    EXPECT_EQ(observer.reports.back().skipReason, kSkipNotPictureOrClip);
    EXPECT_EQ(convert("clip.bin"), ConversionResult::Counted);
    EXPECT_TRUE(dir.exists("190724_172540.bin")) << keepBackup;
    std::remove(dir.file("190724_172540.bin").c_str());
    std::remove(dir.file("clip.bak").c_str());
  }
}

}  // namespace
}  // namespace kestrava::engine
