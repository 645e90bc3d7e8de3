// Times a directory run over many small camera JPEGs, with and without the backup, and prints files per
// second. Usage: directory_run_bench [FILES] [DIRECTORY]; the files are made in a fresh subdirectory of
// DIRECTORY (default /tmp), which is removed afterwards.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "batch/batch_run.h"
#include "engine/conversion.h"
#include "platform/env_posix.h"
#include "platform/local_time.h"

namespace {

using namespace kestrava;

// A message box that displays nothing and keeps only the last text, so a run's report puts no
// output into the timing.
class Silent : public platform::MessageBox {
 public:
  void show(const std::string& text, platform::MessageKind) override { last = text; }
  std::string last;
};

std::string smallJpeg(int index) {
  char date[32];
  // The day is 1 + index % 28 and the time of day comes from index as seconds: index 3725 gives
  // "2005:08:02 01:02:05". Indexes below 86400 all get different texts.
  std::snprintf(date, sizeof date, "2005:08:%02d %02d:%02d:%02d", 1 + index % 28, index / 3600 % 24,
                index / 60 % 60, index % 60);
  // An Exif APP1 body holding only a short header with no IFD entries, followed by the date text
  // and its NUL.
  std::string app1 = std::string("Exif\0\0MM*\0\0\0\0\0", 14) + date + '\0';
  std::string bytes = "\xFF\xD8\xFF\xE1";
  // The segment length is big-endian and counts its own two bytes.
  bytes += static_cast<char>((app1.size() + 2) >> 8);
  bytes += static_cast<char>((app1.size() + 2) & 0xFF);
  bytes += app1 + "\xFF\xDB";
  bytes.append(20000, '\x5A');  // a small picture's worth of data
  return bytes;
}

void makeFiles(const std::string& directory, int count) {
  for (int i = 0; i < count; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "IMG_%05d.JPG", i);
    const std::string bytes = smallJpeg(i);
    FILE* file = std::fopen((directory + name).c_str(), "wb");
    // Any failure to open or write ends the program, so no run is timed over a partial set of
    // files.
    if (file == nullptr || std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
      std::perror("write");
      std::exit(1);
    }
    std::fclose(file);
  }
}

// Removes one level only, every entry but . and .., then the folder itself; rmdir leaves the
// folder in place if anything in it could not be unlinked.
void removeAll(const std::string& directory) {
  if (DIR* d = opendir(directory.c_str())) {
    while (dirent* entry = readdir(d)) {
      const std::string name = entry->d_name;
      if (name != "." && name != "..") {
        unlink((directory + name).c_str());
      }
    }
    closedir(d);
  }
  rmdir(directory.c_str());
}

double timeRun(const std::string& directory, bool keepBackup, int* total) {
  // Each run builds its own Env, options and converter, so the two runs share nothing but the file
  // system.
  const std::unique_ptr<platform::Env> env = platform::newPosixEnv();
  engine::ProcessingOptions options;
  options.keepBackup = keepBackup;
  engine::FixedOptions source(options);
  Silent messages;
  engine::Converter converter(*env, source, messages);
  batch::BatchObserver quiet;
  const batch::BatchRequest request{directory, engine::Scope::Directory, engine::TypeFilter::JpgJpeAvi};
  // Only runBatch is timed, on the monotonic steady clock; the setup above stays outside the
  // measurement.
  const auto start = std::chrono::steady_clock::now();
  const batch::BatchOutcome outcome = batch::runBatch(request, converter, *env, messages, quiet);
  const auto end = std::chrono::steady_clock::now();
  *total = outcome.total;
  return std::chrono::duration<double>(end - start).count();
}

}  // namespace

int main(int argc, char** argv) {
  // A FILES argument that is not a number gives 0 from atoi.
  const int count = argc > 1 ? std::atoi(argv[1]) : 10000;
  const std::string parent = argc > 2 ? argv[2] : "/tmp";
  platform::loadLocalTimeZone();
  // The run without backup goes first, and each run gets a fresh temporary folder, so neither sees
  // files the other changed.
  for (const bool keepBackup : {false, true}) {
    std::string templ = parent + "/kestrava-bench-XXXXXX";
    // mkdtemp replaces the XXXXXX in templ's buffer in place.
    if (mkdtemp(templ.data()) == nullptr) {
      std::perror("mkdtemp");
      return 1;
    }
    const std::string directory = templ + "/";
    makeFiles(directory, count);
    // Writes the newly made files out first, so their writeback is not counted in the timed run.
    sync();
    int total = 0;
    const double seconds = timeRun(directory, keepBackup, &total);
    // The rate uses the total the run counted, not the number of files made.
    std::printf("%-14s %6d files counted in %.3f s: %.0f files/s\n",
                keepBackup ? "with backup" : "without backup", total, seconds, total / seconds);
    removeAll(directory);
  }
  return 0;
}
