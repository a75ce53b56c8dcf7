// Fakes of the recording banners' host ports: the banner host counts the
// dismissals and the error contents it made (a label named "host-error"),
// the return counts the returns to the recording.
//
// Main actor only (the test's main loop).
#pragma once

#include <QLabel>

#include "ui/recording_banners.h"

namespace korvello {

class FakeRecordingMicrophoneBannerHost final : public RecordingMicrophoneBannerHost {
public:
  int dismissals = 0;
  int errorContents = 0;

  void dismissBanner() override { ++dismissals; }
  QWidget* makeErrorContent(QWidget* parent) override {
    ++errorContents;
    auto* label = new QLabel("Host's own view", parent);
    label->setObjectName("host-error");
    return label;
  }
};

class FakeRecordingReturning final : public RecordingReturning {
public:
  int returns = 0;
  void returnToRecording() override { ++returns; }
};

}  // namespace korvello
