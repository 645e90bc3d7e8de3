/*
 * Checks whether a wrapper Env passes each operation through to its target unchanged.
 * forwardingRows() builds one row per operation, and each row's ask calls through an env and
 * flattens the answer to a string. expectForwardsEveryOperation runs each row twice: once on a
 * bare DistinctiveEnv to get the expected string, and once through a wrapper over a second fresh
 * DistinctiveEnv. The two strings must match, and the target's calls must name the operation. A
 * DistinctiveEnv, its folders and their files all append to the same calls vector, which they hold
 * by reference, so that vector must outlive every folder and file made from it.
 */
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/env.h"

// Whether a wrapper passes every operation of the host on to its target: a target whose every operation
// answers something no real host would (an errno of its own, a made-up length, a path nobody has) and
// records that it was asked, and a table with a row for each operation of env.h. A wrapper passes a row
// when, asked through it, the target is asked that operation and the answer comes back unchanged. A
// wrapper that changes an operation on purpose names the row and why.
//
// An operation added to env.h gets an answer here and a row in forwardingRows().
namespace kestrava::platform::testing {

// Every answer either carries the file's name or depends on its arguments, so a wrapper that
// answers on its own, or hands the target another file, yields a different string.
class DistinctiveFile final : public File {
 public:
  DistinctiveFile(std::vector<std::string>& calls, std::string name)
      : calls_(calls), name_(std::move(name)) {}

  Status info(FileInfo* out) override {
    calls_.push_back("File::info");
    *out = FileInfo{4242, FileTime{1111, 2222}, 0421, 77, 88};
    return Status::ok();
  }
  // A few bytes, then the end of the file.
  Status read(char* dst, std::size_t n, std::size_t* got) override {
    calls_.push_back("File::read");
    // The first read delivers "distinct", 8 bytes into the 64-byte buffer of the row. Every later
    // read delivers 0 bytes, which is the end of the file.
    const std::string bytes = delivered_ ? "" : "distinct";
    delivered_ = true;
    *got = std::min(n, bytes.size());
    std::copy_n(bytes.data(), *got, dst);
    return Status::ok();
  }
  // The bytes at an offset, told by the offset.
  Status readAt(std::uint64_t offset, char* dst, std::size_t n, std::size_t* got) override {
    calls_.push_back("File::readAt");
    // For offset 1234567 this gives "at 1234567", 10 bytes. The call still returns EOVERFLOW, so a
    // wrapper must pass back both the bytes and the error.
    const std::string bytes = "at " + std::to_string(offset);
    *got = std::min(n, bytes.size());
    std::copy_n(bytes.data(), *got, dst);
    return Status::error(EOVERFLOW, "readAt " + name_);
  }
  Status write(const char*, std::size_t n) override {
    calls_.push_back("File::write");
    return Status::error(EFBIG, "write " + std::to_string(n) + " to " + name_);
  }
  Status setLastWriteTime(const FileTime& time) override {
    calls_.push_back("File::setLastWriteTime");
    return Status::error(ESPIPE, "time " + std::to_string(time.seconds) + " of " + name_);
  }
  // A run of data told by the offset.
  Status nextData(std::uint64_t offset, std::uint64_t* start, std::uint64_t* end) override {
    calls_.push_back("File::nextData");
    *start = offset + 7;
    *end = offset + 4242;
    return Status::error(ENXIO, "nextData " + name_);
  }
  Status writeHole(std::uint64_t n) override {
    calls_.push_back("File::writeHole");
    return Status::error(EILSEQ, "hole " + std::to_string(n) + " in " + name_);
  }
  // Names the host's file behind the source: a wrapper must hand its own target over.
  Status cloneFrom(File& source, std::uint64_t offset, std::uint64_t n) override {
    calls_.push_back("File::cloneFrom");
    // When a wrapper hands over its target's file, the cast finds the DistinctiveFile and the
    // answer names it. With openForReading of "source" this gives "clone source 8192+4100 to f".
    // When the wrapper passes its own file, the answer names "<wrapped>" and no longer matches.
    const auto* from = dynamic_cast<DistinctiveFile*>(&source.hostFile());
    return Status::error(ENOLINK, "clone " + (from != nullptr ? from->name_ : std::string("<wrapped>")) +
                                      " " + std::to_string(offset) + "+" + std::to_string(n) + " to " +
                                      name_);
  }
  std::uint64_t cloneBlockSize() override {
    calls_.push_back("File::cloneBlockSize");
    // The size depends on the name. "f" gives 12289, and the temporary ".distinct-f-416" gives
    // 12303, so each opening has its own expected value.
    return 3 * 4096 + static_cast<std::uint64_t>(name_.size());
  }
  Status sync() override {
    calls_.push_back("File::sync");
    return Status::error(ENOSPC, "sync " + name_);
  }
  Status close() override {
    calls_.push_back("File::close");
    return Status::error(EPIPE, "close " + name_);
  }

