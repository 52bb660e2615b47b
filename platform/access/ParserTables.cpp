// Word lists with their lexeme codes, and the base keyword, symbol and clause
// tables.
#include "access/VqParser.h"

#include <algorithm>

#include "rtl/StrUtils.h"

namespace zel {

namespace {

inline unsigned char FoldAscii(unsigned char c) {
  return static_cast<unsigned char>(UpCaseAscii(static_cast<char>(c)));
}

// Cheap on purpose: the length and three folded characters; the probe
// compares whole words.
inline uint32_t FoldedHash(const char* p, size_t n) {
  // An empty word has no first or last character to read, so it gets the fixed hash 0.
  if (n == 0) return 0;
  uint32_t h = static_cast<uint32_t>(n) * 0x9E3779B1u;
  h ^= FoldAscii(static_cast<unsigned char>(p[0])) * 0x85EBCA77u;
  h ^= FoldAscii(static_cast<unsigned char>(p[n - 1])) * 0xC2B2AE3Du;
  // For SELECT (n = 6) the characters mixed in are S, T and the E at index 3. Words that share the
  // length and these three characters collide, which the probe has to sort out.
  h ^= FoldAscii(static_cast<unsigned char>(p[n / 2])) * 0x27D4EB2Fu;
  // The slot is taken from the low bits of the hash, so the high bits are folded into them.
  return h ^ (h >> 15);
}

// The subtraction is unsigned: a character below the letters wraps to a huge number and fails the
// single comparison. 'A' gives 0, 'z' gives 25, and '[' gives 26, just outside.
inline bool IsAsciiLetter(unsigned char c) { return ((c | 0x20u) - 'a') < 26u; }

String Folded(const String& s) {
  String r = s;
  for (char& c : r) c = static_cast<char>(FoldAscii(static_cast<unsigned char>(c)));
  return r;
}

}  // namespace

void TLexemList::Assign(const TLexemList& source) {
  if (&source == this) return;
  FItems = source.FItems;
  FSorted = source.FSorted;
  Reindex();
}

void TLexemList::Add(const String& word, int code) {
  FItems.push_back({word, code});
  // A list of one word is in order by itself; from the second word on the list counts as unsorted
  // until Sort runs.
  FSorted = FItems.size() < 2;
  // Keeps the table at most half full, so that a probe meets a free slot and ends. With 16 slots
  // the eighth word still fits (8 * 2 = 16); the ninth word triggers a rebuild with 64 slots.
  if ((FItems.size() + 1) * 2 > FSlots.size())
    Reindex();
  else
    IndexItem(FItems.size() - 1);
}

// Sorts by the folded words, folding each word once up front. The sort is stable, so words that
// differ in case alone stay in the order they were added and the later one still wins in the
// index.
void TLexemList::Sort() {
  std::vector<std::pair<String, size_t>> keys;
  keys.reserve(FItems.size());
  for (size_t i = 0; i < FItems.size(); ++i) keys.emplace_back(Folded(FItems[i].Word), i);
  std::stable_sort(keys.begin(), keys.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<TLexemItem> sorted;
  sorted.reserve(FItems.size());
  for (const auto& k : keys) sorted.push_back(std::move(FItems[k.second]));
  FItems = std::move(sorted);
  FSorted = true;
  // The slots hold positions in FItems, which the sort has just changed.
  Reindex();
}

void TLexemList::Clear() {
  FItems.clear();
  FSorted = true;
  Reindex();
}

void TLexemList::Reindex() {
  // The size stays a power of two because the probes use size - 1 as a bit mask. It starts at four
  // times the item count or more: 20 items need 80, which gives 128 slots.
  size_t size = 16;
  while (size < FItems.size() * 4) size *= 2;
  FSlots.assign(size, -1);
  std::fill(std::begin(FSingleCodes), std::end(FSingleCodes), 0);
  std::fill(std::begin(FHasLonger), std::end(FHasLonger), false);
  std::fill(std::begin(FFirstByLength), std::end(FFirstByLength), 0u);
  std::fill(std::begin(FLastByLength), std::end(FLastByLength), 0u);
  FMaxLength = 0;
  FFolded.clear();
  for (size_t i = 0; i < FItems.size(); ++i) IndexItem(i);
}

// Enters item index; a word already indexed is taken over by the later entry.
void TLexemList::IndexItem(size_t index) {
  const String& w = FItems[index].Word;
  // FFolded runs parallel to FItems, so one index serves both.
  if (FFolded.size() <= index) FFolded.resize(index + 1);
  FFolded[index] = Folded(w);
  FMaxLength = std::max(FMaxLength, w.size());
  if (!w.empty()) {
    unsigned char first = static_cast<unsigned char>(w[0]);
    // Notes which first and last characters occur among words of this length, one bit per
    // character in a 64-bit mask: 'S' (83) sets bit 19 and 's' (115) bit 51. Words of 32
    // characters or more set no bits.
    if (w.size() < 32) {
      unsigned char last = static_cast<unsigned char>(w.back());
      // Both cases of a letter: the other case differs in bit 5 (32), which
      // masking with 63 keeps, so enter both.
      for (unsigned char x : {first, static_cast<unsigned char>(first ^ 32u)})
        if (x == first || IsAsciiLetter(first)) FFirstByLength[w.size()] |= uint64_t{1} << (x & 63);
      for (unsigned char x : {last, static_cast<unsigned char>(last ^ 32u)})
        if (x == last || IsAsciiLetter(last)) FLastByLength[w.size()] |= uint64_t{1} << (x & 63);
    }
    // These two tables serve FindPrefix and cover ASCII first characters. For a first byte of 128
    // or above nothing is noted, and FindPrefix tries the longer words regardless.
    if (first < 128) {
      if (w.size() == 1)
        FSingleCodes[first] = FItems[index].Code;
      else
        FHasLonger[first] = true;
    }
  }
  size_t mask = FSlots.size() - 1;
  size_t s = FoldedHash(w.data(), w.size()) & mask;
  // Stops at a free slot or at the slot of the same folded word. In the second case the earlier
  // item stays in FItems, but lookups no longer reach it.
  while (FSlots[s] >= 0) {
    if (FFolded[static_cast<size_t>(FSlots[s])] == FFolded[index]) break;
    s = (s + 1) & mask;
  }
  FSlots[s] = static_cast<int32_t>(index);
}

// Looks a word up without regard to ASCII case; code is written on a hit alone, so a caller's
// default survives a miss.
bool TLexemList::Find(std::string_view word, int& code) const {
  if (FSlots.empty() || !MayContain(word.data(), word.size())) return false;
  const size_t n = word.size();
  const char* w = word.data();
  size_t mask = FSlots.size() - 1;
  size_t s = FoldedHash(w, n) & mask;
  // Ends because Add and Reindex leave free slots in the table; a free slot proves that the word
  // is not listed.
  for (;;) {
    int32_t i = FSlots[s];
    if (i < 0) return false;
    const String& f = FFolded[static_cast<size_t>(i)];
    if (f.size() == n) {
      // No early exit: the words are short, a mispredicted branch costs more.
      unsigned diff = 0;
      for (size_t k = 0; k < n; ++k)
        diff |= FoldAscii(static_cast<unsigned char>(w[k])) ^ static_cast<unsigned char>(f[k]);
      if (diff == 0) {
        code = FItems[static_cast<size_t>(i)].Code;
        return true;
      }
    }
    s = (s + 1) & mask;
  }
}

// Finds the longest listed word at p by trying lengths downwards: at "<=5" the symbol list gives
// "<=" with length 2, at "<5" it gives "<" with length 1. The character after the match is not
// examined, so the keyword list would find ORDER in ORDERS.
bool TLexemList::FindPrefix(const char* p, const char* end, int& code, size_t& length) const {
  if (p >= end) return false;
  unsigned char first = static_cast<unsigned char>(*p);
  if (first >= 128 || FHasLonger[first]) {
    size_t avail = static_cast<size_t>(end - p);
    for (size_t n = std::min(FMaxLength, avail); n >= 2; --n)
      if (Find(std::string_view(p, n), code)) {
        length = n;
        return true;
      }
  }
  // Code 0 marks a character that is no word by itself, so a one-character word needs a nonzero
  // code to be found here.
  if (first < 128 && FSingleCodes[first] != 0) {
    code = FSingleCodes[first];
    length = 1;
    return true;
  }
  return false;
}

const TLexemList& SQLKeywordLexems() {
  static const TLexemList list = [] {
    static const TLexemItem words[] = {
        {"ALL", lxALL},
        {"AND", lxAND},
        {"AS", lxAS},
        {"ASC", lxASC},
        {"BEGIN", lxBEGIN},
        {"BY", lxBY},
        {"CASE", lxCASE},
        {"COMMIT", lxCOMMIT},
        {"CONFLICT", lxCONFLICT},
        {"DECLARE", lxDECLARE},
        {"DEFAULT", lxDEFAULT},
        {"DELETE", lxDELETE},
        {"DESC", lxDESC},
        {"DISTINCT", lxDISTINCT},
        {"DO", lxDO},
        {"DROP", lxDROP},
        {"ELSE", lxELSE},
        {"END", lxEND},
        {"EXECUTE", lxEXECUTE},
        {"EXISTS", lxEXISTS},
        {"EXPLAIN", lxEXPLAIN},
        {"FETCH", lxFETCH},
        {"FOR", lxFOR},
        {"FROM", lxFROM},
        {"FULL", lxFULL},
        {"FUNCTION", lxFUNCTION},
        {"GROUP", lxGROUP},
        {"HAVING", lxHAVING},
        {"IN", lxIN},
        {"INNER", lxINNER},
        {"INSERT", lxINSERT},
        {"INTERSECT", lxINTERSECT},
        {"INTO", lxINTO},
        {"IS", lxIS},
        {"JOIN", lxJOIN},
        {"LEFT", lxLEFT},
        {"LIMIT", lxLIMIT},
        {"NATURAL", lxNATURAL},
        {"NOT", lxNOT},
        {"NULL", lxNULL},
        {"OFFSET", lxOFFSET},
        {"ON", lxON},
        {"OR", lxOR},
        {"ORDER", lxORDER},
        {"OUTER", lxOUTER},
        {"OVER", lxOVER},
        {"PARTITION", lxPARTITION},
        {"PROCEDURE", lxPROCEDURE},
        {"RECURSIVE", lxRECURSIVE},
        {"REPLACE", lxREPLACE},
        {"RETURNING", lxRETURNING},
        {"RETURNS", lxRETURNS},
        {"RIGHT", lxRIGHT},
        {"ROLLBACK", lxROLLBACK},
        {"SELECT", lxSELECT},
        {"SET", lxSET},
        {"TABLE", lxTABLE},
        {"THEN", lxTHEN},
        {"TO", lxTO},
        {"TRUNCATE", lxTRUNCATE},
        {"UNION", lxUNION},
        {"UPDATE", lxUPDATE},
        {"USING", lxUSING},
        {"VALUES", lxVALUES},
        {"WHEN", lxWHEN},
        {"WHERE", lxWHERE},
        {"WITH", lxWITH},
    };
    TLexemList l;
    for (const auto& w : words) l.Add(w.Word, w.Code);
    // Add has marked the list unsorted, so Sort is what sets FSorted again, even for a table
    // written in order.
    l.Sort();
    return l;
  }();
  return list;
}

const TLexemList& SQLSymbolLexems() {
  static const TLexemList list = [] {
    TLexemList l;
    // The printable ASCII punctuation, coded 1.. in ASCII order; the square
    // brackets keep their codes but are left to the dialects.
    static const char punct[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    // The code advances with the position in punct, skipped brackets included: '\\' gets
    // lxExclamation + 23 and '^' lxExclamation + 25. Removing or moving a character would shift
    // the codes of those behind it.
    int code = lxExclamation;
    for (const char* p = punct; *p; ++p, ++code)
      if (*p != '[' && *p != ']') l.Add(String(1, *p), code);
    // The two-character symbols make FindPrefix look past a leading '<', '>', '!' or '|' before it
    // settles for the single character.
    l.Add("<=", lxLessEqual);
    l.Add(">=", lxGreaterEqual);
    l.Add("<>", lxNotEqual);
    l.Add("!=", lxExclEqual);
    l.Add("||", lxConcat);
    return l;
  }();
  return list;
}

const std::vector<int>& SQLClauses() {
  static const std::vector<int> list = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxINTERSECT, lxORDER, lxFOR};
  return list;
}

}  // namespace zel
