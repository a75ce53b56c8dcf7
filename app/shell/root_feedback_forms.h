// `RootFeedbackForms`: the window's `FeedbackForms`, a new form of the
// root's for every opening of the feedback sheet.
//
// Main actor only. Ownership rule: the root must outlive the adapter.
#pragma once

#include <memory>

#include "app/root/production_application_root.h"
#include "feedback/feedback_form_model.h"
#include "presentation/content_view_state.h"

namespace korvello {

class RootFeedbackForms final : public FeedbackForms {
public:
  explicit RootFeedbackForms(ProductionApplicationRoot& root) : root_(root) {}

  std::shared_ptr<FeedbackFormModel> makeForm() override { return root_.makeFeedbackForm(); }

private:
  ProductionApplicationRoot& root_;
};

}  // namespace korvello
