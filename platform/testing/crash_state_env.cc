/*
 * Models a disk behind another Env, for crash tests. Each known file is a Node with the bytes the
 * process sees and the bytes the disk holds. Each change to a folder's entries, to a file's time
 * or, on a card, to its freed clusters is queued as an EntryWrite in Disk::pending until a sync
 * lands it into Disk::durable. The folder and file wrappers forward every call to the target and,
 * on success, record its effect in the one shared Disk. A folder's files are learned the first
 * time it is opened through this env. crashStates lists what the folders could hold if the power
 * failed now, and restore rewrites the target and the model to one of those states.
 */
#include "platform/testing/crash_state_env.h"

#include <algorithm>
#include <functional>
#include <random>
#include <utility>

namespace kestrava::platform::testing {

using Model = CrashStateEnv::Model;
using State = CrashStateEnv::State;

namespace {

// Marks a file the model doesn't know; calls on it are forwarded, but nothing is recorded for it.
constexpr int kNoNode = -1;

// A file as the process knows it (`current`) and as the disk holds it (`durable`).
struct Node {
  // The folder where the file was created or learned; a rename stays in one folder, so this never
  // changes.
  std::string folder;
  std::string current;
  // Takes the value of `current` only at a sync of this file or at syncAll; unsynced bytes are
  // lost in every crash state.
  std::string durable;
  // Changes only when a Time write lands, never at the moment the time is set.
  FileTime durableTime;
  unsigned permissions = 0644;
  int openHandles = 0;        // handles of this host still open on it
  // Set once a removal or a replacing rename takes its name.
  bool unnamed = false;       // its last name is gone: its clusters go at its last close
  bool freeRecorded = false;  // that write is made
  bool durableFreed = false;  // and has reached the disk
};

// One write of a folder's entries (or, Free, of the card's allocation table) that has not reached the disk
// yet.
struct EntryWrite {
  // Free stands for a card's allocation table marking the file's clusters free.
  enum class Kind { Add, Remove, Time, Free };
  Kind kind = Kind::Add;
  std::string folder;
  std::string name;  // Add, Remove
  // Index into Disk::nodes.
  int node = kNoNode;
  FileTime time;    // Time
  // -1 for a write that is not part of a rename; renames take numbers counting up from 0.
  int rename = -1;  // both writes of one rename carry its number
};

using Entries = std::map<std::string, std::map<std::string, int>>;  // folder, name: node

}  // namespace

// Shared through shared_ptr by the env and by every folder and file handle it made, so that all
// their changes go into one queue.
struct CrashStateEnv::Disk {
  Model model;
  std::vector<Node> nodes;
  Entries durable;  // what the disk names
  Entries current;  // what the process sees
  // In the order the writes were recorded; both halves of a rename sit next to each other.
  std::vector<EntryWrite> pending;
  // Number for the next rename; renames - 1 is the newest rename.
  int renames = 0;
  // Asked at each record(): when it answers true, the write is never queued and so reaches no
  // crash state, while the process's view still changes.
  std::function<bool()> powerCut;

  // Looks in the process's view, so a name that is still unsynced is found and a name removed in
  // memory is not.
  int nodeNamed(const std::string& folder, const std::string& name) const {
    const auto inFolder = current.find(folder);
    if (inFolder == current.end()) {
      return kNoNode;
    }
    const auto found = inFolder->second.find(name);
    return found == inFolder->second.end() ? kNoNode : found->second;
  }

  int addNode(const std::string& folder, std::string bytes, FileTime time, unsigned permissions) {
    // Current and durable start out equal: a learned or restored file counts as already on disk,
    // and a new one as empty on both sides.
    nodes.push_back(Node{folder, bytes, bytes, time, permissions});
    return static_cast<int>(nodes.size()) - 1;
  }

  // The name of a write's second half lands only where its first half has.
  static bool isSecondHalf(const std::vector<EntryWrite>& writes, std::size_t i) {
    // The Remove recorded after its Add is the second half. For example, in [Add b #0, Remove a
    // #0] only index 1 qualifies.
    return i > 0 && writes[i].rename >= 0 && writes[i - 1].rename == writes[i].rename;
  }

