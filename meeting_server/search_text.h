// Text matching for the meeting search: a search form that ignores letter
// case, diacritics and character width and treats composed and decomposed
// characters alike (no locale); a matcher that finds the query's terms in a
// text as its bytes arrive, without a folded copy of the whole text; a UTF-8
// check that runs alongside; the query's terms; and excerpts counted in
// user-perceived characters.
//
// The free functions are stateless and thread-safe. `TermMatcher` and
// `Utf8Check` are used by one thread at a time; each follows one text.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvello {
struct Sha256Lane;
}

namespace korvello::mcp {

// The search form of one code point (U+FFFD for bytes that are no UTF-8):
// the folded form of a text is the concatenation of the forms of its code
// points, so a match in the folded form leads back to the code point that
// produced its first byte. Most forms are a few bytes; combining marks fold
// to nothing.
struct FoldedCodePoint {
  std::array<char, 24> bytes{};
  std::uint8_t size = 0;
  std::string_view view() const { return {bytes.data(), size}; }
};
FoldedCodePoint foldCodePoint(char32_t c);

// The search form of a text (UTF-8 in and out).
std::string searchForm(std::string_view utf8);

// Finds terms (given in search form, in query order) in the search form of a
// text that arrives in pieces, with the answer a search needs: the first
// occurrence of the first term that occurs, and whether every term occurs in
// the text or in the title. ASCII, most of meeting text, is folded by bytes
// without decoding; only other characters are decoded and folded, through a
// table shared by all matchers. Bytes are folded a block at a time into a
// small window that keeps the tail of the block before, so a match across
// two blocks is found; folding stops as soon as nothing more can change the
// answer. A block that lacks what one of the two rarest ASCII bytes of a
// term folds from, for every term still looked for, cannot hold a match and
// is only checked, not folded.
// The same pass checks that the text is UTF-8 (as `Utf8Check`), and goes on
// checking the rest once folding stopped. Bytes that are no UTF-8 fold as
// U+FFFD.
class TermMatcher {
public:
  // `inTitle[t]`: term t occurs in the title, so in the text it only matters
  // as a possible first occurrence. Empty (all false) for matching a title.
  TermMatcher(const std::vector<std::string>& terms, std::vector<bool> inTitle = {});

  // `text` is the text's bytes from offset `base` on, as far as they have
  // arrived: the same bytes, longer each time, except that the bytes before
  // `consumed()` may be given up between calls (`base` then grows, never past
  // `consumed()`); `complete` when no byte will follow. Offsets are the
  // text's own, whatever the base.
  void feed(std::string_view text, bool complete, std::size_t base = 0);
  // The same, with the caller's hash of the text carried along: a block of
  // the text that is only checked also advances `lane` (when the processor
  // can), by whole blocks of 64 bytes from offset `*hashed` (the text's own,
  // at least `base`) within the bytes given, moving `*hashed` on. The caller
  // hashes whatever is left.
  void feed(std::string_view text, bool complete, std::size_t base, Sha256Lane& lane, std::size_t& hashed);
  // Starts over for another text with the same terms, keeping the memory.
  void restart();
  // The same, with what the other text's title holds (as in the constructor).
  void restart(const std::vector<bool>& inTitle);
  bool done() const;
  // Whether every byte fed so far (and complete) is UTF-8.
  bool valid() const { return !invalid_; }
  // The offset of the first byte the next `feed` still needs.
  std::size_t consumed() const { return base_ + next_; }

  // After the whole text (or `done`): the byte offset in the original text of
  // the first occurrence of term t, when t was looked for and found. A term
  // in the title is no longer looked for once an earlier term was found.
  std::optional<std::size_t> occurrence(std::size_t t) const { return found_[t]; }
  // The offset of the first occurrence of the first term found, when every
  // term occurs in the text or the title; nothing otherwise.
  std::optional<std::size_t> sectionAnchor() const;
  // What `sectionAnchor` will be if it is anything: the first occurrence of
  // the first term found so far, if any. It changes only when an earlier
  // term of the query is found.
  std::optional<std::size_t> anchorSoFar() const;

private:
  // Where window bytes come from: bytes [at, at + formSize) are the form of
  // the code point of `originalSize` bytes at offset `origin`; the bytes after them,
  // up to the next piece, map one for one to the original bytes that follow
  // that code point (ASCII, and forms as long as their code point, which a
  // match can only start at the beginning of). A piece starts the window.
  struct Piece {
    std::size_t at;
    std::size_t origin;
    std::uint32_t formSize;
    std::uint32_t originalSize;
  };

  struct HashAlong {
    Sha256Lane* lane = nullptr;
    std::size_t* hashed = nullptr;
  };

  bool wanted(std::size_t t) const;
  bool skipBlock(std::string_view text, bool complete);
  bool foldBlock(std::string_view text, bool complete);
  void reserve(std::size_t capacity);
  void addPiece(const Piece& piece);
  void search();
  void keepTail();
  std::size_t originAt(std::size_t windowOffset) const;

  std::vector<std::string> terms_;
  std::vector<bool> inTitle_;
  std::vector<std::optional<std::size_t>> found_;
  // Per term: the two rarest ASCII bytes of its form, which every match
  // holds (0 where the form has fewer).
  std::vector<std::array<char, 2>> witnesses_;
  // Per term still looked for, while a block is checked: the witnesses it
  // needs, as bits.
  std::vector<unsigned> needs_;
  std::size_t firstFound_;  // the first term found, or the count of terms
  std::size_t tail_ = 0;  // longest term minus one: what a match across blocks needs
  std::size_t base_ = 0;  // the offset of the first byte of the text fed
  std::size_t next_ = 0;  // the next byte to fold (or to check), from `base_`
  bool invalid_ = false;
  std::unique_ptr<char[]> window_;
  std::size_t windowSize_ = 0;
  std::size_t windowCapacity_ = 0;
  std::vector<Piece> pieces_;
  HashAlong along_;  // during a feed
};

// Whether a text is UTF-8, checked as its bytes arrive (same rules as
// `text::isValidUtf8`), ASCII a word at a time.
class Utf8Check {
public:
  // As `TermMatcher::feed`.
  void feed(std::string_view text, bool complete, std::size_t base = 0);
  bool valid() const { return !invalid_; }
  std::size_t consumed() const { return base_ + next_; }

private:
  std::size_t base_ = 0;
  std::size_t next_ = 0;
  bool invalid_ = false;
};

// The query cut at user-perceived characters whose first code point has the
// White_Space property; empty pieces dropped.
std::vector<std::string> queryTerms(std::string_view query);

// Where the user's own text begins: after a transcript's leading format
// comment ("<!-- Korvello transcript format=… -->" on the first line) and
// the blank space behind it; 0 for any other text.
std::size_t userTextStart(std::string_view text);

// Up to 350 user-perceived characters starting 80 characters before the one
// that holds `byteOffset` (or at the start of the user's text, never in a
// transcript's format comment).
std::string excerptAround(std::string_view text, std::size_t byteOffset);
// The same within a stretch of a text too long to hold: `stretch` is its
// bytes from offset `stretchStart` on, `userText` where its user's text
// begins (`userTextStart` of its first bytes). The characters are counted
// from the stretch's first character, so the excerpt is the one of the whole
// text wherever the stretch reaches its 80 characters before.
std::string excerptAround(std::string_view stretch, std::size_t stretchStart, std::size_t userText,
                          std::size_t byteOffset);

}  // namespace korvello::mcp
