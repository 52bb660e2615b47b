#include "xml/XmlReader.h"

#include <cstring>

#include "rtl/CodePages.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool IsNameStartChar(char32_t c) {
  return c == ':' || (c >= 'A' && c <= 'Z') || c == '_' || (c >= 'a' && c <= 'z') ||
         (c >= 0xC0 && c <= 0xD6) || (c >= 0xD8 && c <= 0xF6) || (c >= 0xF8 && c <= 0x2FF) ||
         (c >= 0x370 && c <= 0x37D) || (c >= 0x37F && c <= 0x1FFF) || (c >= 0x200C && c <= 0x200D) ||
         (c >= 0x2070 && c <= 0x218F) || (c >= 0x2C00 && c <= 0x2FEF) || (c >= 0x3001 && c <= 0xD7FF) ||
         (c >= 0xF900 && c <= 0xFDCF) || (c >= 0xFDF0 && c <= 0xFFFD) || (c >= 0x10000 && c <= 0xEFFFF);
}

bool IsNameChar(char32_t c) {
  return IsNameStartChar(c) || c == '-' || c == '.' || (c >= '0' && c <= '9') || c == 0xB7 ||
         (c >= 0x300 && c <= 0x36F) || (c >= 0x203F && c <= 0x2040);
}

}  // namespace

bool IsXmlChar(char32_t c) {
  return c == 0x9 || c == 0xA || c == 0xD || (c >= 0x20 && c <= 0xD7FF) || (c >= 0xE000 && c <= 0xFFFD) ||
         (c >= 0x10000 && c <= 0x10FFFF);
}

bool IsXmlName(std::string_view name) {
  size_t i = 0;
  bool first = true;
  while (i < name.size()) {
    char32_t c;
    if (!NextUtf8Char(name, i, c)) return false;
    if (first ? !IsNameStartChar(c) : !IsNameChar(c)) return false;
    first = false;
  }
  return !first;
}

TXmlTextReader::TXmlTextReader(RawByteString document, int maxDepth)
    : FDoc(std::move(document)), FMaxDepth(maxDepth) {}

void TXmlTextReader::Where(size_t pos, int& line, int& column) const {
  // Counted on from the last position asked for, so that a pass over the
  // document stays linear.
  if (pos < FWherePos) {
    FWherePos = 0;
    FWhereLine = 1;
    FWhereColumn = 1;
  }
  for (size_t i = FWherePos; i < pos && i < FDoc.size(); ++i) {
    unsigned char b = static_cast<unsigned char>(FDoc[i]);
    if (b == '\n' || (b == '\r' && (i + 1 >= FDoc.size() || FDoc[i + 1] != '\n'))) {
      ++FWhereLine;
      FWhereColumn = 1;
    } else if (b != '\r' && (b & 0xC0) != 0x80) {
      ++FWhereColumn;
    }
  }
  FWherePos = pos;
  line = FWhereLine;
  column = FWhereColumn;
}

void TXmlTextReader::FailAt(size_t pos, const String& what) const {
  int line, column;
  Where(pos, line, column);
  throw EXmlError(what + " at line " + std::to_string(line) + ", column " + std::to_string(column), line,
                  column);
}

bool TXmlTextReader::StartsWith(const char* s) const {
  size_t n = std::strlen(s);
  return FDoc.size() - FPos >= n && FDoc.compare(FPos, n, s) == 0;
}

void TXmlTextReader::Expect(const char* s) {
  if (!StartsWith(s)) Fail(String("'") + s + "' expected");
  FPos += std::strlen(s);
}

bool TXmlTextReader::SkipSpace() {
  size_t start = FPos;
  while (FPos < FDoc.size() && IsSpace(FDoc[FPos])) ++FPos;
  return FPos != start;
}

char32_t TXmlTextReader::NextChar() {
  if (FPos >= FDoc.size()) Fail("unexpected end of the document");
  char32_t c;
  size_t i = FPos;
  if (!NextUtf8Char(FDoc, i, c)) Fail("invalid UTF-8");
  if (!IsXmlChar(c)) Fail("character not allowed in XML");
  FPos = i;
  return c;
}

