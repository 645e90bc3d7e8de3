#pragma once
// Camera-like JPEG files for the timing programs: an Exif APP1 segment whose IFD0 holds DateTime, whose
// Exif IFD holds DateTimeOriginal and DateTimeDigitized and a maker note, and whose IFD1 points at a
// thumbnail; then quantisation and Huffman tables, a frame header and entropy-coded data, 30-60 KB.

#include <cstdint>
#include <ctime>
#include <string>

namespace kestrava::bench {

// A small, fast, reproducible generator (xorshift64*); the quality of std::mt19937 is not needed here.
class Random {
 public:
  explicit Random(std::uint64_t seed) : state_(seed == 0 ? 0x9E3779B97F4A7C15ULL : seed) {}
  std::uint64_t next() {
    state_ ^= state_ >> 12;
    state_ ^= state_ << 25;
    state_ ^= state_ >> 27;
    return state_ * 0x2545F4914F6CDD1DULL;
  }
  std::uint32_t below(std::uint32_t bound) { return static_cast<std::uint32_t>(next() % bound); }

 private:
  std::uint64_t state_;
};

// The date text of `when` read as UTC fields, "YYYY:MM:DD HH:MM:SS".
std::string dateText(std::time_t when);

// One file whose three date tags hold `date` ("YYYY:MM:DD HH:MM:SS"); `index` varies a few other tags.
std::string cameraJpeg(Random& random, const std::string& date, int index);

}  // namespace kestrava::bench
