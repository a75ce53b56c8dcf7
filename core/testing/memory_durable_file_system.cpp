/*
 * Keeps a file system in memory as a tree of shared nodes and lets a test cut the power before a
 * chosen call. A node holds its bytes and entries twice, as they are now and as they are durable:
 * synchronizing copies the first to the second, and a crash copies the second back. Methods that
 * stand for system calls take the state's one mutex and then pass through enter(), which counts
 * them and fires the planned crash; the helpers that set up or inspect a test skip enter(). Open
 * files, directory handles and locks share the state and their node with the tree, so an open file
 * can still be read after its name is gone. Once a planned crash has fired, counted calls keep
 * failing until restart().
 */
#include "core/testing/memory_durable_file_system.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <vector>

#include "core/file_error.h"
#include "core/file_path.h"
#include "core/file_system.h"

namespace korvello::testing {

namespace {

// One file, directory or link; which fields matter depends on `type`. Hard links are several
// entries that share one node, and open handles hold it as well, so it lives as long as a name,
// current or durable, or a handle refers to it.
struct Node {
  FileStatus::Type type = FileStatus::Type::regular;
  std::uint64_t fileID = 0;
  bool removed = false;  // taken out of the tree, for the handles that hold it
  std::int64_t modified = 0;  // nanoseconds of the state's clock
  std::uint32_t permissions = 0600;
  std::string bytes;
  // What a crash brings `bytes` back to. It stays empty until the first synchronization, so a file
  // whose name is durable but whose bytes never were comes back with length 0.
  std::string durableBytes;
  std::map<std::string, std::shared_ptr<Node>> entries;
  // What a crash brings `entries` back to. A name added but not synchronized is missing here, and
  // a name removed but not synchronized is still here, so the crash undoes both changes.
  std::map<std::string, std::shared_ptr<Node>> durableEntries;
  std::string linkTarget;
  std::optional<std::uint32_t> ownerID;  // none: the effective user
  // The lock files' locks on it, one per handle.
  std::uint32_t sharedLocks = 0;
  // Never set while `sharedLocks` is above zero: MemoryLockFile::lock() waits until neither kind
  // stands in its way before it records a lock.
  bool exclusiveLock = false;
};

using NodePtr = std::shared_ptr<Node>;

// The whole tree is one device, so `fileID` alone tells two nodes apart.
constexpr std::uint64_t kDeviceID = 1;

// Splits a path by its text alone: empty parts and "." are dropped, and ".." takes back the part
// before it or does nothing at the root. "/a/./b/../c/" gives {a, c}, and "/" gives an empty list.
// Links are not looked at, unlike in realPathOf().
std::vector<std::string> componentsOf(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  // `start` may equal the size once, after a trailing slash; that round yields an empty part,
  // which is dropped, and moves `start` past the end.
  while (start <= path.size()) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string::npos) slash = path.size();
    std::string component = path.substr(start, slash - start);
    start = slash + 1;
    if (component.empty() || component == ".") continue;
    if (component == "..") {
      if (!components.empty()) components.pop_back();
      continue;
    }
    components.push_back(std::move(component));
  }
  return components;
}

}  // namespace

// Everything the file system and its open objects share. The mutex is not recursive and the
// methods here do not take it, so callers must already hold it.
struct MemoryDurableFileSystem::State {
  std::mutex mutex;
  // One condition for the locks of all nodes; a waiter rechecks its own node when it wakes.
  std::condition_variable lockReleased;
  NodePtr root;
  std::uint64_t nextFileID = 2;
  // A counter, not real time: each new node and each touch moves it on by one nanosecond, so times
  // strictly increase and come out the same in every run with the same calls.
  std::int64_t clock = 1'000'000'000;
  std::optional<std::int64_t> capacity;
  // Calls that got past enter() since the start or the last restart(), including those that failed
  // afterwards with a file error.
  std::size_t calls = 0;
  // The value of `calls` at which the next call crashes, not a number of calls still to go;
  // crashAfterCalls() does the conversion.
  std::optional<std::size_t> crashAt;
  bool crashed = false;

  // A rename between two directories is one change of the file system: a
  // journaling file system commits it whole with the next synchronization
  // of either directory, so it never survives a crash in both or in neither.
  struct Move {
    NodePtr from;
    std::string fromName;
    NodePtr to;
    std::string toName;
  };
  // Moves of which neither directory has been synchronized yet. An entry leaves the list as soon
  // as one side is synchronized, or when a crash or a synchronization of the whole file system
  // settles it.
  std::vector<Move> moves;

  void moved(const NodePtr& from, const std::string& fromName, const NodePtr& to, const std::string& toName) {
    // A rename inside one directory needs no record, since a single copy of that directory's
    // entries carries both the old and the new name.
    if (from != to) moves.push_back({from, fromName, to, toName});
  }

  // The directory's entries become durable, and the other side of each move
  // it took part in with them.
  void synchronize(Node& directory) {
    // Only names become durable here; the bytes of the files they lead to keep their own durable
    // version.
    directory.durableEntries = directory.entries;
    // The predicate also does the work: for each move that touches `directory` it settles the one
    // name on the other side, then drops the move. After renaming /a/x to /b/y, synchronizing /b
    // makes y durable there and takes x out of the durable entries of /a, so a crash leaves the
    // file only at /b/y.
    std::erase_if(moves, [&](const Move& move) {
      const bool isSource = move.from.get() == &directory;
      if (!isSource && move.to.get() != &directory) return false;
      Node& other = isSource ? *move.to : *move.from;
      const std::string& name = isSource ? move.toName : move.fromName;
      // The name's present entry is copied, not the one at the time of the move, because the name
      // may have been reused or freed since. The other names of that directory stay as undurable
      // as they were.
      if (auto found = other.entries.find(name); found != other.entries.end()) {
        other.durableEntries[name] = found->second;
      } else {
        other.durableEntries.erase(name);
      }
      return true;
    });
  }

  // Every call of the file system and of its open files comes here first.
  void enter() {
    if (crashed) throw SimulatedCrash();
    // Tested before the call is counted or does anything, so the crashing call has no effect and
    // is not in `calls`. With `calls` at 5 and crashAfterCalls(2), `crashAt` is 7: two calls go
    // through, the third throws.
    if (crashAt && calls == *crashAt) {
      crashed = true;
      std::set<const Node*> seen;
      // The tree goes back to its durable state at once, so helpers that skip enter(), such as
      // contents(), already show what survived before restart() is called.
      revert(*root, seen);
      moves.clear();
      throw SimulatedCrash();
    }
    ++calls;
  }

