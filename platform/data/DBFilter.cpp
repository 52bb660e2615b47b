/*
 * Turns a filter text into a tree of conditions once, then answers for one record after another
 * whether it passes. The constructor hands the text to a recursive descent parser whose methods
 * share one token of lookahead; each leaves the first unread token in place for its caller.
 * Evaluate walks the tree and asks a callback for field values, so it needs no knowledge of data
 * sets. CompareIndexValues serves both the filter comparisons and the sort keys that
 * ParseIndexFieldNames reads. Malformed text ends in DatabaseError.
 */
#include "data/DBFilter.h"

#include <cctype>
#include <cstdlib>

#include "data/DB.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Text of blanks alone gives an empty string, which callers use as their test for missing input.
// Past that test a non-blank character exists, so the second search cannot fail.
String Trim(const String& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == String::npos) return String();
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

enum class TOp : uint8_t { Or, And, Not, Eq, Ne, Lt, Gt, Le, Ge, IsNull, IsNotNull, Truth };

struct TOperand {
  // Decides which of the two members below counts: true looks Name up through the caller's
  // callback, false uses Value.
  bool IsField = false;
  String Name;    // a field's name as written
  Variant Value;  // a constant
};

// Of two texts with a common beginning the shorter comes first, so "ab" is before "abc". Bytes are
// compared as unsigned, which puts those from 0x80 up after ASCII even where char is signed.
int CompareBytes(const String& a, const String& b, bool caseInsensitive) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]), y = static_cast<unsigned char>(b[i]);
    if (caseInsensitive) {
      x = static_cast<unsigned char>(std::tolower(x));
      y = static_cast<unsigned char>(std::tolower(y));
    }
    if (x != y) return x < y ? -1 : 1;
  }
  return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
}

// A number from a value: numbers as they are, text only when the whole
// text is a number.
bool AsNumber(const Variant& v, double& out) {
  // Booleans are turned away before the numeric test, so that callers treat them as truth values
  // or text and not as numbers.
  if (v.VarType() == varBoolean) return false;
  if (v.IsNumeric()) {
    out = v.AsDouble();
    return true;
  }
  if (!v.IsString()) return false;
  String s = Trim(v.AsString());
  if (s.empty()) return false;
  char* end = nullptr;
  // strtod stops at the first character it cannot use, so "12 kg" leaves end after the 2 and is
  // refused, while " 12 " was trimmed and passes. On refusal out may already hold the partial
  // number, so it counts only when the result is true.
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

}  // namespace

// Or and And use Left and Right, Not uses Left alone. The null tests and Truth read only A, the
// six comparisons read A and B. Evaluate follows Left and Right without a check, so the parser
// must set them for these operators.
struct TFilterExpression::TNode {
  TOp Op;
  std::unique_ptr<TNode> Left, Right;
  TOperand A, B;
};

namespace {

class TFilterParser {
public:
  // Both arguments are kept by reference and must outlive the parser; field names are appended to
  // the caller's vector during parsing.
  TFilterParser(const String& text, std::vector<String>& fields) : FText(text), FFields(fields) {}

  std::unique_ptr<TFilterExpression::TNode> Parse() {
    Next();
    auto node = ParseOr();
    // ParseOr stops at the first token it cannot continue with. Without this test "A = 1 B = 2"
    // would pass as its first comparison alone.
    if (FKind != kEnd) Fail("unexpected " + FToken);
    return node;
  }

private:
  using TNode = TFilterExpression::TNode;
  enum TKind { kEnd, kName, kQuotedName, kText, kNumber, kSymbol };

  // Reports the start of the current token counted from 1, so an unterminated text is reported at
  // its opening quote.
  [[noreturn]] void Fail(const String& why) const {
    DatabaseError("Filter expression, position " + std::to_string(FTokenStart + 1) + ": " + why);
  }

  // Keywords match bare names only, so a field called Not or Null can still be written as [Not] or
  // "Null".
  bool IsWord(const char* word) const { return FKind == kName && SameText(FToken, word); }
  bool IsSymbol(const char* symbol) const { return FKind == kSymbol && FToken == symbol; }

