/*
 * Turns the server's geometric values into text and back, and copies them between objects. The
 * SetAsString parsers cut the text into pieces at commas and brackets, and one shared conversion
 * reads each piece as a number or raises EConvertError. Point lists and circles hold TPgPoint
 * objects of their own, so their text, copying and NULL state are built from those of their
 * points. Each SetAsString first calls the base one, which clears the NULL flag, and then parses;
 * each Assign ignores a source of another kind.
 */
#include "Zeltypes/GeometricValues.h"

#include <charconv>
#include <cmath>
#include <limits>

#include "rtl/Exceptions.h"

namespace zel {

namespace {

// Control characters such as tab and line feed count as blanks too. The cast keeps bytes from 0x80
// up from comparing as negative and being taken for blanks.
bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

// Text of blanks alone gives an empty string, because b then reaches e and the second loop does
// not run.
String Trim(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

bool SameText(const String& a, const char* b) {
  size_t n = std::char_traits<char>::length(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  return true;
}

double Number(const String& piece) { return PgGeometricTextToNumber(Trim(piece)); }

}  // namespace

String PgGeometricNumberToText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  // The shortest form of a double takes at most 24 characters, as in "-2.2250738585072014e-308",
  // so the buffer cannot run out. to_chars writes no terminating zero, hence the string is built
  // up to end.
  char buf[32];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, end);
}

// Blanks around the number are dropped and the special words match in any letter case. Empty text,
// trailing characters as in "1.5x" and numbers outside the range of a double, such as "1e999",
// raise EConvertError.
double PgGeometricTextToNumber(const String& text) {
  String t = Trim(text);
  if (SameText(t, "Infinity") || SameText(t, "+Infinity")) return std::numeric_limits<double>::infinity();
  if (SameText(t, "-Infinity")) return -std::numeric_limits<double>::infinity();
  if (SameText(t, "NaN")) return std::numeric_limits<double>::quiet_NaN();
  const char* b = t.data();
  const char* e = b + t.size();
  // from_chars takes no leading plus, so "+5" is read from the 5. In "+-5" the plus stays, and the
  // text is refused.
  if (b != e && *b == '+' && e - b > 1 && b[1] != '-') ++b;
  double v = 0;
  auto [ptr, ec] = std::from_chars(b, e, v, std::chars_format::general);
  // Digits only: from_chars would also take "inf" and "nan" spellings.
  bool digitsOnly =
      b != e && (std::isdigit(static_cast<unsigned char>(*b)) || *b == '.' ||
                 (*b == '-' && e - b > 1 && (std::isdigit(static_cast<unsigned char>(b[1])) || b[1] == '.')));
  if (ptr != e || ec != std::errc() || !digitsOnly)
    throw EConvertError(String("'").append(text).append("' is not a valid floating point value"));
  return v;
}

// ---- TPgGeometric, TPgPoint ----------------------------------------------------------

void TPgGeometric::Assign(const TPgGeometric& source) { TPgSharedObject::Assign(source); }

void TPgPoint::SetX(double value) {
  FX = value;  // a NaN is kept too
  FIsNull = false;
}

void TPgPoint::SetY(double value) {
  FY = value;  // a NaN is kept too
  FIsNull = false;
}

String TPgPoint::GetAsString() const {
  String out(1, '(');
  out.append(PgGeometricNumberToText(FX)).append(1, ',').append(PgGeometricNumberToText(FY)).append(1, ')');
  return out;
}

void TPgPoint::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  String s = Trim(value);
  if (s.empty()) throw EConvertError("Invalid POINT string");
  if (s.front() == '(') {
    if (s.size() < 2 || s.back() != ')') throw EConvertError("Invalid POINT string");
    s = s.substr(1, s.size() - 2);
  }
  // The split is at the first comma. In "1,2,3" the second piece is "2,3", which Number refuses.
  size_t p = s.find(',');
  if (p == String::npos) throw EConvertError("Invalid POINT string");
  FX = Number(s.substr(0, p));
  FY = Number(s.substr(p + 1));
}

void TPgPoint::Assign(const TPgGeometric& source) {
  auto* p = dynamic_cast<const TPgPoint*>(&source);
  if (!p) return;
  TPgGeometric::Assign(source);
  // The fields are written directly because SetX and SetY would clear the NULL flag that was just
  // copied.
  FX = p->FX;
  FY = p->FY;
}

// ---- TPgPointsArray ------------------------------------------------------------------

TPgPointsArray::~TPgPointsArray() { SetCount(0); }

