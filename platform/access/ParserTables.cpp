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
inline uint32_t FoldedHash(const char* P, size_t N) {
  if (N == 0) return 0;
  uint32_t H = static_cast<uint32_t>(N) * 0x9E3779B1u;
  H ^= FoldAscii(static_cast<unsigned char>(P[0])) * 0x85EBCA77u;
  H ^= FoldAscii(static_cast<unsigned char>(P[N - 1])) * 0xC2B2AE3Du;
  H ^= FoldAscii(static_cast<unsigned char>(P[N / 2])) * 0x27D4EB2Fu;
  return H ^ (H >> 15);
}

inline bool IsAsciiLetter(unsigned char C) { return ((C | 0x20u) - 'a') < 26u; }

String Folded(const String& S) {
  String R = S;
  for (char& C : R) C = static_cast<char>(FoldAscii(static_cast<unsigned char>(C)));
  return R;
}

}  // namespace

void TLexemList::Assign(const TLexemList& Source) {
  if (&Source == this) return;
  FItems = Source.FItems;
  FSorted = Source.FSorted;
  Reindex();
}

void TLexemList::Add(const String& Word, int Code) {
  FItems.push_back({Word, Code});
  FSorted = FItems.size() < 2;
  if ((FItems.size() + 1) * 2 > FSlots.size())
    Reindex();
  else
    IndexItem(FItems.size() - 1);
}

void TLexemList::Sort() {
  std::vector<std::pair<String, size_t>> Keys;
  Keys.reserve(FItems.size());
  for (size_t I = 0; I < FItems.size(); ++I) Keys.emplace_back(Folded(FItems[I].Word), I);
  std::stable_sort(Keys.begin(), Keys.end(), [](const auto& A, const auto& B) { return A.first < B.first; });
  std::vector<TLexemItem> Sorted;
  Sorted.reserve(FItems.size());
  for (const auto& K : Keys) Sorted.push_back(std::move(FItems[K.second]));
  FItems = std::move(Sorted);
  FSorted = true;
  Reindex();
}

void TLexemList::Clear() {
  FItems.clear();
  FSorted = true;
  Reindex();
}

void TLexemList::Reindex() {
  size_t Size = 16;
  while (Size < FItems.size() * 4) Size *= 2;
  FSlots.assign(Size, -1);
  std::fill(std::begin(FSingleCodes), std::end(FSingleCodes), 0);
  std::fill(std::begin(FHasLonger), std::end(FHasLonger), false);
  std::fill(std::begin(FFirstByLength), std::end(FFirstByLength), 0u);
  std::fill(std::begin(FLastByLength), std::end(FLastByLength), 0u);
  FMaxLength = 0;
  FFolded.clear();
  for (size_t I = 0; I < FItems.size(); ++I) IndexItem(I);
}

// Enters item Index; a word already indexed is taken over by the later entry.
void TLexemList::IndexItem(size_t Index) {
  const String& W = FItems[Index].Word;
  if (FFolded.size() <= Index) FFolded.resize(Index + 1);
  FFolded[Index] = Folded(W);
  FMaxLength = std::max(FMaxLength, W.size());
  if (!W.empty()) {
    unsigned char First = static_cast<unsigned char>(W[0]);
    if (W.size() < 32) {
      unsigned char Last = static_cast<unsigned char>(W.back());
      // Both cases of a letter: the other case differs in bit 5 (32), which
      // masking with 63 keeps, so enter both.
      for (unsigned char X : {First, static_cast<unsigned char>(First ^ 32u)})
        if (X == First || IsAsciiLetter(First)) FFirstByLength[W.size()] |= uint64_t{1} << (X & 63);
      for (unsigned char X : {Last, static_cast<unsigned char>(Last ^ 32u)})
        if (X == Last || IsAsciiLetter(Last)) FLastByLength[W.size()] |= uint64_t{1} << (X & 63);
    }
    if (First < 128) {
      if (W.size() == 1)
        FSingleCodes[First] = FItems[Index].Code;
      else
        FHasLonger[First] = true;
    }
  }
  size_t Mask = FSlots.size() - 1;
  size_t S = FoldedHash(W.data(), W.size()) & Mask;
  while (FSlots[S] >= 0) {
    if (FFolded[static_cast<size_t>(FSlots[S])] == FFolded[Index]) break;
    S = (S + 1) & Mask;
  }
  FSlots[S] = static_cast<int32_t>(Index);
}

bool TLexemList::Find(std::string_view Word, int& Code) const {
  if (FSlots.empty() || !MayContain(Word.data(), Word.size())) return false;
  const size_t N = Word.size();
  const char* W = Word.data();
  size_t Mask = FSlots.size() - 1;
  size_t S = FoldedHash(W, N) & Mask;
  for (;;) {
    int32_t I = FSlots[S];
    if (I < 0) return false;
    const String& F = FFolded[static_cast<size_t>(I)];
    if (F.size() == N) {
      // No early exit: the words are short, a mispredicted branch costs more.
      unsigned Diff = 0;
      for (size_t K = 0; K < N; ++K)
        Diff |= FoldAscii(static_cast<unsigned char>(W[K])) ^ static_cast<unsigned char>(F[K]);
      if (Diff == 0) {
        Code = FItems[static_cast<size_t>(I)].Code;
        return true;
      }
    }
    S = (S + 1) & Mask;
  }
}

bool TLexemList::FindPrefix(const char* P, const char* End, int& Code, size_t& Length) const {
  if (P >= End) return false;
  unsigned char First = static_cast<unsigned char>(*P);
  if (First >= 128 || FHasLonger[First]) {
    size_t Avail = static_cast<size_t>(End - P);
    for (size_t N = std::min(FMaxLength, Avail); N >= 2; --N)
      if (Find(std::string_view(P, N), Code)) {
        Length = N;
        return true;
      }
  }
  if (First < 128 && FSingleCodes[First] != 0) {
    Code = FSingleCodes[First];
    Length = 1;
    return true;
  }
  return false;
}

const TLexemList& SQLKeywordLexems() {
  static const TLexemList List = [] {
    static const TLexemItem Words[] = {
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
    TLexemList L;
    for (const auto& W : Words) L.Add(W.Word, W.Code);
    L.Sort();
    return L;
  }();
  return List;
}

const TLexemList& SQLSymbolLexems() {
  static const TLexemList List = [] {
    TLexemList L;
    // The printable ASCII punctuation, coded 1.. in ASCII order; the square
    // brackets keep their codes but are left to the dialects.
    static const char Punct[] = "!\"#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    int Code = lxExclamation;
    for (const char* P = Punct; *P; ++P, ++Code)
      if (*P != '[' && *P != ']') L.Add(String(1, *P), Code);
    L.Add("<=", lxLessEqual);
    L.Add(">=", lxGreaterEqual);
    L.Add("<>", lxNotEqual);
    L.Add("!=", lxExclEqual);
    L.Add("||", lxConcat);
    return L;
  }();
  return List;
}

const std::vector<int>& SQLClauses() {
  static const std::vector<int> List = {lxWHERE, lxGROUP, lxHAVING, lxUNION, lxINTERSECT, lxORDER, lxFOR};
  return List;
}

}  // namespace zel