 private:
  // Refers to DistinctiveEnv::calls. The file records into it and never owns it.
  std::vector<std::string>& calls_;
  std::string name_;
  // Set by the first read, so that every later read reports the end of the file.
  bool delivered_ = false;
};

// Like DistinctiveFile, every answer is fixed or built from the names passed in, and every call is
// recorded first.
class DistinctiveDirectory final : public Directory {
 public:
  DistinctiveDirectory(std::vector<std::string>& calls, std::string path)
      : calls_(calls), path_(std::move(path)) {}

  const std::string& path() const override {
    // Recording works inside a const method because calls_ is a reference to a non-const vector.
    calls_.push_back("Directory::path");
    return path_;
  }
  bool fits(std::string_view name) const override {
    calls_.push_back("Directory::fits");
    // False only for the name "unfit", which is the name the Directory::fits row asks about.
    return name != "unfit";
  }
  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    calls_.push_back("Directory::openExisting");
    *out = std::make_unique<DistinctiveFile>(calls_, name);
    return Status::ok();
  }
  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    calls_.push_back("Directory::openForReading");
    *out = std::make_unique<DistinctiveFile>(calls_, name);
    return Status::ok();
  }
  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    calls_.push_back("Directory::createTemporaryFor");
    *name = ".distinct-" + targetName + "-" + std::to_string(attributes.permissions);
    // Remembered so that list on this same folder object reports the file. Other folder objects
    // for the same path have their own made_ and do not.
    made_.push_back(*name);
    *out = std::make_unique<DistinctiveFile>(calls_, *name);
    return Status::ok();
  }
  bool canOpenForReading(const std::string&) override {
    calls_.push_back("Directory::canOpenForReading");
    // A fixed probe answer that a forwarding wrapper must pass back unchanged. A refusing wrapper
    // also answers false, so this row cannot tell refusing apart from forwarding.
    return false;
  }
  bool sameEntry(const std::string&, const std::string&) override {
    calls_.push_back("Directory::sameEntry");
    // True for any pair of names, so a wrapper that compares names itself would answer
    // differently.
    return true;
  }
  Status entryInfo(const std::string&, EntryInfo* out) override {
    calls_.push_back("Directory::entryInfo");
    *out = EntryInfo{EntryType::Other, 4321, FileTime{7, 8}};
    return Status::ok();
  }
  bool exists(const std::string&) override {
    calls_.push_back("Directory::exists");
    return false;
  }
  Status removeFile(const std::string& name) override {
    calls_.push_back("Directory::removeFile");
    return Status::error(ECHILD, "remove " + name);
  }
  Status renameNoReplace(const std::string& from, const std::string& to) override {
    calls_.push_back("Directory::renameNoReplace");
    return Status::error(ENOTEMPTY, "rename " + from + " " + to);
  }
  Status replace(const std::string& from, const std::string& to) override {
    calls_.push_back("Directory::replace");
    return Status::error(EXDEV, "replace " + from + " " + to);
  }
  // Two entries of its own, and the files made here.
  Status list(std::vector<DirEntry>* out) override {
    calls_.push_back("Directory::list");
    *out = {DirEntry{"listed", EntryType::SymbolicLink}, DirEntry{"sub", EntryType::Directory}};
    for (const std::string& name : made_) {
      out->push_back(DirEntry{name, EntryType::RegularFile});
    }
    return Status::ok();
  }
  bool foldsLetterCase() override {
    calls_.push_back("Directory::foldsLetterCase");
    return true;
  }
  bool keepsRenamesInOrder() override {
    calls_.push_back("Directory::keepsRenamesInOrder");
    return false;
  }
  Status syncEntry(const std::string& name) override {
    calls_.push_back("Directory::syncEntry");
    return Status::error(EMLINK, "sync entry " + name);
  }
  Status sync() override {
    calls_.push_back("Directory::sync");
    return Status::error(EDOM, "sync folder");
  }
  Status syncAll() override {
    calls_.push_back("Directory::syncAll");
    return Status::error(ERANGE, "sync all");
  }
  bool mayAddEntries() override {
    calls_.push_back("Directory::mayAddEntries");
    return true;
  }
  Status lock(const std::function<void()>&, std::unique_ptr<DirectoryLock>* out) override {
    calls_.push_back("Directory::lock");
    // out is left empty along with the error, so a wrapper must not hand back a lock of its own.
    out->reset();
    return Status::error(EDEADLK, "lock");
  }
  Status createLog(const std::string& name, unsigned permissions, std::unique_ptr<AppendLog>*) override {
    calls_.push_back("Directory::createLog");
    return Status::error(ESRCH, "log " + name + " " + std::to_string(permissions));
  }

 private:
  std::vector<std::string>& calls_;
  const std::string path_;
  // Names made by createTemporaryFor on this object only, which list appends.
  std::vector<std::string> made_;
};

