/*
 * Checks that AppSettings turns stored values into settings and writes assignments back, covering
 * defaults, clamps, observer calls and one-time migrations. Fixture tests preset a fake store,
 * build settings over it with make() and then look at the getters, the store's recorded writes and
 * the list of observed changes. Because most preferences are read at construction, their presets
 * must come before make(); the sidebar width, reply address and interface language are read on
 * access and may be preset later. The migration tests build their own stores, and the last one
 * uses real files to follow damaged preferences from one launch to the next.
 */
#include "domain/settings/app_settings.h"

#include <fcntl.h>

#include <gtest/gtest.h>

#include <cmath>

#include "core/json.h"
#include "core/posix_file.h"
#include "core/sha256.h"
#include "platform/defaults/file_user_defaults.h"
#include "platform/defaults/testing/fake_user_defaults.h"

namespace korvello {
namespace {

// Reads the fixture's list at each call, so a test may change it.
class FollowingPreferredLanguages final : public PreferredLanguages {
public:
  // Keeps a reference, not a copy, so the vector must outlive this object and every settings
  // object that shares it.
  explicit FollowingPreferredLanguages(const std::vector<std::string>& languages) : languages_(languages) {}
  std::vector<std::string> preferredLanguages() const override { return languages_; }

private:
  const std::vector<std::string>& languages_;
};

// Settings made by a test are locals of its body, so they go before the store and language list
// they refer to. The registrations stay in the fixture and outlive the settings they came from.
class AppSettingsTest : public ::testing::Test {
protected:
  // Each call builds new settings over the same store, which stands for another launch with
  // whatever the store then holds.
  std::unique_ptr<AppSettings> make() {
    auto settings = std::make_unique<AppSettings>(store_, std::make_shared<FollowingPreferredLanguages>(preferred_));
    observers_.push_back(settings->addObserver([this](AppSettings::Property property, AppSettings::Phase phase) {
      // Recording one of the two phases makes a real change add exactly one entry, so tests can
      // compare the whole list.
      if (phase == AppSettings::Phase::didChange) changes_.push_back(property);
    }));
    return settings;
  }