  // Replaces the current token with the next one. At the end of the text it yields kEnd however
  // often it is called, so the parsing methods need no length checks.
  void Next() {
    const size_t n = FText.size();
    while (FPos < n && std::isspace(static_cast<unsigned char>(FText[FPos]))) ++FPos;
    FTokenStart = FPos;
    FToken.clear();
    if (FPos >= n) {
      FKind = kEnd;
      FToken = "end of text";
      return;
    }
    const char c = FText[FPos];
    if (c == '\'' || c == '"' || c == '[') {
      const char close = c == '[' ? ']' : c;
      ++FPos;
      for (;;) {
        if (FPos >= n) Fail(c == '\'' ? "unterminated text" : "unterminated name");
        if (FText[FPos] == close) {
          // A doubled quote stands for one quote: 'it''s' becomes it's. Brackets have no such
          // escape, so the first ] ends the name.
          if (close != ']' && FPos + 1 < n && FText[FPos + 1] == close) {
            FToken += close;
            FPos += 2;
            continue;
          }
          ++FPos;
          break;
        }
        FToken += FText[FPos++];
      }
      FKind = c == '\'' ? kText : kQuotedName;
      return;
    }
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && FPos + 1 < n && std::isdigit(static_cast<unsigned char>(FText[FPos + 1])))) {
      // Letters are taken along with the digits, so that "12abc" is one token, which ParseOperand
      // then refuses as a bad number.
      while (FPos < n && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '.'))
        ++FPos;
      FToken = FText.substr(FTokenStart, FPos - FTokenStart);
      FKind = kNumber;
      return;
    }
    // Bytes from 0x80 up count as letters, which lets non-ASCII names through unquoted. A dot may
    // follow the first character, as in Orders.Kind.
    if (std::isalpha(static_cast<unsigned char>(c)) || c == '_' || static_cast<unsigned char>(c) >= 0x80) {
      while (FPos < n && (std::isalnum(static_cast<unsigned char>(FText[FPos])) || FText[FPos] == '_' ||
                          FText[FPos] == '.' || static_cast<unsigned char>(FText[FPos]) >= 0x80))
        ++FPos;
      FToken = FText.substr(FTokenStart, FPos - FTokenStart);
      FKind = kName;
      return;
    }
    // The two-character operators are tried first, otherwise "<=" would be read as "<" followed by
    // "=".
    static const char* const two[] = {"<>", "<=", ">="};
    for (const char* t : two)
      if (FText.compare(FPos, 2, t) == 0) {
        FToken = t;
        FPos += 2;
        FKind = kSymbol;
        return;
      }
    if (c == '=' || c == '<' || c == '>' || c == '(' || c == ')') {
      FToken = String(1, c);
      ++FPos;
      FKind = kSymbol;
      return;
    }
    Fail("unexpected character '" + String(1, c) + "'");
  }

  std::unique_ptr<TNode> Make(TOp op, std::unique_ptr<TNode> left = nullptr,
                              std::unique_ptr<TNode> right = nullptr) {
    auto node = std::make_unique<TNode>();
    node->Op = op;
    node->Left = std::move(left);
    node->Right = std::move(right);
    return node;
  }

  // The loosest level: its operands are whole AND chains, so "A OR B AND C" groups as A OR (B AND
  // C). The loop folds to the left, each result becoming the Left of the next node.
  std::unique_ptr<TNode> ParseOr() {
    auto left = ParseAnd();
    while (IsWord("OR")) {
      Next();
      left = Make(TOp::Or, std::move(left), ParseAnd());
    }
    return left;
  }

  std::unique_ptr<TNode> ParseAnd() {
    auto left = ParseNot();
    while (IsWord("AND")) {
      Next();
      left = Make(TOp::And, std::move(left), ParseNot());
    }
    return left;
  }

  // NOT covers the one comparison or bracket after it, so "NOT A = 1 AND B = 2" means (NOT A = 1)
  // AND B = 2. Brackets enclose whole conditions, not single operands: "(A) = 1" is refused at the
  // equals sign.
  std::unique_ptr<TNode> ParseNot() {
    if (IsWord("NOT")) {
      Next();
      return Make(TOp::Not, ParseNot());
    }
    if (IsSymbol("(")) {
      Next();
      auto inner = ParseOr();
      if (!IsSymbol(")")) Fail("\")\" expected");
      Next();
      return inner;
    }
    return ParseComparison();
  }

  // Reads one constant or field name and moves past it. Each use of a field is appended to
  // FFields, so a name used twice is listed twice.
  TOperand ParseOperand() {
    TOperand o;
    switch (FKind) {
      case kText: o.Value = Variant(FToken); break;
      case kNumber: {
        char* end = nullptr;
        double d = std::strtod(FToken.c_str(), &end);
        if (end != FToken.c_str() + FToken.size()) Fail("bad number " + FToken);
        // A number without a point or exponent becomes an int64, which keeps large keys exact
        // where a double has only 53 bits of precision. The bound lies a little inside the int64
        // range, about 9.22e18, and numbers beyond it stay doubles.
        if (FToken.find_first_of(".eE") == String::npos && d >= -9.2e18 && d <= 9.2e18)
          o.Value = Variant(int64_t(std::strtoll(FToken.c_str(), nullptr, 10)));
        else
          o.Value = Variant(d);
        break;
      }
      case kName:
        if (IsWord("NULL")) {
          o.Value = Variant::Null();
          break;
        }
        if (IsWord("TRUE") || IsWord("FALSE")) {
          o.Value = Variant(IsWord("TRUE"));
          break;
        }
        // These words cannot be bare field names; other words fall through and are handled like
        // quoted names.
        if (IsWord("AND") || IsWord("OR") || IsWord("NOT") || IsWord("IS")) Fail("operand expected");
        [[fallthrough]];
      case kQuotedName:
        o.IsField = true;
        o.Name = FToken;
        FFields.push_back(FToken);
        break;
      default: Fail("operand expected, not " + FToken);
    }
    Next();
    return o;
  }

  std::unique_ptr<TNode> ParseComparison() {
    TOperand a = ParseOperand();
    if (IsWord("IS")) {
      Next();
      bool negate = false;
      if (IsWord("NOT")) {
        negate = true;
        Next();
      }
      if (!IsWord("NULL")) Fail("NULL expected");
      Next();
      auto node = Make(negate ? TOp::IsNotNull : TOp::IsNull);
      node->A = std::move(a);
      return node;
    }
    static const std::pair<const char*, TOp> ops[] = {{"=", TOp::Eq}, {"<>", TOp::Ne}, {"<", TOp::Lt},
                                                      {">", TOp::Gt}, {"<=", TOp::Le}, {">=", TOp::Ge}};
    for (const auto& [symbol, op] : ops) {
      if (!IsSymbol(symbol)) continue;
      Next();
      TOperand b = ParseOperand();
      TOp kind = op;
      // A comparison with the NULL constant asks whether the other side is NULL.
      const bool aNull = !a.IsField && a.Value.IsNull(), bNull = !b.IsField && b.Value.IsNull();
      // "NULL = Name" and "Name = NULL" both become a null test on Name. The ordering operators
      // are not rewritten, and as Evaluate answers false for a NULL side, "Name < NULL" passes no
      // record.
      if ((aNull || bNull) && (op == TOp::Eq || op == TOp::Ne)) {
        auto node = Make(op == TOp::Eq ? TOp::IsNull : TOp::IsNotNull);
        node->A = aNull ? std::move(b) : std::move(a);
        return node;
      }
      auto node = Make(kind);
      node->A = std::move(a);
      node->B = std::move(b);
      return node;
    }
    // No operator follows, so the operand itself is the condition, as Active is in "Active AND
    // Kind = 2".
    auto node = Make(TOp::Truth);
    node->A = std::move(a);
    return node;
  }

  const String& FText;
  std::vector<String>& FFields;
  size_t FPos = 0, FTokenStart = 0;
  TKind FKind = kEnd;
  String FToken;
};

}  // namespace