  // A fresh node that is not yet in the tree, with nothing durable; the caller enters it in a
  // directory and touches that directory. The permissions are defaults that callers with a `mode`
  // overwrite.
  NodePtr make(FileStatus::Type type) {
    auto node = std::make_shared<Node>();
    node->type = type;
    node->permissions = type == FileStatus::Type::directory ? 0700 : 0600;
    node->fileID = nextFileID++;
    node->modified = ++clock;
    return node;
  }

  // The directory that holds the last component of `path`, and that name;
  // the directory is null when the path is "/" itself.
  struct Place {
    NodePtr directory;
    std::string name;
  };

  // Walks all but the last component from the root. "/a/b/c" gives the node of /a/b and the name
  // "c", whether or not "c" exists. A missing level is ENOENT, a link on the way ELOOP and a file
  // on the way ENOTDIR, so links are never followed.
  Place place(const std::string& operation, const std::string& path) {
    std::vector<std::string> components = componentsOf(path);
    if (components.empty()) return {nullptr, {}};
    NodePtr directory = root;
    for (std::size_t i = 0; i + 1 < components.size(); ++i) {
      auto found = directory->entries.find(components[i]);
      if (found == directory->entries.end()) throwFileError(operation, path, ENOENT);
      const NodePtr& next = found->second;
      if (next->type == FileStatus::Type::symbolicLink) throwFileError(operation, path, ELOOP);
      if (next->type != FileStatus::Type::directory) throwFileError(operation, path, ENOTDIR);
      directory = next;
    }
    return {directory, components.back()};
  }

  // The entry at `path` and the directory that holds it, for a step that
  // takes it out of that directory: the step fails as `operation` on
  // `reported`, with `atRoot` for "/" itself and ENOENT for a free name.
  struct Entry {
    // Held so that the map behind the iterator `found` stays alive. The iterator survives inserts
    // and the removal of other names, but not the removal of its own.
    NodePtr directory;
    std::map<std::string, NodePtr>::iterator found;
  };

  Entry existing(const std::string& operation, const std::string& path, int atRoot, const std::string& reported) {
    Place at = place(operation, path);
    if (!at.directory) throwFileError(operation, reported, atRoot);
    auto found = at.directory->entries.find(at.name);
    if (found == at.directory->entries.end()) throwFileError(operation, reported, ENOENT);
    return {at.directory, found};
  }

  // Takes the entry out of its directory.
  NodePtr take(const Entry& entry) {
    // Copied before the erase, which destroys the pointer in the map. The durable entries are left
    // alone, so the node comes back after a crash unless the directory is synchronized first.
    NodePtr node = entry.found->second;
    entry.directory->entries.erase(entry.found);
    touch(*entry.directory);
    return node;
  }

  // The node at `path`, or null when its name is free (its directory exists).
  NodePtr find(const std::string& operation, const std::string& path) {
    Place at = place(operation, path);
    if (!at.directory) return root;
    auto found = at.directory->entries.find(at.name);
    return found == at.directory->entries.end() ? nullptr : found->second;
  }

  // What open(2) with O_NOFOLLOW finds.
  NodePtr open(const std::string& path) {
    NodePtr node = find("open", path);
    if (!node) throwFileError("open", path, ENOENT);
    if (node->type == FileStatus::Type::symbolicLink) throwFileError("open", path, ELOOP);
    return node;
  }

  // With O_DIRECTORY as well: the kernel tests the type before the link.
  NodePtr openDirectory(const std::string& path) {
    NodePtr node = find("open", path);
    if (!node) throwFileError("open", path, ENOENT);
    if (node->type != FileStatus::Type::directory) throwFileError("open", path, ENOTDIR);
    return node;
  }

  // Sizes follow the type: the target's length for a link, the bytes for a file and a fixed 4096
  // for a directory. The clock is split into seconds and nanoseconds, so 1'000'000'001 becomes 1
  // second and 1 nanosecond.
  FileStatus statusOf(const Node& node) const {
    FileStatus status;
    status.type = node.type;
    status.deviceID = kDeviceID;
    status.fileID = node.fileID;
    status.size = node.type == FileStatus::Type::symbolicLink ? static_cast<std::int64_t>(node.linkTarget.size())
                  : node.type == FileStatus::Type::regular    ? static_cast<std::int64_t>(node.bytes.size())
                                                              : 4096;
    status.modifiedSeconds = node.modified / 1'000'000'000;
    status.modifiedNanoseconds = node.modified % 1'000'000'000;
    status.permissions = node.type == FileStatus::Type::symbolicLink ? 0777 : node.permissions;
    status.ownerID = node.ownerID.value_or(static_cast<std::uint32_t>(::geteuid()));
    status.linkCount = linkCountOf(node);
    return status;
  }

  // A directory counts 2, for its own name and its ".", plus 1 for the ".." of each subdirectory:
  // with three subdirectories and any number of files it reports 5. Other nodes keep no counter;
  // their names are counted in the current tree, so a file that is still open but unlinked reports
  // 0.
  std::uint64_t linkCountOf(const Node& node) const {
    if (node.type == FileStatus::Type::directory) {
      if (node.removed) return 0;
      std::uint64_t count = 2;
      for (const auto& [name, child] : node.entries) count += child->type == FileStatus::Type::directory ? 1 : 0;
      return count;
    }
    return namesOf(*root, node);
  }

  // Directories have one name each, so the tree is walked without a guard.
  static std::uint64_t namesOf(const Node& directory, const Node& node) {
    std::uint64_t count = 0;
    for (const auto& [name, child] : directory.entries) {
      if (child.get() == &node) ++count;
      if (child->type == FileStatus::Type::directory) count += namesOf(*child, node);
    }
    return count;
  }

  // Callers use it for a file whose bytes change and for a directory whose entries change.
  void touch(Node& node) { node.modified = ++clock; }

  // Removed from the tree with everything below it.
  static void markRemoved(Node& node) {
    // The mark goes down the whole subtree because a handle may be open on a directory deep inside
    // it; Relative::place() then answers ENOENT through that handle too.
    node.removed = true;
    for (auto& [name, child] : node.entries) markRemoved(*child);
  }

  // After a crash: every file back to its durable bytes and every directory
  // to its durable entries, from the root down.
  static void revert(Node& node, std::set<const Node*>& seen) {
    // Hard links let the walk reach one node by several names; each node is reverted once.
    if (!seen.insert(&node).second) return;
    // A directory whose removal was not durable is back in the tree, so handles that still hold it
    // find its entries again.
    node.removed = false;
    node.bytes = node.durableBytes;
    // Must come before the loop: the walk then follows the durable names, which include removed
    // nodes that come back and leave out nodes that were never made durable.
    node.entries = node.durableEntries;
    for (auto& [name, child] : node.entries) revert(*child, seen);
  }
};