  static void apply(const EntryWrite& write, Entries& names, std::vector<FileTime>& times,
                    std::vector<bool>& freed) {
    switch (write.kind) {
      case EntryWrite::Kind::Add:
        names[write.folder][write.name] = write.node;
        break;
      case EntryWrite::Kind::Remove: {
        auto& folder = names[write.folder];
        const auto found = folder.find(write.name);
        // A Remove erases only while the name still points to its node, so a name that a later Add
        // gave to another node is kept.
        if (found != folder.end() && found->second == write.node) {
          folder.erase(found);
        }
        break;
      }
      case EntryWrite::Kind::Time:
        times[static_cast<std::size_t>(write.node)] = write.time;
        break;
      case EntryWrite::Kind::Free:
        freed[static_cast<std::size_t>(write.node)] = true;
        break;
    }
  }

  // A copy of the landed per-node flags, so that apply can work on copies and land() or
  // stateWith() can decide what to keep.
  std::vector<bool> durableFreed() const {
    std::vector<bool> freed;
    for (const Node& node : nodes) {
      freed.push_back(node.durableFreed);
    }
    return freed;
  }

  std::vector<FileTime> durableTimes() const {
    std::vector<FileTime> times;
    for (const Node& node : nodes) {
      times.push_back(node.durableTime);
    }
    return times;
  }

  // Writes out the unsynced entry writes that `lands` picks, in their order.
  template <typename Picks>
  void land(Picks lands) {
    // Picked writes are applied to `durable` and to these copies; the others stay pending in their
    // order.
    std::vector<FileTime> times = durableTimes();
    std::vector<bool> freed = durableFreed();
    std::vector<EntryWrite> left;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (lands(i)) {
        apply(pending[i], durable, times, freed);
      } else {
        left.push_back(std::move(pending[i]));
      }
    }
    pending = std::move(left);
    // Copies the landed times and frees back onto the nodes.
    for (std::size_t i = 0; i < nodes.size(); ++i) {
      nodes[i].durableTime = times[i];
      nodes[i].durableFreed = freed[i];
    }
  }

  void syncFile(int node) {
    if (node == kNoNode) {
      return;
    }
    // A file's bytes become durable at its sync in both models.
    nodes[static_cast<std::size_t>(node)].durable = nodes[static_cast<std::size_t>(node)].current;
    if (model == Model::Journaling) {
      // The journal writes in order: the file's last change, and everything before it.
      std::size_t end = 0;
      // Ends at the last write for this node. For example, with [Add x(n1), Time(n2), Add y(n2)
      // #0, Remove z(n2) #0, Time(n1)], syncFile(n2) gives end = 4 and lands the first four
      // writes.
      for (std::size_t i = 0; i < pending.size(); ++i) {
        if (pending[i].node == node) {
          end = i + 1;
        }
      }
      // When the node's last write is a rename's first half, end moves past its second half, so
      // the rename lands whole.
      while (end < pending.size() && isSecondHalf(pending, end)) {
        ++end;
      }
      land([end](std::size_t i) { return i < end; });
      return;
    }
    // A card writes the one entry that names the file now, which holds its time, and its allocation table
    // whole, clusters freed by any file's removal among it.
    const Node& file = nodes[static_cast<std::size_t>(node)];
    std::string name;
    // The node's current name; it stays empty when the file has no name, and then only its Time
    // writes and any Free writes land.
    for (const auto& [entry, named] : current[file.folder]) {
      if (named == node) {
        name = entry;
      }
    }
    const std::vector<EntryWrite>& writes = pending;
    // Every Free write lands, plus this node's Time writes and its Add under its current name;
    // Removes of its old names stay pending.
    land([&](std::size_t i) {
      const EntryWrite& write = writes[i];
      return write.kind == EntryWrite::Kind::Free ||
             (write.node == node && (write.kind == EntryWrite::Kind::Time ||
                                     (write.kind == EntryWrite::Kind::Add && write.name == name)));
    });
  }

  void syncFolder(const std::string& folder) {
    const std::vector<EntryWrite>& writes = pending;
    land([&](std::size_t i) {
      // A journaling disk lands all its pending writes on any folder sync.
      return model == Model::Journaling || writes[i].folder == folder ||
             writes[i].kind == EntryWrite::Kind::Free;
    });
  }

  // A card frees a file's clusters when its last name is gone and its last handle closed (Linux: at the
  // inode's eviction); a journaling disk writes a removal whole.
  void freeWhenUnused(int node) {
    Node& file = nodes[static_cast<std::size_t>(node)];
    // freeRecorded keeps it to one Free write per node; a journaling disk never records Free
    // writes.
    if (model != Model::Journaling && file.unnamed && file.openHandles == 0 && !file.freeRecorded) {
      file.freeRecorded = true;
      record(EntryWrite{EntryWrite::Kind::Free, file.folder, {}, node, {}, -1});
    }
  }

