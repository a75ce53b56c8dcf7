// The rescorer's passes, the spotter rescue and the public operations, on
// chosen log-probabilities at 0.08 s per frame.
#include <gtest/gtest.h>

#include <cstdio>
#include <random>

#include "core/concurrency/testing/blocking_wait.h"
#include "libs/sondrel/vocabulary/vocabulary_rescorer.h"

namespace sondrel {
namespace {

using PassRescorer = VocabularyRescorer;
// The blank is the last column of a frame: passFrames makes rows of kPassBlank + 1 values, so the
// ids written by passPlace must stay below 41.
constexpr std::int64_t kPassBlank = 40;
constexpr double kPassFrame = 0.08;

// The tokenizer is loaded on the first call only, because the load blocks; later calls share the
// same object.
std::shared_ptr<const CtcTokenizer> passTokenizer() {
  static const auto tokenizer = korvello::testing::blockingWait(
      [] { return CtcTokenizer::load(std::filesystem::path(KORVELLO_CTC_TOKENIZER_FIXTURE)); });
  return tokenizer;
}

std::vector<std::int64_t> passIds(std::string_view text) {
  return passTokenizer()->bpeTokenizer().encodeNormalized(text, true);
}

CustomVocabularyTerm passTerm(std::string text, std::vector<std::string> aliases = {},
                              std::optional<float> minSimilarity = std::nullopt) {
  // The ids must be taken before the constructor call, which moves the text away.
  auto ids = passIds(text);
  return CustomVocabularyTerm(std::move(text), std::nullopt,
                              aliases.empty() ? std::nullopt : std::optional(std::move(aliases)), std::nullopt,
                              std::move(ids), minSimilarity);
}

// `wordCentric` selects the word-centric pass; `index` gives it the term index.
PassRescorer passRescorer(std::vector<CustomVocabularyTerm> terms, bool rescue = true, bool index = false,
                          bool wordCentric = false) {
  // Either flag switches the rescorer to the word-centric pass. With wordCentric alone the term
  // index stays empty and the pass has to scan the terms, which is how the tests below compare
  // both ways of searching.
  CustomVocabularyContext vocabulary;
  vocabulary.terms = std::move(terms);
  PassRescorer rescorer{AppLogger("VocabularyRescorer"),
                        CtcKeywordSpotter(CtcModels{}, kPassBlank),
                        vocabulary,
                        passTokenizer(),
                        false,
                        index || wordCentric,
                        std::nullopt,
                        3,
                        {true, 3, 1, 2.0f, 0.0f, 0.0f, rescue}};
  // The index is built from the same term list that the rescorer already holds, so both searches
  // see the same vocabulary.
  if (index) rescorer.bkTree = BKTree(vocabulary.terms);
  return rescorer;
}

// One token per word, each word 0.4 s (5 frames) long, back to back.
std::vector<TokenTiming> passTokens(const std::vector<std::string>& words, double seconds = 0.4) {
  // The leading marker on each token starts a new word in makeWordTimings, so word i covers
  // seconds * i to seconds * (i + 1). With the default length, word 2 runs from 0.8 s to 1.2 s.
  std::vector<TokenTiming> tokens;
  for (std::size_t i = 0; i < words.size(); ++i) {
    tokens.push_back(
        {"\u2581" + words[i], 0, seconds * static_cast<double>(i), seconds * static_cast<double>(i + 1), 1.0f});
  }
  return tokens;
}

// The separator is left out while the text is still empty, so there is no leading space and the
// words match those of passTokens.
std::string passJoined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// Each frame gives the blank a log-probability of 0 and the other ids the background value. The
// rows are not normalized to sum to one; only the gap between background and placed tokens matters
// to these tests.
PassRescorer::LogProbs passFrames(std::size_t count, float background) {
  std::vector<float> frame(kPassBlank + 1, background);
  frame[kPassBlank] = 0.0f;
  return PassRescorer::LogProbs(count, frame);
}

// Writes one token per frame on consecutive frames and leaves the blank at 0 beside it. Nothing
// checks the bounds, so the caller must provide at least first + ids.size() frames.
void passPlace(PassRescorer::LogProbs& frames, const std::vector<std::int64_t>& ids, std::size_t first) {
  for (std::size_t k = 0; k < ids.size(); ++k) frames[first + k][static_cast<std::size_t>(ids[k])] = 0.0f;
}

// "<origin>:<phrase>:<term>" of each compared candidate.
std::vector<std::string> passRecords(const PassRescorer::CandidateEvidenceOutput& output) {
  std::vector<std::string> records;
  for (const auto& record : output.candidates) {
    records.push_back(std::string(rawValue(record.origin)) + ":" + record.basePhrase + ":" + record.canonicalTerm);
  }
  return records;
}

using PassStrings = std::vector<std::string>;

// --- Spotter rescue ---

TEST(VocabularyRescorerRescue, WordsOfATimeSpan) {
  // The words cover 0 to 1, 1 to 2 and 3 to 4 seconds, which leaves a silent second between the
  // last two for the nearest-word cases.
  const auto words = PassRescorer::makeWordTimings(
      {{"\u2581a", 0, 0.0, 1.0, 1}, {"\u2581b", 0, 1.0, 2.0, 1}, {"\u2581c", 0, 3.0, 4.0, 1}});
  using Indices = std::vector<std::int64_t>;
  // Word 2 starts at 3.0, after the end of the span, so the walk stops before it.
  EXPECT_EQ(PassRescorer::wordIndicesOverlapping(0.5, 1.5, words), (Indices{0, 1}));
  // Word 1 ends exactly at 2.0 and word 2 starts exactly at 3.0. Both comparisons are strict, so
  // touching counts as overlapping.
  EXPECT_EQ(PassRescorer::wordIndicesOverlapping(2.0, 3.0, words), (Indices{1, 2}));  // boundaries included
  // No word touches the span, so the middle, 2.5, decides. The word centres 1.5 and 3.5 are both
  // 1.0 away, and a later word must be strictly nearer to win.
  EXPECT_EQ(PassRescorer::wordIndicesOverlapping(2.2, 2.8, words), (Indices{1}));     // a tie: the earlier word
  // The middle is now 2.7, which is 1.2 from the centre of word 1 but 0.8 from that of word 2.
  EXPECT_EQ(PassRescorer::wordIndicesOverlapping(2.5, 2.9, words), (Indices{2}));
  // A span without length finds nothing, not even the nearest word.
  EXPECT_EQ(PassRescorer::wordIndicesOverlapping(1.0, 1.0, words), Indices{});
  EXPECT_EQ(PassRescorer::wordIndicesOverlapping(0.0, 1.0, {}), Indices{});
  // The second word lies inside the first and ends at 0.3, before the span starts at 0.5. Words 0
  // and 2 overlap the span, but the gap between their indices ends the run after word 0.
  const auto unordered = PassRescorer::makeWordTimings(
      {{"\u2581a", 0, 0.0, 1.0, 1}, {"\u2581b", 0, 0.2, 0.3, 1}, {"\u2581c", 0, 0.6, 1.8, 1}});
  EXPECT_EQ(PassRescorer::wordIndicesOverlapping(0.5, 2.0, unordered), (Indices{0}));  // the first contiguous run
}

// The rescue's records for `words`, with "Kubernetes" coded at `frame`.
PassStrings passRescued(const PassRescorer& rescorer, const std::vector<std::string>& words, std::size_t frame,
                        std::size_t times = 1, double seconds = 0.4) {
  // The added half rounds to the nearest frame, so a quotient just under 5 is not cut down to 4.
  const auto wordFrames = static_cast<std::size_t>(seconds / kPassFrame + 0.5);
  // The frames cover whichever ends later, the words or the placed copies of the term, with ten to
  // spare. Copies start 15 frames apart, which leaves room between the 11-frame runs. The
  // background of -100 leaves the placed term as the only likely tokens besides the blank.
  auto frames = passFrames(std::max(words.size() * wordFrames, frame + times * 15) + 10, -100.0f);
  for (std::size_t k = 0; k < times; ++k) passPlace(frames, passIds("Kubernetes"), frame + k * 15);
  const auto wordTimings = PassRescorer::makeWordTimings(passTokens(words, seconds));
  PassRescorer::EvidenceCollector collector;
  std::vector<PassRescorer::PendingReplacement> pending;
  // The rescue is called directly, without a pass around it. The pending replacements are ignored:
  // the records also cover comparisons that ended without a replacement, so these tests see what
  // was compared and not what was applied.
  rescorer.runSpotterRescue(wordTimings, frames, rescorer.vocabularyFormSet(), pending, &collector, kPassFrame, 4.5f,
                            0.5);
  PassStrings records;
  for (const auto& record : collector.candidates) records.push_back(record.basePhrase + ":" + record.canonicalTerm);
  return records;
}

// Follows detections through the filters of runSpotterRescue. In the case with two copies, the
// term is placed at frames 40 and 55, about 3.2 s and 4.4 s, and both fall into word 1, which
// lasts from 3.0 s to 6.0 s. They share one span key, so the second is dropped.
TEST(VocabularyRescorerRescue, WhichDetectionsAreCompared) {
  const PassRescorer rescorer = passRescorer({passTerm("Kubernetes", {"kube"}), passTerm("Postgres")});
  // The term's 11 frames start in word 1 and end in word 3.
  EXPECT_EQ(passRescued(rescorer, {"we", "cooper", "net", "ties", "now"}, 6),
            PassStrings{"cooper net ties:Kubernetes"});
  // Twice on the same words: compared once.
  EXPECT_EQ(passRescued(rescorer, {"we", "coopernettiesandmore"}, 40, 2, 3.0),
            PassStrings{"coopernettiesandmore:Kubernetes"});
  // Over five words: skipped.
  EXPECT_EQ(passRescued(rescorer, {"a", "b", "c", "d", "e", "f", "g", "h", "i"}, 4, 1, 0.16), PassStrings{});
  // Words that already read as the term, its alias or another term.
  EXPECT_EQ(passRescued(rescorer, {"we", "kubernetes!"}, 6), PassStrings{});
  // The normalized word equals the alias form of the detected term, so there is nothing to
  // correct.
  EXPECT_EQ(passRescued(rescorer, {"we", "Kube"}, 6), PassStrings{});
  // The detected term is still Kubernetes, but the word already reads as a different vocabulary
  // term and must not be overwritten by it.
  EXPECT_EQ(passRescued(rescorer, {"we", "postgres"}, 6), PassStrings{});
  // Stop words: only spans made of nothing else are skipped.
  EXPECT_EQ(passRescued(rescorer, {"we", "of", "the"}, 6), PassStrings{});
  // The span as a whole reads as neither the term nor an alias, and one of its words is not a stop
  // word, so it is compared although the term is already in it.
  EXPECT_EQ(passRescued(rescorer, {"we", "of", "Kubernetes"}, 6), PassStrings{"of Kubernetes:Kubernetes"});
  // A single stop word takes the same path as a span of them.
  EXPECT_EQ(passRescued(rescorer, {"we", "the"}, 6), PassStrings{});

  // Eleven terms: the term-centric pass never rescues.
  std::vector<CustomVocabularyTerm> many{passTerm("Kubernetes")};
  // The fillers run from Fillera to Fillerj, which together with Kubernetes makes eleven terms.
  for (int i = 0; i < 10; ++i) many.push_back(passTerm("Filler" + std::string(1, static_cast<char>('a' + i))));
  // Both sizes take the front of the list, so Kubernetes is in each vocabulary and only the number
  // of terms differs.
  for (const std::size_t size : {std::size_t{10}, std::size_t{11}}) {
    const PassRescorer sized = passRescorer({many.begin(), many.begin() + static_cast<std::ptrdiff_t>(size)});
    auto frames = passFrames(40, -100.0f);
    passPlace(frames, passIds("Kubernetes"), 6);
    const std::vector<std::string> words{"we", "xyzzy", "now"};
    // This goes through the public operation because the limit on the number of terms belongs to
    // the term-centric pass; runSpotterRescue itself has none. The same words and frames give a
    // record with ten terms and none with eleven.
    const auto output = sized.ctcTokenEvaluateCandidates(passJoined(words), passTokens(words), frames, kPassFrame,
                                                         4.5f, 0.5, 0.5f);
    EXPECT_EQ(passRecords(output).size(), size == 10 ? 1u : 0u) << size;
  }
}

// The floor in force is the larger of the term's own threshold and the configured floor for the
// span's word count. The rows raise one of the three at a time to 0.9, which none of these spans
// reaches.
TEST(VocabularyRescorerRescue, ConfiguredFloors) {
  struct FloorRow {
    // Applies to spans of one word only, so 0.9 here blocks "coopernetti".
    float single;
    // Applies from two words on: 0.9 here leaves "coopernetti" alone but blocks "cooper net ties".
    float multi;
    // Can only raise the floor, whatever the word count; an absent value counts as 0.
    std::optional<float> termFloor;
    std::vector<std::string> words;
    std::size_t expected;
  };
  // "cooper" scores 0.3 against "kubernetes", "cooper net ties" 0.4.
  const std::vector<FloorRow> rows{
      {0.0f, 0.0f, std::nullopt, {"we", "coopernetti"}, 1}, {0.9f, 0.0f, std::nullopt, {"we", "coopernetti"}, 0},
      {0.0f, 0.9f, std::nullopt, {"we", "coopernetti"}, 1}, {0.0f, 0.9f, std::nullopt, {"we", "cooper", "net", "ties"}, 0},
      {0.0f, 0.0f, 0.9f, {"we", "coopernetti"}, 0},
  };
  for (const auto& row : rows) {
    PassRescorer rescorer = passRescorer({passTerm("Kubernetes", {}, row.termFloor)});
    // Both floors are overwritten before the call because passRescorer has no parameter for them.
    rescorer.config.spotterRescueMinSimilarity = row.single;
    rescorer.config.spotterRescueMultiWordMinSimilarity = row.multi;
    EXPECT_EQ(passRescued(rescorer, row.words, 6).size(), row.expected) << row.single << " " << row.multi;
  }
}

// --- Term-centric pass ---

TEST(VocabularyRescorerTermCentric, WhichSpansAreCompared) {
  // A row passes when the records match in number, text and order, so an empty list means that no
  // span was even compared.
  struct TermRow {
    std::string name;
    std::vector<CustomVocabularyTerm> terms;
    std::vector<std::string> words;
    PassStrings expected;
  };
  // The row with a low own threshold rests partly on lengthAdjustedThreshold: "kub" has 3 of the
  // 10 letters of "Kubernetes", a ratio of 0.3, so the term's 0.3 is raised to 0.8. The rows on
  // merging depend on the term's length: "ka" and "t" would spell "Kat" exactly, yet stay apart.
  const std::vector<TermRow> rows{
      {"punctuation-only term", {passTerm("?!?")}, {"what", "?!?"}, {}},
      {"four-word alias: spans of four only",
       {passTerm("Abcd", {"one two three four"})},
       {"one", "two", "three", "four", "five"},
       {"termCentricMultiWord:one two three four:Abcd"}},
      {"a merge covers both pieces",
       {passTerm("Kubernetes")},
       {"kuber", "netties"},
       {"termCentricSingleWord:kuber netties:Kubernetes"}},
      {"'coopernetties' stays below the span floor", {passTerm("Kubernetes")}, {"cooper", "netties"}, {}},
      {"three letters never merge", {passTerm("Kat")}, {"ka", "t"}, {}},
      {"seven letters merge two words at most",
       {passTerm("Postgre")},
       {"pos", "tg", "re"},
       {"termCentricSingleWord:pos tg:Postgre", "termCentricSingleWord:tg re:Postgre"}},
      {"no merge when the next word matches alone",
       {passTerm("Kubernetes")},
       {"kuber", "kubernetis"},
       {"termCentricSingleWord:kubernetis:Kubernetes"}},
      {"the term itself and another term's text are left alone",
       {passTerm("Kubernetes"), passTerm("Kubernetis")},
       {"kubernetis", "Kubernetes"},
       {}},
      {"a low own threshold still needs 0.8 on a short word and 0.55 on spans",
       {passTerm("Kubernetes", {}, 0.3f), passTerm("Abc Defgh", {}, 0.3f)},
       {"kub", "abx", "zzzzz"},
       {}},
      {"a short word at 0.8 passes", {passTerm("Kubernetes")}, {"kubernete"}, {"termCentricSingleWord:kubernete:Kubernetes"}},
      {"the stop word 'the' is never replaced", {passTerm("Thee")}, {"the"}, {}},
      {"a span with a stop word needs 0.85", {passTerm("Tobey")}, {"to", "be"}, {}},
      {"the same merge without one", {passTerm("Tobey")}, {"tob", "ey"}, {"termCentricSingleWord:tob ey:Tobey"}},
  };
  for (const auto& row : rows) {
    // With the rescue off, a record can come only from the pass's own comparison of texts.
    const PassRescorer rescorer = passRescorer(row.terms, false);
    // No term is placed in the frames. The acoustics support no replacement in particular, and the
    // rows depend on which spans are chosen by their text.
    const auto frames = passFrames(row.words.size() * 5 + 10, -4.0f);
    const auto output = rescorer.ctcTokenEvaluateCandidates(passJoined(row.words), passTokens(row.words), frames,
                                                            kPassFrame, 4.5f, 0.5, 0.52f);
    EXPECT_EQ(passRecords(output), row.expected) << row.name;
  }
}

// The term is placed from frame 6, at 0.48 s, inside "kuber", which lasts from 0.4 s to 0.8 s.
// Against a background of -4 its tokens score far better than those of the two recognized words,
// so the merge is applied and not just recorded.
TEST(VocabularyRescorerTermCentric, AnAppliedMergeWritesTheTermOnce) {
  const PassRescorer rescorer = passRescorer({passTerm("Kubernetes")}, false);
  const std::vector<std::string> words{"we", "kuber", "netties", "today"};
  auto frames = passFrames(30, -4.0f);
  passPlace(frames, passIds("Kubernetes"), 6);
  const auto output =
      rescorer.ctcTokenRescore(passJoined(words), passTokens(words), frames, kPassFrame, 4.5f, 0.5, 0.52f);
  // Both words give way to a single term, and the words around them keep single spaces.
  EXPECT_EQ(output.text, "we Kubernetes today");
  ASSERT_EQ(output.replacements.size(), 1u);
  // The original text of a merge is the words of the span joined by a space, not glued together.
  EXPECT_EQ(output.replacements[0].originalWord, "kuber netties");
  // The prefix is exactly 24 characters long; what follows it in the reason is left unchecked.
  EXPECT_EQ(output.replacements[0].reason.substr(0, 24), "CTC-vs-CTC (multi-word):");
}

// --- Candidate spans and the word-centric pass, with and without the index ---

std::vector<std::string> passMatches(const PassRescorer& rescorer, std::string word, std::vector<std::string> following,
                                     float minSimilarity, std::optional<float> searchThreshold = std::nullopt) {
  // Each match is written as "<term>/<span length>" in the order returned. Duplicates are kept, so
  // the expectations fix the order and the repeats as well.
  std::vector<std::string> found;
  for (const auto& match : rescorer.findCandidateMatches(word, following, searchThreshold, minSimilarity)) {
    found.push_back(match.term.text + "/" + std::to_string(match.spanLength));
  }
  return found;
}

// Runs the same rows with and without the term index. The two searches may differ: for "abc" alone
// the index also offers "ab c", which the scan leaves out, so each row carries two expected lists.
TEST(VocabularyRescorerWordCentric, CandidateSpans) {
  struct SpanRow {
    std::string name;
    std::vector<CustomVocabularyTerm> terms;
    std::string word;
    std::vector<std::string> following;
    float minSimilarity;
    // Separate from minSimilarity so that a search can be wider than the general threshold: one
    // row searches at 0.4 while the general threshold is 0.9, for a term whose own threshold is
    // 0.4.
    std::optional<float> searchThreshold;
    PassStrings scanned;
    PassStrings indexed;
  };
  const std::vector<SpanRow> rows{
      {"an empty word", {passTerm("abc")}, "", {"abc"}, 0.0f, std::nullopt, {}, {}},
      {"no following words", {passTerm("abc"), passTerm("ab c")}, "abc", {}, 0.5f, std::nullopt, {"abc/1"},
       {"abc/1", "ab c/1"}},
      {"an exact word comes first", {passTerm("kubectl"), passTerm("kubectl x")}, "kubectl", {"x"}, 0.5f,
       std::nullopt, {"kubectl x/2", "kubectl/1", "kubectl/2"},
       {"kubectl x/2", "kubectl/1", "kubectl x/2", "kubectl/2", "kubectl/2", "kubectl x/1"}},
      {"short glued texts are never span 3", {passTerm("abc")}, "a", {"b", "c"}, 0.5f, std::nullopt, {"abc/2"},
       {"abc/3", "abc/2"}},
      // The index compares lowercased texts, not normal forms.
      {"a punctuation-only term", {passTerm("!!!")}, "abc", {}, 0.0f, std::nullopt, {}, {"!!!/1"}},
      {"the loosest threshold widens the search", {passTerm("Kubernetes", {}, 0.4f)}, "kubernexxs", {}, 0.9f, 0.4f,
       {"Kubernetes/1"}, {"Kubernetes/1"}},
  };
  for (const auto& row : rows) {
    // Without the index flag the rescorer has no tree, so the candidates come from scanning the
    // terms.
    EXPECT_EQ(passMatches(passRescorer(row.terms), row.word, row.following, row.minSimilarity, row.searchThreshold),
              row.scanned)
        << row.name;
    EXPECT_EQ(passMatches(passRescorer(row.terms, true, true), row.word, row.following, row.minSimilarity,
                          row.searchThreshold),
              row.indexed)
        << row.name << " (index)";
  }
  // Thresholds above 1 or not a number give the index no radius.
  const PassRescorer indexed = passRescorer({passTerm("abc")}, true, true);
  // The word equals the term exactly and is still not found, because no distance satisfies a
  // similarity above 1.
  EXPECT_TRUE(passMatches(indexed, "abc", {}, 1.5f).empty());
  // NaN must end the same way and not turn into an unlimited search.
  EXPECT_TRUE(passMatches(indexed, "abc", {}, std::numeric_limits<float>::quiet_NaN()).empty());
}

// Unlike the test above, this goes through the public operation, so the filters that the pass
// applies after the candidate search take part, such as those for stop words and for words that
// already read as a term.
TEST(VocabularyRescorerWordCentric, WhichSpansAreCompared) {
  struct WordRow {
    std::string name;
    std::vector<CustomVocabularyTerm> terms;
    std::vector<std::string> words;
    PassStrings scanned;
    PassStrings indexed;
    // Used by the rows that give no value. The last row sets 0.9: Kubernetes still accepts
    // "kubernexxs" through its own 0.4, while Grafana has no threshold of its own and "grafxxx" is
    // not compared.
    float minSimilarity = 0.52f;
  };
  // The two-word span is recorded before the single word.
  const PassStrings glued{"wordCentric:kubernet es:Kubernetes", "wordCentric:kubernet:Kubernetes"};
  const std::vector<WordRow> rows{
      {"punctuation ends the following words",
       {passTerm("Kubernetes", {"kube"})},
       {"kubernet", "!!", "es"},
       {"wordCentric:kubernet:Kubernetes"},
       {"wordCentric:kubernet:Kubernetes"}},
      // The index finds the span both glued and spaced.
      {"glued pieces", {passTerm("Kubernetes")}, {"kubernet", "es"}, glued,
       {"wordCentric:kubernet es:Kubernetes", "wordCentric:kubernet es:Kubernetes", "wordCentric:kubernet:Kubernetes"}},
      {"the last word alone", {passTerm("Kubernetes")}, {"we", "kubernetis"}, {"wordCentric:kubernetis:Kubernetes"},
       {"wordCentric:kubernetis:Kubernetes"}},
      {"own and other terms' forms", {passTerm("Kubernetes"), passTerm("Kubernetis")}, {"kubernetis"}, {}, {}},
      {"a stop word", {passTerm("Thee")}, {"the"}, {}, {}},
      {"each term keeps its own threshold",
       {passTerm("Kubernetes", {}, 0.4f), passTerm("Grafana")},
       {"kubernexxs", "grafxxx"},
       {"wordCentric:kubernexxs:Kubernetes"},
       {"wordCentric:kubernexxs:Kubernetes"},
       0.9f},
  };
  for (const bool index : {false, true}) {
    for (const auto& row : rows) {
      // The last argument keeps the word-centric pass even without the index. The rescue is
      // enabled here, yet the expected lists hold records of word-centric origin only.
      const PassRescorer rescorer = passRescorer(row.terms, true, index, true);
      const auto frames = passFrames(row.words.size() * 5 + 10, -4.0f);
      const auto output = rescorer.ctcTokenEvaluateCandidates(passJoined(row.words), passTokens(row.words), frames,
                                                              kPassFrame, 4.5f, 0.5, row.minSimilarity);
      EXPECT_EQ(passRecords(output), index ? row.indexed : row.scanned) << row.name << (index ? " (index)" : "");
      // The one term with an alias, "kube", is matched through its own text, so its record must
      // not name the alias either.
      for (const auto& record : output.candidates) EXPECT_EQ(record.matchedAlias, std::nullopt);
    }
  }
}

// --- Operations ---

TEST(VocabularyRescorerOperations, NoWordsOrNoFramesLeaveTheTextAlone) {
  // The rescue is on, so a detection in the frames would be free to change the text if a row's
  // input were usable.
  const PassRescorer rescorer = passRescorer({passTerm("Kubernetes")});
  // makeWordTimings skips both tokens, so this input has timings but no words.
  const std::vector<TokenTiming> blanks{{"<blank>", 0, 0.0, 0.1, 1}, {"<pad>", 0, 0.1, 0.2, 1}};
  const auto words = passTokens({"cooper", "netties"});
  auto frames = passFrames(20, -4.0f);
  // The term is placed clearly in the frames. An unchanged text therefore comes from the missing
  // words, frames or duration, and not from weak evidence.
  passPlace(frames, passIds("Kubernetes"), 2);
  struct EmptyRow {
    std::vector<TokenTiming> tokens;
    PassRescorer::LogProbs frames;
    double frameDuration;
  };
  // One row without words, one without frames, then a zero, a negative and an infinite duration.
  // The last three carry good frames, which operationsUsableLogProbs must replace with the empty
  // set.
  const std::vector<EmptyRow> rows{{blanks, frames, kPassFrame}, {words, {}, kPassFrame}, {words, frames, 0.0},
                                   {words, frames, -0.08}, {words, frames, std::numeric_limits<double>::infinity()}};
  for (const auto& row : rows) {
    // The double space and the full stop must survive: the transcript comes back as given and is
    // not rebuilt from the words.
    EXPECT_EQ(rescorer.ctcTokenRescore("Cooper  netties.", row.tokens, row.frames, row.frameDuration, 4.5f, 0.5, 0.5f),
              (PassRescorer::RescoreOutput{"Cooper  netties.", {}, false}));
    const auto evidence =
        rescorer.ctcTokenEvaluateCandidates("Cooper  netties.", row.tokens, row.frames, row.frameDuration, 4.5f, 0.5, 0.5f);
    EXPECT_EQ(evidence.baseText, "Cooper  netties.");
    EXPECT_TRUE(evidence.candidates.empty());
    // The base words come from the timings alone, so bad frames or durations still report both
    // words.
    EXPECT_EQ(evidence.baseWords.size(), row.tokens == blanks ? 0u : 2u);
  }
  // With words, the text is rebuilt from them even when nothing changes.
  EXPECT_EQ(rescorer.ctcTokenRescore("we  see", passTokens({"we", "see"}), frames, kPassFrame, 4.5f, 0.5, 0.5f),
            (PassRescorer::RescoreOutput{"we see", {}, false}));
}

// Checks on random input that the two public operations agree: the candidates marked as applied
// must be the same pairs of phrase and term as the replacements that were made.
TEST(VocabularyRescorerOperations, AppliedEvidenceIsExactlyTheReplacements) {
  const unsigned seed = std::random_device{}();
  // The seed differs on each run, so it is printed to allow a failing run to be repeated.
  std::printf("Rescoring property seed: %u\n", seed);
  std::mt19937 random(seed);
  const std::vector<std::string> pool{"kuber", "netties", "cooper", "we", "the", "postgre", "sql", "kubernetes",
                                      "grafana", "graph", "ana", "of"};
  const std::vector<std::string> termPool{"Kubernetes", "PostgreSQL", "Grafana", "Kubectl", "Netty"};
  // Returns an index from 0 to size - 1, so size must not be zero.
  const auto pick = [&](std::size_t size) { return std::uniform_int_distribution<std::size_t>(0, size - 1)(random); };
  for (int round = 0; round < 25; ++round) {
    std::vector<std::string> words;
    // One to six words, with repeats allowed, so the same phrase can occur twice in a text.
    for (std::size_t k = 0, n = 1 + pick(6); k < n; ++k) words.push_back(pool[pick(pool.size())]);
    std::vector<CustomVocabularyTerm> terms;
    // One to three terms. The same term may be drawn twice, which gives a vocabulary with
    // duplicates.
    for (std::size_t k = 0, n = 1 + pick(3); k < n; ++k) terms.push_back(passTerm(termPool[pick(termPool.size())]));
    // The background lies between -1 and -4, so some rounds separate likely and unlikely tokens
    // only weakly.
    auto frames = passFrames(words.size() * 5 + 6, -1.0f - static_cast<float>(pick(4)));
    for (auto& frame : frames) {
      // Raises up to eight ids per frame to 0, -1 or -2. The draw covers ids 0 to 39, so the blank
      // in column 40 keeps its 0.
      for (std::size_t id = 0; id < 8; ++id) frame[pick(kPassBlank)] = -static_cast<float>(pick(3));
    }
    // The second draw switches the index, and with it the pass: without it the term-centric pass
    // runs, with it the word-centric one. Both passes are thus covered over the rounds.
    const PassRescorer rescorer = passRescorer(terms, pick(2) == 0, pick(2) == 0);
    const auto tokens = passTokens(words);
    const std::string text = passJoined(words);
    const auto output = rescorer.ctcTokenRescore(text, tokens, frames, kPassFrame, 4.5f, 0.5, 0.5f);
    const auto evidence = rescorer.ctcTokenEvaluateCandidates(text, tokens, frames, kPassFrame, 4.5f, 0.5, 0.5f);
    std::vector<std::pair<std::string, std::string>> applied;
    for (std::size_t k = 0; k < evidence.candidates.size(); ++k) {
      const auto& record = evidence.candidates[k];
      // Ids must count up from 0 without gaps in the order of the records, so an id is also a
      // position in the list.
      EXPECT_EQ(record.candidateID, static_cast<std::int64_t>(k)) << "seed " << seed;
      // Records with another outcome were compared but did not change the text, so they have no
      // counterpart among the replacements.
      if (record.legacyOutcome == PassRescorer::LegacyApplicationOutcome::applied) {
        applied.emplace_back(record.basePhrase, record.canonicalTerm);
      }
    }
    std::vector<std::pair<std::string, std::string>> replaced;
    for (const auto& replacement : output.replacements) {
      // A missing replacement word becomes an empty text, which matches no term and so shows up as
      // a difference.
      replaced.emplace_back(replacement.originalWord,
                            replacement.replacementWord.value_or(""));
    }
    // Replacement texts may carry the recognized word's capital; compare the terms case-blind.
    ASSERT_EQ(applied.size(), replaced.size()) << "seed " << seed << " text '" << text << "'";
    // Candidates and replacements need not come in the same order. Sorting both compares them as
    // collections, with repeated pairs still counted.
    std::sort(applied.begin(), applied.end());
    std::sort(replaced.begin(), replaced.end());
    // The size assertion above ends the test on a mismatch, so indexing the second list by k stays
    // within bounds.
    for (std::size_t k = 0; k < applied.size(); ++k) {
      EXPECT_EQ(applied[k].first, replaced[k].first) << "seed " << seed;
      EXPECT_EQ(applied[k].second, replaced[k].second) << "seed " << seed;
    }
  }
}

}  // namespace
}  // namespace sondrel
