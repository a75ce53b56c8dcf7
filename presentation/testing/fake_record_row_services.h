// Fakes of what a sidebar row renames and registers through: the tests say
// what each call does; without a script the rename is not offered and the
// registrations go nowhere.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "presentation/library_renaming.h"
#include "services/meeting_titles/manual_title_drafts.h"

namespace korvello::testing {

class ScriptedRowRenaming final : public LibraryRenaming {
public:
  bool offersRenames() const override { return rename || renameFolderScript; }
  void renameRecord(const std::shared_ptr<Record>& record, std::string title,
                    std::function<void(bool)> done) override {
    if (!rename) return done(false);
    rename(record, std::move(title), std::move(done));
  }
  void renameFolder(const Uuid& folderID, std::string name, std::function<void(bool)> done) override {
    if (!renameFolderScript) return done(false);
    renameFolderScript(folderID, std::move(name), std::move(done));
  }

  std::function<void(const std::shared_ptr<Record>&, std::string, std::function<void(bool)>)> rename;
  std::function<void(const Uuid&, std::string, std::function<void(bool)>)> renameFolderScript;
};

class ScriptedTitleDrafts final : public ManualTitleDrafts {
public:
  void updateManualDraft(const Uuid& recordID, const Uuid& editorID, bool isEditing) override {
    if (update) update(recordID, editorID, isEditing);
  }
  std::function<void(const Uuid&, const Uuid&, bool)> update;
};

}  // namespace korvello::testing
