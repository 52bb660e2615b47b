// An XML writer that builds a UTF-8 document in memory, indenting each
// nesting level by two spaces (not inside an element that holds text, where
// white space would change the text), without an XML declaration. Whatever it
// writes is well-formed: names that are no XML names (or hold characters
// beyond U+FFFF) and texts holding
// characters that XML cannot carry raise EXmlError, and nothing is written
// for them.
#pragma once

#include <vector>

#include "rtl/Types.h"
#include "xml/XmlReader.h"

namespace zel {

class TXmlTextWriter {
public:
  TXmlTextWriter() = default;

  void WriteStartElement(const String& name);
  // Only between WriteStartElement and the element's content.
  void WriteAttributeString(const String& name, const String& value);
  // Closes the open element, in the short form "<a />" when it has no
  // content.
  void WriteEndElement();
  // Closes the open element with a separate end tag, on a line of its own
  // unless the element holds text alone.
  void WriteFullEndElement();
  // "<name>text</name>" on one line.
  void WriteElementString(const String& name, const String& text);
  void WriteString(const String& text);

  int Depth() const { return static_cast<int>(FOpen.size()); }
  // The document so far; complete once every element is closed.
  const String& Text() const { return FOut; }

private:
  struct TOpen {
    String Name;
    bool HasContent = false;
    bool HasChildren = false;
    bool HasText = false;
  };
  String FOut;
  std::vector<TOpen> FOpen;
  bool FInTag = false;
  bool FRootDone = false;

  void CloseTag();
  void NewLine(size_t depth);
  bool Mixed() const;
};

// Escapes text for element content or (attribute) for a quoted attribute
// value; EXmlError for invalid UTF-8 or a character XML cannot carry.
String XmlEscape(const String& text, bool attribute);

}  // namespace zel