String TXmlTextReader::ParseName() {
  size_t start = FPos;
  bool first = true;
  while (FPos < FDoc.size()) {
    char32_t c;
    size_t i = FPos;
    if (!NextUtf8Char(FDoc, i, c)) Fail("invalid UTF-8");
    if (first ? !IsNameStartChar(c) : !IsNameChar(c)) break;
    FPos = i;
    first = false;
  }
  if (first) Fail("name expected");
  return FDoc.substr(start, FPos - start);
}

void TXmlTextReader::ParseReference(String& out) {
  size_t start = FPos;
  ++FPos;  // '&'
  if (AtChar('#')) {
    ++FPos;
    bool hex = AtChar('x');
    if (hex) ++FPos;
    uint32_t value = 0;
    size_t digits = 0;
    while (FPos < FDoc.size() && FDoc[FPos] != ';') {
      char d = FDoc[FPos];
      int v;
      if (d >= '0' && d <= '9')
        v = d - '0';
      else if (hex && d >= 'a' && d <= 'f')
        v = d - 'a' + 10;
      else if (hex && d >= 'A' && d <= 'F')
        v = d - 'A' + 10;
      else
        FailAt(start, "malformed character reference");
      value = value * (hex ? 16u : 10u) + static_cast<uint32_t>(v);
      if (value > 0x10FFFF) FailAt(start, "character reference out of range");
      ++FPos;
      ++digits;
    }
    if (digits == 0 || !AtChar(';')) FailAt(start, "malformed character reference");
    ++FPos;
    if (!IsXmlChar(value)) FailAt(start, "character reference to a character not allowed in XML");
    AppendUtf8(value, out);
    return;
  }
  String name = ParseName();
  if (!AtChar(';')) FailAt(start, "';' expected after the entity name");
  ++FPos;
  if (name == "lt")
    out += '<';
  else if (name == "gt")
    out += '>';
  else if (name == "amp")
    out += '&';
  else if (name == "apos")
    out += '\'';
  else if (name == "quot")
    out += '"';
  else
    FailAt(start, "undefined entity '" + name + "'");
}

void TXmlTextReader::Prolog() {
  FStarted = true;
  if (StartsWith("\xEF\xBB\xBF")) FPos += 3;
  if (!StartsWith("<?xml") || FDoc.size() - FPos < 6 || !IsSpace(FDoc[FPos + 5])) return;
  FPos += 5;
  struct TPseudo {
    const char* Name;
    bool Required;
  };
  static const TPseudo pseudo[] = {{"version", true}, {"encoding", false}, {"standalone", false}};
  for (const TPseudo& p : pseudo) {
    size_t save = FPos;
    bool space = SkipSpace();
    if (!space || !StartsWith(p.Name)) {
      if (p.Required) Fail("'version' expected in the XML declaration");
      FPos = save;
      continue;
    }
    FPos += std::strlen(p.Name);
    SkipSpace();
    Expect("=");
    SkipSpace();
    if (!AtChar('"') && !AtChar('\'')) Fail("quoted value expected in the XML declaration");
    char quote = FDoc[FPos++];
    size_t end = FDoc.find(quote, FPos);
    if (end == String::npos) Fail("unterminated XML declaration");
    String value = FDoc.substr(FPos, end - FPos);
    size_t valuePos = FPos;
    FPos = end + 1;
    if (p.Name[0] == 'v' && (value.size() < 3 || value.compare(0, 2, "1.") != 0 ||
                             value.find_first_not_of("0123456789", 2) != String::npos))
      FailAt(valuePos, "unsupported XML version");
    if (p.Name[0] == 'e' && !SameText(value, "UTF-8"))
      FailAt(valuePos, "unsupported encoding '" + value + "'");
    if (p.Name[0] == 's' && value != "yes" && value != "no") FailAt(valuePos, "bad standalone value");
  }
  SkipSpace();
  Expect("?>");
}

