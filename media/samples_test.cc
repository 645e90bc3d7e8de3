// Real files from public sample sets (testdata/README.md): each reader's answer against what their
// structure holds, as exiftool 12.57 read it by hand (-a -G1 -time:all, QuickTime times as stored).
#include <gtest/gtest.h>

#include <cctype>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>

#include "media/readers.h"

namespace kestrava::media {
namespace {

std::string testDataPath(const std::string& name) {
  return std::string(KESTRAVA_MEDIA_TESTDATA) + "/" + name;
}

std::string hexBytes(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

// A ".layout" holds the bytes of a real file that its reader and the 4096-byte scan look at, at their
// offsets ("size N", then "at OFFSET HEX" lines); the rest (picture and sound data) reads as zeros.
std::string loadFile(const std::string& name) {
  std::ifstream in(testDataPath(name), std::ios::binary);
  EXPECT_TRUE(in.good()) << name;
  const std::string text((std::istreambuf_iterator<char>(in)), {});
  if (name.size() < 7 || name.substr(name.size() - 7) != ".layout") {
    return text;
  }
  std::istringstream lines(text);
  std::string word;
  std::size_t size = 0;
  lines >> word >> size;
  std::string bytes(size, '\0');
  std::uint64_t at = 0;
  std::string hex;
  while (lines >> word >> at >> hex) {
    const std::string chunk = hexBytes(hex);
    bytes.replace(static_cast<std::size_t>(at), chunk.size(), chunk);
  }
  return bytes;
}

struct Sample {
  const char* file;
  const char* device;  // what the file's own tags say made it
  Container container;
  const char* date;  // "YYYY:MM:DD HH:MM:SS" as the file holds it, or nullptr for none
  std::optional<int> zoneMinutes;
  const char* origin;
};

void PrintTo(const Sample& s, std::ostream* os) {
  *os << s.file;
}

constexpr Sample kSamples[] = {
    // exiftool: [ExifIFD] DateTimeOriginal 2018:02:05 15:11:44, SubSecTimeOriginal 277 (no offset tag)
    {"iphone8.heic.layout", "Apple iPhone 8", Container::Heif, "2018:02:05 15:11:44", std::nullopt,
     "Exif in HEIC"},
    // exiftool: [ExifIFD] DateTimeOriginal 2020:06:30 11:27:59; meta box after mdat, Exif at 1.6 MB
    {"samsung-meta-after-mdat.heic.layout", "Samsung", Container::Heif, "2020:06:30 11:27:59", std::nullopt,
     "Exif in HEIC"},
    // exiftool: [ExifIFD] DateTimeOriginal 2015:10:11 14:41:44 (a Canon picture converted to AVIF)
    {"canon-exif.avif.layout", "Canon", Container::Heif, "2015:10:11 14:41:44", std::nullopt, "Exif in HEIC"},
    // exiftool: nothing with a date
    {"no-exif.avif", "-", Container::Heif, nullptr, std::nullopt, ""},
    {"no-exif.heic.layout", "-", Container::Heif, nullptr, std::nullopt, ""},
    {"damaged-boxes.heif.layout", "-", Container::Heif, nullptr, std::nullopt, ""},
    // exiftool: [Keys] CreationDate 2019:07:24 11:25:40+03:00; [QuickTime] CreateDate 2019:07:24 08:25:57
    {"iphone.mov.layout", "Apple iPhone", Container::QuickTime, "2019:07:24 11:25:40", 180,
     "QuickTime creationdate"},
    // exiftool: [QuickTime] CreateDate 2020:01:05 11:19:45 (XMP ModifyDate 11:19:47Z: the mvhd is UTC)
    {"xmp480qt.mov.layout", "-", Container::QuickTime, "2020:01:05 11:19:45", std::nullopt,
     "mvhd UTC -> local"},
    // exiftool: [QuickTime] CreateDate 2017:02:22 08:20:28
    {"android.mp4.layout", "Android phone", Container::QuickTime, "2017:02:22 08:20:28", std::nullopt,
     "mvhd UTC -> local"},
    // exiftool: [UserData] DateTimeOriginal 2021:05:16 19:27:55Z; [QuickTime] CreateDate 2021:05:16 19:27:55
    // (the same moment: "Z" is UTC, shown in local time as the mvhd would be)
    {"flir-udta-date.mp4.layout", "FLIR", Container::QuickTime, "2021:05:16 19:27:55", std::nullopt,
     "udta date UTC -> local"},
    // exiftool: [QuickTime] CreateDate 2020:10:23 20:27:29
    {"ftyp3gp5.mp4.layout", "-", Container::QuickTime, "2020:10:23 20:27:29", std::nullopt,
     "mvhd UTC -> local"},
    // exiftool: [QuickTime] CreateDate 2005:10:28 17:46:46
    {"sample_mpeg4.mp4.layout", "-", Container::QuickTime, "2005:10:28 17:46:46", std::nullopt,
     "mvhd UTC -> local"},
    // exiftool: [QuickTime] CreateDate 2005:10:28 17:49:35
    {"sample.3g2.layout", "-", Container::QuickTime, "2005:10:28 17:49:35", std::nullopt,
     "mvhd UTC -> local"},
    // exiftool: [QuickTime] CreateDate 2005:12:20 20:20:15
    {"ipod.m4v.layout", "-", Container::QuickTime, "2005:12:20 20:20:15", std::nullopt, "mvhd UTC -> local"},
    // exiftool: [H264] DateTimeOriginal 2019:04:24 22:24:00+02:00 DST (the first 48 packets of the clip)
    {"sony-a7m3.mts.layout", "Sony ILCE-7M3", Container::Mts, "2019:04:24 22:24:00", 120, "MDPM"},
    // exiftool: [RIFF] DateTimeOriginal 2012:09:10 20:52:00 (IDIT "MON SEP 10 20:52:00 2012")
    {"canon-idit.avi.layout", "Canon", Container::Avi, "2012:09:10 20:52:00", std::nullopt, "IDIT"},
    // exiftool: [RIFF] DateCreated 2020:08:28, a date without a time: not used
    {"icrd-date-only.avi.layout", "-", Container::Avi, nullptr, std::nullopt, ""},
    // exiftool: [ExifIFD] DateTimeOriginal 2018:08:27 12:20:23
    {"exif.webp.layout", "-", Container::WebP, "2018:08:27 12:20:23", std::nullopt, "Exif in WebP"},
    {"no-exif.webp.layout", "-", Container::WebP, nullptr, std::nullopt, ""},
    // exiftool: [PNG] ModifyDate 2020:05:20 19:37:26 only (tIME: when it was saved, not taken)
    {"time-chunk-only.png.layout", "-", Container::Png, nullptr, std::nullopt, ""},
    // exiftool: nothing with a date (368 bytes, "IIU\0")
    {"panasonic-no-date.rw2", "Panasonic", Container::Tiff, nullptr, std::nullopt, ""},
};

class SampleTest : public testing::TestWithParam<Sample> {};

TEST_P(SampleTest, ReadsTheDateItsStructureHolds) {
  const Sample& s = GetParam();
  const std::string bytes = loadFile(s.file);
  ASSERT_FALSE(bytes.empty());
  const Container container = containerOf(bytes.data(), std::min<std::size_t>(bytes.size(), 4096));
  ASSERT_EQ(container, s.container);
  MemorySource source(bytes);
  const std::optional<MediaDate> date = readContainerDate(container, source);
  if (s.date == nullptr) {
    EXPECT_FALSE(date.has_value());
    return;
  }
  ASSERT_TRUE(date.has_value());
  char text[32];
  std::snprintf(text, sizeof text, "%04d:%02d:%02d %02d:%02d:%02d", date->year, date->month, date->day,
                date->hour, date->minute, date->second);
  EXPECT_STREQ(text, s.date);
  EXPECT_EQ(date->zoneMinutes, s.zoneMinutes);
  EXPECT_EQ(dateOriginText(date->origin, date->clock), s.origin);
}

std::string sampleName(const testing::TestParamInfo<Sample>& row) {
  std::string name = row.param.file;
  name = name.substr(0, name.find(".layout"));
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) {
      c = '_';
    }
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(RealFiles, SampleTest, testing::ValuesIn(kSamples), sampleName);

}  // namespace
}  // namespace kestrava::media