  void unname(int node) {
    nodes[static_cast<std::size_t>(node)].unnamed = true;
    freeWhenUnused(node);
  }

  void opened(int node) {
    // kNoNode handles aren't counted, and closed() skips them too.
    if (node != kNoNode) {
      ++nodes[static_cast<std::size_t>(node)].openHandles;
    }
  }

  // A handle kept past restore() belongs to no node of the restored disk.
  void closed(int node) {
    // The bounds check and the count check make a handle from before a restore() change nothing.
    if (node != kNoNode && static_cast<std::size_t>(node) < nodes.size() &&
        nodes[static_cast<std::size_t>(node)].openHandles > 0) {
      --nodes[static_cast<std::size_t>(node)].openHandles;
      freeWhenUnused(node);
    }
  }

  void syncAll() {
    // Every pending write lands, and every file's bytes become durable.
    land([](std::size_t) { return true; });
    for (Node& node : nodes) {
      node.durable = node.current;
    }
  }

  void record(EntryWrite write) {
    if (!powerCut || !powerCut()) {
      pending.push_back(std::move(write));
    }
  }

  void recordRename(const std::string& folder, const std::string& from, const std::string& to) {
    const int node = nodeNamed(folder, from);
    // Unknown sources and renames of a name to itself record nothing.
    if (node == kNoNode || from == to) {
      return;
    }
    const int number = renames++;
    const int replaced = nodeNamed(folder, to);
    // The Add is recorded before the Remove, so the Add is the first half that isSecondHalf looks
    // for.
    record(EntryWrite{EntryWrite::Kind::Add, folder, to, node, {}, number});
    record(EntryWrite{EntryWrite::Kind::Remove, folder, from, node, {}, number});
    // The process's view changes even when powerCut drops one or both writes.
    current[folder][to] = node;
    current[folder].erase(from);
    // A target name that was held by another node takes that node's name away; on a card, its
    // clusters are freed once it has no handles left.
    if (replaced != kNoNode && replaced != node) {
      unname(replaced);
    }
  }

  // The folders with the writes picked by `landed` (one flag per unsynced write) written out.
  State stateWith(const std::vector<bool>& landed) const {
    State state;
    for (std::size_t i = 0; i < pending.size(); ++i) {
      // A torn rename is a landed Remove whose Add did not land; newestRenameTorn marks it when it
      // belongs to the newest rename.
      if (landed[i] && isSecondHalf(pending, i) && !landed[i - 1]) {
        ++state.tornRenames;
        state.newestRenameTorn = state.newestRenameTorn || pending[i].rename == renames - 1;
      }
    }
    // Starts from what has landed, then applies the writes picked by `landed` to copies of it,
    // leaving the disk itself as it is.
    Entries names = durable;
    std::vector<FileTime> times = durableTimes();
    std::vector<bool> freed = durableFreed();
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (landed[i]) {
        apply(pending[i], names, times, freed);
      }
    }
    for (const auto& [folder, entries] : current) {
      state.folders[folder];  // a folder left empty is a state too
    }
    for (const auto& [folder, entries] : names) {
      for (const auto& [name, node] : entries) {
        const Node& file = nodes[static_cast<std::size_t>(node)];
        // A freed file keeps its entry but gets empty bytes and the bytesGone flag.
        const bool bytesGone = freed[static_cast<std::size_t>(node)];
        state.folders[folder][name] =
            FileImage{bytesGone ? std::string() : file.durable, times[static_cast<std::size_t>(node)],
                      file.permissions, bytesGone};
      }
    }
    return state;
  }

  // On a card a rename's removal of the old entry never lands without its new entry.
  std::vector<bool> keepingRenameHalvesInOrder(std::vector<bool> landed) const {
    for (std::size_t i = 0; i < pending.size(); ++i) {
      if (landed[i] && isSecondHalf(pending, i)) {
        // Landing a Remove forces its Add. For example, with [Add b #0, Remove a #0], the flags
        // {false, true} become {true, true}.
        landed[i - 1] = true;
      }
    }
    return landed;
  }
};

namespace {

// Tracks its own read and write position, so that writes are mirrored into the node's current
// bytes at the offset where they land.
class CrashStateFile final : public ForwardingFile {
 public:
  CrashStateFile(std::unique_ptr<File> target, int node, std::shared_ptr<CrashStateEnv::Disk> disk)
      : ForwardingFile(std::move(target)), node_(node), disk_(std::move(disk)) {
    disk_->opened(node_);
  }

