// The XML reader on any bytes: it reads to the end or raises EXmlError, and
// what it reads, written again by the writer, reads back to the same
// elements, attributes and text.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "xml/XmlReader.h"
#include "xml/XmlWriter.h"

namespace {

using namespace zel;

// Elements, attributes and text of a document, one line each; the writer
// gets the same calls when one is given.
std::string Walk(const std::string& doc, TXmlTextWriter* writer) {
  TXmlTextReader r(doc);
  std::string canon, text;
  auto flush = [&] {
    if (text.empty()) return;
    canon += "T" + text + "\n";
    if (writer) writer->WriteString(text);
    text.clear();
  };
  while (r.Read()) {
    switch (r.NodeType()) {
      case TXmlNodeType::Element:
        flush();
        canon += "S" + r.Name() + "\n";
        if (writer) writer->WriteStartElement(r.Name());
        for (int i = 0; i < r.AttributeCount(); ++i) {
          canon += "A" + r.AttributeName(i) + "=" + r.AttributeValue(i) + "\n";
          if (writer) writer->WriteAttributeString(r.AttributeName(i), r.AttributeValue(i));
        }
        if (r.IsEmptyElement()) {
          canon += "E\n";
          if (writer) writer->WriteEndElement();
        }
        break;
      case TXmlNodeType::EndElement:
        flush();
        canon += "E\n";
        if (writer) writer->WriteFullEndElement();
        break;
      case TXmlNodeType::Text:
      case TXmlNodeType::CDATA: text += r.Value(); break;
      default: break;
    }
  }
  return canon;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string doc(reinterpret_cast<const char*>(data), size);
  std::string canon;
  TXmlTextWriter writer;
  try {
    canon = Walk(doc, &writer);
  } catch (const EXmlError&) {
    return 0;
  }
  std::string again;
  try {
    again = Walk(writer.Text(), nullptr);
  } catch (const EXmlError&) {
    std::abort();
  }
  // White space alone between elements is not reported, so text made of it
  // differs; everything else must be equal.
  if (again != canon) {
    std::string a, b;
    for (const std::string* s : {&canon, &again}) {
      std::string& out = s == &canon ? a : b;
      size_t start = 0;
      while (start < s->size()) {
        size_t end = s->find('\n', start);
        std::string line = s->substr(start, end - start);
        if (!(line[0] == 'T' && line.find_first_not_of(" \t\n\r", 1) == std::string::npos))
          out += line + "\n";
        start = end + 1;
      }
    }
    if (a != b) std::abort();
  }
  return 0;
}