// The target: every folder opens, named after the path asked for, with the separator of its rules.
class DistinctiveEnv final : public Env {
 public:
  // Each operation asked, as "Env::stateFolder", "Directory::list", "File::close".
  mutable std::vector<std::string> calls;

  // calls is mutable, so this const method can still record that it was asked.
  const PathRules& pathRules() const override {
    calls.push_back("Env::pathRules");
    return rules_;
  }
  Status openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) override {
    calls.push_back("Env::openDirectory");
    *out = std::make_unique<DistinctiveDirectory>(calls, "/distinct/" + directoryKey(directory, rules_));
    return Status::ok();
  }
  Status makeDirectory(const std::string& directory, unsigned permissions) override {
    calls.push_back("Env::makeDirectory");
    return Status::error(ENOTTY, "make " + directory + " " + std::to_string(permissions));
  }
  Status allocate(std::size_t size, Buffer*) override {
    calls.push_back("Env::allocate");
    return Status::error(E2BIG, "allocate " + std::to_string(size));
  }
  bool keepsWrittenBytes() const override {
    calls.push_back("Env::keepsWrittenBytes");
    return false;
  }
  std::string programPath() override {
    calls.push_back("Env::programPath");
    return "/distinct/program";
  }
  std::string stateFolder() override {
    calls.push_back("Env::stateFolder");
    return "/distinct/state/";
  }
  std::string configFolder() override {
    calls.push_back("Env::configFolder");
    return "/distinct/config/";
  }
  std::string absoluteFolder(const std::string& directory) override {
    calls.push_back("Env::absoluteFolder");
    return "/distinct/absolute/" + directory + "/";
  }
  std::string folderIdentity(const std::string& directory) override {
    calls.push_back("Env::folderIdentity");
    return "volume:DIST-INCT:/" + directory + "/";
  }

 private:
  // Unusual values that the Env::pathRules row prints as two enum integers and 321.
  const PathRules rules_{PathStyle::Windows, 321, PathEncoding::Cp932};
};

// One operation: `ask` makes the call through an env and describes its answer.
struct ForwardingRow {
  // For file rows this is followed by " (" and the opening's name, for example "File::read
  // (openForReading)".
  std::string operation;  // as DistinctiveEnv::calls names it
  std::function<std::string(Env&)> ask;
};

inline std::string describe(const Status& status) {
  // "ok" on success, otherwise the errno in decimal, a space and the context. For example, writing
  // 3 bytes to the target file "f" gives EFBIG's number and "write 3 to f".
  return status ? std::string("ok") : std::to_string(status.errorNumber()) + " " + status.context();
}

inline std::string describe(bool answer) {
  return answer ? "true" : "false";
}

// The folder "d" of the env, for a row about a folder's operation; null fails the test.
inline std::unique_ptr<Directory> folderOf(Env& env) {
  std::unique_ptr<Directory> folder;
  // A non-fatal check, so the row goes on and gets a null folder.
  EXPECT_TRUE(env.openDirectory("d", &folder));
  return folder;
}

