// Writes a folder of camera-like JPEG files for the timing runs: each starts with an Exif APP1 segment
// whose IFD0 holds DateTime, whose Exif IFD holds DateTimeOriginal and DateTimeDigitized, and whose IFD1
// points at a thumbnail; then quantisation and Huffman tables, a frame header and entropy-coded data.
// Files are 30-60 KB. Dates advance a few seconds per file; with --burst=K, K files in a row share one
// second (as a camera's burst mode writes them), which makes the renaming add letters.
//
// Usage: make_corpus DIRECTORY COUNT [--burst=K] [--seed=S]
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

int usage() {
  std::fprintf(stderr, "Usage: make_corpus DIRECTORY COUNT [--burst=K] [--seed=S]\n");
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
  for (int i = 3; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg.starts_with("--burst=")) {
      burst = std::strtol(argv[i] + 8, nullptr, 10);
    } else if (arg.starts_with("--seed=")) {
      seed = std::strtoull(argv[i] + 7, nullptr, 10);
    } else {
      return usage();
    }
  }
  if (count <= 0 || burst <= 0) {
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
    if (i % burst == 0) {
      when += 2 + random.below(600);
    }
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05ld.JPG", i + 1);
    if (!writeFile(folder, name, cameraJpeg(random, dateText(when), static_cast<int>(i)))) {
      std::perror(name);
      return 1;
    }
  }
  close(folder);
  return 0;
}
