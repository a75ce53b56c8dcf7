/*
 * Checks how AppStrings turns keys, numbers and failure values into interface texts. Tests of
 * fallback and language choice pass in small bundles built here, so their expectations don't
 * depend on the real wording; tests of composed messages leave the bundle out and read the
 * application's own tables. Those tables are then checked key by key against
 * expectedPlaceholders(), because a text whose placeholders differ from what its callers pass
 * would print wrong or incomplete messages. Many expectations are literal texts, so rewording a
 * table entry means changing the matching literal here too.
 */
#include "domain/settings/app_strings.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cmath>
#include <limits>
#include <map>

#include "domain/settings/string_tables.h"

namespace korvello {
namespace {

// A base bundle with a German table that lacks most keys, an English table
// that lacks "copy", and nothing for French.
StringBundle testBundle() {
  // The two tables differ in wording and also in punctuation: audioEngineIssueFormat joins with a
  // colon in English and with a dash in German. A result therefore shows which table supplied the
  // format and which supplied the parts inside it.
  return StringBundle({
      {"en",
       {{"cancel", "Cancel"},
        {"delete", "Delete"},
        {"summaryNetworkError", "Network error."},
        {"summaryHTTPErrorFormat", "%@ (HTTP %lld)"},
        {"durationMinutesFormat", "%lld min"},
        {"modelSetDownloadProgressFormat", "Downloading %@"},
        {"modelResourcesMissingBytesFormat", "%@ missing"},
        {"audioEngineIssueFormat", "%@: %@"},
        {"unknownAudioEngineFormat", "%@ %@"},
        {"unknownAudioEngineSuffix", "(unknown)"},
        {"directCaptureRecordingEngineName", "Direct capture"},
        {"audioFinalizationFailureMessage", "Not finished."},
        {"systemAudioUnavailableMessage", "No system audio."},
        {"systemAudioUnavailableAutomaticPauseMessage", "No system audio; paused."},
        {"recordFolderDeletionFailure", "Deleted %lld, left %lld."}}},
      {"de",
       {{"cancel", "Abbrechen"},
        {"delete", std::string(missingLocalizationMarker)},
        {"summaryNetworkError", "Netzwerkfehler."},
        {"durationMinutesFormat", "%2$@ %1$.1f Min."},
        {"modelSetDownloadProgressFormat", "Lade %@"},
        {"audioEngineIssueFormat", "%@ – %@"},
        {"directCaptureRecordingEngineName", "Direktaufnahme (de)"},
        {"audioFinalizationFailureMessage", "Nicht beendet."},
        {"systemAudioUnavailableMessage", "Kein Systemton."},
        {"systemAudioUnavailableAutomaticPauseMessage", "Kein Systemton; pausiert."}}},
  });
}

// A lookup goes from the table of the chosen language to the English table and ends at the key's
// own text, so text() gives something readable even when no table has the key.
TEST(AppStringsTest, FallbackChain) {
  StringBundle bundle = testBundle();
  AppStrings german(AppLanguage::de, bundle);
  EXPECT_EQ(german.text(StringKey::cancel), "Abbrechen");
  EXPECT_EQ(german.text(StringKey::delete_), "Delete");  // an entry holding the marker is missing
  EXPECT_EQ(german.text(StringKey::copy), "copy");        // missing everywhere: the key
  // With no French table the pointer is null, yet text() still works, since it goes on to the
  // English table of the same bundle.
  AppStrings french(AppLanguage::fr, bundle);
  EXPECT_EQ(french.localizedBundle(), nullptr);
  EXPECT_EQ(french.text(StringKey::cancel), "Cancel");

  // Without an English table the chain ends one step sooner. The key text is "delete" although the
  // enumerator is delete_, which carries the underscore because delete is a C++ keyword.
  StringBundle noEnglish({{"de", {{"cancel", "Abbrechen"}}}});
  EXPECT_EQ(AppStrings(AppLanguage::de, noEnglish).text(StringKey::delete_), "delete");
  EXPECT_EQ(AppStrings(AppLanguage::fr, noEnglish).text(StringKey::cancel), "cancel");
}

// Some languages are stored under an identifier that differs from the enumerator: no reads "nb",
// zhCN reads "zh-Hans" and zhTW reads "zh-Hant". Empty tables are enough here, because a directory
// counts as found even when it holds no texts.
TEST(AppStringsTest, LocalizationDirectoriesAndTheirLookups) {
  StringBundle bundle({{"nb", {}}, {"zh-Hans", {}}, {"zh-Hant", {}}});
  EXPECT_EQ(AppStrings(AppLanguage::no, bundle).localizedBundle()->identifier(), "nb");
  EXPECT_EQ(AppStrings(AppLanguage::zhCN, bundle).localizedBundle()->identifier(), "zh-Hans");
  EXPECT_EQ(AppStrings(AppLanguage::zhTW, bundle).localizedBundle()->identifier(), "zh-Hant");

  // A language without a directory is looked for again with every new value.
  const std::size_t before = bundle.openCount();
  // The count must rise by exactly two although second is never asked for its table: one failed
  // search for each value constructed, with neither result remembered for the other.
  AppStrings first(AppLanguage::fr, bundle);
  AppStrings second(AppLanguage::fr, bundle);
  EXPECT_EQ(first.localizedBundle(), nullptr);
  EXPECT_EQ(bundle.openCount(), before + 2);

  // The main bundle keeps the directories it found.
  AppStrings russian(AppLanguage::ru);
  // This compares pointers, not contents: two separately built Russian values must share one table
  // object. The named value russian stays alive during the comparison.
  EXPECT_EQ(AppStrings(AppLanguage::ru).localizedBundle(), russian.localizedBundle());
  EXPECT_EQ(AppStrings(AppLanguage::fr).localizedBundle(), nullptr);
}

// The number format follows the table that supplied the text, not the language that was asked for.
// Otherwise an English sentence reached by fallback could carry a German decimal comma.
TEST(AppStringsTest, FormattedUsesTheLocaleOfTheTableThatHasTheKey) {
  StringBundle bundle = testBundle();
  // In the first case below, %2$@ takes "ca." and %1$.1f takes 2.25. One decimal rounds the exact
  // half to the even digit, giving 2.2, and the German locale writes it as "2,2".
  AppStrings german(AppLanguage::de, bundle);
  // German table: positional arguments, German decimal comma.
  EXPECT_EQ(german.formatted(StringKey::durationMinutesFormat, {2.25, std::string("ca.")}), "ca. 2,2 Min.");
  // Missing in German: English text and the "en" locale.
  EXPECT_EQ(german.formatted(StringKey::summaryHTTPErrorFormat, {std::string("x"), std::int64_t{1234}}),
            "x (HTTP 1234)");
}

// A message composed of several texts takes its language from its format key. If the German table
// lacks the format, the parts inside are English as well, even when German has them:
// "Netzwerkfehler." exists in the test table, but summaryHTTPError(503) must not mix it into an
// English sentence.
TEST(AppStringsTest, WholeLanguageRule) {
  StringBundle bundle = testBundle();
  AppStrings german(AppLanguage::de, bundle);
  // The German table lacks the format: the network text inside is English too.
  EXPECT_EQ(german.summaryHTTPError(503), "Network error. (HTTP 503)");
  // It has this one: everything German, locale German.
  EXPECT_EQ(german.modelSetDownloadProgress(42.4), "Lade 42\u00A0%");
  // And lacks this one: English format with an English-formatted size.
  EXPECT_EQ(german.modelResourcesMissingBytes(1'500'000), "1.5 MB missing");

  // The identifier "coreAudioStreamingAAC" selects directCaptureRecordingEngineName, and
  // audioRecordingFailed selects audioFinalizationFailureMessage. The German
  // audioEngineIssueFormat then joins the two with its dash.
  EXPECT_EQ(german.audioEngineIssue({RecordingSessionIssue::Kind::audioRecordingFailed}, "coreAudioStreamingAAC", ""),
            "Direktaufnahme (de) – Nicht beendet.");
  // The unknown-engine format is missing in German and falls back on its own.
  EXPECT_EQ(german.audioEngineIssue({RecordingSessionIssue::Kind::audioRecordingFailed}, std::nullopt, ""),
            " (unknown) – Nicht beendet.");
  // A stored English system-audio message is re-worded in the final language.
  AppStrings english(AppLanguage::en, bundle);
  // The last argument is the stored message. It matches the German pause wording, so the result
  // keeps that wording and doesn't drop to the plain systemAudioUnavailableMessage, which the
  // issue kind alone would also fit.
  EXPECT_EQ(german.audioEngineIssue({RecordingSessionIssue::Kind::systemAudioUnavailable}, "coreAudioStreamingAAC",
                                    "Kein Systemton; pausiert."),
            "Direktaufnahme (de) – Kein Systemton; pausiert.");
  // The second argument supplies the language the stored text was written in. "No system audio."
  // equals the English systemAudioUnavailableMessage, so the German text of the same key replaces
  // it.
  EXPECT_EQ(german.relocalizedSystemAudioMessage("No system audio.", english), "Kein Systemton.");
  // A text that matches no known message passes through unchanged, so details that came from
  // elsewhere are not lost.
  EXPECT_EQ(german.relocalizedSystemAudioMessage("Something else", english), "Something else");
  // A changed input device yields no value at all, which a caller can tell apart from an empty
  // message.
  EXPECT_EQ(german.audioEngineIssue({RecordingSessionIssue::Kind::inputDeviceChanged}, "screenCaptureKit", ""),
            std::nullopt);
}

// Covers formatString() directly, without tables: order of arguments, locale digits, padding, and
// what happens when the format and the arguments don't fit each other. None of the mismatches may
// throw or drop the surrounding text.
TEST(AppStringsTest, FormatStringEdgeCases) {
  // The members are filled by position in the table below, so their order matters: format,
  // arguments, locale, expected text.
  struct Case {
    std::string format;
    std::vector<FormatArgument> arguments;
    std::string locale;
    std::string expected;
  };
  // Width and alignment can be followed in "%5lld|%-4@|": 42 is padded on the left to five
  // characters and "ab" on the right to four, giving "   42|ab  |". The Arabic minus case holds an
  // invisible direction mark before the sign, which is easily lost when the literal is retyped.
  const std::vector<Case> cases = {
      {"%@ and %@", {std::string("a"), std::string("b")}, "en", "a and b"},
      {"%2$@ %1$@", {std::string("a"), std::string("b")}, "en", "b a"},
      {"%lld%%", {std::int64_t{50}}, "fr", "50%"},
      {"%lld", {std::int64_t{1234567}}, "de", "1234567"},         // never grouped
      {"%d", {std::int64_t{-42}}, "ar", "؜-٤٢"},                    // Arabic digits and sign
      {"%lld", {std::int64_t{2024}}, "bn", "২০২৪"},
      {"%.2f", {3.14159}, "fr", "3,14"},
      {"%.1f", {2.5}, "en", "2.5"},
      {"%f", {1.0}, "en", "1.000000"},
      {"%5lld|%-4@|", {std::int64_t{42}, std::string("ab")}, "en", "   42|ab  |"},
      {"%03lld", {std::int64_t{7}}, "", "007"},
      {"%lld and %lld", {std::int64_t{1}}, "en", "1 and "},       // a missing argument writes nothing
      {"%lld", {std::string("text")}, "en", "text"},               // a text stays text
      {"%@", {std::int64_t{9}}, "en", "9"},
      {"100%% sure, 5%", {}, "en", "100% sure, 5%"},              // a lone "%" at the end stays
      {"%k", {}, "en", "%k"},
      {"%.0f", {std::numeric_limits<double>::infinity()}, "en", "inf"},
  };
  for (const auto& c : cases) {
    // The format and locale are printed on failure because several cases share the format "%lld"
    // and a bare mismatch would not tell which one broke.
    EXPECT_EQ(formatString(c.format, c.arguments, c.locale), c.expected) << c.format << " / " << c.locale;
  }
  // The letters come in argument order, not in the order of the text: %2$lld stands first but
  // takes the second argument, so the result is "si". The escaped %% takes no argument and adds no
  // letter.
  EXPECT_EQ(formatPlaceholderKinds("%2$lld %1$@ %%"), "si");
  // A floating-point placeholder gives "r", next to "s" for text and "i" for an integer.
  EXPECT_EQ(formatPlaceholderKinds("%@ %lld %.1f"), "sir");
}

// Percentages are limited to 0 through 100 and rounded to whole numbers, while byte counts use
// decimal units, where 1 kB is 1000 bytes.
TEST(AppStringsTest, ByteCountAndPercentTexts) {
  AppStrings english(AppLanguage::en);
  EXPECT_EQ(english.percentText(150), "100%");
  EXPECT_EQ(english.percentText(-3), "0%");
  // Infinity gives 0%, not the upper limit: a value that is not finite says nothing about
  // progress, so it must not look like a finished task. NaN is treated the same way.
  EXPECT_EQ(english.percentText(std::numeric_limits<double>::infinity()), "0%");
  EXPECT_EQ(english.percentText(std::nan("")), "0%");
  EXPECT_EQ(english.percentText(42.5), "42%");  // half to even
  EXPECT_EQ(english.percentText(0.7), "1%");
  // German puts a no-break space before the sign, which is written as an escape here because it
  // looks like an ordinary space.
  EXPECT_EQ(AppStrings(AppLanguage::de).percentText(50), "50\u00A0%");
  // Arabic uses its own digits and percent sign, followed by an invisible direction mark that
  // belongs to the expected text.
  EXPECT_EQ(AppStrings(AppLanguage::ar).percentText(50), "٥٠٪؜");

  // Rounding can move a count into the next unit: 999,999 bytes is 999.999 kB, which would round
  // to 1000 kB and so reads "1 MB". Kilobytes have no decimals (1499 gives "1 kB"), megabytes have
  // up to one and larger units up to two. Negative counts read as zero, and the largest 64-bit
  // value stays in petabytes with a grouped whole part.
  const std::vector<std::pair<std::int64_t, std::string>> sizes = {
      {-5, "Zero kB"}, {0, "Zero kB"}, {1, "1 byte"}, {999, "999 bytes"}, {1000, "1 kB"}, {1499, "1 kB"},
      {999'999, "1 MB"}, {1'500'000, "1.5 MB"}, {1'234'567'890, "1.23 GB"}, {2'000'000'000'000, "2 TB"},
      {std::numeric_limits<std::int64_t>::max(), "9,223.37 PB"},
  };
  for (const auto& [count, expected] : sizes) EXPECT_EQ(english.byteCountText(count), expected) << count;
  EXPECT_EQ(AppStrings(AppLanguage::de).byteCountText(1'500'000), "1,5 MB");
  // Zero is written as a word that follows the language, so a caller can't search the text for the
  // digit 0.
  EXPECT_EQ(AppStrings(AppLanguage::de).byteCountText(0), "Null kB");
  EXPECT_EQ(AppStrings(AppLanguage::ru).byteCountText(0), "Ноль кБ");
}

// Runs against the real English table. Where the wording itself is not the point, the expected
// text is built from s.text(), so the check still holds after that entry is reworded.
TEST(AppStringsTest, ComposedMessagesInEnglish) {
  AppStrings s(AppLanguage::en);
  // With no paths the plain error stands alone; the format that lists backups is used only when
  // there is something to list.
  EXPECT_EQ(s.summaryPersistenceRollbackPaths({}), s.text(StringKey::summaryPersistenceRollbackError));
  EXPECT_EQ(s.summaryPersistenceRollbackPaths({"/a", "/b"}),
            s.text(StringKey::summaryPersistenceRollbackError) + " Backups: /a, /b");
  EXPECT_EQ(s.summaryHTTPError(502), "Could not reach the summary server. (HTTP 502)");

  // Each listed resource has a name and a path, shown as "name: path" and joined with commas. The
  // path with a space in it is shown as it is, without quotes or escapes.
  FullAudioEngineFailureView resource{FullAudioEngineFailureView::Kind::resourceUnavailable,
                                             "Lomarind",
                                             FullAudioEngineFailureView::Component::speakerDiarization,
                                             {{"model", "/m/a b.bin"}, {"vad", "/m/v"}}};
  EXPECT_EQ(s.postRecordingEngineFailure(resource),
            "Missing files: Lomarind, speaker separation (model: /m/a b.bin, vad: /m/v)");
  // The third resource member, true here, marks the file as damaged. It switches the message to
  // the damaged wording, which shows the file name without its long path and asks the user to
  // install again.
  FullAudioEngineFailureView damaged{FullAudioEngineFailureView::Kind::resourceUnavailable, "Whisper",
                                     FullAudioEngineFailureView::Component::speechRecognition,
                                     {{"ggml-base.bin", "/home/u/.local/share/Korvello/models/ggml-base.bin", true}}};
  EXPECT_EQ(s.postRecordingEngineFailure(damaged),
            "Damaged files: Whisper, speech recognition (ggml-base.bin). Install them again.");
  // A processing failure names just the engine and the component, so its resource list is empty.
  FullAudioEngineFailureView processing{FullAudioEngineFailureView::Kind::processingFailed, "Whisper",
                                               FullAudioEngineFailureView::Component::runtime, {}};
  EXPECT_EQ(s.postRecordingEngineFailure(processing), "Processing failed: Whisper, runtime");
  // Without an engine failure the warning is shown by itself; with one, the failure text follows
  // it after a space.
  EXPECT_EQ(s.postRecordingWarningDetail(StringKey::postRecordingAlignmentWarning, std::nullopt),
            s.text(StringKey::postRecordingAlignmentWarning));
  EXPECT_EQ(s.postRecordingWarningDetail(StringKey::postRecordingDiarizationWarning, processing),
            "Speakers could not be told apart. Processing failed: Whisper, runtime");

  // Track numbers are shown as given, except that 0 is raised to 1: 0 gives "Track 1", while 3
  // stays "Track 3" and is not shifted by one.
  EXPECT_EQ(s.recordingImportTrack(0, std::nullopt), "Track 1");
  // The name is trimmed before it is tested, so one made only of spaces and line breaks counts as
  // absent and leaves no dangling colon.
  EXPECT_EQ(s.recordingImportTrack(3, std::string(" \n ")), "Track 3");
  EXPECT_EQ(s.recordingImportTrack(2, std::string(" Voice ")), "Track 2: Voice");
  // Zero channels and a missing count are both left out, as is a blank language. When nothing
  // remains the result is empty, and the dot separator appears only between two parts.
  EXPECT_EQ(s.recordingImportTrackDetails(std::nullopt, 0), "");
  EXPECT_EQ(s.recordingImportTrackDetails(std::string("  "), std::nullopt), "");
  EXPECT_EQ(s.recordingImportTrackDetails(std::string(" rus "), 2), "Language: rus · Channels: 2");
  EXPECT_EQ(s.recordFolderDeletionFailure(3, 12),
            "Deletion could not be completed. Recordings deleted: 3. Remaining in folder: 12. Try again.");
  EXPECT_EQ(s.deleteRecordExplanation({"Plan", "Retro"}), "\u201CPlan\u201D, \u201CRetro\u201D will be moved to the Trash.");
  // An empty list is not special: the quoted names join to nothing and the sentence keeps its
  // leading space. Callers that want a readable question need at least one title.
  EXPECT_EQ(s.deleteRecordExplanation({}), " will be moved to the Trash.");
  // The diagnostic text keeps the raw engine identifier, whereas audioEngineIssue() further down
  // turns the same "screenCaptureKit" into "Segmented capture".
  EXPECT_EQ(s.audioPreparationDiagnostic("screenCaptureKit", SegmentedCaptureAudioEngineStage::assembly),
            "screenCaptureKit (stage: assembly)");
  EXPECT_EQ(s.segmentedCaptureStage(SegmentedCaptureAudioEngineStage::cleanup), "cleanup");
  // The system default has no device name of its own, so a table text stands in for it; a specific
  // device shows its stored name.
  EXPECT_EQ(s.unavailableMicrophoneSelection(MicrophoneSelection::systemDefault()), "System Default (unavailable)");
  EXPECT_EQ(s.unavailableMicrophoneSelection(MicrophoneSelection::device("u", "USB")), "USB (unavailable)");
  EXPECT_EQ(s.recordingImportFailure(RecordingImportFailureReason::noAudio), "The file has no audio.");
  // Seconds below one get their own wording instead of "0 seconds". Otherwise the value is rounded
  // first and the singular or plural chosen from the result: 1.4 becomes 1 and reads "1 second",
  // and 2.5 becomes 3, unlike percentText(), where 42.5 goes to the even 42.
  EXPECT_EQ(s.recordingImportUnreadableSeconds(0.023), "Less than a second could not be read and was left out.");
  EXPECT_EQ(s.recordingImportUnreadableSeconds(1.4), "1 second could not be read and was left out.");
  EXPECT_EQ(s.recordingImportUnreadableSeconds(2.5), "3 seconds could not be read and were left out.");
  EXPECT_EQ(s.modelSetDownloadProgress(33.3), "Downloading… 33%");
  // The source stored in the issue chooses the message, so a failed resume of system audio uses
  // the system-audio text.
  EXPECT_EQ(s.audioEngineIssue({RecordingSessionIssue::Kind::sourceResumeFailed, AudioInputSource::systemAudio},
                               std::string("screenCaptureKit"), ""),
            "Segmented capture: " + s.text(StringKey::systemAudioResumeSafeMessage));
  // An unfamiliar engine identifier is shown as it was stored, with the unknown suffix, so the
  // user can still report it.
  EXPECT_EQ(s.audioEngineIssue({RecordingSessionIssue::Kind::microphonePermissionDenied}, std::string("other"), ""),
            "other (unknown): " + s.text(StringKey::microphonePermissionDeniedMessage));
}

// Many technical failures lead to a few texts a user can act on. Each failure type is wrapped in
// the same view, and the text depends on the kind and, for system errors, on the error number.
TEST(AppStringsTest, ModelInstallationFailureTexts) {
  AppStrings s(AppLanguage::en);
  using F = ModelInstallationFailureView;
  using P = ModelResourceProblemView::Kind;
  using FS = ModelResourceFileSystemErrorView::Kind;
  using L = ModelInstallationLockErrorView::Kind;
  // ENOSPC must lead to the out-of-space text wherever it arises: in a resource problem, a file
  // system error or a lock error. Other numbers such as EACCES, EIO and EPERM fall back to the
  // general check problem. In ModelResourceFileSystemErrorView the two zeros fill the needed and
  // free byte counts, which come before the error number.
  const std::vector<std::pair<F, StringKey>> cases = {
      {{F::Catalog{}}, StringKey::modelSetCheckProblem},
      {{ModelResourceProblemView{P::unknownResource}}, StringKey::modelSetCheckProblem},
      {{ModelResourceProblemView{P::missingResource}}, StringKey::modelSetMissing},
      {{ModelResourceProblemView{P::hashMismatch}}, StringKey::modelSetInvalidLocalProblem},
      {{ModelResourceProblemView{P::fileSystem, ENOSPC}}, StringKey::modelInstallationOutOfSpaceProblem},
      {{ModelResourceProblemView{P::fileSystem, EACCES}}, StringKey::modelSetCheckProblem},
      {{F::Download{"r", "f", ModelResourceDownloadErrorView::transport}}, StringKey::modelSetNetworkProblem},
      {{F::Download{"r", "f", ModelResourceDownloadErrorView::invalidHTTPResponse}}, StringKey::modelSetNetworkProblem},
      {{F::Download{"r", "f", ModelResourceDownloadErrorView::insecureRedirect}}, StringKey::modelSetCheckProblem},
      {{F::Download{"r", "f", ModelResourceDownloadErrorView::destinationAlreadyExists}},
       StringKey::modelSetInvalidLocalProblem},
      {{ModelResourceFileSystemErrorView{FS::posix, 0, 0, ENOSPC}}, StringKey::modelInstallationOutOfSpaceProblem},
      {{ModelResourceFileSystemErrorView{FS::posix, 0, 0, EIO}}, StringKey::modelSetCheckProblem},
      {{ModelResourceFileSystemErrorView{FS::invalidStagingRoot}}, StringKey::modelSetInvalidLocalProblem},
      {{ModelResourceFileSystemErrorView{FS::outOfSpace}}, StringKey::modelInstallationOutOfSpaceProblem},
      {{ModelInstallationLockErrorView{L::busy}}, StringKey::modelInstallationOtherProcessProblem},
      {{ModelInstallationLockErrorView{L::invalidLockFile}}, StringKey::modelSetInvalidLocalProblem},
      {{ModelInstallationLockErrorView{L::fileSystem, ENOSPC}}, StringKey::modelInstallationOutOfSpaceProblem},
      {{ModelInstallationLockErrorView{L::fileSystem, EPERM}}, StringKey::modelSetCheckProblem},
      {{F::Unexpected{}}, StringKey::modelSetCheckProblem},
      {{F::Unexpected{true}}, StringKey::modelInstallationOutOfMemoryProblem},
      {{F::ApplicationTerminating{}}, StringKey::modelInstallationTerminatingProblem},
      {{F::InstallationInAnotherProcess{}}, StringKey::modelInstallationOtherProcessProblem},
  };
  // The loop runs by index so that a failure can name its case; the views have no printable form
  // here.
  for (std::size_t i = 0; i < cases.size(); ++i) {
    // A full disk reads as on every other road that meets one.
    const std::string expected = cases[i].second == StringKey::modelInstallationOutOfSpaceProblem
                                     ? s.diskFull(DiskFullOutcome::modelNotInstalled)
                                     : s.text(cases[i].second);
    EXPECT_EQ(s.modelInstallationFailureText(cases[i].first), expected) << "case " << i;
  }
  // A refused download says who refused it and the status; the connection
  // worked, so it does not send the user to check it.
  for (const int status : {403, 429, 503}) {
    // These cases stand apart from the table above because the text contains the status number and
    // can't be compared with a plain key.
    const std::string refused =
        s.modelInstallationFailureText({F::Download{"r", "f", ModelResourceDownloadErrorView::httpStatus, status}});
    EXPECT_EQ(refused, "The model hub refused the download (HTTP " + std::to_string(status) + "). Try again later.");
    EXPECT_EQ(refused.find("connection"), std::string::npos);
  }
  // Sizes a reader takes in, each beside its exact count of bytes.
  EXPECT_EQ(s.modelInstallationFailureText({ModelResourceFileSystemErrorView{FS::insufficientSpace, 14197418, 303104}}),
            "Not enough disk space: 14.2 MB (14197418 bytes) needed, 303 kB (303104 bytes) free.");
  // The needed size is beyond the 32-bit range, so the counts have to stay 64-bit on the whole way
  // to the text.
  EXPECT_EQ(s.modelInstallationFailureText({ModelResourceFileSystemErrorView{FS::insufficientSpace, 19'300'000'000, 1200}}),
            "Not enough disk space: 19.3 GB (19300000000 bytes) needed, 1 kB (1200 bytes) free.");
  // The counts of bytes are plain, with no locale and no grouping, even in Bengali.
  const std::string bengali = AppStrings(AppLanguage::bn)
                                  .modelInstallationFailureText({ModelResourceFileSystemErrorView{FS::insufficientSpace, 5000000, 1200}});
  // Only the exact counts in brackets are searched for; the rounded sizes in front of them are
  // left out of this check.
  EXPECT_NE(bengali.find("(5000000 bytes) needed"), std::string::npos) << bengali;
  EXPECT_NE(bengali.find("(1200 bytes) free."), std::string::npos) << bengali;
}

// A full disk reads the same on every road: it says so first, then what was
// kept and what to do, and never asks to try again later.
TEST(AppStringsTest, AFullDiskSaysSoWhatWasKeptAndWhatToDo) {
  const AppStrings s(AppLanguage::en);
  // Each outcome is paired with a fragment that says what happened to the user's data. A new
  // DiskFullOutcome has to be added here by hand, since the list is not derived from the
  // enumeration.
  const std::vector<std::pair<DiskFullOutcome, std::string>> outcomes = {
      {DiskFullOutcome::recordingSaved, "is saved with the record"},
      {DiskFullOutcome::recordingKept, "is kept"},
      {DiskFullOutcome::nothingRecorded, "before any of its audio was saved"},
      {DiskFullOutcome::importNotDone, "the chosen file is unchanged"},
      {DiskFullOutcome::modelNotInstalled, "not installed"},
      {DiskFullOutcome::transcriptNotSaved, "transcript could not be saved"},
      {DiskFullOutcome::modelNotChecked, "its files are kept"},
      {DiskFullOutcome::libraryNotOpened, "its meetings are kept"},
      {DiskFullOutcome::changesNotSaved, "kept in the editor"},
  };
  for (const auto& [outcome, kept] : outcomes) {
    const std::string text = s.diskFull(outcome);
    EXPECT_TRUE(text.starts_with("The disk is full. ")) << text;
    EXPECT_NE(text.find(kept), std::string::npos) << text;
    // The first letter is left out on purpose so that the search matches "Free space" at the start
    // of a sentence as well as "free space" within one.
    EXPECT_NE(text.find("ree space on the disk"), std::string::npos) << text;
    EXPECT_EQ(text.find("later"), std::string::npos) << text;
  }
  // The import failure has to reuse the shared disk-full text, so that the two wordings can't
  // drift apart.
  EXPECT_EQ(s.recordingImportFailure(RecordingImportFailureReason::diskFull),
            s.diskFull(DiskFullOutcome::importNotDone));
  EXPECT_EQ(s.lowDiskSpace(7), "The disk has room for about 7 more min of this recording. The recording goes on; "
                               "free space on the disk to record longer.");
  // Zero minutes is raised to one, because "about 0 more min" would read as if the recording had
  // already stopped.
  EXPECT_EQ(s.lowDiskSpace(0), s.lowDiskSpace(1)) << "less than a minute reads as one";
}

// The arguments each format key's callers pass, as placeholder kinds: s text,
// i integer. A table text must take exactly these.
const std::map<std::string, std::string>& expectedPlaceholders() {
  // Letters stand in argument order, so "sisi" means text, integer, text, integer. A key that is
  // absent here is expected to take no arguments. When a caller starts to pass other arguments,
  // this entry and the table texts have to change together. The map is built on the first call and
  // then shared by reference.
  static const std::map<std::string, std::string> kinds = {
      {"feedbackRemoveAttachmentFormat", "s"}, {"recordFolderDeletionFailure", "ii"},
      {"quitUnsavedKeptFormat", "s"}, {"unsavedChangesFoundFormat", "s"}, {"preferencesDamagedFormat", "s"},
      {"deleteRecordExplanation", "s"}, {"recordingImportTrackFormat", "i"},
      {"recordingImportNamedTrackFormat", "is"}, {"recordingImportTrackLanguageFormat", "s"},
      {"recordingImportTrackChannelsFormat", "i"}, {"aboutVersionFormat", "ss"},
      {"settingsLanguageAutomaticResolvedFormat", "s"}, {"durationMinutesFormat", "i"},
      {"shortDurationMinutesFormat", "i"}, {"shortDurationHoursMinutesFormat", "ii"},
      {"microphoneFallbackMessage", "s"}, {"unknownAudioEngineFormat", "ss"}, {"audioEngineIssueFormat", "ss"},
      {"modelSetDownloadProgressFormat", "s"}, {"modelSetDownloadRefusedFormat", "i"}, {"modelResourcesMissingBytesFormat", "s"},
      {"modelResourceDownloadSizeFormat", "s"}, {"modelResourceWhisperCppNameFormat", "s"},
      {"modelInstallationDownloadProgressFormat", "s"}, {"modelResourceUnknownProblemFormat", "s"},
      {"modelResourceMissingProblemFormat", "s"}, {"modelResourceIncompleteProblemFormat", "s"},
      {"modelResourceConflictProblemFormat", "s"}, {"modelResourceTypeProblemFormat", "s"},
      {"modelResourceSizeProblemFormat", "s"}, {"modelResourceHashProblemFormat", "s"},
      {"modelResourceForbiddenProblemFormat", "s"}, {"modelResourceCheckProblemFormat", "s"},
      {"modelInstallationInvalidSourceProblemFormat", "s"}, {"modelInstallationInvalidResponseProblemFormat", "s"},
      {"modelInstallationHTTPProblemFormat", "si"}, {"modelInstallationTemporaryConflictProblemFormat", "s"},
      {"modelInstallationNetworkProblemFormat", "s"}, {"modelInstallationDownloadSaveProblemFormat", "s"},
      {"modelInstallationSpaceProblemFormat", "sisi"}, {"modelInstallationFileSystemProblemFormat", "i"},
      {"modelInstallationLockFileSystemProblemFormat", "i"}, {"audioPreparationDiagnosticFormat", "ss"},
      {"sourceResumeFailedDetailFormat", "ss"}, {"summaryHTTPErrorFormat", "si"},
      {"startupWriterHolderFormat", "is"},
      {"summaryPersistenceRollbackPathsFormat", "ss"}, {"postRecordingIncompleteRangesFormat", "s"},
      {"postRecordingEngineResourceFormat", "ssss"}, {"postRecordingEngineProcessingFormat", "sss"},
      {"postRecordingEngineDamagedResourceFormat", "ssss"}, {"postRecordingOutOfMemoryFormat", "s"},
      {"postRecordingWarningDetailFormat", "ss"}, {"anonymousSpeakerLabel", "i"},
      {"transcriptionFailedDetailFormat", "s"}, {"unavailableMicrophoneSelectionFormat", "ss"},
      {"missingWhisperModelFormat", "s"}, {"codexPluginClientMissingFormat", "s"},
      {"codexPluginMarketplaceInTheWayFormat", "sss"},
      {"recordDirectoryOpenFailureFormat", "ss"}, {"postRecordingStageProgressFormat", "ss"},
      {"postRecordingFragmentProgressFormat", "sii"}, {"lowDiskSpaceFormat", "i"}, {"progressiveBehindFormat", "i"},
      {"recordingImportInterruptedFormat", "s"}, {"recordingImportUnreadableSecondsFormat", "i"},
      {"recordFailureFolderNotWritableFormat", "s"}, {"recordFailureFileMissingFormat", "s"},
      {"recordFailureNameTakenFormat", "s"}, {"missingRecordFoldersFormat", "s"},
      {"transcriptChangedOutsideFormat", "s"},
  };
  return kinds;
}

// Linux asks no permission for the microphone or the computer's sound and
// has no "System Settings": no text sends the user there, and the one
// failure that does occur names the sound server.
TEST(AppStringsTest, AudioTextsSayWhatLinuxNeeds) {
  const AppStrings s(AppLanguage::en);
  // Goes through every key instead of a chosen few, so a text added later is checked as well. The
  // phrases are matched by case, which is why "System Settings" is listed in two spellings.
  for (StringKey key : allStringKeys()) {
    const std::string text = s.text(key);
    for (const char* foreign : {"System Settings", "system settings", "screen's audio", "Allow it"}) {
      EXPECT_EQ(text.find(foreign), std::string::npos) << keyText(key) << ": " << text;
    }
  }
  EXPECT_NE(s.text(StringKey::screenRecordingPermissionDeniedMessage).find("sound server"), std::string::npos);
}

// Checks the table in both directions: each entry must belong to a known key, and each known key
// must have exactly one entry that is not empty.
TEST(AppStringsTest, EnglishTableCoversEveryKeyWithMatchingPlaceholders) {
  std::map<std::string, std::string> english;
  for (const auto& entry : englishStringTable()) {
    EXPECT_TRUE(stringKeyFromText(entry.key)) << "unknown key " << entry.key;
    // emplace() reports false when the key is already in the map, which is how a duplicate entry
    // is found; a plain assignment would silently keep the later one.
    EXPECT_TRUE(english.emplace(std::string(entry.key), std::string(entry.text)).second) << "twice: " << entry.key;
  }
  EXPECT_EQ(english.size(), kStringKeyCount);
  for (StringKey key : allStringKeys()) {
    const std::string name(keyText(key));
    auto found = english.find(name);
    // This has to be an ASSERT: the lines below read through the iterator, and going on after a
    // missing key would dereference end().
    ASSERT_NE(found, english.end()) << name;
    EXPECT_FALSE(found->second.empty()) << name;
    auto expected = expectedPlaceholders().find(name);
    const std::string kinds = expected == expectedPlaceholders().end() ? "" : expected->second;
    EXPECT_EQ(formatPlaceholderKinds(found->second), kinds) << name;
    // A key that ends in "Format" must be listed in expectedPlaceholders(). Without this check, a
    // forgotten key whose text also lacks its placeholders would pass, since both sides would be
    // empty.
    if (name.ends_with("Format")) {
      EXPECT_NE(expected, expectedPlaceholders().end()) << name;
    }
    EXPECT_EQ(AppStrings(AppLanguage::en).text(key), found->second);
  }
  // Other tables take the same arguments as English.
  for (const auto& entry : russianStringTable()) {
    // Only entries present in the Russian table are compared, so it may be incomplete. Because
    // kinds are in argument order, a translation may move its arguments with positional
    // placeholders and still match. A key unknown to English makes at() throw, which fails the
    // test.
    EXPECT_EQ(formatPlaceholderKinds(entry.text), formatPlaceholderKinds(english.at(std::string(entry.key))))
        << entry.key;
  }
}

// Pins the Russian names of a record's parts in the real table, along with the fallback to English
// for what has no translation.
TEST(AppStringsTest, RussianTextsOfRecordMaterials) {
  AppStrings russian(AppLanguage::ru);
  EXPECT_EQ(russian.text(StringKey::newRecordTitle), "Новая запись");
  EXPECT_EQ(russian.text(StringKey::summaryTab), "Саммари");
  EXPECT_EQ(russian.text(StringKey::notesTab), "Заметки");
  EXPECT_EQ(russian.text(StringKey::transcriptTab), "Транскрипт");
  // The label is formatted with the argument as given, so the caller passes 2 to get speaker 2;
  // nothing is added to the number.
  EXPECT_EQ(russian.formatted(StringKey::anonymousSpeakerLabel, {std::int64_t{2}}), "Спикер 2");
  EXPECT_EQ(russian.text(StringKey::cancel), "Cancel");  // not translated: English
  // A Russian interface shows English composed messages whole.
  EXPECT_EQ(russian.summaryHTTPError(404), AppStrings(AppLanguage::en).summaryHTTPError(404));
}

}  // namespace
}  // namespace korvello
