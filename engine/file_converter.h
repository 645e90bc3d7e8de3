#pragma once

#include <string>

#include "engine/conversion_result.h"
#include "platform/env.h"

namespace kestrava::engine {
class DatePlan;
}

namespace kestrava::engine {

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
};

}  // namespace kestrava::engine