  FakeUserDefaults store_;
  std::vector<std::string> preferred_;
  // Shared by all settings made in one test, in order of change; clear it before checking a later
  // step separately.
  std::vector<AppSettings::Property> changes_;
  std::vector<ObserverRegistration> observers_;
};

TEST_F(AppSettingsTest, EmptyStoreGivesTheDefaults) {
  preferred_ = {"de-DE"};
  auto s = make();
  EXPECT_TRUE(s->automaticUpdatesEnabled());
  EXPECT_FALSE(s->powerSavingModeEnabled());
  EXPECT_FALSE(s->isOnBatteryPower());
  EXPECT_TRUE(s->skippedUpdateVersionStrings().empty());
  EXPECT_EQ(s->recordLanguage(), RecordLanguagePreference::interface());
  EXPECT_EQ(s->transcriptFormat(), TranscriptFormat::largeFragments);
  EXPECT_EQ(s->cloudAPIBaseURL(), "");
  EXPECT_TRUE(s->isSummaryAutogenerationEnabled());
  EXPECT_FALSE(s->deleteAudioAfterTranscription());
  EXPECT_TRUE(s->microphoneSelection().isSystemDefault());
  EXPECT_EQ(s->appearanceTheme(), AppTheme::system);
  EXPECT_TRUE(s->showsFloatingRecordingIndicator());
  EXPECT_TRUE(s->generatesMeetingTitles());
  EXPECT_TRUE(s->zoomRecordingRemindersEnabled());
  EXPECT_EQ(s->transcriptMergeGapSec(), 5);
  EXPECT_EQ(s->historySidebarWidth(), std::nullopt);
  EXPECT_EQ(s->feedbackReplyEmail(), std::nullopt);
  // The region is dropped in matching: "de-DE" selects de.
  EXPECT_EQ(s->interfaceLanguage(), AppLanguage::de);
  EXPECT_EQ(s->effectiveAudioRecordingEngineID(), AudioRecordingEngineID::directCaptureStreamingAAC);
  EXPECT_EQ(s->effectiveFullAudioTranscriptionEngineID(), FullAudioTranscriptionEngineID::whisperCppSondrel);
  // Construction over an empty store must leave it untouched: neither a default nor the prompt
  // migration's flag is stored.
  EXPECT_TRUE(store_.writes().empty());
}

TEST_F(AppSettingsTest, UnreadableValuesCountAsAbsent) {
  // Text is not converted for this preference; "no" leaves the default true rather than giving
  // false.
  store_.preset("automaticUpdatesEnabled", "no");
  // A number is no Boolean here either, so 0 leaves the default true.
  store_.preset("showsFloatingRecordingIndicator", 0);
  // One element that is not text discards the whole list; "1.0" is not kept.
  store_.preset("skippedUpdateVersionStrings", Json::array({"1.0", 2}));
  // Names are matched with their case: "plain" is a format, "Plain" is not. The same holds for
  // "Dark" below.
  store_.preset("transcriptFormat", "Plain");
  store_.preset("appearanceTheme", "Dark");
  store_.preset("cloudAPIBaseURL", 42);  // the store's text reading gives the number's text
  store_.preset("powerSavingModeEnabled", "YES");  // the store's own Boolean reading
  auto s = make();
  EXPECT_TRUE(s->automaticUpdatesEnabled());
  EXPECT_TRUE(s->showsFloatingRecordingIndicator());
  EXPECT_TRUE(s->skippedUpdateVersionStrings().empty());
  EXPECT_EQ(s->transcriptFormat(), TranscriptFormat::largeFragments);
  EXPECT_EQ(s->appearanceTheme(), AppTheme::system);
  EXPECT_EQ(s->cloudAPIBaseURL(), "42");
  EXPECT_TRUE(s->powerSavingModeEnabled());
}

// Numbers are limited to 0.5 through 10 and anything else gives the default 5. So -1 becomes 0.5,
// while the text "3" and the Boolean true both give 5 instead of being converted.
TEST_F(AppSettingsTest, MergeGapIsClamped) {
  const std::vector<std::pair<Json, double>> cases = {
      {0.2, 0.5}, {60, 10}, {0.5, 0.5}, {10, 10}, {7.25, 7.25}, {"3", 5}, {true, 5}, {-1, 0.5}};
  for (const auto& [stored, expected] : cases) {
    // The gap is read once, so each case needs its preset first and then new settings.
    store_.preset("transcriptMergeGapSec", stored);
    EXPECT_EQ(make()->transcriptMergeGapSec(), expected) << stored.dump();
  }
}

// Russian and English are stored under their own words, "russian" and "english"; the "locale:"
// form is not accepted for them and falls back to the interface language. Other languages use
// "locale:" with their code, as in "locale:pt-BR". Unknown codes, unknown words and a different
// case also fall back.
TEST_F(AppSettingsTest, RecordLanguageReadsAndWrites) {
  const std::vector<std::pair<Json, RecordLanguagePreference>> reads = {
      {"locale:ru", RecordLanguagePreference::interface()},
      {"locale:en", RecordLanguagePreference::interface()},
      {"russian", RecordLanguagePreference::language(AppLanguage::ru)},
      {"english", RecordLanguagePreference::language(AppLanguage::en)},
      {"locale:pt-BR", RecordLanguagePreference::language(AppLanguage::ptBR)},
      {"locale:xx", RecordLanguagePreference::interface()},
      {"auto", RecordLanguagePreference::automatic()},
      {"detect", RecordLanguagePreference::interface()},
      {"Russian", RecordLanguagePreference::interface()},
      {"interface", RecordLanguagePreference::interface()},
  };
  for (const auto& [stored, expected] : reads) {
    store_.preset("recordLanguage", stored);
    EXPECT_EQ(make()->recordLanguage(), expected) << stored.dump();
  }
  auto s = make();
  // Writing must use the spelling that reading accepts: "locale:ru" here would come back as the
  // interface language at the next launch.
  s->setRecordLanguage(RecordLanguagePreference::language(AppLanguage::ru));
  EXPECT_EQ(store_.textValue("recordLanguage"), "russian");
  s->setRecordLanguage(RecordLanguagePreference::language(AppLanguage::ptBR));
  EXPECT_EQ(store_.textValue("recordLanguage"), "locale:pt-BR");
  s->setRecordLanguage(RecordLanguagePreference::automatic());
  EXPECT_EQ(store_.textValue("recordLanguage"), "auto");
}

TEST_F(AppSettingsTest, MicrophoneSelectionReadsWritesAndComparesByUID) {
  store_.preset("microphoneSelectionKind", "device");
  // A device choice without a UID names no device, so it reads as the system default.
  store_.preset("microphoneDeviceUID", "");
  EXPECT_TRUE(make()->microphoneSelection().isSystemDefault());
  store_.preset("microphoneDeviceUID", "uid-1");
  auto s = make();
  // No name is stored yet, so the UID stands in for it.
  EXPECT_EQ(s->microphoneSelection().deviceName(), "uid-1");

  // Selections with the same UID are equal, so a new name alone tells no observer. The member and
  // the store must still take the new value, or the name would stay "uid-1".
  s->setMicrophoneSelection(MicrophoneSelection::device("uid-1", "USB Mic"));
  EXPECT_TRUE(changes_.empty());
  EXPECT_EQ(s->microphoneSelection().deviceName(), "USB Mic");
  EXPECT_EQ(store_.textValue("microphoneDeviceName"), "USB Mic");

  // Returning to the default removes both device keys, so no old UID or name is left beside the
  // new kind.
  s->setMicrophoneSelection(MicrophoneSelection::systemDefault());
  EXPECT_EQ(changes_, std::vector<AppSettings::Property>{AppSettings::Property::microphoneSelection});
  EXPECT_EQ(store_.textValue("microphoneSelectionKind"), "systemDefault");
  EXPECT_FALSE(store_.contains("microphoneDeviceUID"));
  EXPECT_FALSE(store_.contains("microphoneDeviceName"));
}

TEST_F(AppSettingsTest, EveryAssignmentIsWrittenButOnlyChangesNotify) {
  auto s = make();
  using P = AppSettings::Property;
  // One preference per row: `assignDefault` repeats the value already held, `assignOther` makes a
  // real change, and `written` is the exact JSON expected in the store afterwards.
  struct Case {
    const char* key;
    P property;
    std::function<void()> assignDefault;
    std::function<void()> assignOther;
    Json written;
  };
  // The rows rely on `s` still holding the defaults of an empty store. The URL row has spaces at
  // both ends to show that the text is stored untrimmed.
  const std::vector<Case> cases = {
      {"automaticUpdatesEnabled", P::automaticUpdatesEnabled, [&] { s->setAutomaticUpdatesEnabled(true); },
       [&] { s->setAutomaticUpdatesEnabled(false); }, false},
      {"skippedUpdateVersionStrings", P::skippedUpdateVersionStrings, [&] { s->setSkippedUpdateVersionStrings({}); },
       [&] { s->setSkippedUpdateVersionStrings({"2.0"}); }, Json::array({"2.0"})},
      {"transcriptFormat", P::transcriptFormat, [&] { s->setTranscriptFormat(TranscriptFormat::largeFragments); },
       [&] { s->setTranscriptFormat(TranscriptFormat::plain); }, "plain"},
      {"cloudAPIBaseURL", P::cloudAPIBaseURL, [&] { s->setCloudAPIBaseURL(""); },
       [&] { s->setCloudAPIBaseURL(" http://x "); }, " http://x "},
      {"isSummaryAutogenerationEnabled", P::isSummaryAutogenerationEnabled,
       [&] { s->setIsSummaryAutogenerationEnabled(true); }, [&] { s->setIsSummaryAutogenerationEnabled(false); },
       false},
      {"deleteAudioAfterTranscription", P::deleteAudioAfterTranscription,
       [&] { s->setDeleteAudioAfterTranscription(false); }, [&] { s->setDeleteAudioAfterTranscription(true); }, true},
      {"appearanceTheme", P::appearanceTheme, [&] { s->setAppearanceTheme(AppTheme::system); },
       [&] { s->setAppearanceTheme(AppTheme::dark); }, "dark"},
      {"showsFloatingRecordingIndicator", P::showsFloatingRecordingIndicator,
       [&] { s->setShowsFloatingRecordingIndicator(true); }, [&] { s->setShowsFloatingRecordingIndicator(false); },
       false},
      {"generatesMeetingTitles", P::generatesMeetingTitles, [&] { s->setGeneratesMeetingTitles(true); },
       [&] { s->setGeneratesMeetingTitles(false); }, false},
      {"zoomRecordingRemindersEnabled", P::zoomRecordingRemindersEnabled,
       [&] { s->setZoomRecordingRemindersEnabled(true); }, [&] { s->setZoomRecordingRemindersEnabled(false); }, false},
  };
  for (const auto& c : cases) {
    // Both records are cleared so that each row counts only its own effects.
    store_.clearWrites();
    changes_.clear();
    // This must run before `assignOther`: the value is equal only while the default is still held.
    // It gives one write and no notification.
    c.assignDefault();
    EXPECT_EQ(store_.writesTo(c.key).size(), 1u) << c.key;
    EXPECT_TRUE(changes_.empty()) << c.key;
    c.assignOther();
    EXPECT_EQ(changes_, std::vector<P>{c.property}) << c.key;
    EXPECT_EQ(store_.object(c.key), c.written) << c.key;
  }
}

TEST_F(AppSettingsTest, ObserversHearBeforeAndAfterAndCanBeRemoved) {
  auto s = make();
  std::vector<std::pair<AppSettings::Phase, bool>> seen;
  ObserverRegistration observer = s->addObserver([&](AppSettings::Property, AppSettings::Phase phase) {
    // Reads the getter inside the callback to show when the member is replaced: the first call
    // still sees true, the second already sees false.
    seen.emplace_back(phase, s->generatesMeetingTitles());
  });
  s->setGeneratesMeetingTitles(false);
  EXPECT_EQ(seen, (std::vector<std::pair<AppSettings::Phase, bool>>{{AppSettings::Phase::willChange, true},
                                                                   {AppSettings::Phase::didChange, false}}));
  // Dropping the registration ends the calls, so the change below leaves the count at two.
  observer.reset();
  s->setGeneratesMeetingTitles(true);
  EXPECT_EQ(seen.size(), 2u);
}

// The policy is in force only when power saving is enabled and the machine is on battery. The
// callback reports changes of that combined value, not of either input.
TEST_F(AppSettingsTest, PowerSavingPolicyCallback) {
  auto s = make();
  std::vector<bool> calls;
  s->powerSavingPolicyDidChange = [&](bool deferred) { calls.push_back(deferred); };

  s->setPowerSavingModeEnabled(false);  // unchanged: nothing written
  EXPECT_TRUE(store_.writesTo("powerSavingModeEnabled").empty());
  s->setPowerSavingModeEnabled(true);  // on mains: no call
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(store_.boolValue("powerSavingModeEnabled"), true);
  // Power saving is already enabled, so going on battery starts the policy and returning to mains
  // ends it: true, then false.
  s->updateBatteryPower(true);
  s->updateBatteryPower(true);  // repeated: nothing
  s->updateBatteryPower(false);
  EXPECT_EQ(calls, (std::vector<bool>{true, false}));

  calls.clear();
  // Power saving is still enabled from above, so this gives true. Switching it off and on while on
  // battery then gives false and true.
  s->updateBatteryPower(true);
  s->setPowerSavingModeEnabled(false);
  s->setPowerSavingModeEnabled(true);
  EXPECT_EQ(calls, (std::vector<bool>{true, false, true}));

  calls.clear();
  // The policy was in force and ends with this assignment, yet no call follows; only
  // updateBatteryPower() reports a change of power source.
  s->setIsOnBatteryPower(false);  // plain assignment never calls
  EXPECT_TRUE(calls.empty());
  // The battery state is kept in memory only, through both of its setters.
  EXPECT_FALSE(store_.contains("isOnBatteryPower"));
}

TEST_F(AppSettingsTest, HistorySidebarWidth) {
  auto s = make();
  // These presets follow make() because the width is read from the store on each access. A Boolean
  // is not taken as a number.
  store_.preset("historySidebarWidth", true);
  EXPECT_EQ(s->historySidebarWidth(), std::nullopt);
  // Stored widths are limited on reading to 160 through 400: 100 gives 160 and 900.5 gives 400.
  store_.preset("historySidebarWidth", 100);
  EXPECT_EQ(s->historySidebarWidth(), 160);
  store_.preset("historySidebarWidth", 900.5);
  EXPECT_EQ(s->historySidebarWidth(), 400);
  store_.remove("historySidebarWidth");
  store_.clearWrites();

  // The width is limited before it is stored, so 100 is written as 160.
  s->setHistorySidebarWidth(100);
  EXPECT_EQ(store_.object("historySidebarWidth"), Json(160.0));
  // 160 equals the stored width, and the two values after it are not finite, so none of the three
  // writes. The single write counted below is the one from 100.
  s->setHistorySidebarWidth(160);
  s->setHistorySidebarWidth(std::nan(""));
  s->setHistorySidebarWidth(INFINITY);
  EXPECT_EQ(store_.writesTo("historySidebarWidth").size(), 1u);
  s->setHistorySidebarWidth(250);
  EXPECT_EQ(s->historySidebarWidth(), 250);
}

TEST_F(AppSettingsTest, FeedbackReplyEmail) {
  auto s = make();
  // Surrounding white space, the line break included, is removed before the address is checked and
  // stored.
  s->setFeedbackReplyEmail("  ana@example.org\n");
  EXPECT_EQ(store_.textValue("feedbackReplyEmail"), "ana@example.org");
  EXPECT_EQ(s->feedbackReplyEmail(), "ana@example.org");
  // Covers a missing or repeated @, an empty part before it, a dot at either end of the domain, an
  // inner space and angle brackets. A refused address leaves the earlier one stored.
  for (std::string_view invalid : {"ana", "a@b@c.d", "@example.org", "ana@.org", "ana@org.", "a na@x.org", "<a@x.org>"}) {
    s->setFeedbackReplyEmail(invalid);
    EXPECT_EQ(s->feedbackReplyEmail(), "ana@example.org") << invalid;
  }
  // Text that is blank after trimming clears the address instead of being refused; the ideographic
  // space U+3000 counts as white space.
  s->setFeedbackReplyEmail(" \t\u3000");
  EXPECT_FALSE(store_.contains("feedbackReplyEmail"));
  // The check also applies on reading, so a bad stored value is not returned.
  store_.preset("feedbackReplyEmail", "not an address");
  EXPECT_EQ(s->feedbackReplyEmail(), std::nullopt);
  store_.preset("feedbackReplyEmail", 5);
  EXPECT_EQ(s->feedbackReplyEmail(), std::nullopt);
}

// A language named by "appLanguage" wins, then the system's preferred languages, then English.
TEST_F(AppSettingsTest, InterfaceLanguageFollowsThePreferenceThenTheSystem) {
  preferred_ = {"fr-CA"};
  auto s = make();
  EXPECT_EQ(s->interfaceLanguage(), AppLanguage::fr);
  store_.preset("appLanguage", "ja");
  EXPECT_EQ(s->interfaceLanguage(), AppLanguage::ja);
  // "auto" names no language, so the system's list decides again.
  store_.preset("appLanguage", "auto");
  EXPECT_EQ(s->interfaceLanguage(), AppLanguage::fr);
  // Reaches the existing settings because the language source refers to this vector and the
  // language is worked out on each access.
  preferred_ = {"xx"};
  EXPECT_EQ(s->interfaceLanguage(), AppLanguage::en);
}

// Each format combines a layout with timecodes on or off, and each setter changes one half and
// keeps the other. Paragraphs give largeFragments with timecodes and plain without; short
// utterances give frequentTimecodes with them and shortUtterances without.
TEST_F(AppSettingsTest, TranscriptLayoutAndTimecodes) {
  auto s = make();
  s->setTranscriptFormat(TranscriptFormat::frequentTimecodes);
  s->setTranscriptTimecodesEnabled(false);
  EXPECT_EQ(s->transcriptFormat(), TranscriptFormat::shortUtterances);
  s->setTranscriptLayout(TranscriptLayout::paragraphs);
  EXPECT_EQ(s->transcriptFormat(), TranscriptFormat::plain);
  s->setTranscriptTimecodesEnabled(true);
  EXPECT_EQ(s->transcriptFormat(), TranscriptFormat::largeFragments);
  s->setTranscriptLayout(TranscriptLayout::shortUtterances);
  EXPECT_EQ(s->transcriptFormat(), TranscriptFormat::frequentTimecodes);
  EXPECT_EQ(store_.textValue("transcriptFormat"), "frequentTimecodes");
}

TEST(AppSettingsMigrationTest, PromptMigrationRemovesOnlyAFormerBuiltInPrompt) {
  const std::string former(2241, 'p');
  const std::string digest = sha256Hex(former);
  // Each entry pairs a length with a digest, and only the second fits `former`. The entry views
  // `digest`, which must therefore outlive the table and `check`.
  const std::array<FormerSummaryPrompt, 2> prompts = {{{5235, std::string_view("0")}, {2241, digest}}};
  auto check = [&](std::string_view text) { return isFormerDefaultSummaryPrompt(text, true, prompts); };

  FakeUserDefaults own;
  own.preset("summarySystemPrompt", std::string(2241, 'q'));  // same length, other text
  // Two launches show that a user's own prompt survives repeated checks. As nothing is removed,
  // the flag stays unset and the check runs again at each launch.
  for (int launch = 0; launch < 2; ++launch) AppSettings(own, {}, check);
  EXPECT_TRUE(own.contains("summarySystemPrompt"));
  EXPECT_FALSE(own.contains("localizedPromptDefaultsMigrated"));

  FakeUserDefaults shipped;
  shipped.preset("summarySystemPrompt", former);
  // Constructing the settings is enough to run the migration; the object itself is not needed.
  AppSettings(shipped, {}, check);
  EXPECT_FALSE(shipped.contains("summarySystemPrompt"));
  EXPECT_EQ(shipped.boolValue("localizedPromptDefaultsMigrated"), true);
  shipped.preset("summarySystemPrompt", former);  // after the flag, never again
  AppSettings(shipped, {}, check);
  EXPECT_TRUE(shipped.contains("summarySystemPrompt"));

  EXPECT_FALSE(isFormerDefaultSummaryPrompt(former));  // no former prompts ship with this application
}

TEST(AppSettingsMigrationTest, DeleteAudioDefaultOnFreshInstallationOnly) {
  auto scratch = PrivateScratchDirectory::create("settings-test");
  const std::string marker = joinPath(scratch.path(), "records.store");

  FakeUserDefaults fresh;
  // Neither the key nor the marker exists, which is what counts as a fresh installation.
  AppSettings::migrateDeleteAudioDefault(fresh, marker);
  EXPECT_EQ(fresh.boolValue("deleteAudioAfterTranscription"), true);
  EXPECT_TRUE(AppSettings(fresh, {}).deleteAudioAfterTranscription());

  FakeUserDefaults chosen;
  chosen.preset("deleteAudioAfterTranscription", "text");  // any value counts
  AppSettings::migrateDeleteAudioDefault(chosen, marker);
  EXPECT_TRUE(chosen.writes().empty());

  { UniqueFd fd = openFile(marker, O_WRONLY | O_CREAT, 0600); }
  // The marker now exists as an empty file, and its existence alone is enough: nothing is written
  // and the default false remains.
  FakeUserDefaults existing;
  AppSettings::migrateDeleteAudioDefault(existing, marker);
  EXPECT_TRUE(existing.writes().empty());
  EXPECT_FALSE(AppSettings(existing, {}).deleteAudioAfterTranscription());
}

// With the marker absent, a missing key would normally make the migration store true. After
// damage, a missing key may be a lost choice, so the audio must be kept until the user answers.
TEST(AppSettingsMigrationTest, DamagedPreferencesNeverDeleteAudioOnADefaultTheUserNeverSaw) {
  auto scratch = PrivateScratchDirectory::create("settings-test");
  const std::string marker = joinPath(scratch.path(), "records.store");  // absent: it looks like a fresh installation
  const std::string path = joinPath(scratch.path(), "defaults.json");
  struct Case {
    std::string contents;
    bool deletes;     // what the settings read
    bool unanswered;  // the user is still to be asked
  };
  // The first text breaks off inside the key, so no choice can be read. In the second the choice
  // stands complete before the break and is recovered as true. In the third a recovered false
  // counts as an answer, so the user need not be asked.
  const Case cases[] = {
      {"{\"appLanguage\": \"en\", \"deleteAudio", false, true},
      {"{\"deleteAudioAfterTranscription\": true, \"appLanguage\": \"e", true, false},
      {"{\"deleteAudioAfterTranscription\": false,,", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.contents);
    // Removes what the previous case left, so that each case starts from its own damaged text
    // alone.
    for (const char* name : {"defaults.json", "defaults.json.corrupt"}) ::unlink(joinPath(scratch.path(), name).c_str());
    {
      UniqueFd fd = openFile(path, O_WRONLY | O_CREAT | O_TRUNC, 0600);
      writeAll(fd.get(), c.contents, path);
    }
    FileUserDefaults store(path);
    // Without detected damage the checks below would test an ordinary launch, so the test stops
    // here.
    ASSERT_TRUE(store.damage());
    // Runs before the settings are built, because they read the choice once at construction.
    AppSettings::migrateDeleteAudioDefault(store, marker);
    AppSettings settings(store, {});
    EXPECT_EQ(settings.deleteAudioAfterTranscription(), c.deletes);
    EXPECT_EQ(settings.deleteAudioAfterTranscriptionUnanswered(), c.unanswered);
    // The next launch reads the same, though its file is whole again.
    FileUserDefaults next(path);
    // This store opens a file that is whole, and the marker is still absent. For the first case
    // the file must therefore carry something that keeps the migration from storing true.
    AppSettings::migrateDeleteAudioDefault(next, marker);
    EXPECT_EQ(AppSettings(next, {}).deleteAudioAfterTranscription(), c.deletes);
    if (c.unanswered) {
      // An explicit choice ends the unanswered state at once. It must also reach the file while
      // `store` is still open, since the new store below reads it from there.
      settings.setDeleteAudioAfterTranscription(true);
      EXPECT_FALSE(settings.deleteAudioAfterTranscriptionUnanswered());
      FileUserDefaults answered(path);
      EXPECT_TRUE(AppSettings(answered, {}).deleteAudioAfterTranscription());
    }
  }
}

}  // namespace
}  // namespace korvello
