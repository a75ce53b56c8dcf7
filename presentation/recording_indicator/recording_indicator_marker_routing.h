// `RecordingIndicatorMarkerRouting`: where the window hands its recording
// indicator marker once the marker has registered the window: the
// meeting-app reminder's router keeps it (weakly) and delivers a pending
// reminder to it. The composition root implements it over the router; a
// build without the reminder routes nowhere.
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
};

}  // namespace korvello
