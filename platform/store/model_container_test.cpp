/*
 * Tests a container and its contexts on real SQLite files: opening and refusing files, saving,
 * fetching, merging between contexts, observation and change generations. The two small model
 * classes supply the schema, and StoreTest gives a test its own scratch directory and a store path
 * that the test opens itself. Many tests open the path again or read through a second context, so
 * that what they check comes from the file and not from objects in memory. rawExec reaches the
 * same file through a separate SQLite connection to set up rows or triggers the model classes
 * would not write.
 */
#include "platform/store/model_container.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>

#include "core/out_of_space.h"
#include "core/file_error.h"
#include "core/posix_file.h"
#include "core/testing/forwarding_durable_file_system.h"
#include "core/testing/small_file_system.h"
#include "platform/store/observation.h"
#include "platform/store/store_error.h"
#include "platform/store/store_metadata.h"

namespace korvello::store {
namespace {

// A small model of two entities: items that may belong to a group.
class Group final : public PersistentModel {
public:
  explicit Group(std::string name) : PersistentModel(entity()) { initializeValue(0, std::move(name)); }
  explicit Group(BackingData data) : PersistentModel(entity(), std::move(data)) {}
  static const Entity& entity() {
    static const Entity e("Group", {Property::attribute("name", AttributeType::string, false)},
                          [](BackingData d) { return std::make_shared<Group>(std::move(d)); });
    return e;
  }
  std::string name() const { return std::get<std::string>(value(0)); }
};

class Item final : public PersistentModel {
public:
  // Each enumerator is the index of a property in the list entity() passes, so the two orders must
  // match: kGroup is 7 and "group" is the eighth entry. Moving one without the other makes value()
  // read another property.
  enum : std::size_t { kID, kTitle, kKind, kWhen, kScore, kDone, kRank, kGroup };
  Item(Uuid id, std::string title, std::int64_t rank) : PersistentModel(entity()) {
    initializeValue(kID, id);
    initializeValue(kTitle, std::move(title));
    initializeValue(kWhen, Date{});
    initializeValue(kScore, 0.0);
    initializeValue(kDone, false);
    initializeValue(kRank, rank);
  }
  explicit Item(BackingData data) : PersistentModel(entity(), std::move(data)) {}
  static const Entity& entity() {
    static const Entity e("Item",
                          {
                              Property::attribute("id", AttributeType::uuid, false),
                              Property::attribute("title", AttributeType::string, false),
                              Property::attribute("kind", AttributeType::string, false, std::string("plain")),
                              Property::attribute("when", AttributeType::date, false),
                              Property::attribute("score", AttributeType::double_, false),
                              Property::attribute("done", AttributeType::boolean, false),
                              Property::attribute("rank", AttributeType::int64, true),
                              Property::toOne("group", "Group", DeleteRule::nullify),
                          },
                          [](BackingData d) { return std::make_shared<Item>(std::move(d)); });
    return e;
  }
  std::string title() const { return std::get<std::string>(value(kTitle)); }
  std::shared_ptr<Group> group() const { return std::static_pointer_cast<Group>(relatedObject(kGroup)); }
};

const Schema& testSchema() {
  static const Schema schema({&Item::entity(), &Group::entity()});
  return schema;
}

// The same entity names with one more attribute: another model version.
const Schema& otherSchema() {
  // The factory returns null because no Item of this schema is loaded here: the schema serves to
  // create a store and to compute hashes.
  static const Entity item("Item", {Property::attribute("id", AttributeType::uuid, false),
                                    Property::attribute("extra", AttributeType::string, true)},
                           [](BackingData) -> std::shared_ptr<PersistentModel> { return nullptr; });
  static const Schema schema({&item, &Group::entity()});
  return schema;
}

// Runs SQL on a connection of its own, also while a container has the same file open. The message
// is copied before sqlite3_free and the connection closed before the last check, as a failing
// ASSERT returns from the function at once. It ends only this helper, not the calling test.
void rawExec(const std::string& path, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  char* message = nullptr;
  int rc = sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &message);
  std::string text = message ? message : "";
  sqlite3_free(message);
  sqlite3_close(db);
  ASSERT_EQ(rc, SQLITE_OK) << text;
}

class StoreTest : public ::testing::Test {
protected:
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("store-test");
  std::string path = joinPath(scratch.path(), "records.store");

