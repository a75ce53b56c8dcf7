// Test support: while alive, the speech-synthesis normalizers call a stand-in
// of `oskeline_tn_fst` and `oskeline_free_string` instead of the functions
// found by name. The stand-in answers null, the same text or a set text, and
// counts its calls and releases. One at a time per process; the counters may
// be read from any thread.
//
//   testing::OskelineTnStub stub(testing::OskelineTnStub::Answer::sameText);
//   EnglishTextNormalizer::normalize("42");   // "forty two", by the rules
//   EXPECT_EQ(stub.calls(), 1);
#pragma once

#include <string>

namespace sondrel::testing {

class OskelineTnStub {
public:
  enum class Answer { null, sameText, otherText };

  explicit OskelineTnStub(Answer answer, std::string otherText = {});
  ~OskelineTnStub();
  OskelineTnStub(const OskelineTnStub&) = delete;
  OskelineTnStub& operator=(const OskelineTnStub&) = delete;

  // A stand-in with no functions at all: the interface counts as absent.
  static OskelineTnStub absent();

  int calls() const;
  int frees() const;
  // Results handed out and not yet released.
  int outstanding() const;
  std::string lastInput() const;
  std::string lastLanguage() const;

private:
  struct AbsentTag {};
  explicit OskelineTnStub(AbsentTag);
};

}  // namespace sondrel::testing
