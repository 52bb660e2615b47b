// A pull reader of XML 1.0 documents held in memory, UTF-8 only.
//
// Read() moves from node to node in document order: element starts (an
// empty element "<a/>" is a start alone, with IsEmptyElement), element
// ends, text (entity and character references replaced, line ends
// normalised), CDATA sections (those directly next to each other as one),
// comments and processing instructions. The
// XML declaration and white space outside text (between elements and
// around the root) are not reported; a text node that is white space
// alone is not reported either.
//
// The reader checks well-formedness as it goes and raises EXmlError naming
// the line and column where the document breaks. It refuses a document
// type declaration, so that no entity other than the five predefined ones
// can be defined; it knows "&lt;", "&gt;", "&amp;", "&apos;", "&quot;" and
// numeric references, and nothing else. Nesting deeper than MaxDepth is an
// error.
#pragma once

#include <cstdint>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace zel {

class EXmlError : public Exception {
public:
  EXmlError(String message, int line, int column)
      : Exception(std::move(message)), FLine(line), FColumn(column) {}
  const char* ClassName() const noexcept override { return "EXmlError"; }
  int Line() const noexcept { return FLine; }
  int Column() const noexcept { return FColumn; }

private:
  int FLine;
  int FColumn;
};

enum class TXmlNodeType { None, Element, EndElement, Text, CDATA, Comment, ProcessingInstruction };

class TXmlTextReader {
public:
  static constexpr int DefaultMaxDepth = 256;

  explicit TXmlTextReader(RawByteString document, int maxDepth = DefaultMaxDepth);

  // The next node; false at the end of a well-formed document.
  bool Read();

  TXmlNodeType NodeType() const { return FNodeType; }
  // The element's (or, after MoveToAttribute, the attribute's) name; a
  // processing instruction's target.
  const String& Name() const;
  // Text, CDATA, comment and instruction content, or the current
  // attribute's value.
  const String& Value() const;
  bool IsEmptyElement() const { return FEmpty; }
  // 0 for the root element.
  int Depth() const { return FDepth; }

  int AttributeCount() const { return static_cast<int>(FAttributes.size()); }
  // Makes Name and Value those of the attribute at index; false when out of
  // range. MoveToElement goes back to the element.
  bool MoveToAttribute(int index);
  void MoveToElement() { FAttribute = -1; }
  const String& AttributeName(int index) const;
  const String& AttributeValue(int index) const;

  // Where the current node starts (1-based).
  int Line() const { return FNodeLine; }
  int Column() const { return FNodeColumn; }

private:
  struct TAttribute {
    String Name;
    String Value;
  };

  RawByteString FDoc;
  size_t FPos = 0;
  int FMaxDepth;
  TXmlNodeType FNodeType = TXmlNodeType::None;
  String FName;
  String FValue;
  bool FEmpty = false;
  int FDepth = 0;
  std::vector<TAttribute> FAttributes;
  int FAttribute = -1;
  std::vector<String> FOpen;
  bool FStarted = false;
  bool FRootSeen = false;
  bool FDone = false;
  int FNodeLine = 0;
  int FNodeColumn = 0;
  mutable size_t FWherePos = 0;
  mutable int FWhereLine = 1;
  mutable int FWhereColumn = 1;

  [[noreturn]] void Fail(const String& what) const { FailAt(FPos, what); }
  [[noreturn]] void FailAt(size_t pos, const String& what) const;
  void Where(size_t pos, int& line, int& column) const;
  void Prolog();
  bool AtChar(char c) const { return FPos < FDoc.size() && FDoc[FPos] == c; }
  bool StartsWith(const char* s) const;
  void Expect(const char* s);
  bool SkipSpace();
  char32_t NextChar();
  String ParseName();
  void ParseReference(String& out);
  void ParseStartTag();
  void ParseEndTag();
  void ParseComment();
  void ParsePI();
  void ParseCDATA();
  bool ParseText();
  void SetNode(TXmlNodeType type, size_t start);
  void SetLeafNode(TXmlNodeType type, size_t start, String name, String value);
  void AppendNextChar(String& value);
};

// True for a text that the Name production of XML 1.0 accepts.
bool IsXmlName(std::string_view name);
// True for a code point that the Char production accepts.
bool IsXmlChar(char32_t c);

}  // namespace zel