  std::vector<std::shared_ptr<Item>> titles(ModelContext& context, const FetchDescriptor& d = {}) {
    return context.fetch<Item>(d);
  }
  static std::vector<std::string> titlesOf(const std::vector<std::shared_ptr<Item>>& items) {
    std::vector<std::string> out;
    for (const auto& item : items) out.push_back(item->title());
    return out;
  }
};

// A stored date beyond what a date holds (1e10 s, the year 2286) is not
// read as a wrapped date: it reads as no usable value.
TEST_F(StoreTest, StoredDateBeyondTheClockIsNotWrapped) {
  {
    auto container = ModelContainer::open(testSchema(), path);
    auto item = std::make_shared<Item>(Uuid::random(), "far", 1);
    item->setValue(Item::kWhen, dateFromSecondsSince1970(1700000000));
    container->mainContext().insert(item);
    container->mainContext().save();
  }
  // SQL puts in a value that setValue could not pass as a Date. Counted in signed 64-bit
  // nanoseconds, 1e10 s would overflow and come out near -8.45e9 s, which is in 1702, the year the
  // test looks for.
  rawExec(path, "UPDATE \"Item\" SET \"when\" = 1e10");
  auto container = ModelContainer::open(testSchema(), path);
  auto items = container->mainContext().fetch<Item>({});
  ASSERT_EQ(items.size(), 1u);
  const auto value = items[0]->value(Item::kWhen);
  // Two results pass: no date at all, or the default Date{}.
  if (const Date* when = std::get_if<Date>(&value)) {
    EXPECT_NE(formatIso8601(*when).substr(0, 4), "1702") << "wrapped";
    EXPECT_EQ(*when, Date{}) << formatIso8601(*when);
  }
}

TEST_F(StoreTest, ValuesSurviveReopenAndDeclaredDefaultFillsMissingValue) {
  Uuid id = Uuid::random();
  Date when = dateFromSecondsSince1970(1700000000.123456789);
  {
    auto container = ModelContainer::open(testSchema(), path);
    auto group = std::make_shared<Group>("G");
    auto item = std::make_shared<Item>(id, "Title ✓", 7);
    item->setValue(Item::kWhen, when);
    item->setValue(Item::kScore, 2.5);
    item->setValue(Item::kDone, true);
    item->setRelatedObject(Item::kGroup, group);
    container->mainContext().insert(item);  // the group is inserted with it
    EXPECT_EQ(group->modelContext(), &container->mainContext());
    container->mainContext().save();
    EXPECT_FALSE(container->mainContext().hasChanges());
  }
  // A row written without the attribute that has a declared default.
  rawExec(path, "INSERT INTO \"Item\" (\"pk\", \"id\", \"title\") VALUES (100, NULL, 'raw')");

  auto container = ModelContainer::open(testSchema(), path);
  // Titles sort by byte here: "T" (84) comes before "r" (114), so items[0] is the full item and
  // items[1] the raw row. An order that ignored case would swap them.
  auto items = container->mainContext().fetch<Item>({.sortBy = {{"title"}}});
  ASSERT_EQ(items.size(), 2u);
  const auto& item = items[0];
  EXPECT_EQ(std::get<Uuid>(item->value(Item::kID)), id);
  EXPECT_EQ(item->title(), "Title ✓");
  EXPECT_EQ(std::get<std::string>(item->value(Item::kKind)), "plain");
  // Compared with what storedDate makes of the date, so that a fraction of a second changed by
  // storing does not count as a difference.
  EXPECT_EQ(std::get<Date>(item->value(Item::kWhen)), storedDate(when));
  EXPECT_EQ(std::get<double>(item->value(Item::kScore)), 2.5);
  EXPECT_TRUE(std::get<bool>(item->value(Item::kDone)));
  EXPECT_EQ(std::get<std::int64_t>(item->value(Item::kRank)), 7);
  ASSERT_NE(item->group(), nullptr);
  EXPECT_EQ(item->group()->name(), "G");
  EXPECT_EQ(items[1]->title(), "raw");
  EXPECT_EQ(std::get<std::string>(items[1]->value(Item::kKind)), "plain");
  // rank is optional and declares no default, so a missing value stays absent where kind gives
  // "plain".
  EXPECT_TRUE(isAbsent(items[1]->value(Item::kRank)));
  // One object per row and context: identity and equality follow the row.
  auto again = container->mainContext().fetch<Item>({.sortBy = {{"title"}}});
  EXPECT_EQ(again[0].get(), item.get());
  EXPECT_TRUE(again[0]->isSameModel(*item));
}

// On a real file system that fills: the save fails as a full disk, and goes
// through once there is room again.
TEST_F(StoreTest, ASaveOnAFullDiskFailsAsAFullDiskAndSucceedsOnceThereIsRoom) {
  if (std::optional<std::string> refusal = korvello::testing::SmallFileSystem::refusal()) GTEST_SKIP() << *refusal;
  korvello::testing::SmallFileSystem disk(joinPath(scratch.path(), "disk"), 1 << 20);
  const std::string onDisk = joinPath(disk.path(), "records.store");
  {
    auto container = ModelContainer::open(testSchema(), onDisk);
    container->mainContext().insert(std::make_shared<Item>(Uuid::random(), "before", 1));
    container->mainContext().save();
    // Filled after a first save, so the store already exists and the failure falls on the second
    // save alone.
    disk.fillLeaving(0);
    // 256 << 10 is 262,144 characters, far more than a short row, so the save has to ask the full
    // disk for new space.
    container->mainContext().insert(std::make_shared<Item>(Uuid::random(), std::string(256 << 10, 'x'), 2));
    try {
      container->mainContext().save();
      ADD_FAILURE() << "the save fitted";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.kind(), StoreError::Kind::writeFailed);
      EXPECT_TRUE(isOutOfSpace(std::make_exception_ptr(error))) << error.what();
    }
    disk.free();
    // The item is not inserted again: the failed save left it pending, and this call writes it.
    container->mainContext().save();
  }
  auto container = ModelContainer::open(testSchema(), onDisk);
  EXPECT_EQ(titles(container->mainContext()).size(), 2u);
}

