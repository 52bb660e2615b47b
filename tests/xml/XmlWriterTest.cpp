// The writer: every document it writes is well-formed for xmllint and for
// Python's ElementTree (expat), and reads back, with our reader, to the
// tree it was given; what XML cannot carry is refused.
#include "xml/XmlWriter.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include "support/Python.h"
#include "support/Seed.h"
#include "support/WinRoot.h"

namespace {

using namespace zel;

// Keeps each canonical record on one line. The backslash is doubled so that a line feed, written
// as backslash and n, differs from those two characters in the input. The esc function in the
// Python script must give the same result.
std::string CanonEsc(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\')
      out += "\\\\";
    else if (c == '\n')
      out += "\\n";
    else if (c == '\r')
      out += "\\r";
    else
      out += c;
  }
  return out;
}

// A random tree, written with the writer while its canonical form (one
// line per start, attribute, text piece and end) is recorded.
class TTreeGen {
public:
  explicit TTreeGen(uint32_t seed) : FRng(seed) {}

  // Appends to canon without clearing it, so the caller passes an empty string.
  std::string Write(std::string& canon) {
    TXmlTextWriter w;
    Element(w, canon, 0);
    return w.Text();
  }

private:
  std::mt19937 FRng;
  int Pick(int n) { return int(FRng() % unsigned(n)); }

  std::string Name() {
    static const char* const names[] = {"a",   "row", "_b", "n-1.2", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5",
                                        "Ctrl"};
    return names[Pick(7)];
  }
  std::string Text() {
    // Carriage returns are included because an XML parser turns a raw one into a line feed. The
    // canonical form keeps them, so the comparison fails unless the writer's output brings them
    // back.
    static const char* const parts[] = {
        "x",    "&",  "<", ">",    "\"", "'", "]]>", "\xC3\xA4", "\xF0\x9F\x98\x80",
        "\r\n", "\t", " ", "a\nb", "\r"};
    // The leading letter means the text is never empty or only whitespace, so no reader can take
    // it for indentation and drop it.
    std::string s = "t";
    int n = Pick(5);
    for (int i = 0; i < n; ++i) s += parts[Pick(14)];
    return s;
  }
  // Each writer call is paired with its canonical line in the same order; a change to one needs
  // the same change to the other.
  void Element(TXmlTextWriter& w, std::string& canon, int depth) {
    std::string name = Name();
    w.WriteStartElement(name);
    canon += "S " + name + "\n";
    static const char* const attrNames[] = {"k", "DefaultClass", "\xC3\xB1", "a.b"};
    // One bit per attribute name, so no name is written twice. A mask of 5, for example, writes
    // entries 0 and 2.
    int mask = Pick(16);
    for (int k = 0; k < 4; ++k) {
      if (!(mask & (1 << k))) continue;
      // A quarter of the values are empty; the attribute is still recorded, with nothing after the
      // equals sign.
      std::string v = Pick(4) ? Text() : std::string();
      w.WriteAttributeString(attrNames[k], v);
      canon += "A " + std::string(attrNames[k]) + "=" + CanonEsc(v) + "\n";
    }
    // Elements at depth 5 get no children, which ends the recursion.
    int kids = depth > 4 ? 0 : Pick(5);
    // Strings written one after the other read back as a single text, so they are gathered here
    // and recorded as one line before the next tag. Writing "tx" and then "t&" gives "T txt&".
    std::string pending;
    for (int i = 0; i < kids; ++i) {
      int kind = Pick(6);
      if (kind == 0) {
        std::string t = Text();
        w.WriteString(t);
        pending += t;
      } else if (kind == 1) {
        // The second choice checks that whitespace survives when it is the whole content of an
        // element. It is never empty, so the T line below needs no test.
        std::string t = Pick(2) ? Text() : std::string(" \t ");
        std::string n = Name();
        if (!pending.empty()) canon += "T " + CanonEsc(pending) + "\n", pending.clear();
        w.WriteElementString(n, t);
        canon += "S " + n + "\nT " + CanonEsc(t) + "\nE\n";
      } else {
        if (!pending.empty()) canon += "T " + CanonEsc(pending) + "\n", pending.clear();
        Element(w, canon, depth + 1);
      }
    }
    if (!pending.empty()) canon += "T " + CanonEsc(pending) + "\n";
    // Both ways of closing must read back as the same tree, so both record a single E.
    if (Pick(2))
      w.WriteEndElement();
    else
      w.WriteFullEndElement();
    canon += "E\n";
  }
};

