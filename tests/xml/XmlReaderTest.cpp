// The reader against libxml2's xmlTextReader on generated documents, and on
// documents that must fail.
#include "xml/XmlReader.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <random>
#include <string>

#include "XmlCases.h"
#include "support/Seed.h"

namespace {

using namespace zel;
using zeltest::LibXmlNodes;
using zeltest::OurNodes;
using zeltest::TNodeList;

// Random documents written by hand here (not by our writer): nesting,
// attributes full of markup characters, CDATA, comments, instructions,
// characters of 1 to 4 UTF-8 bytes, references, CRLF and empty elements.
class TDocGen {
public:
  explicit TDocGen(uint32_t seed) : FRng(seed) {}

  // The declaration has to come first because XML allows it only at the very start of a document.
  // Comments and instructions may stand outside the root, so the optional pieces around the single
  // root element stay well-formed.
  std::string Document() {
    std::string d;
    if (Pick(3) == 0) d += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    if (Pick(4) == 0) d += "<!-- lead -->\n";
    Element(d, 0);
    if (Pick(3) == 0) d += "\n<?tail x?>\n";
    return d;
  }

private:
  std::mt19937 FRng;
  // Yields 0 to n-1 for a positive n; the cast to unsigned keeps the remainder from going
  // negative. Every choice draws from the one generator, so an added or removed call changes all
  // that follows for the same seed.
  int Pick(int n) { return int(FRng() % unsigned(n)); }