TEST_F(StoreTest, StoreAndWriteAheadFilesAreCreatedPrivate) {
  // The usual umask would leave SQLite's own files readable by everyone.
  mode_t previous = ::umask(022);
  auto container = ModelContainer::open(testSchema(), path);
  container->mainContext().insert(std::make_shared<Item>(Uuid::random(), "private", 1));
  container->mainContext().save();
  ::umask(previous);
  // Looked at while the container is open, since SQLite removes the -wal and -shm files when the
  // last connection closes. The mask 0777 drops the file type bits that st_mode also holds.
  for (const std::string suffix : {"", "-wal", "-shm"}) {
    auto status = lstatPath(path + suffix);
    ASSERT_TRUE(status) << suffix;
    EXPECT_EQ(status->st_mode & 0777, 0600u) << suffix;
  }
}

// The creation's file steps go through the file system it is given, and
// each one's failure is the store's, with no temporary left behind and the
// store in place only once it was renamed there.
TEST_F(StoreTest, ACreationStepThatFailsIsAWriteFailureAndLeavesNoTemporary) {
  // Notes a step, then throws before forwarding it if it is the chosen one, so the chosen step has
  // no effect on the disk and still appears in `steps`. An empty `failing` matches no step and
  // lets the creation run through.
  struct Failing final : korvello::testing::ForwardingDurableFileSystem {
    std::string failing;
    std::vector<std::string> steps;
    void step(const std::string& name) {
      steps.push_back(name);
      if (name == failing) throwFileError(name, "store", EIO);
    }
    std::unique_ptr<WritableFile> createFile(const FileURL& file, std::uint32_t mode) override {
      step("create");
      return ForwardingDurableFileSystem::createFile(file, mode);
    }
    void renameWithoutReplacing(const FileURL& source, const FileURL& destination) override {
      step("rename");
      ForwardingDurableFileSystem::renameWithoutReplacing(source, destination);
    }
    void synchronizeDirectory(const FileURL& directory) override {
      step("fsync");
      ForwardingDurableFileSystem::synchronizeDirectory(directory);
    }
  };
  // The second value tells whether the store remains. A failing "fsync" comes after the rename, so
  // the file is already in its place and stays; "create" and "rename" fail before that.
  for (const auto& [step, storeKept] : {std::pair{"create", false}, {"rename", false}, {"fsync", true}, {"", true}}) {
    SCOPED_TRACE(step);
    ::unlink(path.c_str());
    Failing fileSystem;
    fileSystem.failing = step;
    try {
      // The result is dropped at once. That closes the database, so SQLite's companions are gone
      // before the directory is listed.
      ModelContainer::open(testSchema(), path, fileSystem);
      EXPECT_EQ(std::string(step), "") << "opened";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.kind(), StoreError::Kind::writeFailed) << error.what();
    }
    const std::vector<std::string> all{"create", "rename", "fsync"};
    // Steps run up to and including the failing one: for "rename" the find gives index 1, plus 1
    // makes the end of the range, so {"create", "rename"} is expected. The empty step must take
    // all.end() as it is, because find would return the end and adding 1 would go past it.
    const auto last = std::string(step).empty() ? all.end() : std::find(all.begin(), all.end(), step) + 1;
    EXPECT_EQ(fileSystem.steps, std::vector<std::string>(all.begin(), last));
    std::vector<std::string> names = directoryEntryNames(scratch.path());
    EXPECT_EQ(names, storeKept ? std::vector<std::string>{"records.store"} : std::vector<std::string>{});
  }
}

TEST_F(StoreTest, MetadataGivesTheModelHashesWithoutOpeningTheContainer) {
  ModelContainer::open(testSchema(), path);
  EXPECT_EQ(readStoreModelVersionHashes(path), modelVersionHashes(testSchema()));
  EXPECT_NE(modelVersionHashes(testSchema()), modelVersionHashes(otherSchema()));
  EXPECT_EQ(modelVersionHashes(testSchema()).size(), 2u);
}

