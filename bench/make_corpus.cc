// Writes a folder of camera-like JPEG files for the timing runs: each starts with an Exif APP1 segment
// whose IFD0 holds DateTime, whose Exif IFD holds DateTimeOriginal and DateTimeDigitized, and whose IFD1
// points at a thumbnail; then quantisation and Huffman tables, a frame header and entropy-coded data.
// Files are 30-60 KB. Dates advance a few seconds per file; with --burst=K, K files in a row share one
// second (as a camera's burst mode writes them), which makes the renaming add letters.
//
// With --mixed, a third of the files are such JPEGs, a third phone HEICs whose Exif item lies after the
// picture data (and their meta box after it too, as Samsung writes them) and a third MP4 clips whose moov
// box (mvhd, and keys with the creation date) comes after mdat; pictures and clips are 30-60 KB.
//
// With --live, the files are phone Live Photos: IMG_N.HEIC and IMG_N.MOV in turn, the clip's moov (mvhd,
// keys with the creation date) after mdat and dated a second after its picture, so that every clip has
// its picture beside it.
//
// Usage: make_corpus DIRECTORY COUNT [--burst=K] [--seed=S] [--mixed | --live]
// The output is the same for the same arguments, so every run of a timing script sees the same files.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include "bench/camera_jpeg.h"
#include "media/test_fixtures.h"

namespace {

using kestrava::bench::cameraJpeg;
using kestrava::bench::dateText;
using kestrava::bench::Random;

bool writeFile(int folder, const char* name, const std::string& bytes) {
  const int fd = openat(folder, name, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) {
    return false;
  }
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) {
      continue;
    }
    if (n <= 0) {
      close(fd);
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return close(fd) == 0;
}

std::string pictureData(Random& random) {
  std::string data(30000 + random.below(30000), '\0');
  for (char& c : data) {
    c = static_cast<char>(random.below(256));
  }
  return data;
}

std::string phoneHeic(Random& random, const std::string& date) {
  using namespace kestrava::media::fixtures;
  std::string file =
      heif({.metaAfterMdat = true, .pictureBytes = 30000 + random.below(30000)},
           {.dateTime = date, .original = date, .digitized = date, .offsetOriginal = "+09:00"});
  return file;
}

// "2005:08:27 16:42:08" as QuickTime writes it: "2005-08-27T16:42:08+0900".
std::string isoText(std::string date) {
  date[4] = '-';
  date[7] = '-';
  date[10] = 'T';
  return date + "+0900";
}

std::string phoneMp4(Random& random, const std::string& date, std::time_t when) {
  using namespace kestrava::media::fixtures;
  constexpr std::uint64_t k1904 = 2082844800;
  const Bytes trak = box("trak", fullBox("tkhd", 0, Bytes(80, '\0')) + box("mdia", Bytes(2000, '\0')));
  return ftyp("mp42") + box("mdat", pictureData(random)) +
         box("moov",
             mvhd(0, k1904 + static_cast<std::uint64_t>(when) - 9 * 3600) + trak + appleMeta(isoText(date)));
}

int usage() {
  std::fprintf(stderr, "Usage: make_corpus DIRECTORY COUNT [--burst=K] [--seed=S] [--mixed | --live]\n");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) {
    return usage();
  }
  const char* directory = argv[1];
  const long count = std::strtol(argv[2], nullptr, 10);
  long burst = 1;
  std::uint64_t seed = 20050827;
  bool mixed = false;
  bool live = false;
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--burst=")) {
      burst = std::strtol(argv[i] + 8, nullptr, 10);
    } else if (arg == "--mixed") {
      mixed = true;
    } else if (arg == "--live") {
      live = true;
    } else if (arg.starts_with("--seed=")) {
      seed = std::strtoull(argv[i] + 7, nullptr, 10);
    } else {
      return usage();
    }
  }
  if (count <= 0 || burst <= 0 || (mixed && live)) {
    return usage();
  }
  mkdir(directory, 0755);
  const int folder = open(directory, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (folder < 0) {
    std::perror(directory);
    return 1;
  }
  Random random(seed);
  std::time_t when = 1125160928;  // 2005-08-27 16:42:08
  for (long i = 0; i < count; ++i) {
    char name[32];
    if (live) {
      const bool clip = i % 2 == 1;
      if (!clip) {
        when += 2 + random.below(600);
      }
      std::snprintf(name, sizeof name, clip ? "IMG_%05ld.MOV" : "IMG_%05ld.HEIC", i / 2 + 1);
      const std::string bytes =
          clip ? phoneMp4(random, dateText(when + 1), when + 1) : phoneHeic(random, dateText(when));
      if (!writeFile(folder, name, bytes)) {
        std::perror(name);
        return 1;
      }
      continue;
    }
    if (i % burst == 0) {
      when += 2 + random.below(600);
    }
    const long kind = mixed ? i % 3 : 0;
    static constexpr const char* kPatterns[] = {"IMG_%05ld.JPG", "IMG_%05ld.HEIC", "VID_%05ld.MP4"};
    std::snprintf(name, sizeof name, kPatterns[kind], i + 1);
    const std::string date = dateText(when);
    const std::string bytes = kind == 0   ? cameraJpeg(random, date, static_cast<int>(i))
                              : kind == 1 ? phoneHeic(random, date)
                                          : phoneMp4(random, date, when);
    if (!writeFile(folder, name, bytes)) {
      std::perror(name);
      return 1;
    }
  }
  close(folder);
  return 0;
}