  ~CrashStateFile() override { release(); }

  Status read(char* dst, std::size_t n, std::size_t* got) override {
    const Status status = target().read(dst, n, got);
    // Advances by *got whatever the status is.
    position_ += *got;
    return status;
  }

  Status write(const char* src, std::size_t n) override {
    const Status status = target().write(src, n);
    if (status && node_ != kNoNode) {
      std::string& bytes = disk_->nodes[static_cast<std::size_t>(node_)].current;
      // Grows the bytes with zero bytes when needed. For example, at position 4 with n = 3 and 5
      // bytes held, they grow to 7 and [4, 7) is copied.
      if (bytes.size() < position_ + n) {
        bytes.resize(position_ + n);
      }
      std::copy_n(src, n, bytes.begin() + static_cast<std::ptrdiff_t>(position_));
    }
    // The position advances only when the target wrote the bytes.
    if (status) {
      position_ += n;
    }
    return status;
  }

  Status setLastWriteTime(const FileTime& time) override {
    const Status status = target().setLastWriteTime(time);
    if (status && node_ != kNoNode) {
      const Node& file = disk_->nodes[static_cast<std::size_t>(node_)];
      // The new time is only queued; it becomes durable when the write lands.
      disk_->record(EntryWrite{EntryWrite::Kind::Time, file.folder, {}, node_, time, -1});
    }
    return status;
  }

  // The model keeps a file's bytes as they are written through it: a clone, which would bypass it, is
  // refused, and the rewrite is copied as on a disk that shares no blocks.
  Status cloneFrom(File&, std::uint64_t, std::uint64_t) override { return Status::error(EOPNOTSUPP); }
  std::uint64_t cloneBlockSize() override { return 0; }

  Status sync() override {
    const Status status = target().sync();
    if (status) {
      // For a kNoNode handle, syncFile returns without changing anything.
      disk_->syncFile(node_);
    }
    return status;
  }

  Status close() override {
    const Status status = target().close();
    // Released after the target's close whatever that close returned, so the handle counts as
    // closed exactly once.
    release();
    return status;
  }

 private:
  void release() {
    // released_ stops close() followed by the destructor from counting the handle as closed twice.
    if (!released_) {
      released_ = true;
      disk_->closed(node_);
    }
  }

  bool released_ = false;
  int node_;
  std::shared_ptr<CrashStateEnv::Disk> disk_;
  // Starts at 0 for each handle, so writes always begin at the file's start.
  std::size_t position_ = 0;
};

// Each call goes to the target first; the model records its effect only when the target succeeds.
class CrashStateDirectory final : public ForwardingDirectory {
 public:
  CrashStateDirectory(std::unique_ptr<Directory> target, std::shared_ptr<CrashStateEnv::Disk> disk)
      : ForwardingDirectory(std::move(target)), disk_(std::move(disk)) {}

  Status openExisting(const std::string& name, std::unique_ptr<File>* out) override {
    // The node is looked up after the target's open, by the name the process currently sees.
    return wrapped(target().openExisting(name, out), disk_->nodeNamed(path(), name), out);
  }

  Status openForReading(const std::string& name, std::unique_ptr<File>* out) override {
    return wrapped(target().openForReading(name, out), disk_->nodeNamed(path(), name), out);
  }

  Status createTemporaryFor(const std::string& targetName, const NewFileAttributes& attributes,
                            std::unique_ptr<File>* out, std::string* name) override {
    const Status status = target().createTemporaryFor(targetName, attributes, out, name);
    if (!status) {
      return status;
    }
    // A new node with empty bytes; its name is visible to the process at once, while its Add waits
    // to land.
    const int node = disk_->addNode(path(), {}, {}, attributes.permissions);
    disk_->current[path()][*name] = node;
    disk_->record(EntryWrite{EntryWrite::Kind::Add, path(), *name, node, {}, -1});
    return wrapped(status, node, out);
  }

  Status removeFile(const std::string& name) override {
    const Status status = target().removeFile(name);
    // A name the model doesn't know is removed on the target but leaves no trace in the model.
    if (const int node = disk_->nodeNamed(path(), name); status && node != kNoNode) {
      disk_->record(EntryWrite{EntryWrite::Kind::Remove, path(), name, node, {}, -1});
      disk_->current[path()].erase(name);
      disk_->unname(node);
    }
    return status;
  }