namespace {

// An open file that reads on from its own offset. openForReading() also hands it out for
// directories: status() and setPermissions() work on those, and read() fails with EISDIR.
class MemoryReadableFile final : public ReadableFile {
public:
  MemoryReadableFile(std::shared_ptr<MemoryDurableFileSystem::State> state, NodePtr node, std::string path)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)) {}

  FileStatus status() const override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
    return state_->statusOf(*node_);
  }

  std::size_t read(std::span<std::byte> buffer) override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
    if (node_->type == FileStatus::Type::directory) throwFileError("read", path_, EISDIR);
    // At or past the end, which can also move back below the offset when writeFile() shortens the
    // file. Returning here keeps the subtraction below from wrapping around.
    if (offset_ >= node_->bytes.size()) return 0;
    std::size_t count = std::min(buffer.size(), node_->bytes.size() - offset_);
    std::memcpy(buffer.data(), node_->bytes.data() + offset_, count);
    offset_ += count;
    return count;
  }

  Node& node() const { return *node_; }

private:
  std::shared_ptr<MemoryDurableFileSystem::State> state_;
  NodePtr node_;
  std::string path_;
  std::size_t offset_ = 0;
};

// Writes to a file that createFile() has just made, so appending is the same as writing in order
// from the start. Nothing it does makes bytes durable; that takes a synchronization.
class MemoryWritableFile final : public WritableFile {
public:
  MemoryWritableFile(std::shared_ptr<MemoryDurableFileSystem::State> state, NodePtr node)
      : state_(std::move(state)), node_(std::move(node)) {}

  void write(std::span<const std::byte> bytes) override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
    node_->bytes.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
    state_->touch(*node_);
  }

  // Changes nothing, but counts as a call, so a planned crash can also strike between the last
  // write and whatever follows the close.
  void close() override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
  }

private:
  std::shared_ptr<MemoryDurableFileSystem::State> state_;
  NodePtr node_;
};

// Reads and writes at given offsets and keeps no position of its own. The path is kept only for
// error reports, so a rename does not disturb an open file.
class MemoryEditableFile final : public EditableFile {
public:
  MemoryEditableFile(std::shared_ptr<MemoryDurableFileSystem::State> state, NodePtr node, std::string path)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)) {}

  FileStatus status() const override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
    return state_->statusOf(*node_);
  }

  // Returns fewer bytes than asked for near the end and 0 at or past it: with 10 bytes in the
  // file, a read of 8 at offset 6 returns 4.
  std::size_t readAt(std::int64_t offset, std::span<std::byte> buffer) override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
    if (offset < 0) throwFileError("read", path_, EINVAL);
    const auto start = static_cast<std::size_t>(offset);
    if (start >= node_->bytes.size()) return 0;
    const std::size_t count = std::min(buffer.size(), node_->bytes.size() - start);
    std::memcpy(buffer.data(), node_->bytes.data() + start, count);
    return count;
  }

  void writeAt(std::int64_t offset, std::span<const std::byte> bytes) override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
    if (offset < 0) throwFileError("write", path_, EINVAL);
    // An empty write neither grows the file, even at an offset past its end, nor changes its time.
    if (bytes.empty()) return;
    const auto start = static_cast<std::size_t>(offset);
    // A write past the end leaves a hole of zeros, as the system's does.
    if (node_->bytes.size() < start + bytes.size()) node_->bytes.resize(start + bytes.size(), '\0');
    // Needs the resize above, which never shrinks the file. Writing 2 bytes at offset 5 into 3
    // bytes grows them to 7, with zeros at 3 and 4; writing 2 bytes at offset 0 into 7 keeps the
    // other 5.
    std::memcpy(node_->bytes.data() + start, bytes.data(), bytes.size());
    state_->touch(*node_);
  }

  void synchronize() override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
    node_->durableBytes = node_->bytes;
  }

  void close() override {
    std::lock_guard lock(state_->mutex);
    state_->enter();
  }

private:
  std::shared_ptr<MemoryDurableFileSystem::State> state_;
  NodePtr node_;
  std::string path_;
};

}  // namespace

// The root starts with no durable entries, so a crash before any synchronization leaves an empty
// tree. Open objects copy the shared pointer to the state, so they may outlive the file system
// object.
MemoryDurableFileSystem::MemoryDurableFileSystem() : state_(std::make_shared<State>()) {
  state_->root = state_->make(FileStatus::Type::directory);
}

MemoryDurableFileSystem::~MemoryDurableFileSystem() = default;

std::optional<FileStatus> MemoryDurableFileSystem::status(const FileURL& url) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& path = url.fileSystemPath();
  NodePtr node;
  try {
    node = state_->find("lstat", path);
  } catch (const FileError& error) {
    // A missing parent counts as a missing item and gives no status. A file or a link where a
    // directory is needed stays an error, since it has another errno.
    if (error.errnoValue() == ENOENT) return std::nullopt;
    throw;
  }
  if (!node) return std::nullopt;
  return state_->statusOf(*node);
}

void MemoryDurableFileSystem::createDirectory(const FileURL& url, std::uint32_t mode) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& path = url.fileSystemPath();
  State::Place at = state_->place("mkdir", path);
  // No directory means the path is "/", which exists. A link at the name counts as taken too,
  // whatever it points to.
  if (!at.directory || at.directory->entries.contains(at.name)) throwFileError("mkdir", path, EEXIST);
  NodePtr node = state_->make(FileStatus::Type::directory);
  // Keeps the permission bits with set-user-ID, set-group-ID and sticky, and drops file type bits:
  // 0100644 becomes 0644. No umask is applied.
  node->permissions = mode & 07777;
  at.directory->entries[at.name] = std::move(node);
  state_->touch(*at.directory);
}

// The names come out sorted, because the entries are an ordered map, and without "." and "..",
// which are never stored. The result is a copy that later changes do not touch.
std::vector<std::string> MemoryDurableFileSystem::directoryEntries(const FileURL& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  NodePtr node = state_->openDirectory(directory.fileSystemPath());
  std::vector<std::string> names;
  for (const auto& [name, child] : node->entries) names.push_back(name);
  return names;
}

std::unique_ptr<WritableFile> MemoryDurableFileSystem::createFile(const FileURL& file, std::uint32_t mode) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& path = file.fileSystemPath();
  State::Place at = state_->place("open", path);
  if (!at.directory || at.directory->entries.contains(at.name)) throwFileError("open", path, EEXIST);
  NodePtr node = state_->make(FileStatus::Type::regular);
  node->permissions = mode & 07777;
  // The tree and the returned file share the node, so bytes show up under the name as they are
  // written. A crash drops the file unless its directory is synchronized, even if its bytes are.
  at.directory->entries[at.name] = node;
  state_->touch(*at.directory);
  return std::make_unique<MemoryWritableFile>(state_, std::move(node));
}

