/*
 * Turns the state of a plugin connection and the place it is shown in into what a view draws: at
 * most one problem text with its arguments, and an ordered list of elements. Cases that draw
 * nothing return first, then the problem is chosen, then the elements follow from the state. The
 * connection is only read, and the result is built afresh on each call.
 */
#include "presentation/plugin_access_presentation.h"

namespace korvello {

CodexPluginAccessPresentation presentPluginAccess(const CodexPluginConnecting& connection,
                                                  CodexPluginPlacement placement) {
  using Element = CodexPluginAccessPresentation::Element;
  using State = CodexPluginConnecting::State;
  CodexPluginAccessPresentation p;
  if (!connection.isOffered()) {
    p.drawsNothing = true;
    return p;
  }
  const State state = connection.state();
  const bool settings = placement == CodexPluginPlacement::settings;
  // Outside the settings a removal is not shown at all. Past this return, `removing` and
  // `removalFailed` therefore occur only in the settings, and their cases below need no check of
  // the placement.
  if (!settings && (state == State::removing || state == State::removalFailed)) {
    p.drawsNothing = true;
    return p;
  }
  using Finding = CodexPluginConnecting::Finding;
  // A finding is held back while a connect or removal is under way. Otherwise it takes precedence:
  // the failure is consulted only when there is no finding.
  const std::optional<Finding> finding =
      state == State::connecting || state == State::removing ? std::nullopt : connection.finding();
  if (finding) {
    switch (*finding) {
      case Finding::disabledInCodex: p.failureKey = StringKey::codexPluginDisabledInCodex; break;
      case Finding::removedInCodex: p.failureKey = StringKey::codexPluginRemovedInCodex; break;
      case Finding::installerBusy: p.failureKey = StringKey::codexPluginInstallerBusy; break;
      case Finding::marketplaceInTheWay: {
        const CodexPluginConnecting::FoundMarketplace found =
            connection.marketplaceInTheWay().value_or(CodexPluginConnecting::FoundMarketplace{});
        p.failureKey = StringKey::codexPluginMarketplaceInTheWayFormat;
        // The name is passed twice, around the source; order and count have to match the
        // placeholders of the format text. Without a reported marketplace, a default one supplies
        // the values.
        p.failureArguments = {found.name, found.source, found.name};
        break;
      }
    }
  } else if (std::optional<CodexPluginFailure::Case> failure = connection.failure()) {
    switch (*failure) {
      case CodexPluginFailure::Case::clientUnavailable: {
        p.failureKey = StringKey::codexPluginClientMissingFormat;
        // Joins the locations as "a, b". With no locations the argument is empty but still added,
        // so the format always receives one.
        std::string places;
        for (const std::string& location : connection.clientLocations()) {
          if (!places.empty()) places += ", ";
          places += location;
        }
        p.failureArguments.push_back(std::move(places));
        break;
      }
      case CodexPluginFailure::Case::sourceConflict: p.failureKey = StringKey::codexPluginClaimedElsewhere; break;
      case CodexPluginFailure::Case::cacheInvalid: p.failureKey = StringKey::codexPluginDamaged; break;
      case CodexPluginFailure::Case::packageInvalid:
      case CodexPluginFailure::Case::verificationFailed: p.failureKey = StringKey::codexPluginVerificationFailed; break;
      case CodexPluginFailure::Case::operationFailed:
      case CodexPluginFailure::Case::timedOut:
        // These two failures do not say which operation they ended, so the state decides:
        // `removalFailed` gives the removal text, any other state the connect text.
        p.failureKey = state == State::removalFailed ? StringKey::codexPluginRemoveFailed
                                                     : StringKey::codexPluginConnectFailed;
        break;
    }
  }
  // Removal is offered beside connecting only for a verified target, and not while a removal is
  // already in progress.
  const bool removable = connection.hasVerifiedTarget() && !connection.removalInProgress();
  switch (state) {
    case State::idle:
    case State::failed:
      // The order of the pushes is the order of the elements: connect comes first, and remove
      // follows only in the settings.
      p.actions.push_back(Element::connectButton);
      if (settings && removable) p.actions.push_back(Element::removeButton);
      break;
    case State::connecting:
      p.actions.push_back(Element::connectingProgress);
      // A reconcile may wait behind another process as long as a connect.
      if (connection.operation() != CodexPluginConnecting::Operation::remove && !connection.removalInProgress()) {
        // The state alone does not settle this, since a removal can be in progress while it reads
        // `connecting`. In that case `removable` is false too, and the progress element stands
        // alone.
        p.actions.push_back(Element::cancelButton);
      }
      if (settings && removable) p.actions.push_back(Element::removeButton);
      break;
    case State::connected:
      p.actions.push_back(Element::connectedLabel);
      if (settings) p.actions.push_back(Element::removeButton);
      break;
    case State::removing: p.actions.push_back(Element::removingProgress); break;
    // The remove button stands alone here, so the removal can be tried again but no connect is
    // offered.
    case State::removalFailed: p.actions.push_back(Element::removeButton); break;
  }
  return p;
}

}  // namespace korvello
