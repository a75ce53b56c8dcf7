/*
 * Checks the live transcript widgets by comparing their text, formats, cursor and scroll position
 * after updates, with `lastUpdate` telling which path each update took. A seeded random run feeds
 * formatter changes to a source and a view and compares the view at each shown step with a fresh
 * one that had to rebuild. The remaining tests pin single rules: when a rebuild is due, what
 * happens to a selection, and how following the end stops and resumes. The application object has
 * to exist before any widget, so each test begins with `qtTestApplication()`.
 */
#include "ui/record_detail/post_recording_transcript_view.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>

#include <random>

#include "domain/transcription/progressive_transcript_formatter.h"
#include "records/progressive_transcript_source.h"
#include "ui/testing/qt_test_application.h"

namespace korvello {
namespace {

using Row = ProgressiveTranscriptActivityRow;

// The semibold runs of a document, adjoining ones joined.
std::vector<std::pair<int, int>> semiboldRuns(const QTextDocument& document) {
  // Positions count from the start of the document, so runs from two documents can be compared
  // directly.
  std::vector<std::pair<int, int>> runs;
  for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
    for (auto it = block.begin(); !it.atEnd(); ++it) {
      const QTextFragment fragment = it.fragment();
      if (!fragment.isValid() || fragment.charFormat().fontWeight() != QFont::DemiBold) continue;
      // Text of one weight can be split into fragments that differ in some other property, and an
      // edited document may be split differently from a rebuilt one. Runs (0, 4) and (4, 3)
      // therefore become (0, 7). Runs in different paragraphs stay apart, as the separator between
      // them takes a position.
      if (!runs.empty() && runs.back().first + runs.back().second == fragment.position()) {
        runs.back().second += fragment.length();
      } else {
        runs.emplace_back(fragment.position(), fragment.length());
      }
    }
  }
  return runs;
}

// Keeps one record ID for a whole run, so that only the first update counts as a new record.
struct LiveTranscriptHarness {
  PostRecordingTranscriptInputs inputs;
  LiveTranscriptHarness() {
    inputs.recordID = Uuid::random();
    inputs.accessibilityLabel = "Transcript";
  }
};

// A view that has only ever rebuilt: the reference for the same source.
void expectSameAsRebuild(const PostRecordingTranscriptDocumentView& view, const ProgressiveTranscriptSource& source,
                         const std::vector<Row>& rows, const std::string& step) {
  // A new view has no displayed record, so its first update must rebuild from the source's whole
  // text.
  PostRecordingTranscriptDocumentView reference;
  PostRecordingTranscriptInputs inputs;
  inputs.recordID = Uuid::random();
  inputs.source = &source;
  inputs.transcriptChange = source.change();
  inputs.activityRows = rows;
  // Without a callback the follow state is published to nobody, and no timer is queued.
  reference.updateTranscript(inputs, true, {});
  // A failed ASSERT leaves this helper only; the calling test carries on with its next step.
  ASSERT_EQ(reference.lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::fullRebuild);
  ASSERT_EQ(view.document()->toPlainText(), reference.document()->toPlainText()) << step;
  ASSERT_EQ(semiboldRuns(*view.document()), semiboldRuns(*reference.document())) << step;
  // Text that looks right is not enough: a wrong end would make the next update cut or edit at the
  // wrong place.
  ASSERT_EQ(view.transcriptEnd(), reference.transcriptEnd()) << step;
}

// Most steps append to the current cycle. Of the 20 action values, 0 changes the rows, 1 repeats
// the last delivery, 2 starts a new cycle, 3 resets within the cycle and 4 withholds a change from
// the view.
TEST(PostRecordingTranscriptViewTest, IncrementalUpdatesMatchAFullRebuildAfterEveryStep) {
  qtTestApplication();
  for (TranscriptFormat format : {TranscriptFormat::frequentTimecodes, TranscriptFormat::largeFragments}) {
    // Fixed seeds make the sequence of actions and blocks the same on each run, so a step named in
    // a failure can be reached again.
    std::mt19937 random(format == TranscriptFormat::largeFragments ? 7 : 11);
    ProgressiveTranscriptFormatter formatter;
    ProgressiveTranscriptSource source;
    PostRecordingTranscriptDocumentView view;
    LiveTranscriptHarness harness;
    Uuid cycle = Uuid::random();
    std::int64_t revision = 0;
    double clock = 0;
    int incremental = 0;
    bool shown = false;  // the source's last change reached the view
    // The emoji takes two UTF-16 units and the Cyrillic letters two bytes each in UTF-8, so
    // offsets counted in bytes or code points would miss. The others carry characters that have a
    // meaning in Markdown.
    const char* words[] = {"привет", "мир 🎙", "hello", "a*b", "[x]", "ещё одно"};
    for (int step = 0; step < 120; ++step) {
      // The first change of a cycle replaces the document.
      const int action = step == 0 ? 3 : static_cast<int>(random() % 20);
      const std::string name = std::to_string(static_cast<int>(format)) + "/" + std::to_string(step);
      if (action == 0) {
        // Only the rows change: the listening row's time grows.
        harness.inputs.activityRows = {Row{"listening", std::nullopt, clock, Row::Kind::listening}};
      } else if (action == 1 && shown) {
        // The same change delivered again changes nothing.
        const QString before = view.document()->toPlainText();
        // Cycle, revision, rows, language and width are all equal, so the update has to return
        // before touching the text.
        view.updateTranscript(harness.inputs, true, {});
        ASSERT_EQ(view.lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::none) << name;
        ASSERT_EQ(view.document()->toPlainText(), before);
        continue;
      } else {
        if (action == 2) {
          cycle = Uuid::random();  // another cycle starts over
          // The new cycle begins with a fresh formatter, while `revision` and `clock` keep growing
          // across cycles.
          formatter = {};
        }
        // One to three blocks, each starting where the last one ended and lasting 1 to 40 seconds.
        std::vector<FullAudioTranscriptBlock> blocks;
        for (int i = 0, n = 1 + static_cast<int>(random() % 3); i < n; ++i) {
          const double start = clock;
          clock += 1 + static_cast<double>(random() % 40);
          blocks.push_back({words[random() % 6], start, clock, std::nullopt});
        }
        ++revision;
        const bool reset = action == 2 || action == 3;
        ProgressiveTranscriptChange change =
            formatter.makeChange(reset ? ProgressiveTranscriptUpdate::reset(revision, blocks, format)
                                       : ProgressiveTranscriptUpdate::append(revision, blocks, format),
                                 cycle);
        // The source takes the change before the view sees it, because a rebuild reads the
        // source's text and must find the same revision there.
        source.apply(change);
        harness.inputs.source = &source;
        harness.inputs.transcriptChange = change;
        // A gap: this change is never shown; the next one cannot continue.
        shown = action != 4;
        if (!shown) continue;
      }
      view.updateTranscript(harness.inputs, true, {});
      // Counted because the comparison below would also pass if the view rebuilt on each step.
      if (view.lastUpdate() == PostRecordingTranscriptDocumentView::LastUpdate::incrementalEdit) ++incremental;
      expectSameAsRebuild(view, source, harness.inputs.activityRows, name);
    }
    EXPECT_GT(incremental, 40) << "most steps continue the displayed revision";
    // One run is expected however many blocks were appended; a heading left behind elsewhere in
    // the text would raise the count.
    if (format == TranscriptFormat::largeFragments) {
      EXPECT_EQ(semiboldRuns(*view.document()).size(), 1u);
    }
  }
}

// Takes one view through the paths in turn, each update differing from the last in a single
// respect: a new record, a continuing revision, a reset, new rows, another language.
TEST(PostRecordingTranscriptViewTest, TheFirstUpdateRebuildsAndAChangeThatDoesNotContinueRebuildsAgain) {
  qtTestApplication();
  ProgressiveTranscriptFormatter formatter;
  ProgressiveTranscriptSource source;
  const Uuid cycle = Uuid::random();
  // Revision 1 resets and later ones append, each with a single one-second block. Formatter and
  // source are shared and keep state, so the calls must be made in order of revision.
  auto next = [&](std::int64_t revision, double start) {
    std::vector<FullAudioTranscriptBlock> blocks = {{"text", start, start + 1, std::nullopt}};
    ProgressiveTranscriptChange change = formatter.makeChange(
        revision == 1 ? ProgressiveTranscriptUpdate::reset(revision, blocks, TranscriptFormat::frequentTimecodes)
                      : ProgressiveTranscriptUpdate::append(revision, blocks, TranscriptFormat::frequentTimecodes),
        cycle);
    source.apply(change);
    return change;
  };
  PostRecordingTranscriptDocumentView view;
  PostRecordingTranscriptInputs inputs;
  inputs.recordID = Uuid::random();
  inputs.source = &source;
  inputs.transcriptChange = next(1, 0);
  view.updateTranscript(inputs, true, {});
  EXPECT_EQ(view.lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::fullRebuild);
  // The cursor goes to the start even though the view follows the end.
  EXPECT_EQ(view.textCursor().position(), 0);
  EXPECT_EQ(view.document()->toPlainText(), "[00:00:00] text");

  // Continues revision 1, which is the one displayed, so it can be applied in place.
  inputs.transcriptChange = next(2, 5);
  view.updateTranscript(inputs, true, {});
  EXPECT_EQ(view.lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::incrementalEdit);

  // A change with `resetsDocument`, even of the same cycle, is never applied piecewise.
  ProgressiveTranscriptChange reset = formatter.makeChange(
      ProgressiveTranscriptUpdate::reset(3, {{"again", 0, 1, std::nullopt}}, TranscriptFormat::frequentTimecodes), cycle);
  source.apply(reset);
  inputs.transcriptChange = reset;
  view.updateTranscript(inputs, true, {});
  EXPECT_EQ(view.lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::fullRebuild);
  EXPECT_EQ(view.document()->toPlainText(), "[00:00:00] again");

  // Another interface language rebuilds the rows in it.
  inputs.activityRows = {Row{"listening", std::nullopt, 3, Row::Kind::listening}};
  // Cycle and revision are still those of the reset, so just the part after the transcript is
  // rewritten.
  view.updateTranscript(inputs, true, {});
  EXPECT_EQ(view.lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::activityRowRefresh);
  inputs.strings = AppStrings(AppLanguage::ru);
  // The revision has not moved, so there are no edits to apply, and the changed language rules out
  // the row refresh; what is left is the rebuild.
  view.updateTranscript(inputs, true, {});
  EXPECT_EQ(view.lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::fullRebuild);
  EXPECT_TRUE(view.document()->toPlainText().endsWith(
      QString::fromStdString(AppStrings(AppLanguage::ru).text(StringKey::progressiveListening))));
}

// Sets no source and no change, so the view compares the transcripts themselves.
TEST(PostRecordingTranscriptViewTest, AUserSelectionSurvivesUpdatesAndIsClampedWhenTheTextShrinks) {
  qtTestApplication();
  PostRecordingTranscriptDocumentView view;
  PostRecordingTranscriptInputs inputs;
  inputs.recordID = Uuid::random();
  inputs.transcript = "first paragraph of text";
  inputs.activityRows = {Row{"listening", std::nullopt, 0, Row::Kind::listening}};
  view.updateTranscript(inputs, false, {});
  QTextCursor selection(view.document());
  // Positions 6 to 15 cover "paragraph".
  selection.setPosition(6);
  selection.setPosition(15, QTextCursor::KeepAnchor);
  view.setTextCursor(selection);

  // A new row time alone: the rows lie behind the transcript, so the selected range stays as it
  // is.
  inputs.activityRows = {Row{"listening", std::nullopt, 9, Row::Kind::listening}};
  view.updateTranscript(inputs, false, {});
  EXPECT_EQ(view.textCursor().selectionStart(), 6);
  EXPECT_EQ(view.textCursor().selectionEnd(), 15);

  // The text is now 5 units long, so the saved start of 6 is cut to 5 and no length remains: the
  // selection collapses to a cursor at the end.
  inputs.transcript = "first";
  inputs.activityRows = {};
  view.updateTranscript(inputs, false, {});
  EXPECT_EQ(view.document()->toPlainText(), "first");
  EXPECT_EQ(view.textCursor().selectionStart(), 5);
  EXPECT_EQ(view.textCursor().selectionEnd(), 5);
}

TEST(PostRecordingTranscriptViewTest, ScrollingUpStopsFollowingAndTheReturnToEndButtonResumesIt) {
  qtTestApplication();
  PostRecordingTranscriptView view;
  // Small enough for 60 paragraphs to overflow, as the test needs a scroll range. The view is
  // shown because `isVisible` is false for a child of a hidden window.
  view.resize(320, 160);
  view.show();
  PostRecordingTranscriptInputs inputs;
  inputs.recordID = Uuid::random();
  for (int i = 0; i < 60; ++i) inputs.transcript += "line " + std::to_string(i) + "\n\n";
  // The return button appears only when there are rows, so one is needed here.
  inputs.activityRows = {Row{"listening", std::nullopt, 0, Row::Kind::listening}};
  view.updateTranscript(inputs);
  QScrollBar* bar = view.documentView()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_TRUE(view.documentView()->isFollowingEnd());
  EXPECT_FALSE(view.returnToEndButton()->isVisible());

  // Raises `actionTriggered` as a user's page-up does; setting the value directly would leave the
  // view following.
  bar->triggerAction(QAbstractSlider::SliderPageStepSub);
  EXPECT_FALSE(view.documentView()->isFollowingEnd());
  // The binding learns of it on a later turn.
  EXPECT_TRUE(view.followsEnd());
  // Runs the queued callbacks. The first update's forced publish is among them, but it carries
  // true, which the wrapper already holds, and so changes nothing.
  QApplication::processEvents();
  EXPECT_FALSE(view.followsEnd());
  EXPECT_TRUE(view.returnToEndButton()->isVisible());
  EXPECT_FALSE(view.returnToEndButton()->accessibleName().isEmpty());

  // New text does not pull the view down while it does not follow.
  const int position = bar->value();
  // The longer transcript makes the view rebuild, so this shows that the scroll position survives
  // a complete replacement of the text.
  inputs.transcript += "more\n\n";
  view.updateTranscript(inputs);
  EXPECT_EQ(bar->value(), position);

  // `click` runs its handler before returning, and the document takes the request within the same
  // `refresh`, so no events need processing before the checks.
  view.returnToEndButton()->click();
  EXPECT_TRUE(view.documentView()->isFollowingEnd());
  EXPECT_EQ(bar->value(), bar->maximum());
  EXPECT_FALSE(view.returnToEndButton()->isVisible());
}

TEST(PostRecordingTranscriptViewTest, ATerminalMessageWhileFollowingShowsTheTopAndStopsFollowing) {
  qtTestApplication();
  PostRecordingTranscriptView view;
  view.resize(320, 160);
  view.show();
  PostRecordingTranscriptInputs inputs;
  inputs.recordID = Uuid::random();
  for (int i = 0; i < 60; ++i) inputs.transcript += "line " + std::to_string(i) + "\n\n";
  // Lets the shown window settle its size first, and the call after the update delivers the forced
  // follow state.
  QApplication::processEvents();
  view.updateTranscript(inputs);
  QApplication::processEvents();
  QScrollBar* bar = view.documentView()->verticalScrollBar();
  ASSERT_EQ(bar->value(), bar->maximum());
  // Nothing but the flag changes, so the text must stay untouched, which `LastUpdate::none`
  // confirms, while the scroll position still moves to the top.
  inputs.hasTerminalMessage = true;
  view.updateTranscript(inputs);
  EXPECT_EQ(view.documentView()->lastUpdate(), PostRecordingTranscriptDocumentView::LastUpdate::none);
  EXPECT_EQ(bar->value(), 0);
  // Asks the document, whose state changes at once; the wrapper would learn of it on a later turn.
  EXPECT_FALSE(view.documentView()->isFollowingEnd());
}

}  // namespace
}  // namespace korvello