// Files the store must refuse with a typed error, leaving every byte as it was.
TEST_F(StoreTest, UnusableFilesGiveTypedErrorsAndStayUntouched) {
  std::string valid = joinPath(scratch.path(), "valid.store");
  // Closing the unnamed container moves the write-ahead log into the main file, so the bytes read
  // next are the whole store.
  ModelContainer::open(testSchema(), valid);
  std::string validBytes = readFileContents(valid);
  std::string damagedSchemaPage = validBytes;
  // Bytes 0 to 99 are SQLite's file header and stay valid, so the file still looks like a
  // database; the damage is met only when the schema on the rest of the first page is read.
  for (std::size_t i = 100; i < 4096 && i < damagedSchemaPage.size(); ++i) damagedSchemaPage[i] = '\x5a';

  std::string foreign = joinPath(scratch.path(), "foreign.db");
  rawExec(foreign, "CREATE TABLE notes (body TEXT); INSERT INTO notes VALUES ('keep me');");
  std::string other = joinPath(scratch.path(), "other.store");
  ModelContainer::open(otherSchema(), other);

  struct Case {
    const char* name;
    std::string bytes;
    StoreError::Kind kind;
  };
  // An empty file is refused although SQLite would take it for a new database: creation is for a
  // missing file. The last two are readable databases without this model, hence unknownSchema and
  // not corrupt.
  std::vector<Case> cases = {
      {"text file", "just some text, not a database\n", StoreError::Kind::corrupt},
      {"empty file", "", StoreError::Kind::corrupt},
      {"truncated header", validBytes.substr(0, 10), StoreError::Kind::corrupt},
      {"damaged schema page", damagedSchemaPage, StoreError::Kind::corrupt},
      {"foreign database", readFileContents(foreign), StoreError::Kind::unknownSchema},
      {"other model version", readFileContents(other), StoreError::Kind::unknownSchema},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string file = joinPath(scratch.path(), "case.store");
    {
      auto fd = openFile(file, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      writeAll(fd.get(), c.bytes, file);
    }
    try {
      ModelContainer::open(testSchema(), file);
      ADD_FAILURE() << "opened";
    } catch (const StoreError& error) {
      EXPECT_EQ(error.kind(), c.kind) << error.what();
      EXPECT_EQ(error.path(), file);
    }
    // Even switching a database to write-ahead logging rewrites bytes in its header, so equal
    // bytes show that no such step left its mark.
    EXPECT_EQ(readFileContents(file), c.bytes);
    ::unlink(file.c_str());
  }

  // A directory where the store should be.
  std::string directory = joinPath(scratch.path(), "dir.store");
  createDirectories(directory);
  try {
    ModelContainer::open(testSchema(), directory);
    ADD_FAILURE() << "opened a directory";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::unreadable);
  }
  EXPECT_THROW(readStoreModelVersionHashes(directory), StoreError);
  EXPECT_THROW(readStoreModelVersionHashes(foreign), StoreError);
}

TEST_F(StoreTest, FileWithoutReadPermissionIsUnreadable) {
  if (::geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ModelContainer::open(testSchema(), path);
  ::chmod(path.c_str(), 0);
  try {
    ModelContainer::open(testSchema(), path);
    ADD_FAILURE() << "opened";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::unreadable);
  }
}

TEST_F(StoreTest, SecondContextSavesReachTheMainContext) {
  auto container = ModelContainer::open(testSchema(), path);
  ModelContext& main = container->mainContext();
  auto kept = std::make_shared<Item>(Uuid::random(), "kept", 1);
  auto doomed = std::make_shared<Item>(Uuid::random(), "doomed", 2);
  main.insert(kept);
  main.insert(doomed);
  main.save();

  int titleChanges = 0;
  // The observation lasts as long as `token`, so the variable must stay in scope until the merge
  // is checked.
  auto token = kept->observationRegistrar().observe(Item::kTitle, [&] { ++titleChanges; });

  ModelContext second(*container);
  second.setAutosaveEnabled(false);
  // Ranks 1 and 2 make items[0] the row of `kept` and items[1] that of `doomed`, as this context's
  // own objects.
  auto items = second.fetch<Item>({.sortBy = {{"rank"}}});
  ASSERT_EQ(items.size(), 2u);
  items[0]->setValue(Item::kTitle, std::string("renamed elsewhere"));
  second.deleteModel(items[1]);
  second.insert(std::make_shared<Item>(Uuid::random(), "new", 3));
  EXPECT_EQ(kept->title(), "kept");  // nothing is seen before the save
  second.save();

  // After this call the main context must show the other context's save: `kept` is updated in
  // place, its observer has been told, and `doomed` counts as deleted.
  main.processPendingChanges();
  EXPECT_EQ(kept->title(), "renamed elsewhere");
  EXPECT_EQ(titleChanges, 1);
  EXPECT_TRUE(doomed->isDeleted());
  EXPECT_EQ(titlesOf(main.fetch<Item>({.sortBy = {{"rank"}}})), (std::vector<std::string>{"renamed elsewhere", "new"}));
}