void TXmlTextReader::SetNode(TXmlNodeType type, size_t start) {
  FNodeType = type;
  FAttribute = -1;
  Where(start, FNodeLine, FNodeColumn);
}

// A node without attributes or children (comment, instruction, CDATA,
// text), at the current depth.
void TXmlTextReader::SetLeafNode(TXmlNodeType type, size_t start, String name, String value) {
  SetNode(type, start);
  FName = std::move(name);
  FValue = std::move(value);
  FAttributes.clear();
  FEmpty = false;
  FDepth = static_cast<int>(FOpen.size());
}

// Copies the next character to value, a CR or CR LF as one LF.
void TXmlTextReader::AppendNextChar(String& value) {
  size_t from = FPos;
  char32_t c = NextChar();
  if (c == '\r') {
    if (AtChar('\n')) ++FPos;
    value += '\n';
  } else {
    value.append(FDoc, from, FPos - from);
  }
}

void TXmlTextReader::ParseStartTag() {
  size_t start = FPos;
  ++FPos;  // '<'
  String name = ParseName();
  std::vector<TAttribute> attributes;
  for (;;) {
    bool space = SkipSpace();
    if (StartsWith("/>")) {
      FPos += 2;
      FEmpty = true;
      break;
    }
    if (AtChar('>')) {
      ++FPos;
      FEmpty = false;
      break;
    }
    if (FPos >= FDoc.size()) Fail("unterminated start tag");
    if (!space) Fail("white space expected before an attribute");
    size_t attrPos = FPos;
    TAttribute a;
    a.Name = ParseName();
    for (const TAttribute& other : attributes)
      if (other.Name == a.Name) FailAt(attrPos, "duplicate attribute '" + a.Name + "'");
    SkipSpace();
    Expect("=");
    SkipSpace();
    if (!AtChar('"') && !AtChar('\'')) Fail("quoted attribute value expected");
    char quote = FDoc[FPos++];
    for (;;) {
      if (FPos >= FDoc.size()) Fail("unterminated attribute value");
      char c = FDoc[FPos];
      if (c == quote) {
        ++FPos;
        break;
      }
      if (c == '<') Fail("'<' in an attribute value");
      if (c == '&') {
        ParseReference(a.Value);
        continue;
      }
      if (c == '\r' || c == '\n' || c == '\t') {
        if (c == '\r' && FPos + 1 < FDoc.size() && FDoc[FPos + 1] == '\n') ++FPos;
        ++FPos;
        a.Value += ' ';
        continue;
      }
      size_t from = FPos;
      NextChar();
      a.Value.append(FDoc, from, FPos - from);
    }
    attributes.push_back(std::move(a));
  }
  if (FRootSeen && FOpen.empty()) FailAt(start, "content after the root element");
  FRootSeen = true;
  FDepth = static_cast<int>(FOpen.size());
  if (FDepth >= FMaxDepth) FailAt(start, "elements nested deeper than " + std::to_string(FMaxDepth));
  SetNode(TXmlNodeType::Element, start);
  FName = name;
  FValue.clear();
  FAttributes = std::move(attributes);
  if (!FEmpty) FOpen.push_back(name);
}

void TXmlTextReader::ParseEndTag() {
  size_t start = FPos;
  FPos += 2;
  String name = ParseName();
  SkipSpace();
  Expect(">");
  if (name != FOpen.back()) FailAt(start, "end tag '" + name + "' does not match '" + FOpen.back() + "'");
  FOpen.pop_back();
  FDepth = static_cast<int>(FOpen.size());
  SetNode(TXmlNodeType::EndElement, start);
  FName = name;
  FValue.clear();
  FAttributes.clear();
  FEmpty = false;
}

void TXmlTextReader::ParseComment() {
  size_t start = FPos;
  FPos += 4;
  String value;
  for (;;) {
    if (StartsWith("--")) {
      if (!StartsWith("-->")) Fail("'--' inside a comment");
      FPos += 3;
      break;
    }
    AppendNextChar(value);
  }
  SetLeafNode(TXmlNodeType::Comment, start, String(), std::move(value));
}

