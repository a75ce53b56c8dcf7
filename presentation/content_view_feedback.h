// `ContentViewFeedback`: the feedback sheet, a fresh form for each opening.
//
// Owned by `ContentViewState`; main actor only.
#pragma once

#include <memory>

#include "feedback/feedback_form_model.h"

namespace korvello {

class ContentViewState;

class ContentViewFeedback {
public:
  explicit ContentViewFeedback(ContentViewState& window) : window_(window) {}
  ContentViewFeedback(const ContentViewFeedback&) = delete;
  ContentViewFeedback& operator=(const ContentViewFeedback&) = delete;

  const std::shared_ptr<FeedbackFormModel>& feedbackForm() const { return feedbackForm_; }
  bool canOpenFeedbackForm() const;
  void openFeedbackForm();
  // The sheet's own close: always dismisses.
  void closeFeedbackForm();
  // Escape or the window system: refused while preparing or sending.
  bool isFeedbackSheetDismissLocked() const;
  bool requestFeedbackSheetDismissal();

private:
  void feedbackSheetDismissed();

  ContentViewState& window_;
  std::shared_ptr<FeedbackFormModel> feedbackForm_;
};

}  // namespace korvello