TEST_F(StoreTest, FetchAppliesPredicateSortAndLimitWithUnsavedChanges) {
  auto container = ModelContainer::open(testSchema(), path);
  ModelContext& context = container->mainContext();
  std::vector<std::shared_ptr<Item>> items;
  for (int i = 0; i < 6; ++i) {
    items.push_back(std::make_shared<Item>(Uuid::random(), "item " + std::to_string(i), i));
    context.insert(items.back());
  }
  // The ranks are now 0 to 4 and one absent, which the comparisons below have to handle.
  items[5]->setValue(Item::kRank, std::monostate{});
  context.save();

  // Matches ranks 2, 3 and 4, highest first; item 5 is left out because an absent rank is not
  // greater than or equal to a number. The limit of 3 is just met.
  FetchDescriptor atLeastTwo{.predicate = Predicate::compare("rank", Predicate::Op::greaterOrEqual, std::int64_t{2}),
                             .sortBy = {{"rank", false}},
                             .fetchLimit = 3};
  EXPECT_EQ(titlesOf(context.fetch<Item>(atLeastTwo)), (std::vector<std::string>{"item 4", "item 3", "item 2"}));
  EXPECT_EQ(titlesOf(context.fetch<Item>({.predicate = Predicate::isAbsent("rank")})),
            (std::vector<std::string>{"item 5"}));
  // Negation is plain true or false: "absent < 4" is false, so its negation takes in item 5. In
  // SQL the comparison with NULL gives NULL and NOT keeps it NULL, which would lose that row, so a
  // predicate translated to SQL must allow for it.
  EXPECT_EQ(titlesOf(context.fetch<Item>({.predicate = Predicate::negate(Predicate::compare(
                                              "rank", Predicate::Op::less, std::int64_t{4}))})),
            (std::vector<std::string>{"item 4", "item 5"}));

  // Unsaved: one new item, one moved out of the range, one deleted.
  context.insert(std::make_shared<Item>(Uuid::random(), "fresh", 10));
  items[4]->setValue(Item::kRank, std::int64_t{0});
  context.deleteModel(items[3]);
  // The store still has item 4 at rank 4 and item 3 undeleted. Unsaved state wins: fresh has 10,
  // item 4 now 0, item 3 is gone, which leaves fresh and item 2.
  EXPECT_EQ(titlesOf(context.fetch<Item>(atLeastTwo)), (std::vector<std::string>{"fresh", "item 2"}));
  EXPECT_EQ(titlesOf(context.fetch<Item>({.predicate = Predicate::equal("title", std::string("item 3"))})),
            std::vector<std::string>{});
  context.save();
  EXPECT_EQ(titlesOf(context.fetch<Item>(atLeastTwo)), (std::vector<std::string>{"fresh", "item 2"}));
}

TEST_F(StoreTest, FetchByIDFindsSavedAndUnsavedObjectsOnly) {
  auto container = ModelContainer::open(testSchema(), path);
  ModelContext& context = container->mainContext();
  auto saved = std::make_shared<Item>(Uuid::random(), "saved", 1);
  auto doomed = std::make_shared<Item>(Uuid::random(), "doomed", 2);
  context.insert(saved);
  context.insert(doomed);
  context.save();
  auto fresh = std::make_shared<Item>(Uuid::random(), "fresh", 3);
  context.insert(fresh);
  context.deleteModel(doomed);

  // fetchByID is given the value of the "id" attribute, not the row's persistent identifier, so an
  // object that has no row yet can be found too.
  auto idOf = [](const Item& item) { return std::get<Uuid>(item.value(Item::kID)); };
  EXPECT_EQ(context.fetchByID<Item>(idOf(*saved)), saved);
  EXPECT_EQ(context.fetchByID<Item>(idOf(*fresh)), fresh) << "unsaved insertions count";
  EXPECT_EQ(context.fetchByID<Item>(idOf(*doomed)), nullptr) << "unsaved deletions count";
  EXPECT_EQ(context.fetchByID<Item>(Uuid::random()), nullptr);
}