// Rebuilds the canonical form from the reader's nodes. Text is collected until the next start or
// end tag, matching how TTreeGen records it.
std::string OurCanon(const std::string& doc) {
  TXmlTextReader r(doc);
  std::string canon, text;
  auto flush = [&] {
    if (!text.empty()) canon += "T " + CanonEsc(text) + "\n", text.clear();
  };
  while (r.Read()) {
    switch (r.NodeType()) {
      case TXmlNodeType::Element:
        flush();
        canon += "S " + r.Name() + "\n";
        for (int i = 0; i < r.AttributeCount(); ++i)
          canon += "A " + r.AttributeName(i) + "=" + CanonEsc(r.AttributeValue(i)) + "\n";
        // Read gives no end node for an empty element, so its E is added here.
        if (r.IsEmptyElement()) canon += "E\n";
        break;
      case TXmlNodeType::EndElement:
        flush();
        canon += "E\n";
        break;
      case TXmlNodeType::Text:
      case TXmlNodeType::CDATA: text += r.Value(); break;
      // Other nodes, such as whitespace used for layout, leave no record and do not split the
      // collected text.
      default: break;
    }
  }
  flush();
  return canon;
}

// Takes documents separated by zero bytes and returns their canonical forms separated the same
// way. ElementTree keeps the writer's indentation as text, so keep drops pieces made of one line
// feed and spaces. Generated text begins with "t" or a space and is never dropped. In esc the
// backslash must be replaced first, or the backslashes added later would be doubled.
const char* const EtCanon = R"(
import sys, re, xml.etree.ElementTree as ET
def esc(s): return s.replace('\\', '\\\\').replace('\n', '\\n').replace('\r', '\\r')
def keep(s): return s is not None and s != '' and not re.fullmatch(r'\n *', s)
def canon(e, out):
    out.append('S ' + e.tag)
    for k, v in e.attrib.items(): out.append('A ' + k + '=' + esc(v))
    if keep(e.text): out.append('T ' + esc(e.text))
    for c in e:
        canon(c, out)
        if keep(c.tail): out.append('T ' + esc(c.tail))
    out.append('E')
docs = open(sys.argv[1], 'rb').read().split(b'\0')
res = []
for d in docs:
    out = []
    canon(ET.fromstring(d), out)
    res.append('\n'.join(out) + '\n')
sys.stdout.buffer.write('\0'.join(res).encode('utf-8'))
)";

