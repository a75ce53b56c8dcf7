// The live transcript: a read-only, selectable document that shows a
// record's transcript while it is still produced and keeps it current
// without re-rendering it on every change. Each progressive change that
// continues the displayed cycle and revision is applied as in-place
// replacements at its display edits' UTF-16 ranges (QString counts UTF-16
// units, so the ranges map one to one); any other change rebuilds the
// document from the live source's whole text. The activity rows follow the
// transcript, after `transcriptEnd`. While the user has not scrolled away
// the end stays in sight; scrolling up stops following and the wrapper
// offers a return to the end.
//
//   view->updateTranscript(inputs);   // on every change of the source, rows or record
//
// Main actor only. Writes back to the follow binding are queued to a later
// turn of the event loop, never made during an update. Ownership rule: the
// source is read during `update` only and need not outlive the view.
#pragma once

#include <QTextEdit>
#include <QWidget>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/uuid.h"
#include "domain/settings/app_strings.h"
#include "domain/transcription/progressive_transcript_change.h"
#include "presentation/record_detail/live_transcript_text.h"

class QPushButton;

namespace korvello {

class ProgressiveTranscriptSource;

struct PostRecordingTranscriptInputs {
  Uuid recordID;
  bool isVisible = true;
  std::string transcript;  // the record's transcript Markdown as last loaded
  const ProgressiveTranscriptSource* source = nullptr;
  std::optional<ProgressiveTranscriptChange> transcriptChange;
  std::vector<ProgressiveTranscriptActivityRow> activityRows;
  std::string accessibilityLabel;
  AppStrings strings{AppLanguage::en};
  bool initiallyFollowsEnd = true;
  bool hasTerminalMessage = false;
};

class PostRecordingTranscriptDocumentView final : public QTextEdit {
public:
  // What an update did to the text, for tests and the benchmark.
  enum class LastUpdate { none, fullRebuild, incrementalEdit, activityRowRefresh };

  explicit PostRecordingTranscriptDocumentView(QWidget* parent = nullptr);

  // `followsEnd`: the binding's current value; `setFollowsEnd` writes it
  // (called on a later turn).
  void updateTranscript(const PostRecordingTranscriptInputs& inputs, bool followsEnd,
                        std::function<void(bool)> setFollowsEnd);

  bool isFollowingEnd() const { return isFollowingEnd_; }
  int transcriptEnd() const { return transcriptEnd_; }
  LastUpdate lastUpdate() const { return lastUpdate_; }
  // The text length in UTF-16 units, without the document's closing separator.
  int storageLength() const;

private:
  struct ContentIdentity {
    std::optional<std::string> transcript;
    std::optional<Uuid> cycleID;
    std::optional<std::int64_t> revision;
    std::vector<ProgressiveTranscriptActivityRow> activityRows;
    std::string localeIdentifier;
    int layoutWidth = 1;
    bool operator==(const ContentIdentity& other) const;
  };

  void setFollowingEnd(bool follow, bool publish, bool force);
  void userDidScroll();
  void replaceAll(const LiveTranscriptText& text);
  void insertStyled(int position, const LiveTranscriptText& text, bool asActivity);
  void appendRows(const std::vector<ProgressiveTranscriptActivityRow>& rows, const AppStrings& strings);
  void scrollToEnd();
  void scrollToY(int y);

  std::function<void(bool)> setFollowsEnd_;
  std::optional<Uuid> displayedRecordID_;
  std::optional<ContentIdentity> displayedContentIdentity_;
  bool displayedHasTerminalMessage_ = false;
  std::optional<Uuid> displayedCycleID_;
  std::optional<std::int64_t> displayedRevision_;
  int transcriptEnd_ = 0;
  bool isFollowingEnd_ = false;
  LastUpdate lastUpdate_ = LastUpdate::none;
};

// The document view with the return-to-end button over its bottom-trailing
// corner (shown while not following and rows are shown). It owns the
// follow binding.
class PostRecordingTranscriptView final : public QWidget {
public:
  explicit PostRecordingTranscriptView(QWidget* parent = nullptr);

  void updateTranscript(PostRecordingTranscriptInputs inputs);
  PostRecordingTranscriptDocumentView* documentView() const { return document_; }
  QPushButton* returnToEndButton() const { return returnToEnd_; }
  bool followsEnd() const { return followsEnd_; }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void refresh();
  void placeButton();

  PostRecordingTranscriptDocumentView* document_ = nullptr;
  QPushButton* returnToEnd_ = nullptr;
  std::optional<PostRecordingTranscriptInputs> inputs_;
  bool followsEnd_ = true;
};

}  // namespace korvello
