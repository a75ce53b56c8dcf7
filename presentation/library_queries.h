// The main window's two queries of the library: every record, newest first,
// and every folder, by sort index. They follow every committed save of any
// context (the store's change feed): a save that adds or removes records or
// folders, or changes a record's date or folder or any folder value, has
// both lists read again; one that changes only other values of records has
// the main context take them in, and the lists stay. Observers are told
// after each save of the library, with whether the lists were read again.
//
// It also carries the window's folder-expansion handler: the flag is stored
// on the folder and saved; a failed save puts the old value back and is
// reported through `onFolderError`.
//
// Main actor only. Ownership rule: the context's container must outlive it.
#pragma once

#include <functional>
#include <memory>
#include <vector>

#include "core/observer_list.h"
#include "platform/store/model_container.h"
#include "platform/store/model_context.h"
#include "presentation/content_view_state.h"
#include "records/record.h"
#include "records/record_folder.h"

namespace korvello {

class LibraryQueries final : public LibraryRecords {
public:
  explicit LibraryQueries(store::ModelContext& mainContext);
  // A window's library where the window has none: lists nothing, never
  // changes, and the window shows no sidebar.
  LibraryQueries() = default;
  bool listsLibrary() const { return context_ != nullptr; }

  const std::vector<std::shared_ptr<Record>>& records() const { return records_; }
  const std::vector<std::shared_ptr<RecordFolder>>& folders() const { return folders_; }
  bool containsRecord(const Uuid& id) const override;

  // Reads both queries again and tells the observers.
  void reload();
  // `listsChanged`: the lists were read again (else only values changed).
  [[nodiscard]] ObserverRegistration addObserver(std::function<void(bool listsChanged)> observer) {
    return observers_.add(std::move(observer));
  }

  // Stores the folder's expanded state; false when it could not be saved
  // (the old value is back).
  bool setFolderExpanded(const Uuid& folderID, bool isExpanded);

private:
  void saved(const store::SaveNotice& notice);
  void notify(bool listsChanged);

  store::ModelContext* context_ = nullptr;
  store::SaveSubscription subscription_;
  std::vector<std::shared_ptr<Record>> records_;
  std::vector<std::shared_ptr<RecordFolder>> folders_;
  ObserverList<bool> observers_;
};

}  // namespace korvello