// Opens an existing regular file without creating or truncating it; a link fails in open() with
// ELOOP.
std::unique_ptr<EditableFile> MemoryDurableFileSystem::openForEditing(const FileURL& file) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  NodePtr node = state_->open(file.fileSystemPath());
  if (node->type == FileStatus::Type::directory) throwFileError("open", file.fileSystemPath(), EISDIR);
  return std::make_unique<MemoryEditableFile>(state_, std::move(node), file.fileSystemPath());
}

std::unique_ptr<ReadableFile> MemoryDurableFileSystem::openForReading(const FileURL& file) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  NodePtr node = state_->open(file.fileSystemPath());
  return std::make_unique<MemoryReadableFile>(state_, std::move(node), file.fileSystemPath());
}

// Makes the bytes durable but not the name. A new file survives a crash with its contents only
// after this and a synchronization of its directory.
void MemoryDurableFileSystem::synchronizeFile(const FileURL& file) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  NodePtr node = state_->open(file.fileSystemPath());
  if (node->type != FileStatus::Type::regular) throwFileError("fstat", file.fileSystemPath(), EINVAL);
  node->durableBytes = node->bytes;
}

void MemoryDurableFileSystem::synchronizeDirectory(const FileURL& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  NodePtr node = state_->openDirectory(directory.fileSystemPath());
  state_->synchronize(*node);
}

void MemoryDurableFileSystem::rename(const FileURL& source, const FileURL& destination) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& target = destination.fileSystemPath();
  // The errors of existing() name the destination, like those of the checks below, even when the
  // source is what is missing.
  const State::Entry from = state_->existing("rename", source.fileSystemPath(), EBUSY, target);
  State::Place to = state_->place("rename", target);
  if (!to.directory) throwFileError("rename", target, EBUSY);
  const NodePtr& node = from.found->second;
  if (auto replaced = to.directory->entries.find(to.name); replaced != to.directory->entries.end()) {
    // Two names of one file, or the same name twice: nothing happens and both names stay, as
    // rename(2) has it.
    if (replaced->second == node) return;
    const bool movingDirectory = node->type == FileStatus::Type::directory;
    const bool replacingDirectory = replaced->second->type == FileStatus::Type::directory;
    if (movingDirectory && !replacingDirectory) throwFileError("rename", target, ENOTDIR);
    if (!movingDirectory && replacingDirectory) throwFileError("rename", target, EISDIR);
    // The last check before the first change, so a rename that fails leaves the tree and its times
    // as they were.
    if (replacingDirectory && !replaced->second->entries.empty()) throwFileError("rename", target, ENOTEMPTY);
  }
  to.directory->entries[to.name] = state_->take(from);
  state_->touch(*to.directory);
  // The source name is computed again from the path because its map entry is gone by now. back()
  // has an element to return, since existing() has already refused "/". With both names in one
  // directory moved() records nothing.
  state_->moved(from.directory, componentsOf(source.fileSystemPath()).back(), to.directory, to.name);
}

void MemoryDurableFileSystem::renameWithoutReplacing(const FileURL& source, const FileURL& destination) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& target = destination.fileSystemPath();
  const State::Entry from = state_->existing("rename", source.fileSystemPath(), EBUSY, target);
  State::Place to = state_->place("rename", target);
  // Any taken name is refused, the source's own included, so renaming an item to itself is EEXIST
  // here while rename() accepts it.
  if (!to.directory || to.directory->entries.contains(to.name)) throwFileError("rename", target, EEXIST);
  to.directory->entries[to.name] = state_->take(from);
  state_->touch(*to.directory);
  state_->moved(from.directory, componentsOf(source.fileSystemPath()).back(), to.directory, to.name);
}

void MemoryDurableFileSystem::removeFile(const FileURL& file) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& path = file.fileSystemPath();
  const State::Entry at = state_->existing("unlink", path, EISDIR, path);
  if (at.found->second->type == FileStatus::Type::directory) throwFileError("unlink", path, EISDIR);
  // Only the name goes: other hard links and open files keep the node and its bytes.
  state_->take(at);
}

void MemoryDurableFileSystem::removeDirectory(const FileURL& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& path = directory.fileSystemPath();
  const State::Entry at = state_->existing("rmdir", path, EBUSY, path);
  if (at.found->second->type != FileStatus::Type::directory) throwFileError("rmdir", path, ENOTDIR);
  // Looks at the current entries, so a directory emptied by unsynchronized removals may go. A
  // crash brings back the directory and those files together.
  if (!at.found->second->entries.empty()) throwFileError("rmdir", path, ENOTEMPTY);
  State::markRemoved(*state_->take(at));
}

void MemoryDurableFileSystem::removeItem(const FileURL& url) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& path = url.fileSystemPath();
  // The result is not needed, only the check: it reports a missing parent, or one that is no
  // directory, as a failure of "open" before the entry itself is looked up. Unlike
  // removeDirectory(), what follows takes a directory with all its contents.
  state_->openDirectory(url.deletingLastPathComponent().fileSystemPath());
  const State::Entry at = state_->existing("unlink", path, EBUSY, path);
  // A removed directory's entries go with it; durable only once its parent
  // is synchronized, like every removal.
  State::markRemoved(*state_->take(at));
}

std::optional<std::int64_t> MemoryDurableFileSystem::availableCapacity(const FileURL& url) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  NodePtr node;
  try {
    node = state_->find("statvfs", url.fileSystemPath());
  } catch (const FileError& error) {
    throwFileError("statvfs", url.fileSystemPath(), error.errnoValue());
  }
  // The path itself must exist; after that the answer is the same for the whole tree, and is none
  // until a test sets a capacity.
  if (!node) throwFileError("statvfs", url.fileSystemPath(), ENOENT);
  return state_->capacity;
}

namespace {

// Stands for an open directory by its node, so operations through it still reach that directory
// after a rename, and a new directory at the old path is not mistaken for it. `path_` is the text
// it was opened with and serves for messages.
class MemoryDirectoryHandle final : public DirectoryHandle {
public:
  MemoryDirectoryHandle(std::shared_ptr<MemoryDurableFileSystem::State> state, NodePtr node, std::string path)
      : state_(std::move(state)), node_(std::move(node)), path_(std::move(path)) {}

  FileStatus status() const override;

  const NodePtr& node() const { return node_; }
  const std::string& path() const { return path_; }
  // The root is a special case, as "/" + "/" + name would give two slashes.
  std::string entry(const std::string& name) const { return path_ == "/" ? "/" + name : path_ + "/" + name; }

private:
  std::shared_ptr<MemoryDurableFileSystem::State> state_;
  NodePtr node_;
  std::string path_;
};

}  // namespace

