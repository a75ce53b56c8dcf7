// `RecordingIndicatorMarkerRouting`: where a main window hands its recording
// indicator marker once the marker has registered the window: the
// meeting-app reminder's router keeps it (weakly) and delivers a pending
// reminder to it. A build without the reminder routes nowhere (`none()`).
//
// Main actor only.
#pragma once

namespace korvello {

class RecordingIndicatorMarker;

class RecordingIndicatorMarkerRouting {
public:
  virtual ~RecordingIndicatorMarkerRouting() = default;
  // Called each time the marker has registered its window.
  virtual void markerRegistered(RecordingIndicatorMarker& marker) = 0;

  // Routes nowhere.
  static RecordingIndicatorMarkerRouting& none() {
    class None final : public RecordingIndicatorMarkerRouting {
    public:
      void markerRegistered(RecordingIndicatorMarker&) override {}
    };
    static None none;
    return none;
  }
};

}  // namespace korvello
