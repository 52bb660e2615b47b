/*
 * Appends XML text to FOut, with FOpen as the stack of elements not yet ended and FInTag set while
 * the last start tag still lacks its closing bracket. Content closes that tag first, so attributes
 * must follow WriteStartElement directly. The flags kept for each open element decide whether a
 * child or an end tag gets a line of its own. A refused name or text throws before FOut changes,
 * so the document stays as it was.
 */
#include "xml/XmlWriter.h"

#include "rtl/CodePages.h"

namespace zel {

namespace {

// Text that is white space alone would read back as nothing: its spaces go
// out as character references.
String KeepBlank(String escaped) {
  // A carriage return has already become "&#13;" here and counts as not blank. Two spaces become
  // "&#32;&#32;".
  if (escaped.empty() || escaped.find_first_not_of(" \t\n") != String::npos) return escaped;
  String out;
  for (char c : escaped) out += "&#" + std::to_string(int(c)) + ";";
  return out;
}

}  // namespace

String XmlEscape(const String& text, bool attribute) {
  String out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    char32_t c;
    size_t from = i;
    // NextUtf8Char moves i past the character, so from up to i spans its bytes, which the default
    // case copies unchanged.
    if (!NextUtf8Char(text, i, c)) throw EXmlError("invalid UTF-8 in a text to write", 0, 0);
    if (!IsXmlChar(c))
      throw EXmlError("character U+" + std::to_string(uint32_t(c)) + " cannot be written in XML", 0, 0);
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      // A reader turns a bare carriage return into a line feed, and a tab or line feed in an
      // attribute into a space; references survive both.
      case '\r': out += "&#13;"; break;
      case '\n': out += attribute ? "&#10;" : "\n"; break;
      case '\t': out += attribute ? "&#9;" : "\t"; break;
      default: out.append(text, from, i - from);
    }
  }
  return out;
}

namespace {

// Names as XML 1.0 allows them, but without characters beyond U+FFFF, which
// readers that follow the older name tables (expat among them) refuse.
void CheckName(const String& name) {
  bool ok = IsXmlName(name);
  // A byte of 0xF0 or more begins a four-byte UTF-8 sequence, which is a character beyond U+FFFF.
  for (char c : name) ok = ok && static_cast<unsigned char>(c) < 0xF0;
  if (!ok) throw EXmlError("'" + name + "' is no XML name", 0, 0);
}

}  // namespace

bool TXmlTextWriter::Mixed() const {
  for (const TOpen& o : FOpen)
    if (o.HasText) return true;
  return false;
}

void TXmlTextWriter::NewLine(size_t depth) {
  // Inside an element that holds text, line breaks and indents would become
  // part of its text.
  if (Mixed()) return;
  if (!FOut.empty()) FOut += "\r\n";
  FOut.append(depth * 2, ' ');
}

void TXmlTextWriter::CloseTag() {
  if (FInTag) {
    FOut += '>';
    FInTag = false;
  }
}

void TXmlTextWriter::WriteStartElement(const String& name) {
  CheckName(name);
  if (FOpen.empty() && FRootDone) throw EXmlError("a second root element", 0, 0);
  CloseTag();
  if (!FOpen.empty()) {
    FOpen.back().HasContent = true;
    FOpen.back().HasChildren = true;
  }
  NewLine(FOpen.size());
  FOut += '<';
  FOut += name;
  FOpen.push_back({name});
  FInTag = true;
}

void TXmlTextWriter::WriteAttributeString(const String& name, const String& value) {
  if (!FInTag) throw EXmlError("an attribute outside a start tag", 0, 0);
  CheckName(name);
  String escaped = XmlEscape(value, true);
  FOut += ' ';
  FOut += name;
  FOut += "=\"";
  FOut += escaped;
  FOut += '"';
}

void TXmlTextWriter::WriteEndElement() {
  if (FOpen.empty()) throw EXmlError("no element to end", 0, 0);
  if (FInTag) {
    FOut += " />";
    FInTag = false;
    FOpen.pop_back();
    if (FOpen.empty()) FRootDone = true;
    return;
  }
  WriteFullEndElement();
}

void TXmlTextWriter::WriteFullEndElement() {
  if (FOpen.empty()) throw EXmlError("no element to end", 0, 0);
  CloseTag();
  TOpen top = FOpen.back();
  FOpen.pop_back();
  // The element is already popped, so the indent is that of its start tag. Empty text still sets
  // HasText, which keeps "<a></a>" on one line.
  if (!top.HasText && (top.HasChildren || !top.HasContent)) NewLine(FOpen.size());
  FOut += "</";
  FOut += top.Name;
  FOut += '>';
  if (FOpen.empty()) FRootDone = true;
}

void TXmlTextWriter::WriteString(const String& text) {
  if (FOpen.empty()) throw EXmlError("text outside the root element", 0, 0);
  String escaped = KeepBlank(XmlEscape(text, false));
  CloseTag();
  FOpen.back().HasContent = true;
  FOpen.back().HasText = true;
  FOut += escaped;
}

void TXmlTextWriter::WriteElementString(const String& name, const String& text) {
  CheckName(name);
  // Escaping before the start tag goes out means a bad text leaves no half-written element behind.
  String escaped = KeepBlank(XmlEscape(text, false));
  WriteStartElement(name);
  CloseTag();
  FOpen.back().HasContent = true;
  FOpen.back().HasText = true;
  FOut += escaped;
  WriteFullEndElement();
}

}  // namespace zel