// Lets the methods that take a handle find its node. The casts are to references, so a handle of
// another implementation raises std::bad_cast rather than giving a null pointer.
struct MemoryDurableFileSystem::Relative {
  // The entry `name` of the handle's directory, as a place: EINVAL for a
  // name that is no single entry, ENOENT once the directory was removed.
  static State::Place place(const DirectoryHandle& handle, const std::string& name, const std::string& operation) {
    const auto& at = dynamic_cast<const MemoryDirectoryHandle&>(handle);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) {
      throwFileError(operation, at.entry(name), EINVAL);
    }
    // Only a removal sets the mark. Without this test, files could be created in a directory that
    // is no longer in the tree.
    if (at.node()->removed) throwFileError(operation, at.entry(name), ENOENT);
    return {at.node(), name};
  }
  static const MemoryDirectoryHandle& handle(const DirectoryHandle& handle) {
    return dynamic_cast<const MemoryDirectoryHandle&>(handle);
  }
};

FileStatus MemoryDirectoryHandle::status() const {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  return state_->statusOf(*node_);
}

std::unique_ptr<DirectoryHandle> MemoryDurableFileSystem::openDirectory(const FileURL& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  NodePtr node = state_->openDirectory(directory.fileSystemPath());
  return std::make_unique<MemoryDirectoryHandle>(state_, std::move(node), directory.fileSystemPath());
}

std::unique_ptr<DirectoryHandle> MemoryDurableFileSystem::openDirectory(const DirectoryHandle& parent,
                                                                        const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  // Starts from the handle's node and looks up one name in it, so no path is walked and nothing
  // above the directory can redirect the lookup.
  const State::Place at = Relative::place(parent, name, "open");
  const std::string path = Relative::handle(parent).entry(name);
  auto found = at.directory->entries.find(name);
  if (found == at.directory->entries.end()) throwFileError("open", path, ENOENT);
  if (found->second->type != FileStatus::Type::directory) throwFileError("open", path, ENOTDIR);
  return std::make_unique<MemoryDirectoryHandle>(state_, found->second, path);
}

std::optional<FileStatus> MemoryDurableFileSystem::status(const DirectoryHandle& parent, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  // A missing name gives no status, but a bad name or a directory that has been removed is an
  // error, since place() throws and nothing here catches it.
  const State::Place at = Relative::place(parent, name, "lstat");
  auto found = at.directory->entries.find(name);
  if (found == at.directory->entries.end()) return std::nullopt;
  return state_->statusOf(*found->second);
}

void MemoryDurableFileSystem::createDirectory(const DirectoryHandle& parent, const std::string& name,
                                              std::uint32_t mode) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const State::Place at = Relative::place(parent, name, "mkdir");
  if (at.directory->entries.contains(name)) throwFileError("mkdir", Relative::handle(parent).entry(name), EEXIST);
  NodePtr node = state_->make(FileStatus::Type::directory);
  node->permissions = mode & 07777;
  at.directory->entries[name] = std::move(node);
  state_->touch(*at.directory);
}

// Reads the node directly rather than through Relative::place(), because there is no single name
// to check.
std::vector<std::string> MemoryDurableFileSystem::directoryEntries(const DirectoryHandle& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const MemoryDirectoryHandle& at = Relative::handle(directory);
  std::vector<std::string> names;
  for (const auto& [name, child] : at.node()->entries) names.push_back(name);
  return names;
}

std::unique_ptr<WritableFile> MemoryDurableFileSystem::createFile(const DirectoryHandle& parent,
                                                                  const std::string& name, std::uint32_t mode) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const State::Place at = Relative::place(parent, name, "open");
  if (at.directory->entries.contains(name)) throwFileError("open", Relative::handle(parent).entry(name), EEXIST);
  NodePtr node = state_->make(FileStatus::Type::regular);
  node->permissions = mode & 07777;
  at.directory->entries[name] = node;
  state_->touch(*at.directory);
  return std::make_unique<MemoryWritableFile>(state_, std::move(node));
}

std::unique_ptr<ReadableFile> MemoryDurableFileSystem::openForReading(const DirectoryHandle& parent,
                                                                      const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const State::Place at = Relative::place(parent, name, "open");
  const std::string path = Relative::handle(parent).entry(name);
  auto found = at.directory->entries.find(name);
  if (found == at.directory->entries.end()) throwFileError("open", path, ENOENT);
  // Only links are refused; a directory may be opened, as with the path version.
  if (found->second->type == FileStatus::Type::symbolicLink) throwFileError("open", path, ELOOP);
  return std::make_unique<MemoryReadableFile>(state_, found->second, path);
}

void MemoryDurableFileSystem::synchronizeFile(const DirectoryHandle& parent, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const State::Place at = Relative::place(parent, name, "open");
  const std::string path = Relative::handle(parent).entry(name);
  auto found = at.directory->entries.find(name);
  if (found == at.directory->entries.end()) throwFileError("open", path, ENOENT);
  if (found->second->type == FileStatus::Type::symbolicLink) throwFileError("open", path, ELOOP);
  // A directory exists and opens, so the failure is reported as the later "fstat" step with
  // EINVAL. Its entries are made durable with synchronizeDirectory() instead.
  if (found->second->type != FileStatus::Type::regular) throwFileError("fstat", path, EINVAL);
  found->second->durableBytes = found->second->bytes;
}

void MemoryDurableFileSystem::synchronizeDirectory(const DirectoryHandle& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const MemoryDirectoryHandle& at = Relative::handle(directory);
  // Also settles moves recorded by renames through paths, since both kinds share one list and
  // compare nodes, not path texts.
  state_->synchronize(*at.node());
}

void MemoryDurableFileSystem::rename(const DirectoryHandle& sourceParent, const std::string& source,
                                     const DirectoryHandle& destinationParent, const std::string& destination) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string target = Relative::handle(destinationParent).entry(destination);
  const State::Place from = Relative::place(sourceParent, source, "rename");
  const State::Place to = Relative::place(destinationParent, destination, "rename");
  auto found = from.directory->entries.find(source);
  if (found == from.directory->entries.end()) throwFileError("rename", target, ENOENT);
  // A copy of the pointer, not a reference: the erase below destroys the map entry before the node
  // is entered under its new name.
  const NodePtr node = found->second;
  if (auto replaced = to.directory->entries.find(destination); replaced != to.directory->entries.end()) {
    if (replaced->second == node) return;
    const bool movingDirectory = node->type == FileStatus::Type::directory;
    const bool replacingDirectory = replaced->second->type == FileStatus::Type::directory;
    if (movingDirectory && !replacingDirectory) throwFileError("rename", target, ENOTDIR);
    if (!movingDirectory && replacingDirectory) throwFileError("rename", target, EISDIR);
    if (replacingDirectory && !replaced->second->entries.empty()) throwFileError("rename", target, ENOTEMPTY);
  }
  from.directory->entries.erase(found);
  state_->touch(*from.directory);
  to.directory->entries[destination] = node;
  state_->touch(*to.directory);
  // The names are those checked by Relative::place(), single entries, so they can be recorded as
  // they are.
  state_->moved(from.directory, source, to.directory, destination);
}