  Status renameNoReplace(const std::string& from, const std::string& to) override {
    const Status status = target().renameNoReplace(from, to);
    if (status) {
      disk_->recordRename(path(), from, to);
    }
    return status;
  }

  Status replace(const std::string& from, const std::string& to) override {
    const Status status = target().replace(from, to);
    if (status) {
      disk_->recordRename(path(), from, to);
    }
    return status;
  }

  // Only the journaling model says that renames land in order.
  bool keepsRenamesInOrder() override { return disk_->model == Model::Journaling; }

  Status syncEntry(const std::string& name) override {
    const Status status = target().syncEntry(name);
    if (status) {
      // A name the model doesn't know gives kNoNode, and that sync changes nothing in the model.
      disk_->syncFile(disk_->nodeNamed(path(), name));
    }
    return status;
  }

  Status sync() override {
    const Status status = target().sync();
    if (status) {
      disk_->syncFolder(path());
    }
    return status;
  }

  Status syncAll() override {
    const Status status = target().syncAll();
    if (status) {
      disk_->syncAll();
    }
    return status;
  }

  // Made of this folder's own calls, so that the log's entry and its appends are kept like any file's.
  Status createLog(const std::string& name, unsigned permissions, std::unique_ptr<AppendLog>* out) override {
    return Directory::createLog(name, permissions, out);
  }

 private:
  Status wrapped(Status status, int node, std::unique_ptr<File>* out) {
    // Wraps even a kNoNode handle, so its reads and writes still go through the same counting.
    if (status) {
      *out = std::make_unique<CrashStateFile>(std::move(*out), node, disk_);
    }
    return status;
  }

  std::shared_ptr<CrashStateEnv::Disk> disk_;
};

// The whole of an open file, or nothing when it can't be read.
bool readWhole(File& file, std::string* bytes) {
  // Reads until a read returns 0 bytes, appending to what *bytes already holds.
  char chunk[4096];
  std::size_t got = 0;
  do {
    if (!file.read(chunk, sizeof chunk, &got)) {
      return false;
    }
    bytes->append(chunk, got);
  } while (got > 0);
  return true;
}

// Every regular file of the folder, as the disk holds it when the folder is first opened.
void learnFolder(Directory& folder, CrashStateEnv::Disk& disk) {
  // The folder's entry is made before listing, so even a folder that can't be listed counts as
  // learned and is never read again.
  auto& named = disk.current[folder.path()];
  std::vector<DirEntry> entries;
  if (!folder.list(&entries)) {
    return;
  }
  for (const DirEntry& entry : entries) {
    std::unique_ptr<File> file;
    std::string bytes;
    FileInfo info;
    // Entries that aren't regular files, and files that can't be read, stay out of the model.
    if (entry.type != EntryType::RegularFile || !folder.openForReading(entry.name, &file) ||
        !readWhole(*file, &bytes) || !file->info(&info)) {
      continue;
    }
    named[entry.name] = disk.addNode(folder.path(), std::move(bytes), info.lastWriteTime, info.permissions);
  }
  // When the folder is first opened, the disk and the process hold the same names.
  disk.durable[folder.path()] = named;
}

Status writeFileInto(Directory& folder, const std::string& name, const CrashStateEnv::FileImage& image) {
  std::unique_ptr<File> file;
  std::string temporary;
  NewFileAttributes attributes;
  attributes.permissions = image.permissions;
  // Written beside the name and then renamed onto it with renameNoReplace, so `name` must already
  // be free; restore removes the old files first.
  if (Status status = folder.createTemporaryFor(name, attributes, &file, &temporary); !status) {
    return status;
  }
  Status status = file->write(image.bytes.data(), image.bytes.size());
  if (status) {
    status = file->setLastWriteTime(image.lastWriteTime);
  }
  const Status closed = file->close();
  if (status && closed) {
    return folder.renameNoReplace(temporary, name);
  }
  // A write or time error is returned ahead of a close error.
  return status ? closed : status;
}

}  // namespace

CrashStateEnv::CrashStateEnv(Env& target, Model model)
    : ForwardingEnv(target), disk_(std::make_shared<Disk>()) {
  // The disk starts empty; folders fill it as they are opened.
  disk_->model = model;
}

CrashStateEnv::~CrashStateEnv() = default;

void CrashStateEnv::cutPowerWhen(std::function<bool()> cut) {
  disk_->powerCut = std::move(cut);
}

std::size_t CrashStateEnv::unsyncedEntryWrites() const {
  return disk_->pending.size();
}

