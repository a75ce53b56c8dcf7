// `ManualTitleDrafts`: where a title editor says that the user is typing a
// record's title, so that no automatic title replaces it meanwhile.
// `MeetingTitleCoordinator` implements it.
//
// Main actor only.
#pragma once

#include "core/uuid.h"

namespace korvello {

class ManualTitleDrafts {
public:
  virtual ~ManualTitleDrafts() = default;
  // `editorID` names the editor, so that one editor's end does not end
  // another's draft.
  virtual void updateManualDraft(const Uuid& recordID, const Uuid& editorID, bool isEditing) = 0;
};

}  // namespace korvello
