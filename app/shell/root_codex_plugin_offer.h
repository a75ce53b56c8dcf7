// `RootCodexPluginOffer`: the window's `CodexPluginOffer` over the root,
// which decides on the offer at its start, after the window may already
// have been built, and stores it as made once the window showed it.
//
// Main actor only. Ownership rule: the root must outlive the adapter.
#pragma once

#include <functional>
#include <utility>

#include "app/root/production_application_root.h"
#include "presentation/content_view_state.h"

namespace korvello {

class RootCodexPluginOffer final : public CodexPluginOffer {
public:
  explicit RootCodexPluginOffer(ProductionApplicationRoot& root)
      : root_(root), observation_(root.addCodexPluginOfferObserver([this] {
          if (observer_) observer_();
        })) {}
  RootCodexPluginOffer(const RootCodexPluginOffer&) = delete;
  RootCodexPluginOffer& operator=(const RootCodexPluginOffer&) = delete;

  bool isOffered() const override { return root_.showsCodexPluginOffer(); }
  void setObserver(std::function<void()> observer) override { observer_ = std::move(observer); }
  void offerShown() override { root_.codexPluginOfferShown(); }

private:
  ProductionApplicationRoot& root_;
  std::function<void()> observer_;
  ObserverRegistration observation_;
};

}  // namespace korvello
