/*
 * Opens and closes the feedback sheet, whose presence is `feedbackForm_` itself: each way of
 * closing resets the form first and then runs one shared step that notifies the window and moves
 * the focus.
 */
#include "presentation/content_view_feedback.h"

#include "presentation/content_view_state.h"

namespace korvello {

bool ContentViewFeedback::canOpenFeedbackForm() const { return window_.environment().feedbackForms.isOffered(); }

void ContentViewFeedback::openFeedbackForm() {
  FeedbackForms& forms = window_.environment().feedbackForms;
  // The offer is tested here too, so a call without it leaves any present form as it is.
  if (!forms.isOffered()) return;
  feedbackForm_ = forms.makeForm();
  window_.notify();
}

void ContentViewFeedback::closeFeedbackForm() {
  if (!feedbackForm_) return;
  feedbackForm_.reset();
  feedbackSheetDismissed();
}

bool ContentViewFeedback::isFeedbackSheetDismissLocked() const {
  if (!feedbackForm_) return false;
  return feedbackForm_->isBusy();
}

// Returns true only when this call closed a form.
bool ContentViewFeedback::requestFeedbackSheetDismissal() {
  if (!feedbackForm_ || isFeedbackSheetDismissLocked()) return false;
  feedbackForm_.reset();
  feedbackSheetDismissed();
  return true;
}

void ContentViewFeedback::feedbackSheetDismissed() {
  window_.notify();
  // With the settings shown the feedback button is hidden: focus stays.
  if (!window_.settings().settingsSection()) window_.keyboardFocus().focusFeedbackButton();
}

}  // namespace korvello
