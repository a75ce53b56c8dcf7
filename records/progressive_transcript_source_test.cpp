/*
 * Pins down which changes a progressive transcript source accepts, and what its text, latest
 * change and observers show afterwards. The helpers build edits and changes from the few values a
 * case cares about, and each test drives a fresh source through `apply` one revision after
 * another. Refused changes are checked together with the state they leave behind, not only for the
 * exception.
 */
#include "records/progressive_transcript_source.h"

#include <gtest/gtest.h>

#include "core/text/text.h"
#include "domain/transcription/full_audio_progressive_recognition_error.h"

namespace korvello {
namespace {

const Uuid kCycle = Uuid::random();

ProgressiveTranscriptEdit display(std::int64_t location, std::int64_t length, std::string text) {
  return ProgressiveTranscriptEdit{0, 0, {location, length}, std::move(text), {}};
}

// The defaulted cycle keeps a test's changes in one cycle; a case that needs a foreign one passes
// its own identity.
ProgressiveTranscriptChange change(std::int64_t revision, std::optional<std::int64_t> previous, bool resets,
                                   std::vector<ProgressiveTranscriptEdit> edits, Uuid cycle = kCycle) {
  return ProgressiveTranscriptChange{cycle, revision, previous, resets, {}, std::move(edits)};
}

std::string text(const ProgressiveTranscriptSource& source) { return text::toUtf8(source.text()); }

TEST(ProgressiveTranscriptSourceTest, OnlyAResetOrTheNextRevisionOfTheCycleIsApplied) {
  ProgressiveTranscriptSource source;
  EXPECT_THROW(source.apply(change(1, std::nullopt, false, {display(0, 0, "x")})), FullAudioProgressiveRecognitionError);
  EXPECT_FALSE(source.change());

  source.apply(change(4, std::nullopt, true, {display(0, 0, "Привет")}));
  // Six letters precede the insertion but take twelve bytes in UTF-8, so location 6 shows that
  // edit ranges do not count bytes.
  source.apply(change(5, 4, false, {display(6, 0, " 👩‍💻")}));
  EXPECT_EQ(text(source), "Привет 👩‍💻");
  // Revision 5 is current, so each case breaks one rule: previous 3 is not the current revision,
  // an absent previous comes without a reset, and the last one names another cycle.
  for (const auto& refused : {change(6, 3, false, {display(0, 0, "y")}), change(6, std::nullopt, false, {}),
                              change(6, 5, false, {display(0, 0, "y")}, Uuid::random())}) {
    EXPECT_THROW(source.apply(refused), FullAudioProgressiveRecognitionError);
  }
  EXPECT_EQ(text(source), "Привет 👩‍💻");
  EXPECT_EQ(source.change()->revision, 5);

  // A reset of another cycle replaces everything; one without edits empties.
  source.apply(change(1, std::nullopt, true, {display(0, 0, "new")}, Uuid::random()));
  EXPECT_EQ(text(source), "new");
  source.apply(change(2, std::nullopt, true, {}));
  EXPECT_EQ(text(source), "");
  EXPECT_FALSE(source.hasText());
}

TEST(ProgressiveTranscriptSourceTest, EditRangesMustLieInsideTheText) {
  ProgressiveTranscriptSource source;
  source.apply(change(1, std::nullopt, true, {display(0, 0, "abc")}));
  source.apply(change(2, 1, false, {display(3, 0, "d")}));  // length 0 at the end appends
  EXPECT_EQ(text(source), "abcd");
  // The first edit stays applied; `change` and `hasText` keep their values.
  EXPECT_THROW(source.apply(change(3, 2, false, {display(0, 1, "A"), display(5, 0, "x")})),
               FullAudioProgressiveRecognitionError);
  // The text is four characters long when the second edit arrives, so location 5 lies past the
  // end, while 4 would still have appended.
  EXPECT_EQ(text(source), "Abcd");
  EXPECT_EQ(source.change()->revision, 2);
}

TEST(ProgressiveTranscriptSourceTest, ObserversHearOnlyRealChanges) {
  ProgressiveTranscriptSource source;
  int changes = 0, hasTexts = 0;
  auto a = source.observationRegistrar().observe(ProgressiveTranscriptSource::kChange, [&] { ++changes; });
  auto b = source.observationRegistrar().observe(ProgressiveTranscriptSource::kHasText, [&] { ++hasTexts; });
  auto first = change(1, std::nullopt, true, {display(0, 0, "a")});
  source.apply(first);
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(hasTexts, 1);
  source.apply(first);  // an equal change: no notification
  EXPECT_EQ(changes, 1);
  EXPECT_EQ(hasTexts, 1);
}

}  // namespace
}  // namespace korvello
