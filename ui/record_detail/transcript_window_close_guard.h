// `TranscriptWindowCloseGuard`: keeps a window from closing while its
// transcript draft holds text that is not on disk. An invisible marker
// widget placed in the window's content; once it is in a window it watches
// that window's close requests. A close with nothing to save goes through; a
// close with unsaved text is refused while the draft is flushed, and the
// window closes itself once the flush succeeded (a failed flush leaves the
// window open, the draft's failure says why). A close request during that
// save is refused.
//
// Main actor only. Ownership rule: the window owns the marker (a child of
// its content); the marker shares the draft.
#pragma once

#include <QPointer>
#include <QWidget>

#include <memory>

namespace korvello {

class RecordTranscriptDraft;

class TranscriptWindowCloseGuard final : public QWidget {
public:
  TranscriptWindowCloseGuard(std::shared_ptr<RecordTranscriptDraft> draft, QWidget* parent);
  ~TranscriptWindowCloseGuard() override;

  bool isSaving() const { return isSaving_; }

protected:
  bool event(QEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void watchWindow();

  std::shared_ptr<RecordTranscriptDraft> draft_;
  QPointer<QWidget> watched_;
  bool isSaving_ = false;
};

}  // namespace korvello