// A negative count empties the list. Points below the new count keep their objects, so pointers to
// them stay valid, while those past the end are released before their slots go.
void TPgPointsArray::SetCount(int value) {
  if (value < 0) value = 0;
  int count = GetCount();
  if (value < count) {
    for (int i = value; i < count; ++i) FPoints[size_t(i)]->Free();
    FPoints.resize(size_t(value));
  } else if (value > count) {
    // With the room reserved first, push_back cannot fail and lose the point just created.
    FPoints.reserve(size_t(value));
    for (int i = count; i < value; ++i) FPoints.push_back(new TPgPoint());
  }
}

// The pointer still belongs to the list; shrinking the list below this index releases the list's
// hold on the point.
TPgPoint* TPgPointsArray::GetPoint(int index) const {
  if (index < 0 || index >= GetCount())
    throw EListError("List index out of bounds (" + std::to_string(index) + ")");
  return FPoints[size_t(index)];
}

// The state comes from the points and not from FIsNull: one point that is set makes the whole list
// not NULL, and an empty list is NULL.
bool TPgPointsArray::GetIsNull() const {
  for (const TPgPoint* p : FPoints)
    if (!p->IsNull()) return false;
  return true;
}

String TPgPointsArray::GetAsString() const {
  bool closed = GetIsClosed();
  String out(1, closed ? '(' : '[');
  for (size_t i = 0; i < FPoints.size(); ++i) {
    if (i) out += ',';
    out += FPoints[i]->GetAsString();
  }
  out += closed ? ')' : ']';
  return out;
}

void TPgPointsArray::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  String s = Trim(value);
  if (s.empty()) throw EConvertError("Invalid geometric string");
  if (s.front() == '[') {
    if (s.size() < 2 || s.back() != ']') throw EConvertError("Invalid geometric string");
    s = s.substr(1, s.size() - 2);
    // Has an effect just in TPgPath; the other lists inherit an empty setter and stay closed.
    SetIsClosed(false);
  } else {
    SetIsClosed(true);
  }
  size_t commas = 0;
  int depth = 0;
  for (char c : s) {
    commas += c == ',';
    depth += c == '(' ? 1 : c == ')' ? -1 : 0;
    if (depth < 0) throw EConvertError("Invalid geometric string");
  }
  // Pairs of numbers in balanced brackets: "(1,2)," or "((0,0)" is cut short.
  if (depth != 0 || commas % 2 == 0) throw EConvertError("Invalid geometric string");
  // Each point has one comma inside it and one before the next point, so n points have 2n - 1
  // commas. "((0,0),(1,2))" has 3, which gives (3 + 1) / 2 = 2 points.
  SetCount(static_cast<int>((commas + 1) / 2));
  size_t start = 0;
  int index = 0;
  bool xNext = true;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '(') {
      start = i + 1;
    } else if (c == ',' || c == ')') {
      // An empty piece is no number: in "((0,0),(1,2))" the comma between the points directly
      // follows a bracket, so i equals start and it is passed over. The index test does the same
      // for the outer closing bracket, once all points are filled.
      if (index < GetCount() && i > start) {
        double v = Number(s.substr(start, i - start));
        if (xNext) {
          FPoints[size_t(index)]->SetX(v);
        } else {
          FPoints[size_t(index)]->SetY(v);
          ++index;
        }
        xNext = !xNext;
        start = i + 1;
      }
    }
  }
  // "(1,)" has one comma and so one point, but its y is empty and index stays 0.
  if (index != GetCount()) throw EConvertError("Invalid geometric string");
}

void TPgPointsArray::Assign(const TPgGeometric& source) {
  auto* list = dynamic_cast<const TPgPointsArray*>(&source);
  if (!list) return;
  TPgGeometric::Assign(source);
  SetCount(list->GetCount());
  // Values are copied point by point, so the two lists never share a point object.
  for (int i = 0; i < GetCount(); ++i) FPoints[size_t(i)]->Assign(*list->FPoints[size_t(i)]);
  // A path keeps whether it is open when copied into a path.
  if (dynamic_cast<const TPgPath*>(list) && dynamic_cast<TPgPath*>(this)) SetIsClosed(list->GetIsClosed());
}

// ---- TPgCircle ---------------------------------------------------------------------------

TPgCircle::TPgCircle() : FCenter(new TPgPoint()) {}

TPgCircle::~TPgCircle() { FCenter->Free(); }

// Setting the radius alone leaves a new circle NULL, since its centre is still NULL.
bool TPgCircle::GetIsNull() const { return FIsNull || FCenter->IsNull(); }