TFilterExpression::TFilterExpression(const String& text, TFilterOptions options) : FOptions(options) {
  if (Trim(text).empty()) DatabaseError("Filter expression is empty");
  // The parser fills FFieldNames as it goes. In the constructor's body both members already exist;
  // an initialiser of FRoot would run before FFieldNames is constructed.
  FRoot = TFilterParser(text, FFieldNames).Parse();
}

// Defined here because destroying FRoot needs the complete TNode, which the header only declares.
TFilterExpression::~TFilterExpression() = default;

bool TFilterExpression::Evaluate(const std::function<Variant(const String& fieldName)>& value) const {
  const bool ci = (FOptions & foCaseInsensitive) != 0;
  const bool partial = (FOptions & foNoPartialCompare) == 0;
  auto valueOf = [&](const TOperand& o) { return o.IsField ? value(o.Name) : o.Value; };
  // A std::function, so that the lambda can call itself by name. Or and And stop at the first side
  // that settles the result, so value is not necessarily asked for every field.
  std::function<bool(const TNode&)> eval = [&](const TNode& n) -> bool {
    switch (n.Op) {
      case TOp::Or: return eval(*n.Left) || eval(*n.Right);
      case TOp::And: return eval(*n.Left) && eval(*n.Right);
      case TOp::Not: return !eval(*n.Left);
      case TOp::IsNull: {
        Variant v = valueOf(n.A);
        return v.IsNull() || v.IsEmpty();
      }
      case TOp::IsNotNull: {
        Variant v = valueOf(n.A);
        return !v.IsNull() && !v.IsEmpty();
      }
      case TOp::Truth: {
        Variant v = valueOf(n.A);
        if (v.IsNull() || v.IsEmpty()) return false;
        double d = 0;
        // Booleans come first because AsNumber refuses them. Text counts as true when it is a
        // non-zero number or the word True: "2" passes, "0" and "yes" do not.
        if (v.VarType() == varBoolean) return v.AsBoolean();
        if (AsNumber(v, d)) return d != 0;
        return SameText(v.AsString(), "True");
      }
      default: break;
    }
    Variant a = valueOf(n.A), b = valueOf(n.B);
    // A missing value fails all six comparisons, "<>" too. There are only two truth values, so NOT
    // (Kind = 1) is true for a record whose Kind is NULL.
    if (a.IsNull() || a.IsEmpty() || b.IsNull() || b.IsEmpty()) return false;
    // "Field = 'abc*'": the field's text begins with abc.
    if (partial && (n.Op == TOp::Eq || n.Op == TOp::Ne)) {
      const TOperand* constant = !n.B.IsField ? &n.B : (!n.A.IsField ? &n.A : nullptr);
      if (constant && constant->Value.IsString()) {
        String pattern = constant->Value.AsString();
        // Only the last star is special. With 'ab*' the pattern is "ab", and "abcd" matches
        // through its first two bytes; '*' alone leaves an empty pattern that matches whatever is
        // not NULL.
        if (!pattern.empty() && pattern.back() == '*') {
          pattern.pop_back();
          String text = (constant == &n.B ? a : b).AsString();
          bool match =
              text.size() >= pattern.size() && CompareBytes(text.substr(0, pattern.size()), pattern, ci) == 0;
          return n.Op == TOp::Eq ? match : !match;
        }
      }
    }
    int c;
    // When one side is a boolean the other is read as one too, true only for the word True; false
    // orders before true.
    if (a.VarType() == varBoolean || b.VarType() == varBoolean) {
      bool x = a.VarType() == varBoolean ? a.AsBoolean() : SameText(a.AsString(), "True");
      bool y = b.VarType() == varBoolean ? b.AsBoolean() : SameText(b.AsString(), "True");
      c = x == y ? 0 : (x ? 1 : -1);
    } else {
      c = CompareIndexValues(a, b, ci);
    }
    switch (n.Op) {
      case TOp::Eq: return c == 0;
      case TOp::Ne: return c != 0;
      case TOp::Lt: return c < 0;
      case TOp::Gt: return c > 0;
      case TOp::Le: return c <= 0;
      case TOp::Ge: return c >= 0;
      default: return false;
    }
  };
  return eval(*FRoot);
}