void MemoryDurableFileSystem::renameWithoutReplacing(const DirectoryHandle& sourceParent, const std::string& source,
                                                     const DirectoryHandle& destinationParent,
                                                     const std::string& destination) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string target = Relative::handle(destinationParent).entry(destination);
  const State::Place from = Relative::place(sourceParent, source, "rename");
  const State::Place to = Relative::place(destinationParent, destination, "rename");
  auto found = from.directory->entries.find(source);
  if (found == from.directory->entries.end()) throwFileError("rename", target, ENOENT);
  // Tested after the source, so when the source is missing and the destination is taken the error
  // is ENOENT.
  if (to.directory->entries.contains(destination)) throwFileError("rename", target, EEXIST);
  const NodePtr node = found->second;
  from.directory->entries.erase(found);
  state_->touch(*from.directory);
  to.directory->entries[destination] = node;
  state_->touch(*to.directory);
  state_->moved(from.directory, source, to.directory, destination);
}

void MemoryDurableFileSystem::removeFile(const DirectoryHandle& parent, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const State::Place at = Relative::place(parent, name, "unlink");
  const std::string path = Relative::handle(parent).entry(name);
  auto found = at.directory->entries.find(name);
  if (found == at.directory->entries.end()) throwFileError("unlink", path, ENOENT);
  if (found->second->type == FileStatus::Type::directory) throwFileError("unlink", path, EISDIR);
  state_->take({at.directory, found});
}

void MemoryDurableFileSystem::removeDirectory(const DirectoryHandle& parent, const std::string& name) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const State::Place at = Relative::place(parent, name, "rmdir");
  const std::string path = Relative::handle(parent).entry(name);
  auto found = at.directory->entries.find(name);
  if (found == at.directory->entries.end()) throwFileError("rmdir", path, ENOENT);
  if (found->second->type != FileStatus::Type::directory) throwFileError("rmdir", path, ENOTDIR);
  if (!found->second->entries.empty()) throwFileError("rmdir", path, ENOTEMPTY);
  // The mark makes handles still open on the directory report a link count of 0 and refuse further
  // entries with ENOENT.
  State::markRemoved(*state_->take({at.directory, found}));
}

void MemoryDurableFileSystem::setPermissions(const DirectoryHandle& directory, std::uint32_t mode) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  Relative::handle(directory).node()->permissions = mode & 07777;
}

namespace {

// What a volume's synchronization makes durable: everything in the tree.
void makeDurable(Node& node, std::set<const Node*>& seen) {
  // A file with two hard links is reached twice; its second visit has nothing left to copy.
  if (!seen.insert(&node).second) return;
  node.durableBytes = node.bytes;
  node.durableEntries = node.entries;
  for (auto& [name, child] : node.entries) makeDurable(*child, seen);
}

}  // namespace

void MemoryDurableFileSystem::synchronizeFileSystem(const FileURL& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  // Checks only that the path is a directory. The tree is one volume, so any directory in it makes
  // all of it durable, from the root down.
  state_->openDirectory(directory.fileSystemPath());
  std::set<const Node*> seen;
  makeDurable(*state_->root, seen);
  // The walk has made both sides of each pending move durable, so none is left to pair up.
  state_->moves.clear();
}

// Replaces the contents outright or creates the file, whose parent must exist. Like the other
// helpers for tests it skips enter(), so it does not shift a planned crash. The result is not
// durable: a crash takes away a new file and gives an old one its durable bytes back.
void MemoryDurableFileSystem::writeFile(const FileURL& file, std::string_view bytes) {
  std::lock_guard lock(state_->mutex);
  const std::string& path = file.fileSystemPath();
  State::Place at = state_->place("open", path);
  if (!at.directory) throwFileError("open", path, EISDIR);
  // Indexing enters an empty pointer for a free name. It is filled in right below under the same
  // lock, so no other thread sees it.
  NodePtr& node = at.directory->entries[at.name];
  if (!node) {
    node = state_->make(FileStatus::Type::regular);
    state_->touch(*at.directory);
  } else if (node->type != FileStatus::Type::regular) {
    throwFileError("open", path, node->type == FileStatus::Type::directory ? EISDIR : ELOOP);
  }
  node->bytes = std::string(bytes);
  state_->touch(*node);
}

// Creates the missing levels and accepts those that exist; "/" has no components and changes
// nothing. A file or a link at any level, the last included, is ENOTDIR, and the levels created
// before it stay.
void MemoryDurableFileSystem::createDirectories(const FileURL& directory) {
  std::lock_guard lock(state_->mutex);
  NodePtr node = state_->root;
  for (const std::string& component : componentsOf(directory.fileSystemPath())) {
    NodePtr& next = node->entries[component];
    if (!next) {
      next = state_->make(FileStatus::Type::directory);
      state_->touch(*node);
    } else if (next->type != FileStatus::Type::directory) {
      throwFileError("mkdir", directory.fileSystemPath(), ENOTDIR);
    }
    node = next;
  }
}

// The target is stored as text and need not exist. Only resolvingSymbolicLinks() follows it.
void MemoryDurableFileSystem::createSymbolicLink(const FileURL& link, std::string target) {
  std::lock_guard lock(state_->mutex);
  const std::string& path = link.fileSystemPath();
  State::Place at = state_->place("symlink", path);
  if (!at.directory || at.directory->entries.contains(at.name)) throwFileError("symlink", path, EEXIST);
  NodePtr node = state_->make(FileStatus::Type::symbolicLink);
  node->linkTarget = std::move(target);
  at.directory->entries[at.name] = std::move(node);
  state_->touch(*at.directory);
}

// The current bytes, durable or not. A missing file, a directory, a link or a path that cannot be
// walked all give none, and an empty file gives an empty string.
std::optional<std::string> MemoryDurableFileSystem::contents(const FileURL& file) {
  std::lock_guard lock(state_->mutex);
  NodePtr node;
  try {
    node = state_->find("open", file.fileSystemPath());
  } catch (const FileError&) {
    return std::nullopt;
  }
  if (!node || node->type != FileStatus::Type::regular) return std::nullopt;
  return node->bytes;
}

void MemoryDurableFileSystem::setAvailableCapacity(std::optional<std::int64_t> bytes) {
  std::lock_guard lock(state_->mutex);
  state_->capacity = bytes;
}

