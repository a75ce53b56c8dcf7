/*
 * Checks what observeSaves reports, and when, for saves made in the main context and in a second
 * one. The fixture's subscription counts the notices and keeps them in order. A save only queues
 * its notice, so a test must call loop.runUntilIdle() before it looks at the count. The first test
 * covers saves that commit, the second adds saves that fail, change nothing or come just before
 * the subscription ends.
 */
#include "platform/store/model_container.h"

#include <gtest/gtest.h>

#include "core/concurrency/main_actor.h"
#include "core/file_system.h"
#include "core/scratch_files.h"
#include "platform/store/store_error.h"

namespace korvello::store {
namespace {

class Note final : public PersistentModel {
public:
  explicit Note(std::string text) : PersistentModel(entity()) { initializeValue(0, std::move(text)); }
  explicit Note(BackingData data) : PersistentModel(entity(), std::move(data)) {}
  static const Entity& entity() {
    static const Entity e("Note", {Property::attribute("text", AttributeType::string, false)},
                          [](BackingData d) { return std::make_shared<Note>(std::move(d)); });
    return e;
  }
};

class ChangeFeedTest : public ::testing::Test {
protected:
  // Declared before the container, so it exists while the container opens and saves, and is
  // destroyed after it.
  TestMainLoop loop;
  PrivateScratchDirectory scratch = PrivateScratchDirectory::create("store-feed-test");
  Schema schema{{&Note::entity()}};
  std::unique_ptr<ModelContainer> container = ModelContainer::open(schema, joinPath(scratch.path(), "records.store"));
  int notices = 0;
  std::vector<SaveNotice> received;
  // Declared last because the callback writes to the two members above: the subscription is
  // destroyed, and so cancelled, before them.
  SaveSubscription subscription = container->observeSaves([this](const SaveNotice& notice) {
    ++notices;
    received.push_back(notice);
  });
};

TEST_F(ChangeFeedTest, EachCommittedSaveOfAnyContextIsAnnouncedOnceOnTheMainActor) {
  ModelContext second(*container);
  second.insert(std::make_shared<Note>("from a second context"));
  second.save();
  EXPECT_EQ(notices, 0) << "the notice waits for the main actor";
  loop.runUntilIdle();
  EXPECT_EQ(notices, 1);
  // The main context sees the row the notice announced.
  EXPECT_EQ(container->mainContext().fetch<Note>().size(), 1u);

  auto note = container->mainContext().fetch<Note>().front();
  container->mainContext().saveAttributes(*note, {{0, Value(std::string("edited"))}});
  note->setValue(0, Value(std::string("again")));
  container->mainContext().save();
  loop.runUntilIdle();
  // saveAttributes and save commit separately, so they add two notices to the first one.
  EXPECT_EQ(notices, 3);
  // Each notice says what its save changed, and in which row.
  const PersistentIdentifier row = *note->persistentModelID();
  // An insertion names its entity and row but lists no property.
  EXPECT_EQ(received[0], (SaveNotice{{"Note"}, {}, {row}}));
  EXPECT_EQ(received[1], (SaveNotice{{}, {"Note.text"}, {row}}));
  EXPECT_EQ(received[2], (SaveNotice{{}, {"Note.text"}, {row}}));
  // The row a notice names is one the main context can look up.
  EXPECT_EQ(container->mainContext().model(row), note);
}

TEST_F(ChangeFeedTest, FailedEmptyAndUnsubscribedSavesAnnounceNothing) {
  auto note = std::make_shared<Note>("doomed");
  container->mainContext().insert(note);
  container->mainContext().save();
  loop.runUntilIdle();
  ASSERT_EQ(notices, 1);

  // Another context deletes the row; writing it from here fails.
  ModelContext second(*container);
  second.deleteModel(second.fetch<Note>().front());
  second.save();
  loop.runUntilIdle();
  ASSERT_EQ(notices, 2);
  // The row is gone, so the write throws and the count must stay at 2.
  EXPECT_THROW(container->mainContext().saveAttributes(*note, {{0, Value(std::string("lost"))}}), StoreError);
  container->mainContext().save();  // nothing pending
  loop.runUntilIdle();
  EXPECT_EQ(notices, 2);

  // A notice already posted when the subscription ends is dropped.
  second.insert(std::make_shared<Note>("late"));
  second.save();
  // Cancelling comes after the save has queued its notice and before the loop runs it.
  subscription.cancel();
  loop.runUntilIdle();
  EXPECT_EQ(notices, 2);
}

}  // namespace
}  // namespace korvello::store
