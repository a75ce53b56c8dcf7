/*
 * Brings a text document in line with newly delivered inputs by changing as little of it as it
 * can, then restores the selection and scroll position. The document holds the transcript in `[0,
 * transcriptEnd_)` and the activity rows from there to the end. `updateTranscript` compares the
 * inputs with the `displayed…` members and picks a row refresh, in-place edits or a full rebuild.
 * The follow state exists twice: the document's `isFollowingEnd_` changes at once, while the
 * wrapper's `followsEnd_` learns of it through a queued callback and passes its value back on the
 * next `refresh`.
 */
#include "ui/record_detail/post_recording_transcript_view.h"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QPointer>
#include <QPushButton>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTimer>

#include "core/text/text.h"
#include "domain/languages/app_language.h"
#include "records/progressive_transcript_source.h"
#include "ui/app_palette.h"
#include "ui/qt_text.h"

namespace korvello {

namespace {

// Reads the UTF-16 units as QChars without conversion, so offsets into `text` stay valid in the
// result. The QString copies the data and does not depend on `text` afterwards.
QString liveQString(const std::u16string& text) {
  return QString(reinterpret_cast<const QChar*>(text.data()), static_cast<qsizetype>(text.size()));
}

// The colour is taken from the application palette when text is inserted, so text already in the
// document keeps its colour until it is inserted again.
QTextCharFormat liveTranscriptFormat() {
  QTextCharFormat format;
  format.setFontWeight(QFont::Normal);
  format.setForeground(QApplication::palette().color(QPalette::Text));
  return format;
}

QTextCharFormat liveActivityFormat() {
  QTextCharFormat format;
  format.setFontWeight(QFont::Normal);
  format.setForeground(QApplication::palette().color(QPalette::PlaceholderText));
  format.setFontStyleHint(QFont::Monospace);
  return format;
}

}  // namespace

// With a cycle on both sides, cycle and revision stand for the text, which spares comparing long
// transcripts. With none on either side the transcripts themselves are compared. A cycle on one
// side only is never equal, so switching between the two kinds of input counts as new content.
bool PostRecordingTranscriptDocumentView::ContentIdentity::operator==(const ContentIdentity& other) const {
  bool sameText = false;
  if (cycleID && other.cycleID) {
    sameText = *cycleID == *other.cycleID && revision == other.revision;
  } else if (!cycleID && !other.cycleID) {
    sameText = transcript == other.transcript;
  }
  return sameText && activityRows == other.activityRows && localeIdentifier == other.localeIdentifier &&
         layoutWidth == other.layoutWidth;
}

PostRecordingTranscriptDocumentView::PostRecordingTranscriptDocumentView(QWidget* parent) : QTextEdit(parent) {
  setObjectName("post-recording-transcript");
  setReadOnly(true);
  setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  setFrameShape(QFrame::NoFrame);
  setUndoRedoEnabled(false);
  setLineWrapMode(QTextEdit::WidgetWidth);
  viewport()->setAutoFillBackground(false);
  document()->setDocumentMargin(0);
  QFont font = AppPalette::bodyFont();
  font.setPointSizeF(14);
  document()->setDefaultFont(font);
  // Only what the user does moves the follow state: a wheel turn, a drag or
  // a click on the scroll bar all arrive as its actions.
  QObject::connect(verticalScrollBar(), &QScrollBar::actionTriggered, this, [this](int) { userDidScroll(); });
}

// An empty document still has one character, its closing separator, and so gives 0; "first" has 6
// and gives 5.
int PostRecordingTranscriptDocumentView::storageLength() const { return document()->characterCount() - 1; }

// The state changes at once; the owner is told only if `publish` is set, a callback exists, and
// the value changed or `force` asks for it regardless.
void PostRecordingTranscriptDocumentView::setFollowingEnd(bool follow, bool publish, bool force) {
  const bool changed = isFollowingEnd_ != follow;
  isFollowingEnd_ = follow;
  if (!publish || !setFollowsEnd_ || !(force || changed)) return;
  // Queued: the owner is never changed while it is updating this view.
  QTimer::singleShot(0, this, [this, follow] {
    // Checked again because an update may have replaced the callback since this was queued; the
    // one current by then is called. With `this` as the timer's context, nothing runs once the
    // view is gone.
    if (setFollowsEnd_) setFollowsEnd_(follow);
  });
}

// One unit of slack counts as the end: with a maximum of 500, slider positions 499 and 500 follow
// and 498 does not. Text too short to scroll has a maximum of 0 and follows.
void PostRecordingTranscriptDocumentView::userDidScroll() {
  QScrollBar* bar = verticalScrollBar();
  // The action has moved the slider but not yet the value.
  const bool atEnd = bar->sliderPosition() >= bar->maximum() - 1;
  setFollowingEnd(atEnd, true, false);
}

// The ranges in `text` count from its own start, so each is shifted by `position`: a heading at 3
// in text inserted at 40 begins at 43.
void PostRecordingTranscriptDocumentView::insertStyled(int position, const LiveTranscriptText& text, bool asActivity) {
  QTextCursor cursor(document());
  cursor.setPosition(position);
  cursor.insertText(liveQString(text.text), asActivity ? liveActivityFormat() : liveTranscriptFormat());
  QTextCharFormat heading;
  heading.setFontWeight(QFont::DemiBold);
  for (const Utf16Range& range : text.headingRanges) {
    cursor.setPosition(position + static_cast<int>(range.location));
    cursor.setPosition(position + static_cast<int>(range.location + range.length), QTextCursor::KeepAnchor);
    // Merging sets the weight alone and keeps the colour given at insertion.
    cursor.mergeCharFormat(heading);
  }
  if (!asActivity) {
    // Activity ranges replace the whole format and come after the headings, so where the two
    // overlap the activity look wins.
    const QTextCharFormat activity = liveActivityFormat();
    for (const Utf16Range& range : text.activityRanges) {
      cursor.setPosition(position + static_cast<int>(range.location));
      cursor.setPosition(position + static_cast<int>(range.location + range.length), QTextCursor::KeepAnchor);
      cursor.setCharFormat(activity);
    }
  }
}

// Leaves `transcriptEnd_` as it was; the caller has to set it to match the new text.
void PostRecordingTranscriptDocumentView::replaceAll(const LiveTranscriptText& text) {
  document()->clear();
  insertStyled(0, text, false);
}

// Adds the rows after whatever the document holds and does not move `transcriptEnd_`. The old rows
// must be gone by then, or they would stay in front of the new ones.
void PostRecordingTranscriptDocumentView::appendRows(const std::vector<ProgressiveTranscriptActivityRow>& rows,
                                                     const AppStrings& strings) {
  LiveTranscriptText tail = activityRowsText(rows, storageLength() > 0, strings);
  if (!tail.text.empty()) insertStyled(storageLength(), tail, false);
}

// `setValue` does not raise `actionTriggered`, so scrolling from code never passes for the user's
// and leaves the follow state alone.
void PostRecordingTranscriptDocumentView::scrollToEnd() {
  // Lays the document out to its end so that the scroll range is current.
  document()->documentLayout()->blockBoundingRect(document()->lastBlock());
  verticalScrollBar()->setValue(verticalScrollBar()->maximum());
}

void PostRecordingTranscriptDocumentView::scrollToY(int y) {
  document()->documentLayout()->blockBoundingRect(document()->lastBlock());
  QScrollBar* bar = verticalScrollBar();
  bar->setValue(std::min(bar->maximum(), std::max(y, 0)));
}

void PostRecordingTranscriptDocumentView::updateTranscript(const PostRecordingTranscriptInputs& inputs, bool followsEnd,
                                                           std::function<void(bool)> setFollowsEnd) {
  // Stored first, because `setFollowingEnd` below publishes through it.
  setFollowsEnd_ = std::move(setFollowsEnd);
  lastUpdate_ = LastUpdate::none;
  setAccessibleName(qtText(inputs.accessibilityLabel));

  bool reset = false;
  if (displayedRecordID_ != inputs.recordID) {
    displayedRecordID_ = inputs.recordID;
    displayedContentIdentity_.reset();
    displayedHasTerminalMessage_ = false;
    // Forced, so that the owner hears the starting state of a new record even when it equals the
    // last one. A record that already has a terminal message starts at its top.
    setFollowingEnd(inputs.initiallyFollowsEnd && !inputs.hasTerminalMessage, true, true);
    reset = true;
  } else if (followsEnd && !isFollowingEnd_) {
    // Set directly without publishing, since the request came from the owner. Scrolling here,
    // ahead of the early return below, makes a return to the end work even when the content has
    // not changed.
    isFollowingEnd_ = true;
    scrollToEnd();
  }

  const std::optional<ProgressiveTranscriptChange>& change = inputs.transcriptChange;
  ContentIdentity identity;
  // With a change present the transcript stays unset; cycle and revision identify the text
  // instead.
  if (!change) identity.transcript = inputs.transcript;
  if (change) {
    identity.cycleID = change->cycleID;
    identity.revision = change->revision;
  }
  identity.activityRows = inputs.activityRows;
  identity.localeIdentifier = std::string(localizationIdentifier(inputs.strings.language()));
  // The frame's width, not the viewport's: the scroll bar coming and going
  // with the text must not count as a new layout.
  identity.layoutWidth = std::max(width(), 1);

  // A new record always gets past this, as its displayed identity was reset above.
  if (displayedContentIdentity_ == identity && inputs.hasTerminalMessage == displayedHasTerminalMessage_) return;

  // Kept as a start and a length, because replacing text moves or collapses the live cursor. Which
  // end was the anchor is not kept: the restored selection has its anchor at the start.
  const QTextCursor saved = textCursor();
  const int savedLocation = std::min(saved.anchor(), saved.position());
  const int savedLength = std::abs(saved.position() - saved.anchor());
  const int savedOrigin = verticalScrollBar()->value();
  const bool terminalAppeared = inputs.hasTerminalMessage && !displayedHasTerminalMessage_;
  const bool wasFollowing = isFollowingEnd_;

  // Skipped when just the terminal message came or went; the text then stays and only the scroll
  // position is settled below.
  if (displayedContentIdentity_ != identity) {
    // Judged apart from the rows and the width, so a resize or a ticking row time leads to the row
    // refresh and not to a rebuild.
    const bool textUnchanged =
        change ? (displayedCycleID_ == change->cycleID && displayedRevision_ && *displayedRevision_ == change->revision)
               : (displayedContentIdentity_ && displayedContentIdentity_->transcript &&
                  *displayedContentIdentity_->transcript == inputs.transcript);
    const bool sameLocale =
        displayedContentIdentity_ && displayedContentIdentity_->localeIdentifier == identity.localeIdentifier;
    // A change can be applied only to the revision it was made from: with revision 4 displayed, a
    // change from 4 to 5 fits, while one from 5 to 6 means a step was missed and leads to a
    // rebuild.
    const bool applicable =
        change && !change->resetsDocument && displayedCycleID_ == change->cycleID &&
        ((change->previousRevision && displayedRevision_ && *change->previousRevision == *displayedRevision_ &&
          *displayedRevision_ != change->revision) ||
         (!change->previousRevision && !displayedRevision_));

    // The live source, when there is one, takes precedence over the loaded transcript. Its
    // `didMaterialize` hook runs each time its whole text is about to be read.
    auto fullRebuild = [&] {
      std::pair<LiveTranscriptText, std::int64_t> made;
      if (inputs.source != nullptr) {
        if (inputs.source->didMaterialize) inputs.source->didMaterialize();
        made = makeDisplayDocumentText(inputs.source->text(), inputs.activityRows, inputs.strings);
      } else {
        made = makeDocumentText(inputs.transcript, inputs.activityRows, inputs.strings);
      }
      replaceAll(made.first);
      transcriptEnd_ = static_cast<int>(made.second);
      lastUpdate_ = LastUpdate::fullRebuild;
    };

    // Has to be tested first: `displayedCycleID_` and `displayedRevision_` still describe the
    // previous record here and could make the branches below match.
    if (reset) {
      fullRebuild();
    } else if (textUnchanged && sameLocale) {
      // Cuts everything from `transcriptEnd_` on, which is the old rows, and writes the new ones
      // there; the transcript is not touched.
      QTextCursor cursor(document());
      cursor.setPosition(transcriptEnd_);
      cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
      cursor.removeSelectedText();
      appendRows(inputs.activityRows, inputs.strings);
      lastUpdate_ = LastUpdate::activityRowRefresh;
    } else if (applicable && !textUnchanged) {
      // An edit outside the transcript part cannot come from the displayed
      // text; the whole text is rebuilt instead of applying it piecewise.
      bool fits = true;
      {
        // A dry run over the lengths, before anything is modified. Each range refers to the text
        // left by the edits before it: at length 15, replacing 5 units with 8 gives 18, and the
        // next edit is checked against 18.
        std::int64_t length = transcriptEnd_;
        for (const ProgressiveTranscriptEdit& edit : change->displayEdits) {
          if (edit.range.location < 0 || edit.range.length < 0 || edit.range.location + edit.range.length > length) {
            fits = false;
            break;
          }
          length += static_cast<std::int64_t>(text::utf16Length(edit.text)) - edit.range.length;
        }
      }
      if (fits) {
        QTextCursor cursor(document());
        // The edit block covers the whole document, so the changes made through the other cursors
        // below join it and are laid out together at `endEditBlock`.
        cursor.beginEditBlock();
        // The rows go first, so that text added at the transcript's end is not mixed with them and
        // the length afterwards is the transcript's alone.
        cursor.setPosition(transcriptEnd_);
        cursor.movePosition(QTextCursor::End, QTextCursor::KeepAnchor);
        cursor.removeSelectedText();
        for (const ProgressiveTranscriptEdit& edit : change->displayEdits) {
          QTextCursor replace(document());
          replace.setPosition(static_cast<int>(edit.range.location));
          replace.setPosition(static_cast<int>(edit.range.location + edit.range.length), QTextCursor::KeepAnchor);
          replace.removeSelectedText();
          insertStyled(static_cast<int>(edit.range.location), attributedEditText(edit), false);
        }
        // Must be read before the rows return, or they would count as transcript.
        transcriptEnd_ = storageLength();
        appendRows(inputs.activityRows, inputs.strings);
        cursor.endEditBlock();
        lastUpdate_ = LastUpdate::incrementalEdit;
      } else {
        fullRebuild();
      }
    } else {
      fullRebuild();
    }
  }

  const int length = storageLength();
  if (reset) {
    // A new record starts with the cursor at 0, so no selection carries over from the previous
    // one.
    QTextCursor cursor(document());
    cursor.setPosition(0);
    setTextCursor(cursor);
    if (isFollowingEnd_) {
      scrollToEnd();
    } else {
      scrollToY(0);
    }
  } else {
    QTextCursor cursor(document());
    // Clamps to the new text: a selection from 10 to 22 in a text now 16 long becomes 10 to 16.
    const int location = std::min(savedLocation, length);
    cursor.setPosition(location);
    cursor.setPosition(location + std::min(length - location, savedLength), QTextCursor::KeepAnchor);
    // setTextCursor would scroll the selection into view; the scroll
    // position is restored below.
    setTextCursor(cursor);
    // The message ends following and shows the top. A reader who was not following keeps their
    // place through the last branch.
    if (terminalAppeared && wasFollowing) {
      setFollowingEnd(false, true, false);
      scrollToY(0);
    } else if (!terminalAppeared && wasFollowing) {
      scrollToEnd();
    } else {
      scrollToY(savedOrigin);
    }
  }

  // Recorded last, since the decisions above compare against the previous values.
  displayedContentIdentity_ = identity;
  displayedCycleID_ = change ? std::optional<Uuid>(change->cycleID) : std::nullopt;
  displayedRevision_ = change ? std::optional<std::int64_t>(change->revision) : std::nullopt;
  displayedHasTerminalMessage_ = inputs.hasTerminalMessage;
}

PostRecordingTranscriptView::PostRecordingTranscriptView(QWidget* parent) : QWidget(parent) {
  setObjectName("post-recording-transcript-view");
  document_ = new PostRecordingTranscriptDocumentView(this);
  returnToEnd_ = new QPushButton(this);
  returnToEnd_->setObjectName("progressive-return-to-end");
  returnToEnd_->hide();
  // `refresh` hands the document a true value while it is not following, which it takes as the
  // request to scroll to the end.
  QObject::connect(returnToEnd_, &QPushButton::clicked, this, [this] {
    followsEnd_ = true;
    refresh();
  });
}

void PostRecordingTranscriptView::updateTranscript(PostRecordingTranscriptInputs inputs) {
  inputs_ = std::move(inputs);
  refresh();
}

void PostRecordingTranscriptView::refresh() {
  // A resize can come before the first inputs.
  if (!inputs_) return;
  document_->setVisible(inputs_->isVisible);
  QPointer<PostRecordingTranscriptView> self(this);
  // The document keeps this callback and calls it on a later turn, hence the guarded pointer.
  // Returning on an equal value stops `refresh` and the publishing from triggering each other
  // endlessly.
  document_->updateTranscript(*inputs_, followsEnd_, [self](bool follows) {
    if (!self || self->followsEnd_ == follows) return;
    self->followsEnd_ = follows;
    self->refresh();
  });
  const QString title = qtText(inputs_->strings.text(StringKey::progressiveReturnToEnd));
  returnToEnd_->setText(title);
  returnToEnd_->setAccessibleName(title);
  returnToEnd_->setVisible(inputs_->isVisible && !followsEnd_ && !inputs_->activityRows.empty());
  placeButton();
}

void PostRecordingTranscriptView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // Comes before `refresh`, which compares the document's own width with the displayed one.
  document_->setGeometry(rect());
  placeButton();
  // The layout width is part of what is shown.
  refresh();
}

// Needs the current title, which decides the size. In a 320 by 160 view a 100 by 24 button lands
// at 212, 128. It is raised because it overlaps its sibling, the document.
void PostRecordingTranscriptView::placeButton() {
  returnToEnd_->adjustSize();
  const QSize size = returnToEnd_->sizeHint();
  returnToEnd_->move(width() - size.width() - 8, height() - size.height() - 8);
  returnToEnd_->raise();
}

}  // namespace korvello