void TPgCircle::SetRadius(double value) {
  FRadius = value;  // a NaN is kept too
  FIsNull = false;
}

String TPgCircle::GetAsString() const {
  String out(1, '<');
  out.append(FCenter->GetAsString()).append(1, ',').append(PgGeometricNumberToText(FRadius)).append(1, '>');
  return out;
}

void TPgCircle::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  // The forms the server reads: "<(x,y),r>", "((x,y),r)", "(x,y),r" and "x,y,r".
  auto bad = [&value]() { throw EConvertError(String("'").append(value).append("' is not a valid circle")); };
  String s = Trim(value);
  if (!s.empty() && s.front() == '<') {
    if (s.back() != '>') bad();
    s = Trim(s.substr(1, s.size() - 2));
  } else if (s.size() > 1 && s.front() == '(' && Trim(s.substr(1)).front() == '(') {
    if (s.back() != ')') bad();
    s = Trim(s.substr(1, s.size() - 2));
  }
  String x, y, r;
  if (!s.empty() && s.front() == '(') {
    // For "(1,2),3" close is 4, center is "1,2" and rest is ",3", which leaves "3" for the radius.
    size_t close = s.find(')');
    if (close == String::npos) bad();
    String center = s.substr(1, close - 1);
    String rest = Trim(s.substr(close + 1));
    size_t comma = center.find(',');
    if (comma == String::npos || rest.empty() || rest.front() != ',') bad();
    x = center.substr(0, comma);
    y = center.substr(comma + 1);
    r = rest.substr(1);
  } else {
    // Without a first comma c2 is npos as well, so one test covers both.
    size_t c1 = s.find(','), c2 = c1 == String::npos ? c1 : s.find(',', c1 + 1);
    if (c2 == String::npos) bad();
    x = s.substr(0, c1);
    y = s.substr(c1 + 1, c2 - c1 - 1);
    r = s.substr(c2 + 1);
  }
  // Each piece must be one number: a stray bracket or comma fails here.
  double cx = Number(x), cy = Number(y), radius = Number(r);
  // Stored after all three numbers have been read, so a bad piece leaves the old centre and radius
  // in place.
  FCenter->SetX(cx);
  FCenter->SetY(cy);
  SetRadius(radius);
}

void TPgCircle::Assign(const TPgGeometric& source) {
  auto* c = dynamic_cast<const TPgCircle*>(&source);
  if (!c) return;
  TPgGeometric::Assign(source);
  // The circle keeps its own centre object and takes over the values and NULL flag of the other.
  FCenter->Assign(*c->FCenter);
  FRadius = c->FRadius;
}

// ---- TPgLine -------------------------------------------------------------------------------

void TPgLine::SetA(double value) {
  FA = value;
  FIsNull = false;
}
void TPgLine::SetB(double value) {
  FB = value;
  FIsNull = false;
}
void TPgLine::SetC(double value) {
  FC = value;
  FIsNull = false;
}

String TPgLine::GetAsString() const {
  String out(1, '{');
  out.append(PgGeometricNumberToText(FA)).append(1, ',').append(PgGeometricNumberToText(FB)).append(1, ',');
  out.append(PgGeometricNumberToText(FC)).append(1, '}');
  return out;
}

void TPgLine::SetAsString(const String& value) {
  TPgSharedObject::SetAsString(value);
  // "{A,B,C}": three numbers, no more and no fewer.
  String t = Trim(value);
  if (t.size() < 2 || t.front() != '{' || t.back() != '}') throw EConvertError("Invalid LINE string");
  t = t.substr(1, t.size() - 2);
  size_t c1 = t.find(','), c2 = c1 == String::npos ? c1 : t.find(',', c1 + 1);
  if (c2 == String::npos || t.find(',', c2 + 1) != String::npos) throw EConvertError("Invalid LINE string");
  // All three are converted before the first is stored, so a failure leaves the old coefficients.
  double a = Number(t.substr(0, c1)), b = Number(t.substr(c1 + 1, c2 - c1 - 1)), c = Number(t.substr(c2 + 1));
  SetA(a);
  SetB(b);
  SetC(c);
}

void TPgLine::Assign(const TPgGeometric& source) {
  auto* l = dynamic_cast<const TPgLine*>(&source);
  if (!l) return;
  TPgGeometric::Assign(source);
  FA = l->FA;
  FB = l->FB;
  FC = l->FC;
}

}  // namespace zel
