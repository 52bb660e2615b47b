// Random XML documents for the reader and writer tests, and libxml2's
// reading of a document as the oracle.
#pragma once

#include <libxml/xmlreader.h>

#include <random>
#include <string>
#include <vector>

#include "xml/XmlReader.h"

namespace zeltest {

// One node as "kind|name|value|empty" with "@name=value" per attribute.
using TNodeList = std::vector<std::string>;

// Keeps a node on one line and its fields apart: a line feed becomes a backslash and "n", and a
// "|" inside a name or value gets a backslash in front.
inline std::string Esc(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\n')
      out += "\\n";
    else if (c == '|')
      out += "\\|";
    else
      out += c;
  }
  return out;
}

// The node sequence of libxml2's xmlTextReader, white-space nodes dropped;
// false when libxml2 finds the document broken.
inline void QuietLibXml(void*, const char*, ...) {}

// Appends one line per node to nodes, without clearing it first. An element <a x="1"/> gives
// "E|a||empty@x=1".
inline bool LibXmlNodes(const std::string& doc, TNodeList& nodes) {
  // The error handler is a global setting of libxml2. Broken documents are expected input here, so
  // its messages are silenced and only the result tells of the error.
  xmlSetGenericErrorFunc(nullptr, QuietLibXml);
  // XML_PARSE_NONET forbids network access while parsing. The document name is only a label, as
  // the text comes from memory.
  xmlTextReaderPtr r = xmlReaderForMemory(doc.data(), int(doc.size()), "doc.xml", nullptr, XML_PARSE_NONET);
  if (!r) return false;
  int ret;
  // Read gives 1 for a node, 0 at the end and a negative number on an error. The last result is
  // kept to decide what the function returns.
  while ((ret = xmlTextReaderRead(r)) == 1) {
    int type = xmlTextReaderNodeType(r);
    if (type == XML_READER_TYPE_WHITESPACE || type == XML_READER_TYPE_SIGNIFICANT_WHITESPACE) continue;
    const char* kind = type == XML_READER_TYPE_ELEMENT                  ? "E"
                       : type == XML_READER_TYPE_END_ELEMENT            ? "/"
                       : type == XML_READER_TYPE_TEXT                   ? "T"
                       : type == XML_READER_TYPE_CDATA                  ? "C"
                       : type == XML_READER_TYPE_COMMENT                ? "!"
                       : type == XML_READER_TYPE_PROCESSING_INSTRUCTION ? "?"
                                                                        : "other";
    // libxml2 gives null where a node has no name or value, and a std::string must not be built
    // from null.
    auto str = [](const xmlChar* s) {
      return s ? std::string(reinterpret_cast<const char*>(s)) : std::string();
    };
    std::string line = std::string(kind) + "|" + Esc(str(xmlTextReaderConstName(r))) + "|" +
                       (type == XML_READER_TYPE_ELEMENT ? "" : Esc(str(xmlTextReaderConstValue(r)))) + "|" +
                       (xmlTextReaderIsEmptyElement(r) == 1 ? "empty" : "");
    // The empty flag was read above, while the reader still stood on the element. From here on the
    // name and value calls speak of the current attribute, until the reader is moved back.
    if (type == XML_READER_TYPE_ELEMENT && xmlTextReaderMoveToFirstAttribute(r) == 1) {
      do {
        line += "@" + Esc(str(xmlTextReaderConstName(r))) + "=" + Esc(str(xmlTextReaderConstValue(r)));
      } while (xmlTextReaderMoveToNextAttribute(r) == 1);
      xmlTextReaderMoveToElement(r);
    }
    nodes.push_back(line);
  }
  xmlFreeTextReader(r);
  // Only a clean end counts as success. After an error, nodes still holds the lines read up to
  // that point.
  return ret == 0;
}

// The same sequence from our reader; raises what it raises.
inline TNodeList OurNodes(const std::string& doc) {
  using zel::TXmlNodeType;
  // Builds lines in the same form as LibXmlNodes, so the two lists can be compared directly. Any
  // change to the kinds, field order or escaping has to be made in both.
  zel::TXmlTextReader r(doc);
  TNodeList nodes;
  while (r.Read()) {
    TXmlNodeType t = r.NodeType();
    const char* kind = t == TXmlNodeType::Element                 ? "E"
                       : t == TXmlNodeType::EndElement            ? "/"
                       : t == TXmlNodeType::Text                  ? "T"
                       : t == TXmlNodeType::CDATA                 ? "C"
                       : t == TXmlNodeType::Comment               ? "!"
                       : t == TXmlNodeType::ProcessingInstruction ? "?"
                                                                  : "other";
    // libxml2 reports these fixed names for nodes that have none of their own, so they are filled
    // in here to match.
    std::string name = t == TXmlNodeType::Text      ? "#text"
                       : t == TXmlNodeType::CDATA   ? "#cdata-section"
                       : t == TXmlNodeType::Comment ? "#comment"
                                                    : r.Name();
    std::string line = std::string(kind) + "|" + Esc(name) + "|" +
                       (t == TXmlNodeType::Element ? "" : Esc(r.Value())) + "|" +
                       (r.IsEmptyElement() ? "empty" : "");
    // Moving to an attribute makes Name and Value refer to it, so the node's own fields are taken
    // before this loop and the reader returns to the element after it.
    for (int i = 0; i < r.AttributeCount(); ++i) {
      r.MoveToAttribute(i);
      line += "@" + Esc(r.Name()) + "=" + Esc(r.Value());
    }
    r.MoveToElement();
    nodes.push_back(line);
  }
  return nodes;
}

}  // namespace zeltest
