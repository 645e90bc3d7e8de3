#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "engine/conversion_result.h"
#include "platform/env.h"

namespace kestrava::engine {
class DatePlan;
}

namespace kestrava::engine {

// How many files, and how many of their bytes, a converter may hold back to make their rewrites durable
// with one sync: enough that the sync's cost spreads thin, few enough that a group's rewrites still sit in
// the page cache when it is written out.
struct GroupBound {
  int files = 256;
  std::uint64_t bytes = 64 * 1024 * 1024;
};

// Converts one file at a time; the batch run calls it for every file of a run, in turn.
class FileConverter {
 public:
  virtual ~FileConverter() = default;
  // Converts the file at `path`, which it expects to exist, and reports whether it counts or the run
  // must stop (the converter has then shown its message).
  virtual ConversionResult file_syori(const std::string& path) = 0;
  // The same for the file `name` of a folder that the run holds open for all its files.
  virtual ConversionResult convertIn(platform::Directory& directory, const std::string& name) {
    return file_syori(directory.path() + name);
  }
  // The dates a run read before converting (see date_plan.h), taken in place of those the files give;
  // null: each file's own. The plan outlives the conversions that follow it.
  virtual void followPlan(const DatePlan* plan) { (void)plan; }
  // A directory run lets the converter hold files back within `bound` (null: hold none, and settle what
  // is held): convertIn may then answer Held, and from the first held file on every result comes, in
  // file order, from takeSettled. A Stop among them is the last result until the run starts again.
  virtual void holdFiles(const GroupBound* bound) { (void)bound; }
  // The results settled since the last call, in file order; with `settleAll`, every file still held is
  // settled first (the end of a pass).
  virtual void takeSettled(bool settleAll, std::vector<ConversionResult>* results) {
    (void)settleAll;
    results->clear();
  }
};

}  // namespace kestrava::engine