  std::string Name() {
    static const char* const names[] = {
        "a", "row", "x.y", "_b", "n-1.2", "\xC3\xA9t\xC3\xA9", "\xE6\x97\xA5", "f\xF0\x9D\x90\x80"};
    // The bound must equal the number of entries in the table above.
    return names[Pick(8)];
  }
  // Joins 0 to 5 random pieces, so the result may be empty. The pieces are source text, with
  // references already written as markup, and are not escaped again.
  std::string Chars(bool attribute) {
    static const char* const parts[] = {
        "abc",    " ",     "&amp;",     "&lt;",     "&gt;",         "&quot;",
        "&apos;", "&#65;", "&#x1F600;", "\xC3\xA4", "\xE2\x82\xAC", "\xF0\x9F\x98\x80",
        "\r\n",   "\t",    "\n",        "'",        "\"",           ">",
        "]]"};
    std::string s;
    int n = Pick(6);
    for (int i = 0; i < n; ++i) {
      std::string p = parts[Pick(19)];
      // Element puts values between double quotes, so a raw quote would end the value early.
      if (attribute && (p == "\"")) p = "&quot;";
      // A "]]" followed by the piece ">" would form "]]>", which XML forbids in text. With "]a"
      // the two can never meet.
      if (!attribute && p == "]]") p = "]a";
      s += p;
    }
    return s;
  }
  void Element(std::string& d, int depth) {
    std::string name = Name();
    d += "<" + name;
    int attrs = Pick(4);
    // Holds the indices of the attribute names already written, one digit each. A repeated pick is
    // skipped because a duplicate attribute is an error, so an element can end up with fewer than
    // attrs attributes.
    std::string used;
    static const char* const attrNames[] = {"k", "v", "DefaultClass", "\xC3\xB1", "a.b"};
    for (int i = 0; i < attrs; ++i) {
      int k = Pick(5);
      if (used.find(char('0' + k)) != std::string::npos) continue;
      used += char('0' + k);
      d += std::string(Pick(2) ? " " : "\n\t") + attrNames[k] + (Pick(2) ? "=" : " = ") + "\"" + Chars(true) +
           "\"";
    }
    // Below depth 6 a quarter of the elements are empty; at depth 6 all are, which ends the
    // recursion. At most 7 elements nest, far under the 256 levels the reader accepts.
    if (depth > 5 || Pick(4) == 0) {
      d += Pick(2) ? "/>" : " />";
      return;
    }
    d += ">";
    int kids = Pick(5);
    for (int i = 0; i < kids; ++i) {
      switch (Pick(7)) {
        // The first form gives "<![CDATA[<&>]]]]>". Only the last two brackets belong to the
        // terminator, so the content is "<&>]]".
        case 0: d += "<![CDATA[" + std::string(Pick(2) ? "<&>]]" : " x ") + "]]>"; break;
        case 1: d += "<!--" + std::string(Pick(2) ? " c & < " : "") + "-->"; break;
        case 2: d += "<?pi" + std::string(Pick(2) ? " data ?" : "") + "?>"; break;
        case 3: d += Chars(false); break;
        // Covers picks 4 to 6, so three of seven children are elements.
        default: Element(d, depth + 1);
      }
      if (Pick(3) == 0) d += "\n  ";
    }
    d += "</" + name + (Pick(3) == 0 ? " >" : ">");
  }
};

TEST(XmlReader, NodeSequenceEqualsLibxml2OnGeneratedDocuments) {
  TDocGen gen(zeltest::TestSeed(20261226));
  for (int i = 0; i < 2000; ++i) {
    std::string doc = gen.Document();
    TNodeList expected;
    // Checked before our reader runs, so a document that libxml2 refuses shows up as a generator
    // error and not as a difference between the readers.
    ASSERT_TRUE(LibXmlNodes(doc, expected)) << doc;
    TNodeList got;
    ASSERT_NO_THROW(got = OurNodes(doc)) << doc;
    ASSERT_EQ(got, expected) << doc;
  }
}

TEST(XmlReader, NodeSequenceEqualsLibxml2OnTheDefaultConfiguration) {
  // Binary mode keeps the line ends as they are in the file.
  std::ifstream in(ZEL_DEFAULT_CFG, std::ios::binary);
  std::string doc((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // A file that could not be opened leaves doc empty; the size check stops the test there.
  ASSERT_GT(doc.size(), 20000u);
  TNodeList expected;
  ASSERT_TRUE(LibXmlNodes(doc, expected));
  EXPECT_EQ(OurNodes(doc), expected);
}

struct TBrokenCase {
  const char* What;
  std::string Doc;
  int Line;  // 0: any position
  int Column;
};

TEST(XmlReader, BrokenDocumentsEndInAnErrorWithItsPosition) {
  // Lines and columns count from 1, and the position is where the offending construct starts. In
  // "<a x='1' x='2'/>" the second x is the 10th character, hence 1, 10. The cases with a DOCTYPE
  // expect the error at the DOCTYPE itself, before any entity is used. The "nul" document passes
  // its length, 8, because the string would otherwise end at the zero byte.
  const TBrokenCase cases[] = {
      {"empty", "", 0, 0},
      {"no root", "<!-- c -->", 0, 0},
      {"unclosed", "<a><b></b>", 0, 0},
      {"mismatch", "<a>\n  <b>\n</a>", 3, 1},
      {"duplicate attribute", "<a x='1' x='2'/>", 1, 10},
      {"unquoted attribute", "<a x=1/>", 0, 0},
      {"no space between attributes", "<a x='1'y='2'/>", 0, 0},
      {"unknown entity", "<a>\n&nbsp;</a>", 2, 1},
      {"entity in attribute", "<a x='&e;'/>", 0, 0},
      {"doctype", "<!DOCTYPE a><a/>", 1, 1},
      {"internal subset entity", "<!DOCTYPE a [<!ENTITY e 'x'>]><a>&e;</a>", 1, 1},
      {"billion laughs",
       "<?xml version='1.0'?>\n<!DOCTYPE l [<!ENTITY a 'aa'><!ENTITY b '&a;&a;'>]><l>&b;</l>", 2, 1},
      {"external entity", "<!DOCTYPE a [<!ENTITY x SYSTEM 'file:///etc/passwd'>]><a>&x;</a>", 1, 1},
      {"cdata end in text", "<a>]]></a>", 0, 0},
      {"double hyphen in comment", "<a><!-- a -- b --></a>", 0, 0},
      {"two roots", "<a/><b/>", 1, 5},
      {"text before root", "x<a/>", 0, 0},
      {"text after root", "<a/>x", 0, 0},
      {"char ref zero", "<a>&#0;</a>", 0, 0},
      {"char ref surrogate", "<a>&#xD800;</a>", 0, 0},
      {"char ref too big", "<a>&#x110000;</a>", 0, 0},
      {"overlong utf-8", "<a>\xC0\xAF</a>", 0, 0},
      {"lone continuation", "<a>\x80</a>", 0, 0},
      {"encoded surrogate", "<a>\xED\xA0\x80</a>", 0, 0},
      {"control char", std::string("<a>\x01</a>"), 0, 0},
      {"nul", std::string("<a>\0</a>", 8), 0, 0},
      {"lt in attribute", "<a x='<'/>", 0, 0},
      {"late declaration", "<a/><?xml version='1.0'?>", 0, 0},
      {"declaration after space", " <?xml version='1.0'?><a/>", 0, 0},
      {"other encoding", "<?xml version='1.0' encoding='ISO-8859-1'?><a/>", 0, 0},
      {"bad name", "<1a/>", 0, 0},
      {"end tag outside", "</a>", 0, 0},
      {"truncated tag", "<a><b", 0, 0},
      {"truncated reference", "<a>&amp</a>", 0, 0},
  };
  for (const TBrokenCase& c : cases) {
    // A try block instead of EXPECT_THROW, since the position and message of the caught error are
    // checked too.
    try {
      OurNodes(c.Doc);
      ADD_FAILURE() << c.What << ": no error";
    } catch (const EXmlError& e) {
      if (c.Line) {
        EXPECT_EQ(e.Line(), c.Line) << c.What << ": " << e.what();
        EXPECT_EQ(e.Column(), c.Column) << c.What << ": " << e.what();
      }
      EXPECT_NE(std::string(e.what()).find("line"), std::string::npos) << c.What;
    }
  }
}

// Pins the limit from both sides: 256 open elements are read, 257 are refused.
TEST(XmlReader, DepthIsBounded) {
  for (int depth : {257, 100000}) {
    std::string doc;
    for (int i = 0; i < depth; ++i) doc += "<a>";
    for (int i = 0; i < depth; ++i) doc += "</a>";
    EXPECT_THROW(OurNodes(doc), EXmlError) << depth;
  }
  std::string ok;
  for (int i = 0; i < 256; ++i) ok += "<a>";
  for (int i = 0; i < 256; ++i) ok += "</a>";
  // Each of the 256 elements gives a start node and an end node, since "<a></a>" is not the
  // empty-element form.
  EXPECT_EQ(OurNodes(ok).size(), 512u);
}

TEST(XmlReader, AttributesAndPositions) {
  TXmlTextReader r("\xEF\xBB\xBF<r>\n  <e a=\"1\" b='x&#10;y'/>\n</r>");
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.Name(), "r");
  // The line break and indentation before e are not reported as a node of their own.
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.Name(), "e");
  EXPECT_TRUE(r.IsEmptyElement());
  EXPECT_EQ(r.Depth(), 1);
  EXPECT_EQ(r.Line(), 2);
  EXPECT_EQ(r.Column(), 3);
  ASSERT_EQ(r.AttributeCount(), 2);
  EXPECT_TRUE(r.MoveToAttribute(1));
  EXPECT_EQ(r.Name(), "b");
  // A line feed written as a character reference survives in the value, whereas a literal one
  // would be normalized to a space.
  EXPECT_EQ(r.Value(), "x\ny");
  // Valid indices are 0 and 1 here; one past the end is refused.
  EXPECT_FALSE(r.MoveToAttribute(2));
  // While the reader stands on an attribute, Name and Value are the attribute's; this call returns
  // to the element that owns it.
  r.MoveToElement();
  EXPECT_EQ(r.Name(), "e");
  // An empty element has no end node, so the next node is already the end of r.
  ASSERT_TRUE(r.Read());
  EXPECT_EQ(r.NodeType(), TXmlNodeType::EndElement);
  EXPECT_FALSE(r.Read());
  // Reading past the end stays false and does not throw.
  EXPECT_FALSE(r.Read());
}

}  // namespace
