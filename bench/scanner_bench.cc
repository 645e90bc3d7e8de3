// Google Benchmark of the date scanner over the 4096 bytes a conversion reads: the head of a
// camera-like file (a few date texts among Exif tags and binary data) and a worst case made of digits and
// colons only, where nearly every position passes the colon test and has its fields read.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/camera_jpeg.h"
#include "engine/date_scanner.h"

namespace {

constexpr std::size_t kWindow = 4096;

std::string cameraHead() {
  kestrava::bench::Random random(20050827);
  std::string head = kestrava::bench::cameraJpeg(random, "2005:08:27 16:42:08", 1);
  head.resize(kWindow);
  return head;
}

// "1999:1999:1999:..." puts a colon four bytes after every year-like run, and never a blank at offset 10.
std::string digitsAndColons() {
  std::string bytes;
  while (bytes.size() < kWindow) {
    bytes += "1999:";
  }
  bytes.resize(kWindow);
  return bytes;
}

void scan(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    const kestrava::engine::ScanResult result =
        kestrava::engine::scanForEarliestDate(bytes.data(), bytes.size());
    benchmark::DoNotOptimize(result);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) *
                          static_cast<std::int64_t>(bytes.size()));
}

void BM_ScanCameraHead(benchmark::State& state) {
  scan(state, cameraHead());
}
void BM_ScanDigitsAndColons(benchmark::State& state) {
  scan(state, digitsAndColons());
}

BENCHMARK(BM_ScanCameraHead);
BENCHMARK(BM_ScanDigitsAndColons);

}  // namespace

BENCHMARK_MAIN();