// Drops everything not durable but does not set `crashed`, so calls go on working at once and
// `calls` keeps its value. Only the crash planned with crashAfterCalls() needs restart().
void MemoryDurableFileSystem::crash() {
  std::lock_guard lock(state_->mutex);
  std::set<const Node*> seen;
  State::revert(*state_->root, seen);
  state_->moves.clear();
}

void MemoryDurableFileSystem::crashAfterCalls(std::optional<std::size_t> calls) {
  std::lock_guard lock(state_->mutex);
  // Counts from now, so 0 makes the very next counted call crash. None cancels a planned crash but
  // does not undo one that has already fired.
  state_->crashAt = calls ? std::optional<std::size_t>(state_->calls + *calls) : std::nullopt;
}

bool MemoryDurableFileSystem::hasCrashed() {
  std::lock_guard lock(state_->mutex);
  return state_->crashed;
}

// Ends the failing state and forgets the plan. The tree needs nothing, as it was reverted when the
// crash fired. The count starts again at 0, so read callCount() before this when the calls of the
// crashed run matter.
void MemoryDurableFileSystem::restart() {
  std::lock_guard lock(state_->mutex);
  state_->crashed = false;
  state_->crashAt.reset();
  state_->calls = 0;
}

std::size_t MemoryDurableFileSystem::callCount() {
  std::lock_guard lock(state_->mutex);
  return state_->calls;
}

namespace {

// The components as written, ".." included: a link's target is resolved
// from the directory it lands in, not by its text.
std::vector<std::string> splitComponents(const std::string& path) {
  const std::vector<std::string_view> views = pathComponents(path);
  return {views.begin(), views.end()};
}

// realpath(3) of the absolute path `parts`: none when a level is missing,
// is no directory where one must be, or the links loop.
std::optional<std::string> realPathOf(const NodePtr& root, const std::vector<std::string>& parts) {
  std::vector<std::string> resolved;
  // Always one longer than `resolved`: the root comes first and then the node of each resolved
  // part, so the last one is the directory where the next part is looked up.
  std::vector<NodePtr> nodes{root};
  std::deque<std::string> pending(parts.begin(), parts.end());
  int links = 0;
  while (!pending.empty()) {
    const std::string part = std::move(pending.front());
    pending.pop_front();
    if (part == ".") continue;
    if (part == "..") {
      if (!resolved.empty()) {
        // Goes back from where the links have led, not from the path's text. At the root ".."
        // stays at the root.
        resolved.pop_back();
        nodes.pop_back();
      }
      continue;
    }
    const NodePtr& directory = nodes.back();
    if (directory->type != FileStatus::Type::directory) return std::nullopt;
    auto found = directory->entries.find(part);
    if (found == directory->entries.end()) return std::nullopt;
    const NodePtr node = found->second;
    if (node->type == FileStatus::Type::symbolicLink) {
      // Ends links that lead back to themselves, whose parts would otherwise keep refilling
      // `pending`; the 41st link met gives up.
      if (++links > 40) return std::nullopt;  // ELOOP, as the system counts
      if (node->linkTarget.starts_with('/')) {
        resolved.clear();
        nodes.resize(1);
      }
      const std::vector<std::string> target = splitComponents(node->linkTarget);
      // The target goes in front of what is left, and the link itself is not pushed, so a relative
      // target starts in the link's directory. For /a/l/f with l pointing to "../b", `pending`
      // becomes {.., b, f} and the result is /b/f.
      pending.insert(pending.begin(), target.begin(), target.end());
      continue;
    }
    resolved.push_back(part);
    nodes.push_back(node);
  }
  std::string path;
  for (const std::string& part : resolved) path += "/" + part;
  return path.empty() ? "/" : path;
}

}  // namespace

std::string MemoryDurableFileSystem::resolvingSymbolicLinks(const FileURL& url) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string standardized = standardizedPath(url.fileSystemPath());
  // A path that is not absolute has no place in the tree to start from, so it comes back only
  // standardized.
  if (standardized.empty() || standardized.front() != '/') return standardized;
  // As the system's resolution: the longest prefix that resolves, the rest kept.
  const std::vector<std::string> parts = splitComponents(standardized);
  // Tries the whole path first and one part less each time, down to none, which resolves to "/".
  // If /l points to /b and /b has no x, then /l/x/y fails with 3 and 2 parts, resolves to /b with
  // 1, and gives /b/x/y.
  for (std::size_t count = parts.size() + 1; count-- > 0;) {
    const std::vector<std::string> head(parts.begin(), parts.begin() + static_cast<std::ptrdiff_t>(count));
    std::optional<std::string> resolved = realPathOf(state_->root, head);
    if (!resolved) continue;
    std::string out = *resolved;
    for (std::size_t i = count; i < parts.size(); ++i) out = joinPath(out, parts[i]);
    return standardizedPath(out);
  }
  return standardized;
}

std::int64_t MemoryDurableFileSystem::maximumNameLength(const FileURL& directory) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  // Anything that exists at the path will do, a file as well as a directory; the limit is one
  // constant for the whole tree.
  if (!state_->find("pathconf", directory.fileSystemPath())) throwFileError("pathconf", directory.fileSystemPath(), ENOENT);
  return 255;
}

}  // namespace korvello::testing

namespace korvello::testing {

namespace {

// One handle's lock, counted on the node and not on the name: two hard links share their locks,
// while a file created again under the same name is a new node with locks of its own. `held_`
// records what this handle has to give back.
class MemoryLockFile final : public LockFile {
public:
  MemoryLockFile(std::shared_ptr<MemoryDurableFileSystem::State> state, NodePtr node)
      : state_(std::move(state)), node_(std::move(node)) {}
  ~MemoryLockFile() override {
    // Does not call enter(), which throws after a crash; a destructor must not throw, and the lock
    // has to be given back all the same.
    std::lock_guard guard(state_->mutex);
    release();
  }

  FileStatus status() const override {
    std::lock_guard guard(state_->mutex);
    state_->enter();
    return state_->statusOf(*node_);
  }