TEST(XmlWriter, WrittenDocumentsAreWellFormedAndReadBack) {
  TTreeGen gen(zeltest::TestSeed(4711));
  std::vector<std::string> docs, canons;
  for (int i = 0; i < 300; ++i) {
    std::string canon;
    docs.push_back(gen.Write(canon));
    canons.push_back(canon);
  }
  // Our reader gives back the tree.
  for (size_t i = 0; i < docs.size(); ++i) ASSERT_EQ(OurCanon(docs[i]), canons[i]) << docs[i];
  // xmllint finds every file well-formed.
  char dir[] = "/tmp/zel-xmlw-XXXXXX";
  // mkdtemp replaces the X characters in place, which is why dir is a writable array and not a
  // pointer to a literal.
  ASSERT_TRUE(mkdtemp(dir));
  std::string files;
  for (size_t i = 0; i < docs.size(); ++i) {
    std::string path = std::string(dir) + "/" + std::to_string(i) + ".xml";
    // The temporary stream is closed at the end of this statement, so the file is complete before
    // xmllint opens it. Binary mode leaves the bytes as the writer made them.
    std::ofstream(path, std::ios::binary) << docs[i];
    files += " " + path;
  }
  std::string out;
  // An EXPECT, so that the directory is still removed after a failure.
  EXPECT_EQ(zel::test::RunShell("xmllint --noout" + files + " 2>&1", &out), 0) << out;
  zel::test::RunShell(std::string("rm -rf ") + dir);
  // ElementTree reads the same trees.
  std::string joined;
  // A zero byte cannot occur in XML and so is a clear separator. It is built with a count because
  // the literal "\0" would convert to an empty string.
  for (size_t i = 0; i < docs.size(); ++i) joined += (i ? std::string(1, '\0') : std::string()) + docs[i];
  std::string et = zeltest::RunPython(EtCanon, joined);
  std::vector<std::string> etCanons;
  size_t start = 0;
  // The last piece has no separator after it: find then returns npos, the rest is taken and the
  // loop ends.
  for (;;) {
    size_t end = et.find('\0', start);
    etCanons.push_back(et.substr(start, end == std::string::npos ? std::string::npos : end - start));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  // Must hold before the loop below indexes etCanons by the positions of canons.
  ASSERT_EQ(etCanons.size(), canons.size());
  for (size_t i = 0; i < canons.size(); ++i) EXPECT_EQ(etCanons[i], canons[i]) << docs[i];
}

TEST(XmlWriter, Layout) {
  TXmlTextWriter w;
  w.WriteStartElement("Rowbench");
  w.WriteStartElement("Preferences");
  w.WriteElementString("GroupMode", "0");
  w.WriteFullEndElement();
  w.WriteStartElement("G");
  w.WriteStartElement("CtrlClassNames");
  w.WriteFullEndElement();
  w.WriteStartElement("CtrlClassNames");
  w.WriteAttributeString("DBText", "TDBText");
  w.WriteEndElement();
  w.WriteFullEndElement();
  w.WriteFullEndElement();
  // Shows two spaces per level, CRLF between lines and none after the root. An element without
  // content closes on a line of its own with WriteFullEndElement but becomes " />" with
  // WriteEndElement.
  EXPECT_EQ(w.Text(),
            "<Rowbench>\r\n  <Preferences>\r\n    <GroupMode>0</GroupMode>\r\n  </Preferences>\r\n  <G>\r\n"
            "    <CtrlClassNames>\r\n    </CtrlClassNames>\r\n    <CtrlClassNames DBText=\"TDBText\" />\r\n  "
            "</G>\r\n"
            "</Rowbench>");
}

TEST(XmlWriter, RefusesWhatXmlCannotCarry) {
  struct TCase {
    const char* What;
    std::string Name;
    std::string Value;
  };
  // Each case breaks either the name or the value and keeps the other valid. Values with a zero
  // byte need the explicit length, or they would stop at "x".
  const TCase cases[] = {
      {"name starting with a digit", "3DGrid", "x"},
      {"empty name", "", "x"},
      {"name with a space", "a b", "x"},
      {"name beyond U+FFFF, which expat refuses", "f\xF0\x9D\x90\x80", "x"},
      {"control character", "a", std::string("x\x01", 2)},
      {"nul", "a", std::string("x\0", 2)},
      {"invalid utf-8", "a", "\xC3"},
      {"U+FFFE", "a", "\xEF\xBF\xBE"},
  };
  for (const TCase& c : cases) {
    TXmlTextWriter w;
    w.WriteStartElement("r");
    // Taken with the start tag of r still pending. Both refused calls must leave the text exactly
    // like this, with no half-written name or value.
    std::string before = w.Text();
    EXPECT_THROW(w.WriteAttributeString(c.Name, c.Value), EXmlError) << c.What;
    EXPECT_THROW(w.WriteElementString(c.Name, c.Value), EXmlError) << c.What;
    EXPECT_EQ(w.Text(), before) << c.What;
  }
  TXmlTextWriter w;
  w.WriteStartElement("r");
  w.WriteEndElement();
  // The root is closed, so neither a second root nor another end tag is accepted.
  EXPECT_THROW(w.WriteStartElement("second"), EXmlError);
  EXPECT_THROW(w.WriteEndElement(), EXmlError);
}

}  // namespace