// Calls `ask` on a folder's operation.
inline std::function<std::string(Env&)> onFolder(std::function<std::string(Directory&)> ask) {
  // ask is copied into the closure, so the returned function does not depend on the caller's
  // object.
  return [ask](Env& env) {
    std::unique_ptr<Directory> folder = folderOf(env);
    // The test has already failed through folderOf. This string only keeps the comparison running.
    return folder ? ask(*folder) : std::string("<no folder>");
  };
}

// How a row's file is opened: every way a run gets a File.
struct FileOpening {
  // The label that fileRows appends to each row's operation name.
  const char* name;
  std::function<Status(Directory&, std::unique_ptr<File>*)> open;
};

// Three ways to open a file. Each one gets the full set of file rows, so a wrapper must wrap files
// from every path.
inline std::vector<FileOpening> fileOpenings() {
  return {
      {"openExisting",
       [](Directory& folder, std::unique_ptr<File>* file) { return folder.openExisting("f", file); }},
      {"openForReading",
       [](Directory& folder, std::unique_ptr<File>* file) { return folder.openForReading("f", file); }},
      {"createTemporaryFor",
       [](Directory& folder, std::unique_ptr<File>* file) {
         std::string name;
         // Permissions 0640 lead to the temporary name ".distinct-f-416". The name itself is
         // discarded here.
         return folder.createTemporaryFor("f", NewFileAttributes{0640, 5, 6}, file, &name);
       }},
  };
}

inline std::vector<ForwardingRow> fileRows(const FileOpening& opening) {
  // Layers the row on onFolder: open the folder, open the file by this opening, then ask.
  auto onFile = [opening](std::function<std::string(File&)> ask) {
    return onFolder([opening, ask](Directory& folder) {
      std::unique_ptr<File> file;
      // Short-circuits on a failed open as well as on an ok status with no file.
      if (!opening.open(folder, &file) || !file) {
        return std::string("<no file>");
      }
      return ask(*file);
    });
  };
  // Makes each file row's name unique across the three openings, which changedOnPurpose has to
  // match exactly.
  const std::string suffix = std::string(" (") + opening.name + ")";
  return {
      {"File::info" + suffix, onFile([](File& file) {
         FileInfo info;
         const Status status = file.info(&info);
         return describe(status) + " " + std::to_string(info.length) + " " +
                std::to_string(info.lastWriteTime.seconds) + "." +
                std::to_string(info.lastWriteTime.nanoseconds) + " " + std::to_string(info.permissions) +
                " " + std::to_string(info.ownerId) + ":" + std::to_string(info.groupId);
       })},
      {"File::read" + suffix, onFile([](File& file) {
         // Zero-filled, but only the got bytes reach the answer.
         char bytes[64] = {};
         std::size_t got = 0;
         const Status status = file.read(bytes, sizeof bytes, &got);
         return describe(status) + " " + std::string(bytes, got);
       })},
      {"File::readAt" + suffix, onFile([](File& file) {
         char bytes[64] = {};
         std::size_t got = 0;
         // Offset 1234567, so the target's answer reads "at 1234567".
         const Status status = file.readAt(1234567, bytes, sizeof bytes, &got);
         return describe(status) + " " + std::string(bytes, got);
       })},
      {"File::write" + suffix, onFile([](File& file) { return describe(file.write("abc", 3)); })},
      {"File::setLastWriteTime" + suffix, onFile([](File& file) {
         return describe(file.setLastWriteTime(FileTime{1500000000, 0}));
       })},
      {"File::nextData" + suffix, onFile([](File& file) {
         std::uint64_t start = 0;
         std::uint64_t end = 0;
         const Status status = file.nextData(1234567, &start, &end);
         return describe(status) + " " + std::to_string(start) + " " + std::to_string(end);
       })},
      {"File::writeHole" + suffix, onFile([](File& file) { return describe(file.writeHole(98765)); })},
      {"File::cloneFrom" + suffix, onFolder([opening](Directory& folder) {
         std::unique_ptr<File> file;
         std::unique_ptr<File> source;
         // The source comes from the same folder. Through a wrapper it is the wrapper's file, so
         // the wrapper's cloneFrom has to give the target the host's file, and the DistinctiveFile
         // cast then finds "source".
         if (!opening.open(folder, &file) || !file || !folder.openForReading("source", &source) || !source) {
           return std::string("<no file>");
         }
         return describe(file->cloneFrom(*source, 8192, 4100));
       })},
      {"File::cloneBlockSize" + suffix,
       onFile([](File& file) { return std::to_string(file.cloneBlockSize()); })},
      {"File::sync" + suffix, onFile([](File& file) { return describe(file.sync()); })},
      {"File::close" + suffix, onFile([](File& file) { return describe(file.close()); })},
  };
}