  bool lock(Mode mode, std::chrono::milliseconds bound) override {
    std::unique_lock guard(state_->mutex);
    state_->enter();
    // flock converts a held lock by giving it up first, as here.
    release();
    // Shared locks get along with each other, while an exclusive one needs the node to itself. The
    // handle's own lock was released just above; otherwise its shared lock would keep the count at
    // 1 and an upgrade to exclusive could never succeed.
    const auto free = [&] { return !node_->exclusiveLock && (mode == Mode::shared || node_->sharedLocks == 0); };
    // The wait gives up the mutex, so other handles can unlock meanwhile. A bound of zero tries
    // once without waiting. On a timeout the handle holds nothing, not even the lock it had before
    // the call.
    if (!state_->lockReleased.wait_for(guard, bound, free)) return false;
    if (mode == Mode::shared) {
      ++node_->sharedLocks;
    } else {
      node_->exclusiveLock = true;
    }
    held_ = mode;
    return true;
  }

private:
  // Under the state's mutex.
  void release() {
    // Makes a second release harmless, so the destructor can call it whether or not a lock is
    // held.
    if (!held_) return;
    if (*held_ == Mode::shared) {
      --node_->sharedLocks;
    } else {
      node_->exclusiveLock = false;
    }
    held_.reset();
    // Wakes every waiter, as they may wait for different nodes and several shared ones may go
    // ahead together; waking just one could pick a waiter whose node is still locked.
    state_->lockReleased.notify_all();
  }

  std::shared_ptr<MemoryDurableFileSystem::State> state_;
  NodePtr node_;
  std::optional<Mode> held_;
};

}  // namespace

namespace {

// open(O_RDWR | O_NOFOLLOW), O_CREAT for `creating`, of the entry `name` of
// `directory`; under the state's mutex.
NodePtr openLockNode(MemoryDurableFileSystem::State& state, Node& directory, const std::string& name,
                     const std::string& path, LockFile::Opening opening);

}  // namespace

std::unique_ptr<LockFile> MemoryDurableFileSystem::openLockFile(const FileURL& file, LockFile::Opening opening) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const std::string& path = file.fileSystemPath();
  const State::Place at = state_->place("open", path);
  if (!at.directory) throwFileError("open", path, EISDIR);
  return std::make_unique<MemoryLockFile>(state_, openLockNode(*state_, *at.directory, at.name, path, opening));
}

std::unique_ptr<LockFile> MemoryDurableFileSystem::openLockFile(const DirectoryHandle& parent, const std::string& name,
                                                                LockFile::Opening opening) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  const State::Place at = Relative::place(parent, name, "open");
  return std::make_unique<MemoryLockFile>(
      state_, openLockNode(*state_, *at.directory, name, Relative::handle(parent).entry(name), opening));
}

namespace {

// With `creating`, a file that already exists is simply opened, with its bytes and times
// unchanged; without it, a free name is ENOENT. A new lock file gets the 0600 of make() and, like
// any new name, is lost in a crash until its directory is synchronized.
NodePtr openLockNode(MemoryDurableFileSystem::State& state, Node& directory, const std::string& name,
                     const std::string& path, LockFile::Opening opening) {
  auto found = directory.entries.find(name);
  NodePtr node;
  if (found == directory.entries.end()) {
    if (opening != LockFile::Opening::creating) throwFileError("open", path, ENOENT);
    node = state.make(FileStatus::Type::regular);
    directory.entries[name] = node;
    state.touch(directory);
  } else {
    node = found->second;
    if (node->type == FileStatus::Type::symbolicLink) throwFileError("open", path, ELOOP);
    if (node->type == FileStatus::Type::directory) throwFileError("open", path, EISDIR);
  }
  return node;
}

}  // namespace

// Enters the same node under a second name, so both names share bytes, permissions and locks, and
// the link count rises to 2. Links and directories are refused, which keeps to one name per
// directory, as namesOf() needs.
void MemoryDurableFileSystem::createHardLink(const FileURL& existing, const FileURL& link) {
  std::lock_guard lock(state_->mutex);
  NodePtr node = state_->find("link", existing.fileSystemPath());
  if (!node) throwFileError("link", existing.fileSystemPath(), ENOENT);
  if (node->type != FileStatus::Type::regular) throwFileError("link", existing.fileSystemPath(), EPERM);
  const State::Place at = state_->place("link", link.fileSystemPath());
  if (!at.directory || at.directory->entries.contains(at.name)) throwFileError("link", link.fileSystemPath(), EEXIST);
  at.directory->entries[at.name] = std::move(node);
  state_->touch(*at.directory);
}

// Acts on the last component itself, even when it is a link. Until it is called, statusOf()
// reports the effective user as the owner.
void MemoryDurableFileSystem::changeOwner(const FileURL& url, std::uint32_t ownerID) {
  std::lock_guard lock(state_->mutex);
  NodePtr node = state_->find("lchown", url.fileSystemPath());
  if (!node) throwFileError("lchown", url.fileSystemPath(), ENOENT);
  node->ownerID = ownerID;
}

// The fsync makes what the file holds durable, as a file's or a directory's
// own synchronization does.
void MemoryDurableFileSystem::setPermissions(const ReadableFile& file, std::uint32_t mode) {
  std::lock_guard lock(state_->mutex);
  state_->enter();
  // Works on the open node rather than on a path, so it reaches the same file even after a rename
  // or an unlink.
  Node& node = dynamic_cast<const MemoryReadableFile&>(file).node();
  node.permissions = mode & 07777;
  if (node.type == FileStatus::Type::directory) {
    state_->synchronize(node);
  } else {
    node.durableBytes = node.bytes;
  }
}

// Runs `step` from the durable state and cuts the power after `cut` calls, or only once it has
// ended when `cut` is none. A run without a cut reports how many calls the step makes; if that is
// 12 and the step always makes the same ones, cuts 0 to 11 strike each of them in turn. Either way
// the tree is left as a power cut leaves it and usable again.
PowerCutRun runToPowerCut(MemoryDurableFileSystem& fileSystem, std::optional<std::size_t> cut,
                          const std::function<void()>& step) {
  // Clears away whatever was not durable before, so that losses found afterwards come from the
  // step alone.
  fileSystem.crash();
  const std::size_t before = fileSystem.callCount();
  fileSystem.crashAfterCalls(cut);
  PowerCutRun run;
  try {
    step();
    run.returned = true;
  } catch (...) {
    // After the cut, whatever exception comes out is taken as its result, as the step may have
    // wrapped the SimulatedCrash in another type. Without a cut the step failed by itself and the
    // caller gets to see it. A step that swallows the crash and returns still sets `returned`.
    if (!fileSystem.hasCrashed()) throw;
  }
  // Taken before restart(), which sets the count to 0. The call that crashed is not included, so a
  // cut that fires gives exactly `cut`.
  run.calls = fileSystem.callCount() - before;
  if (fileSystem.hasCrashed()) {
    fileSystem.restart();
  } else {
    // A step that ran to its end loses its unsynchronized changes too, so the caller checks what
    // it really made durable.
    fileSystem.crash();
  }
  // A cut beyond the step's last call is still planned and would otherwise strike during the
  // caller's own checks.
  fileSystem.crashAfterCalls(std::nullopt);
  return run;
}

}  // namespace korvello::testing