int CompareIndexValues(const Variant& a, const Variant& b, bool caseInsensitive) {
  const bool an = a.IsNull() || a.IsEmpty(), bn = b.IsNull() || b.IsEmpty();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  double x = 0, y = 0;
  // Numeric order needs one side that is a number by type and both sides readable as numbers: 9
  // against the text "10" gives -1, while the texts "9" and "10" are compared as bytes and give 1.
  if ((a.IsNumeric() || b.IsNumeric()) && AsNumber(a, x) && AsNumber(b, y))
    return x == y ? 0 : (x < y ? -1 : 1);
  return CompareBytes(a.AsString(), b.AsString(), caseInsensitive);
}

std::vector<TIndexKey> ParseIndexFieldNames(const String& text) {
  std::vector<TIndexKey> keys;
  if (Trim(text).empty()) return keys;
  size_t from = 0;
  for (;;) {
    size_t semi = text.find(';', from);
    String item = Trim(text.substr(from, semi == String::npos ? String::npos : semi - from));
    // Each semicolon starts another item, so "A;" has an empty second one and raises.
    if (item.empty()) DatabaseError("IndexFieldNames: empty field name in '" + text + "'");
    TIndexKey key;
    // The last word is taken as the direction, so a field name that holds a blank needs one
    // written out: "Order Date ASC" names Order Date, whereas "Order Date" raises because Date is
    // no direction.
    size_t blank = item.find_last_of(" \t");
    if (blank != String::npos) {
      String word = item.substr(blank + 1);
      if (SameText(word, "DESC"))
        key.Descending = true;
      else if (!SameText(word, "ASC"))
        DatabaseError("IndexFieldNames: '" + item + "' is no field name with ASC or DESC");
      item = Trim(item.substr(0, blank));
    }
    key.FieldName = item;
    keys.push_back(std::move(key));
    if (semi == String::npos) break;
    from = semi + 1;
  }
  return keys;
}

}  // namespace zel