std::vector<State> CrashStateEnv::crashStates(std::uint32_t seed, std::size_t everySubsetUpTo,
                                              std::size_t randomSubsets) const {
  const Disk& disk = *disk_;
  const std::size_t n = disk.pending.size();
  std::vector<State> states;
  if (disk.model == Model::Journaling) {
    // Journaling gives prefixes: each end is one state. For example, [Add t, Add b #0, Remove a
    // #0] gives ends 0, 1 and 3; end 2 is skipped because it would split the rename.
    for (std::size_t end = 0; end <= n; ++end) {
      if (end < n && Disk::isSecondHalf(disk.pending, end)) {
        continue;  // a rename lands whole
      }
      std::vector<bool> landed(n, false);
      std::fill(landed.begin(), landed.begin() + static_cast<std::ptrdiff_t>(end), true);
      states.push_back(disk.stateWith(landed));
    }
    return states;
  }
  std::vector<std::vector<bool>> subsets;
  if (n <= everySubsetUpTo) {
    // Every subset of the n writes, 2^n of them; for example, n = 3 gives 8.
    for (std::uint64_t mask = 0; mask < (std::uint64_t{1} << n); ++mask) {
      std::vector<bool> landed(n);
      for (std::size_t i = 0; i < n; ++i) {
        landed[i] = ((mask >> i) & 1) != 0;
      }
      subsets.push_back(std::move(landed));
    }
  } else {
    // Too many to list, so the state with none landed and the state with all landed are kept, plus
    // randomSubsets draws; the same seed gives the same states.
    subsets.push_back(std::vector<bool>(n, false));
    subsets.push_back(std::vector<bool>(n, true));
    std::mt19937 random(seed);
    std::bernoulli_distribution coin(0.5);
    for (std::size_t drawn = 0; drawn < randomSubsets; ++drawn) {
      std::vector<bool> landed(n);
      for (std::size_t i = 0; i < n; ++i) {
        landed[i] = coin(random);
      }
      subsets.push_back(std::move(landed));
    }
  }
  const bool drawn = n > everySubsetUpTo;
  for (const std::vector<bool>& landed : subsets) {
    // This model keeps every subset as it is, torn renames included.
    if (disk.model == Model::FatEitherHalfFirst) {
      states.push_back(disk.stateWith(landed));
      continue;
    }
    // A subset that breaks a rename's order is, kept in order, another subset, drawn anyway.
    const std::vector<bool> kept = disk.keepingRenameHalvesInOrder(landed);
    // When all subsets are listed, one that breaks a rename's order is skipped, since its in-order
    // form is already listed. For example, with [Add b #0, Remove a #0], {false, true} is dropped
    // and three states remain.
    if (drawn || kept == landed) {
      states.push_back(disk.stateWith(kept));
    }
  }
  return states;
}

Status CrashStateEnv::restore(const State& state) {
  Disk& disk = *disk_;
  for (const auto& [path, files] : state.folders) {
    std::unique_ptr<Directory> folder;
    if (Status status = target().openDirectory(path, &folder); !status) {
      return status;
    }
    // Only the names the process currently sees are removed; untracked files, and folders missing
    // from the state, stay as they are.
    for (const auto& [name, node] : disk.current[path]) {
      if (Status status = folder->removeFile(name); !status) {
        return status;
      }
    }
    for (const auto& [name, image] : files) {
      if (Status status = writeFileInto(*folder, name, image); !status) {
        return status;
      }
    }
  }
  const Model model = disk.model;
  // The state becomes both current and durable: pending is empty, the rename count is back to 0
  // and powerCut is cleared, while the model is kept.
  disk = Disk{};
  disk.model = model;
  for (const auto& [path, files] : state.folders) {
    auto& named = disk.current[path];
    for (const auto& [name, image] : files) {
      named[name] = disk.addNode(path, image.bytes, image.lastWriteTime, image.permissions);
    }
    disk.durable[path] = named;
  }
  return Status::ok();
}

Status CrashStateEnv::openDirectory(const std::string& directory, std::unique_ptr<Directory>* out) {
  std::unique_ptr<Directory> folder;
  Status status = target().openDirectory(directory, &folder);
  if (!status) {
    return status;
  }
  // Keyed by the target's path() for the folder, so the folder is learned once, the first time it
  // is opened.
  if (disk_->current.count(folder->path()) == 0) {
    learnFolder(*folder, *disk_);
  }
  *out = std::make_unique<CrashStateDirectory>(std::move(folder), disk_);
  return status;
}

}  // namespace kestrava::platform::testing
