#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "engine/file_converter.h"
#include "engine/options.h"
#include "platform/env.h"
#include "platform/message_box.h"

namespace kestrava::engine {

// What the conversion of one file did, for a front end that lists it (a dry run's plan, a verbose run).
struct ConversionReport {
  std::string path;
  platform::FileTime ownTime;  // the last-write time the file had before
  ConversionResult result = ConversionResult::Skipped;
  std::optional<std::string> renamedTo;       // the new full path, when the file was renamed
  std::optional<platform::FileTime> timeSet;  // the last-write time set, when one was
  bool backupMade = false;
  std::optional<std::string> backupPath;  // where the original was kept, when a backup was made
  bool exifRemoved = false;
  // Where the file's date came from ("Exif in HEIC", "mvhd UTC -> local", "IDIT", "date text"); empty
  // when it holds none.
  std::string_view dateOrigin;
  // Why a skipped file was passed over (one of the kSkip... texts); empty unless result is Skipped.
  std::string skipReason;
};

// The reasons a file is skipped, as a plan or a verbose run shows them.
inline constexpr char kSkipBackupName[] = ".bak";
inline constexpr char kSkipCannotOpen[] = "cannot be opened";
inline constexpr char kSkipCannotRead[] = "cannot be read";
inline constexpr char kSkipReadOnly[] = "read-only";
inline constexpr char kSkipTooShort[] = "shorter than 20 bytes";
inline constexpr char kSkipNotRegular[] = "not a regular file";
inline constexpr char kSkipPathTooLong[] = "path too long";
inline constexpr char kSkipNotPictureOrClip[] = "not a picture or clip";

// How the conversion tells its front end what it can't see itself.
class ConversionObserver {
 public:
  virtual ~ConversionObserver() = default;
  // The renaming step has handled the file (renamed it, or found its name already right): the path the
  // user chose is no longer valid, and the window forgets it.
  virtual void chosenFileSettled() {}
  // Called once for every file, after its conversion, whatever its result.
  virtual void fileConverted(const ConversionReport& report) { (void)report; }
};

// The conversion of one file: read it, keep a backup and rewrite it, find the earliest date inside it,
// stamp its last-write time and rename it after that date, as the options say. No file of one
// conversion stays open after it. What it keeps from one file to the next is room: the content buffer,
// when the next file fits in it (one run converts thousands of files of much the same size), and its
// texts; and the folder whose file system refused a clone for every file, so that the rest of a run there
// copies without asking.
class Converter : public FileConverter {
 public:
  Converter(platform::Env& env, const OptionsSource& options, platform::MessageBox& messages,
            ConversionObserver* observer = nullptr);
  ~Converter() override;

  ConversionResult file_syori(const std::string& path) override;
  ConversionResult convertIn(platform::Directory& directory, const std::string& name) override;
  void followPlan(const DatePlan* plan) override { plan_ = plan; }
  void holdFiles(const GroupBound* bound) override;
  void takeSettled(bool settleAll, std::vector<ConversionResult>* results) override;

  struct Workspace;
  struct HeldFiles;

 private:
  ConversionResult convert(platform::Directory& directory, const std::string& name, bool mayHold);
  void settleHeld();

  platform::Env& env_;
  const OptionsSource& options_;
  platform::MessageBox& messages_;
  ConversionObserver* observer_;
  std::unique_ptr<Workspace> workspace_;
  const DatePlan* plan_ = nullptr;
  const GroupBound* bound_ = nullptr;
  std::unique_ptr<HeldFiles> held_;
  std::vector<ConversionResult> settled_;
};

// The options as a fixed value (the command line, tests).
class FixedOptions : public OptionsSource {
 public:
  explicit FixedOptions(const ProcessingOptions& options = {}) : options_(options) {}
  ProcessingOptions current() const override { return options_; }
  ProcessingOptions& value() { return options_; }

 private:
  ProcessingOptions options_;
};

}  // namespace kestrava::engine