TEST_F(StoreTest, DeletingATargetNullifiesRelationshipsInMemoryAndInTheStore) {
  {
    auto container = ModelContainer::open(testSchema(), path);
    ModelContext& context = container->mainContext();
    auto group = std::make_shared<Group>("G");
    context.insert(group);
    for (int i = 0; i < 3; ++i) {
      auto item = std::make_shared<Item>(Uuid::random(), "in " + std::to_string(i), i);
      item->setRelatedObject(Item::kGroup, group);
      context.insert(item);
    }
    context.save();
  }
  auto container = ModelContainer::open(testSchema(), path);
  ModelContext& context = container->mainContext();
  // Loads one of the three items. The other two are known only to the store, so their
  // relationships have to be cleared there when the deletion is saved.
  auto loaded = context.fetch<Item>({.predicate = Predicate::equal("rank", std::int64_t{0})});
  ASSERT_EQ(loaded.size(), 1u);
  auto group = loaded[0]->group();
  ASSERT_NE(group, nullptr);
  context.deleteModel(group);
  EXPECT_EQ(loaded[0]->group(), nullptr);  // registered object: at once
  context.save();
  EXPECT_EQ(context.fetch<Group>().size(), 0u);
  auto reopened = ModelContainer::open(testSchema(), path);
  auto items = reopened->mainContext().fetch<Item>();
  ASSERT_EQ(items.size(), 3u);
  for (const auto& item : items) {
    EXPECT_TRUE(isAbsent(item->value(Item::kGroup)));
    EXPECT_EQ(item->group(), nullptr);
  }
}

TEST_F(StoreTest, FailedSaveKeepsUnsavedValuesAndStoresNothing) {
  auto container = ModelContainer::open(testSchema(), path);
  ModelContext& context = container->mainContext();
  auto item = std::make_shared<Item>(Uuid::random(), "before", 1);
  context.insert(item);
  context.save();

  // The trigger refuses updates and not insertions, so the save has one change that could succeed
  // and one that cannot.
  rawExec(path, "CREATE TRIGGER refuse BEFORE UPDATE ON \"Item\" BEGIN SELECT RAISE(ABORT, 'refused'); END");
  item->setValue(Item::kTitle, std::string("after"));
  context.insert(std::make_shared<Item>(Uuid::random(), "added", 2));
  try {
    context.save();
    ADD_FAILURE() << "saved";
  } catch (const StoreError& error) {
    EXPECT_EQ(error.kind(), StoreError::Kind::writeFailed);
  }
  EXPECT_TRUE(context.hasChanges());
  EXPECT_EQ(item->title(), "after");
  {
    ModelContext other(*container);
    // "added" must be absent: a save is all or nothing, so its insertion may not outlive the
    // refused update.
    EXPECT_EQ(titlesOf(other.fetch<Item>()), std::vector<std::string>{"before"});
  }
  rawExec(path, "DROP TRIGGER refuse");
  context.save();
  ModelContext other(*container);
  EXPECT_EQ(titlesOf(other.fetch<Item>({.sortBy = {{"rank"}}})), (std::vector<std::string>{"after", "added"}));
}

TEST_F(StoreTest, ObservationTracksReadsAndFiresOnceOnAWrite) {
  auto item = std::make_shared<Item>(Uuid::random(), "a", 1);
  int fired = 0;
  std::string seen = withObservationTracking([&] { return item->title(); }, [&] { ++fired; });
  EXPECT_EQ(seen, "a");
  item->setValue(Item::kRank, std::int64_t{2});  // not read: no change
  EXPECT_EQ(fired, 0);
  item->setValue(Item::kTitle, std::string("b"));
  // The first write used up the tracking, so this second one is not reported; a reader has to
  // track again to hear of more.
  item->setValue(Item::kTitle, std::string("c"));
  EXPECT_EQ(fired, 1);

  int observed = 0;
  {
    // Observes until the token is destroyed at the closing brace: "d" is counted, "e" is not.
    auto token = item->observationRegistrar().observe(Item::kTitle, [&] { ++observed; });
    item->setValue(Item::kTitle, std::string("d"));
  }
  item->setValue(Item::kTitle, std::string("e"));
  EXPECT_EQ(observed, 1);
}

// A view that renders again before anything it read changed replaces its
// observations: the write after a thousand renders runs the last one's
// change once, and nothing of the others is left on the object.
TEST_F(StoreTest, ATrackerKeepsOnlyItsLastPassObserved) {
  auto item = std::make_shared<Item>(Uuid::random(), "a", 1);
  std::vector<int> fired(1000, 0);
  {
    // One tracker serves 1,000 passes and each pass has its own counter, so a callback left from
    // an earlier pass would show as a second nonzero entry.
    ObservationTracker tracker;
    for (std::size_t pass = 0; pass < fired.size(); ++pass) {
      const std::string seen = tracker.track(
          [&] {
            (void)item->title();
            return item->title();  // read twice: observed once
          },
          [&fired, pass] { ++fired[pass]; });
      EXPECT_EQ(seen, "a");
    }
    item->setValue(Item::kTitle, std::string("b"));
    item->setValue(Item::kTitle, std::string("c"));
    // 999 zeros and a 1 at the end: just the last pass was still observed, and the second write
    // found nothing left to fire.
    EXPECT_EQ(std::count(fired.begin(), fired.end(), 0), 999);
    EXPECT_EQ(fired.back(), 1);

    // The last pass has fired, so a new one is needed to have something observed when the tracker
    // is destroyed. fired.front() is still 0 and can be used again.
    tracker.track([&] { (void)item->title(); }, [&] { ++fired.front(); });
  }
  // The tracker went: its last pass is no longer observed.
  item->setValue(Item::kTitle, std::string("d"));
  EXPECT_EQ(fired.front(), 0);
}