// A row for each operation of env.h.
inline std::vector<ForwardingRow> forwardingRows() {
  // 10 Env rows and 21 folder rows, then 11 file rows for each of the 3 openings: 64 rows in all.
  std::vector<ForwardingRow> rows = {
      {"Env::pathRules",
       [](Env& env) {
         const PathRules& rules = env.pathRules();
         // The enums are printed as integers, since only equality with the target's answer
         // matters.
         return std::to_string(static_cast<int>(rules.style)) + " " + std::to_string(rules.maxPathBytes) +
                " " + std::to_string(static_cast<int>(rules.encoding));
       }},
      {"Env::openDirectory",
       [](Env& env) {
         std::unique_ptr<Directory> folder;
         const Status status = env.openDirectory("d", &folder);
         // The folder's path is included so a changed path is detected.
         return describe(status) + " " + (folder ? folder->path() : "<none>");
       }},
      {"Env::makeDirectory", [](Env& env) { return describe(env.makeDirectory("d", 0750)); }},
      {"Env::allocate",
       [](Env& env) {
         Buffer buffer;
         return describe(env.allocate(12345, &buffer));
       }},
      {"Env::keepsWrittenBytes", [](Env& env) { return describe(env.keepsWrittenBytes()); }},
      {"Env::programPath", [](Env& env) { return env.programPath(); }},
      {"Env::stateFolder", [](Env& env) { return env.stateFolder(); }},
      {"Env::configFolder", [](Env& env) { return env.configFolder(); }},
      {"Env::absoluteFolder", [](Env& env) { return env.absoluteFolder("d"); }},
      {"Env::folderIdentity", [](Env& env) { return env.folderIdentity("d"); }},
      {"Directory::path", onFolder([](Directory& folder) { return folder.path(); })},
      {"Directory::fits", onFolder([](Directory& folder) { return describe(folder.fits("unfit")); })},
      {"Directory::openExisting", onFolder([](Directory& folder) {
         std::unique_ptr<File> file;
         // Whether a file came back, not its contents.
         return describe(folder.openExisting("f", &file)) + (file ? " file" : " none");
       })},
      {"Directory::openForReading", onFolder([](Directory& folder) {
         std::unique_ptr<File> file;
         return describe(folder.openForReading("f", &file)) + (file ? " file" : " none");
       })},
      {"Directory::createTemporaryFor", onFolder([](Directory& folder) {
         std::unique_ptr<File> file;
         std::string name;
         return describe(folder.createTemporaryFor("f", NewFileAttributes{0640, 5, 6}, &file, &name)) + " " +
                name;
       })},
      {"Directory::canOpenForReading",
       onFolder([](Directory& folder) { return describe(folder.canOpenForReading("f")); })},
      {"Directory::sameEntry",
       onFolder([](Directory& folder) { return describe(folder.sameEntry("f", "g")); })},
      {"Directory::entryInfo", onFolder([](Directory& folder) {
         EntryInfo info;
         const Status status = folder.entryInfo("f", &info);
         return describe(status) + " " + std::to_string(static_cast<int>(info.type)) + " " +
                std::to_string(info.length) + " " + std::to_string(info.lastWriteTime.seconds);
       })},
      {"Directory::exists", onFolder([](Directory& folder) { return describe(folder.exists("f")); })},
      {"Directory::removeFile", onFolder([](Directory& folder) { return describe(folder.removeFile("f")); })},
      {"Directory::renameNoReplace",
       onFolder([](Directory& folder) { return describe(folder.renameNoReplace("f", "g")); })},
      {"Directory::replace", onFolder([](Directory& folder) { return describe(folder.replace("f", "g")); })},
      {"Directory::list", onFolder([](Directory& folder) {
         std::vector<DirEntry> entries;
         std::string answer = describe(folder.list(&entries));
         for (const DirEntry& entry : entries) {
           answer += " " + entry.name + ":" + std::to_string(static_cast<int>(entry.type));
         }
         return answer;
       })},
      {"Directory::foldsLetterCase",
       onFolder([](Directory& folder) { return describe(folder.foldsLetterCase()); })},
      {"Directory::keepsRenamesInOrder",
       onFolder([](Directory& folder) { return describe(folder.keepsRenamesInOrder()); })},
      {"Directory::syncEntry", onFolder([](Directory& folder) { return describe(folder.syncEntry("f")); })},
      {"Directory::sync", onFolder([](Directory& folder) { return describe(folder.sync()); })},
      {"Directory::syncAll", onFolder([](Directory& folder) { return describe(folder.syncAll()); })},
      {"Directory::mayAddEntries",
       onFolder([](Directory& folder) { return describe(folder.mayAddEntries()); })},
      {"Directory::lock", onFolder([](Directory& folder) {
         std::unique_ptr<DirectoryLock> lock;
         // A null callback, since the target ignores it.
         return describe(folder.lock(nullptr, &lock));
       })},
      {"Directory::createLog", onFolder([](Directory& folder) {
         std::unique_ptr<AppendLog> log;
         return describe(folder.createLog("run.journal", 0600, &log));
       })},
  };
  // The file rows are appended after the Env and folder rows, grouped by opening.
  for (const FileOpening& opening : fileOpenings()) {
    for (ForwardingRow& row : fileRows(opening)) {
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

// The operation a row is about, without how its file was opened.
inline std::string operationOf(const ForwardingRow& row) {
  // Keeps everything before the first space. "File::read (openExisting)" becomes "File::read", and
  // a name with no space is kept whole, because npos takes the rest of the string.
  return row.operation.substr(0, row.operation.find(' '));
}

// Makes a wrapper over a target; what else the wrapper needs (a journal's sink) lives in the lambda.
using WrapperFactory = std::function<std::unique_ptr<Env>(Env& target)>;

// Checks every row but those in `changedOnPurpose` (row -> why) through a fresh wrapper over a fresh
// target: the target is asked the row's operation, and the answer is the target's own.
inline void expectForwardsEveryOperation(const WrapperFactory& wrap,
                                         const std::map<std::string, std::string>& changedOnPurpose = {}) {
  const std::vector<ForwardingRow> rows = forwardingRows();
  // Each name must match a row exactly, including the opening suffix of a file row, so a
  // misspelled exemption fails instead of silently checking nothing.
  for (const auto& [operation, why] : changedOnPurpose) {
    EXPECT_TRUE(std::any_of(rows.begin(), rows.end(),
                            [&](const ForwardingRow& row) { return row.operation == operation; }))
        << "no row " << operation << " (" << why << ")";
  }
  for (const ForwardingRow& row : rows) {
    // Exact match only. Exempting a file operation for every opening needs three entries.
    if (changedOnPurpose.count(row.operation) != 0) {
      continue;
    }
    SCOPED_TRACE(row.operation);
    // The expected answer comes from a separate fresh target. Each row starts from empty calls and
    // an empty made_, so earlier rows cannot change the answer.
    DistinctiveEnv direct;
    const std::string expected = row.ask(direct);
    DistinctiveEnv target;
    // target is declared before wrapper, so it is destroyed after it. A wrapper holding a
    // reference never outlives its target.
    std::unique_ptr<Env> wrapper = wrap(target);
    const std::string answer = row.ask(*wrapper);
    EXPECT_EQ(answer, expected) << "the wrapper answers " << row.operation << " differently from its target";
    // Checks presence only. Count and order are not checked, and other recorded calls such as
    // Env::openDirectory are allowed.
    EXPECT_TRUE(std::find(target.calls.begin(), target.calls.end(), operationOf(row)) != target.calls.end())
        << "the wrapper never asks its target " << operationOf(row);
  }
}

}  // namespace kestrava::platform::testing
