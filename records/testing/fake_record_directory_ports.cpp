/*
 * Holds the fakes' working parts: a saver that counts before it fails or saves, a Trash that moves
 * items by renaming, and a reader that takes the owner's id from JSON.
 */
#include "records/testing/fake_record_directory_ports.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "core/durable_write.h"
#include "core/file_system.h"
#include "platform/store/model_context.h"

namespace korvello::testing {

void ScriptedRecordMetadataSaver::saveMetadata(store::ModelContext& context) {
  ++saves;
  // The count is raised first, so attempts are numbered from 1. With `failingSave` 2, the first
  // save goes through, the second throws and the third goes through again. A throwing attempt
  // never reaches the context.
  if (failure && (!failingSave || *failingSave == saves)) throw std::runtime_error(*failure);
  context.save();
}

std::shared_ptr<ScriptedRecordMetadataSaver> failingSaves(std::string failure, std::optional<int> onlySave) {
  auto saver = std::make_shared<ScriptedRecordMetadataSaver>();
  saver->failure = std::move(failure);
  saver->failingSave = onlySave;
  return saver;
}

Task<std::string> RenamingRecordTrash::trashItem(std::string path) {
  // The random prefix keeps two items of the same name apart, and the original name stays readable
  // at the end.
  std::string destination = joinPath(directory_, Uuid::random().lowercaseString() + "-" + lastPathComponent(path));
  renameItemPOSIX(path, destination);
  co_return destination;
}

Uuid TestProgressJournalOwner::progressJournalOwner(std::string_view bytes) {
  // Malformed JSON, a missing "recordID" or a value that is not a string throws from the JSON
  // library; a string that does not parse as an id reaches the check below.
  auto id = Uuid::parse(nlohmann::json::parse(bytes).at("recordID").get<std::string>());
  if (!id) throw std::runtime_error("not a record identifier");
  return *id;
}

}  // namespace korvello::testing