void TXmlTextReader::ParsePI() {
  size_t start = FPos;
  FPos += 2;
  String target = ParseName();
  if (SameText(target, "xml")) FailAt(start, "XML declaration not at the start of the document");
  String value;
  if (!StartsWith("?>")) {
    if (!SkipSpace()) Fail("white space expected after the instruction's target");
    for (;;) {
      if (StartsWith("?>")) break;
      AppendNextChar(value);
    }
  }
  FPos += 2;
  SetLeafNode(TXmlNodeType::ProcessingInstruction, start, std::move(target), std::move(value));
}

void TXmlTextReader::ParseCDATA() {
  size_t start = FPos;
  FPos += 9;
  String value;
  for (;;) {
    if (StartsWith("]]>")) {
      FPos += 3;
      // Sections that follow each other directly are one node.
      if (!StartsWith("<![CDATA[")) break;
      FPos += 9;
      continue;
    }
    AppendNextChar(value);
  }
  SetLeafNode(TXmlNodeType::CDATA, start, String(), std::move(value));
}

bool TXmlTextReader::ParseText() {
  size_t start = FPos;
  String value;
  bool blank = true;
  while (FPos < FDoc.size() && FDoc[FPos] != '<') {
    char c = FDoc[FPos];
    if (c == '&') {
      ParseReference(value);
      blank = false;
      continue;
    }
    if (c == ']' && StartsWith("]]>")) Fail("']]>' in text");
    if (c == '\r') {
      ++FPos;
      if (AtChar('\n')) ++FPos;
      value += '\n';
      continue;
    }
    if (!IsSpace(c)) blank = false;
    size_t from = FPos;
    NextChar();
    value.append(FDoc, from, FPos - from);
  }
  if (blank) return false;
  SetLeafNode(TXmlNodeType::Text, start, String(), std::move(value));
  return true;
}

bool TXmlTextReader::Read() {
  if (FDone) return false;
  if (!FStarted) Prolog();
  for (;;) {
    if (FOpen.empty()) {
      SkipSpace();
      if (FPos >= FDoc.size()) {
        if (!FRootSeen) Fail("no root element");
        FDone = true;
        FNodeType = TXmlNodeType::None;
        return false;
      }
      if (!AtChar('<')) Fail(FRootSeen ? "content after the root element" : "'<' expected");
    } else if (FPos >= FDoc.size()) {
      Fail("unexpected end of the document inside '" + FOpen.back() + "'");
    }
    if (!AtChar('<')) {
      if (ParseText()) return true;
      continue;
    }
    if (StartsWith("<!--")) {
      ParseComment();
    } else if (StartsWith("<?")) {
      ParsePI();
    } else if (StartsWith("<![CDATA[")) {
      if (FOpen.empty()) Fail("CDATA outside the root element");
      ParseCDATA();
    } else if (StartsWith("<!DOCTYPE")) {
      Fail("document type declarations are not allowed");
    } else if (StartsWith("<!")) {
      Fail("markup declaration not allowed here");
    } else if (StartsWith("</")) {
      if (FOpen.empty()) Fail("end tag without a start tag");
      ParseEndTag();
    } else {
      ParseStartTag();
    }
    return true;
  }
}

const String& TXmlTextReader::Name() const {
  return FAttribute >= 0 ? FAttributes[size_t(FAttribute)].Name : FName;
}

const String& TXmlTextReader::Value() const {
  return FAttribute >= 0 ? FAttributes[size_t(FAttribute)].Value : FValue;
}

bool TXmlTextReader::MoveToAttribute(int index) {
  if (index < 0 || index >= AttributeCount()) return false;
  FAttribute = index;
  return true;
}

const String& TXmlTextReader::AttributeName(int index) const {
  ZEL_ASSERT(index >= 0 && index < AttributeCount());
  return FAttributes[size_t(index)].Name;
}

const String& TXmlTextReader::AttributeValue(int index) const {
  ZEL_ASSERT(index >= 0 && index < AttributeCount());
  return FAttributes[size_t(index)].Value;
}

}  // namespace zel
