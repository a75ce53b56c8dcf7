// GoogleMock fakes of the main window's neighbours, and a small environment
// that holds them with real settings over fake user defaults.
#pragma once

#include <gmock/gmock.h>

#include <memory>
#include <set>

#include "domain/settings/app_settings.h"
#include "platform/defaults/testing/fake_user_defaults.h"
#include "feedback/testing/fake_feedback_form_steps.h"
#include "presentation/content_view_state.h"

namespace korvello {

class MockFeedbackForms : public FeedbackForms {
public:
  MOCK_METHOD(std::shared_ptr<FeedbackFormModel>, makeForm, (), (override));
};

class MockRecordDeletion : public RecordDeletion {
public:
  MOCK_METHOD(void, deletePendingRecords, (std::vector<PendingRecordDeletion>), (override));
};

class MockFeedbackRecording : public FeedbackRecording {
public:
  MOCK_METHOD(void, record, (const std::optional<FeedbackIssue>&), (override));
};

class FakeLibraryRecords final : public LibraryRecords {
public:
  bool containsRecord(const Uuid& id) const override { return ids.contains(id); }
  std::set<Uuid> ids;
};

// One registration of a manual title draft with the meeting-title coordinator.
struct ManualDraftCall {
  Uuid recordID;
  Uuid editorID;
  bool isEditing = false;
  bool operator==(const ManualDraftCall&) const = default;
};

// Settings over fake defaults, the fakes above and a preferred-language list
// the test can change.
struct FakeContentEnvironment {
  FakeContentEnvironment();
  ContentViewEnvironment environment();

  FakeUserDefaults defaults;
  std::vector<std::string> preferredLanguages{"en-US"};
  std::unique_ptr<AppSettings> settings;
  FakeLibraryRecords records;
  // The steps of every form `feedbackForms` makes (real forms over them).
  testing::FakeFeedbackFormSteps feedbackSteps;
  ::testing::NiceMock<MockFeedbackForms> feedbackForms;
  ::testing::StrictMock<MockRecordDeletion> recordDeletion;
  ::testing::StrictMock<MockFeedbackRecording> feedbackRecording;
  int codexReconciliations = 0;
  bool jobQueueStartupSuspended = false;
  // What the window told the meeting-title coordinator, in order.
  std::vector<ManualDraftCall> manualDrafts;
};

}  // namespace korvello
