// `ContentViewSelection`: what the window shows of its library, the record
// selected in the sidebar, its detail's tab and whether the history list
// is shown, with the guarded change that saves the transcript draft first.
//
// Owned by `ContentViewState`; main actor only.
#pragma once

#include <functional>
#include <optional>

#include "core/concurrency/task_handle.h"
#include "core/uuid.h"
#include "presentation/record_detail/record_tab.h"

namespace korvello {

class ContentViewState;

struct SidebarDestination {
  Uuid recordID;
  bool operator==(const SidebarDestination&) const = default;
};

struct DetailTabSelection {
  Uuid recordID;
  RecordTab tab;
  bool operator==(const DetailTabSelection&) const = default;
};

class ContentViewSelection {
public:
  explicit ContentViewSelection(ContentViewState& window) : window_(window) {}
  ContentViewSelection(const ContentViewSelection&) = delete;
  ContentViewSelection& operator=(const ContentViewSelection&) = delete;

  const std::optional<SidebarDestination>& current() const { return current_; }
  void setCurrent(std::optional<SidebarDestination> selection);
  const std::optional<DetailTabSelection>& detailTabSelection() const { return detailTabSelection_; }
  void setDetailTabSelection(std::optional<DetailTabSelection> selection);
  bool isHistoryVisible() const { return isHistoryVisible_; }
  void toggleHistory();
  bool isSelectedRecordPresent() const;

  // Guarded selection: the transcript draft is saved first, and the change
  // applied only once it is (and only while `condition` holds then).
  void requestSelection(std::optional<SidebarDestination> destination, bool leavesSettings,
                        std::function<bool()> condition = {});
  // The sidebar's write: dropped while the settings or a hidden history
  // cover the list.
  void writeSidebarSelection(std::optional<SidebarDestination> destination);
  bool hasPendingSidebarSelection() const { return pendingSidebarSelection_.has_value(); }

private:
  friend class ContentViewState;
  friend class ContentViewRecording;

  void applySelection(std::optional<SidebarDestination> destination, bool leavesSettings,
                      const std::function<bool()>& condition);
  // The recording of the record on screen ended: its detail turns to the
  // transcript. The caller notifies.
  void recordingChanged(const std::optional<Uuid>& before, const std::optional<Uuid>& after);

  ContentViewState& window_;
  std::optional<SidebarDestination> current_;
  std::optional<DetailTabSelection> detailTabSelection_;
  bool isHistoryVisible_ = true;
  std::optional<TaskHandle<void>> pendingSidebarSelection_;
};

}  // namespace korvello
