/*
 * Checks the input of a folder action and turns ids into objects before handing over to the
 * coordinator. Each action hops to the main actor, validates the name if it has one, fetches what
 * the ids refer to, and only then awaits the coordinator. The helpers report failure by throwing,
 * so the first failed check ends the action before the coordinator is reached.
 */
#include "records/folders/record_folder_actions.h"

#include "core/concurrency/main_actor.h"
#include "core/text/text.h"

namespace korvello {

namespace {
const char* caseName(RecordFolderActionsError::Case c) {
  switch (c) {
    case RecordFolderActionsError::Case::folderNotFound: return "folderNotFound";
    case RecordFolderActionsError::Case::recordNotFound: return "recordNotFound";
    case RecordFolderActionsError::Case::invalidOffset: return "invalidOffset";
    case RecordFolderActionsError::Case::invalidName: return "invalidName";
  }
  return "?";
}
}  // namespace

RecordFolderActionsError::RecordFolderActionsError(Case errorCase, const Uuid& id, std::int64_t offset)
    : Error("RecordFolderActionsError", static_cast<int>(errorCase), caseName(errorCase)),
      case_(errorCase),
      id_(id),
      offset_(offset) {}

// Works on code points, because a space such as U+3000 takes several bytes in UTF-8 and cannot be
// trimmed byte by byte. Inner spaces stay: "  Q3 plans " gives "Q3 plans".
std::string RecordFolderActions::validatedName(std::string_view name) {
  std::u32string scalars = text::toUtf32(name);
  std::size_t begin = 0, end = scalars.size();
  while (begin < end && text::isHorizontalWhitespace(scalars[begin])) ++begin;
  while (end > begin && text::isHorizontalWhitespace(scalars[end - 1])) --end;
  std::u32string_view trimmed(scalars.data() + begin, end - begin);
  // Tested after trimming, so a name of spaces alone is refused too.
  if (trimmed.empty()) throw RecordFolderActionsError::invalidName();
  if (trimmed.find_first_of(U"\n\r") != std::u32string_view::npos) throw RecordFolderActionsError::invalidName();
  return text::fromUtf32(trimmed);
}

std::shared_ptr<RecordFolder> RecordFolderActions::fetchFolder(const Uuid& id, store::ModelContext& context) {
  if (auto folder = context.fetchByID<RecordFolder>(id)) return folder;
  throw RecordFolderActionsError::folderNotFound(id);
}

std::shared_ptr<Record> RecordFolderActions::fetchRecord(const Uuid& id, store::ModelContext& context) {
  if (auto record = context.fetchByID<Record>(id)) return record;
  throw RecordFolderActionsError::recordNotFound(id);
}

Task<std::shared_ptr<RecordFolder>> RecordFolderActions::createFolder(std::string name, std::optional<Uuid> parentID,
                                             std::optional<Uuid> movingRecordID) const {
  // Comes before any use of the model context, which belongs to the main actor. The parameters are
  // taken by value so that they survive this suspension.
  co_await hopTo(MainActor::executor());
  std::string validName = validatedName(name);
  // The parent must exist, but the coordinator takes its identity.
  if (parentID) fetchFolder(*parentID, modelContext);
  std::shared_ptr<Record> moving;
  if (movingRecordID) moving = fetchRecord(*movingRecordID, modelContext);
  co_return co_await coordinator.createFolder(std::move(validName), parentID, std::move(moving), modelContext);
}

Task<void> RecordFolderActions::renameFolder(Uuid folderID, std::string name) const {
  co_await hopTo(MainActor::executor());
  std::string validName = validatedName(name);
  auto folder = fetchFolder(folderID, modelContext);
  // The name was checked before the lookup, so a bad name is reported even when the folder is
  // missing too.
  co_await coordinator.renameFolder(std::move(folder), std::move(validName));
}

Task<void> RecordFolderActions::move(Uuid recordID, std::optional<Uuid> folderID, bool expandsDestination) const {
  co_await hopTo(MainActor::executor());
  auto record = fetchRecord(recordID, modelContext);
  // Stays null when no folder is given, which tells the coordinator to use the top level. An id
  // that is given but not found throws instead.
  std::shared_ptr<RecordFolder> folder;
  if (folderID) folder = fetchFolder(*folderID, modelContext);
  co_await coordinator.moveItem(std::move(record), std::move(folder), expandsDestination);
}

}  // namespace korvello