TEST_F(StoreTest, AutosaveSavesOnProcessingPendingChangesUnlessSwitchedOff) {
  auto container = ModelContainer::open(testSchema(), path);
  ModelContext& context = container->mainContext();
  EXPECT_TRUE(context.autosaveEnabled());
  // With autosave off the insertion stays pending through processPendingChanges; the same call
  // saves it once autosave is on.
  context.setAutosaveEnabled(false);
  context.insert(std::make_shared<Item>(Uuid::random(), "a", 1));
  context.processPendingChanges();
  EXPECT_TRUE(context.hasChanges());
  context.setAutosaveEnabled(true);
  context.processPendingChanges();
  EXPECT_FALSE(context.hasChanges());
  ModelContext other(*container);
  EXPECT_EQ(other.fetch<Item>().size(), 1u);
}

// Loaded objects decode a value when it is first read: sorting by values
// never read, by a mix of read, changed and unread ones, and reading objects
// whose context is gone all give the stored values.
TEST_F(StoreTest, LoadedValuesDecodeOnFirstReadAndOutliveTheirContext) {
  {
    auto container = ModelContainer::open(testSchema(), path);
    // 37 and 200 have no common factor, so (i * 37) % 200 takes the values 0 to 199 once each, in
    // an order unlike the ranks: i = 1 gives 1037, i = 6 gives 222 % 200 = 22 and so 1022.
    // Starting from 1000 keeps four digits, which makes text order equal number order.
    for (int i = 0; i < 200; ++i) {
      container->mainContext().insert(
          std::make_shared<Item>(Uuid::random(), "item " + std::to_string(1000 + (i * 37) % 200), i));
    }
    container->mainContext().save();
  }
  // Even ranks without a kind read as the declared default "plain".
  rawExec(path, "UPDATE \"Item\" SET \"kind\" = CASE WHEN \"rank\" % 2 = 0 THEN NULL ELSE 'odd' END");

  auto container = ModelContainer::open(testSchema(), path);
  auto rankOf = [](const std::shared_ptr<Item>& item) { return std::get<std::int64_t>(item->value(Item::kRank)); };
  std::vector<std::shared_ptr<Item>> held;
  {
    ModelContext context(*container);
    auto byTitle = context.fetch<Item>({.sortBy = {{"title", false}}});
    ASSERT_EQ(byTitle.size(), 200u);
    for (std::size_t i = 0; i < byTitle.size(); ++i) EXPECT_EQ(byTitle[i]->title(), "item " + std::to_string(1199 - i));

    // Position 5 held "item 1194". The new title sorts before "item 1000", so the sort by title
    // below has to mix this unsaved value with stored ones.
    byTitle[5]->setValue(Item::kTitle, std::string("item 0000"));  // unsaved
    // "odd" sorts before "plain", so the 100 odd ranks come first, from 199 down to 1, then the
    // even ones from 198 down to 0. This needs the default filled in before sorting: left as NULL,
    // the even rows would come first in SQLite's order.
    auto byKind = context.fetch<Item>({.sortBy = {{"kind"}, {"rank", false}}});
    ASSERT_EQ(byKind.size(), 200u);
    for (std::size_t i = 0; i < 100; ++i) {
      EXPECT_EQ(rankOf(byKind[i]), 199 - 2 * static_cast<std::int64_t>(i));
      EXPECT_EQ(rankOf(byKind[100 + i]), 198 - 2 * static_cast<std::int64_t>(i));
    }
    held = context.fetch<Item>({.sortBy = {{"title"}}});
    EXPECT_EQ(held[0]->title(), "item 0000");
    EXPECT_EQ(held[1]->title(), "item 1000");
  }
  ASSERT_EQ(held.size(), 200u);
  // The context is destroyed by now and `held` alone keeps the objects. The test has not read an
  // id before, so the ids are first read here.
  for (const auto& item : held) {
    EXPECT_EQ(item->modelContext(), nullptr);
    EXPECT_EQ(std::get<std::string>(item->value(Item::kKind)), rankOf(item) % 2 == 0 ? "plain" : "odd");
    EXPECT_EQ(std::get<std::string>(item->value(Item::kTitle)).substr(0, 5), "item ");
    EXPECT_FALSE(std::get<Uuid>(item->value(Item::kID)).isNil());
  }
}

