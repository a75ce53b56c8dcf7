/*
 * Keeps the library's records and folders in memory in step with the store. Each save notice is
 * sorted by what it changed: it leads to a full reload, to a lighter fetch that refreshes values,
 * or to nothing, and observers hear which of the two reads succeeded. The folder's expanded flag
 * is written through the same context.
 */
#include "presentation/library_queries.h"

#include <algorithm>

#include "core/log.h"
#include "platform/store/store_error.h"

namespace korvello {

namespace {

const Logger& logger() {
  static const Logger log("com.korvello.UI", "ContentView");
  return log;
}

}  // namespace

LibraryQueries::LibraryQueries(store::ModelContext& mainContext) : context_(&mainContext) {
  // Subscribing before the first read leaves no gap in which a save could be missed. The handler
  // captures this, so the subscription must end with the object.
  subscription_ = context_->container().observeSaves([this](const store::SaveNotice& notice) { saved(notice); });
  reload();
}

void LibraryQueries::reload() {
  if (!listsLibrary()) return;
  try {
    store::FetchDescriptor byDate;
    byDate.sortBy = {store::SortKey{"date", false}};
    records_ = context_->fetch<Record>(byDate);
    store::FetchDescriptor bySortIndex;
    bySortIndex.sortBy = {store::SortKey{"sortIndex", true}};
    folders_ = context_->fetch<RecordFolder>(bySortIndex);
  } catch (const store::StoreError& error) {
    // The lists keep what they showed; the next save reads them again.
    logger().error("Reading the library failed: {}", error.what());
    return;
  }
  notify(true);
}

void LibraryQueries::notify(bool listsChanged) {
  observers_.notify(listsChanged);
}

void LibraryQueries::saved(const store::SaveNotice& notice) {
  bool folderChanged = false;
  bool recordChanged = false;
  for (const auto& property : notice.changedProperties) {
    // The dot keeps the two types apart: "RecordFolder.name" does not start with "Record.".
    folderChanged = folderChanged || property.starts_with("RecordFolder.");
    recordChanged = recordChanged || property.starts_with("Record.");
  }
  // What orders or groups the lists: rows coming or going, a record's date
  // or folder, any value of a folder.
  if (notice.insertedOrDeleted.contains("Record") || notice.insertedOrDeleted.contains("RecordFolder") ||
      folderChanged || notice.changedProperties.contains("Record.date") ||
      notice.changedProperties.contains("Record.folder")) {
    reload();
    return;
  }
  // A save that touched neither records nor folders is not passed on to the observers.
  if (!recordChanged) return;
  try {
    // Fetching the few folders has the main context take in what the other
    // contexts saved, the listed records' new values among it.
    store::FetchDescriptor bySortIndex;
    bySortIndex.sortBy = {store::SortKey{"sortIndex", true}};
    folders_ = context_->fetch<RecordFolder>(bySortIndex);
  } catch (const store::StoreError& error) {
    logger().error("Reading the library failed: {}", error.what());
    return;
  }
  notify(false);
}

bool LibraryQueries::containsRecord(const Uuid& id) const {
  return std::any_of(records_.begin(), records_.end(), [&](const auto& record) { return record->id() == id; });
}

bool LibraryQueries::setFolderExpanded(const Uuid& folderID, bool isExpanded) {
  if (!listsLibrary()) return true;
  std::shared_ptr<RecordFolder> folder;
  try {
    folder = context_->fetchByID<RecordFolder>(folderID);
  } catch (const store::StoreError& error) {
    logger().error("Reading a folder failed: {}", error.what());
    return false;
  }
  // A folder that is gone, or already has the wanted state, counts as success and causes no save.
  if (!folder || folder->isExpanded() == isExpanded) return true;
  folder->setIsExpanded(isExpanded);
  try {
    context_->save();
  } catch (const store::StoreError& error) {
    // The test above proved that the old value was the opposite one, so negating restores it.
    folder->setIsExpanded(!isExpanded);
    logger().error("Saving a folder's expanded state failed: {}", error.what());
    return false;
  }
  return true;
}

}  // namespace korvello