TEST_F(StoreTest, SavingChosenAttributesLeavesOtherUnsavedEditsPending) {
  auto container = ModelContainer::open(testSchema(), path);
  auto& context = container->mainContext();
  auto item = std::make_shared<Item>(Uuid::random(), "before", 1);
  context.insert(item);
  context.save();

  item->setValue(Item::kTitle, std::string("half-done edit"));
  int rankChanges = 0;
  auto token = item->observationRegistrar().observe(Item::kRank, [&] { ++rankChanges; });
  context.saveAttributes(*item, {{Item::kRank, std::int64_t{42}}, {Item::kKind, std::string("status")}});
  EXPECT_EQ(rankChanges, 1);
  EXPECT_EQ(std::get<std::int64_t>(item->value(Item::kRank)), 42);
  EXPECT_TRUE(item->hasChanges());  // the title edit is still unsaved
  EXPECT_TRUE(context.hasChanges());

  {
    ModelContext other(*container);
    auto read = other.fetch<Item>();
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0]->title(), "before");
    EXPECT_EQ(std::get<std::int64_t>(read[0]->value(Item::kRank)), 42);
    EXPECT_EQ(std::get<std::string>(read[0]->value(Item::kKind)), "status");
  }

  // Writing the one unsaved attribute leaves nothing pending.
  context.saveAttributes(*item, {{Item::kTitle, std::string("written")}});
  EXPECT_FALSE(item->hasChanges());
  EXPECT_FALSE(context.hasChanges());

  // An object without a saved row, or whose row another context deleted, is refused unchanged.
  auto fresh = std::make_shared<Item>(Uuid::random(), "fresh", 2);
  context.insert(fresh);
  EXPECT_THROW(context.saveAttributes(*fresh, {{Item::kRank, std::int64_t{9}}}), StoreError);
  EXPECT_EQ(std::get<std::int64_t>(fresh->value(Item::kRank)), 2);
  rawExec(path, "DELETE FROM \"Item\"");
  // The row is gone, so no update can hit it. The object must keep 42: a refused write may not
  // leave its value in memory.
  EXPECT_THROW(context.saveAttributes(*item, {{Item::kRank, std::int64_t{7}}}), StoreError);
  EXPECT_EQ(std::get<std::int64_t>(item->value(Item::kRank)), 42);
}

// The generation of an entity moves with every change a fetch of it could
// show, made here or saved elsewhere, and with nothing else.
TEST_F(StoreTest, ChangeGenerationMovesWithEveryChangeAFetchCouldShow) {
  auto container = ModelContainer::open(testSchema(), path);
  ModelContext& main = container->mainContext();
  auto group = std::make_shared<Group>("team");
  main.insert(group);
  main.save();
  ModelContext second(*container);
  second.setAutosaveEnabled(false);
  // Two contexts must not share a number here, or one remembered from the first could pass for the
  // state of the second.
  EXPECT_NE(main.changeGeneration(Group::entity()), second.changeGeneration(Group::entity()));

  const std::uint64_t start = main.changeGeneration(Group::entity());
  (void)main.fetch<Group>();
  auto item = std::make_shared<Item>(Uuid::random(), "item", 1);
  main.insert(item);
  main.save();
  item->setValue(Item::kTitle, std::string("renamed"));
  main.save();
  EXPECT_EQ(main.changeGeneration(Group::entity()), start) << "fetches and changes of items only";

  std::uint64_t last = start;
  // Requires a strictly greater number and then makes it the new base, so a step is measured
  // against the one before it.
  const auto moved = [&](const char* step) {
    const std::uint64_t now = main.changeGeneration(Group::entity());
    EXPECT_GT(now, last) << step;
    last = now;
  };
  main.insert(std::make_shared<Group>("unsaved"));
  moved("insert here");
  main.save();
  moved("save here");
  auto elsewhere = second.fetch<Group>();
  ASSERT_EQ(elsewhere.size(), 2u);
  elsewhere[0]->setValue(0, std::string("renamed elsewhere"));
  EXPECT_EQ(main.changeGeneration(Group::entity()), last) << "an unsaved change of another context";
  second.save();
  // Read straight after the other context's save, with no processPendingChanges on `main` in
  // between.
  moved("save elsewhere");
  second.deleteModel(elsewhere[1]);
  second.save();
  moved("deletion saved elsewhere");
  group->setValue(0, std::string("renamed here"));
  moved("change here");
  main.deleteModel(group);
  moved("deletion here");
  // Works because the deletion above is unsaved: the row is still in the store for `second` to
  // write.
  second.saveAttributes(*elsewhere[0], {{0, std::string("written elsewhere")}});
  moved("attributes saved elsewhere");
}

}  // namespace
}  // namespace korvello::store
