/*
 * Exercises the string list through its public calls: reading and writing delimited text, name and
 * value lines, sorted insertion with its duplicate policies, sorting, and copying from list to
 * list. Each test builds its own lists, so nothing carries over between tests. Within a test the
 * order of calls matters, because later expectations rest on the lines and settings that earlier
 * calls left. Where the whole content counts, the lines are copied into a vector and compared at
 * once.
 */
#include <gtest/gtest.h>

#include "rtl/Exceptions.h"
#include "rtl/StringList.h"

using namespace zel;

namespace {

std::vector<String> Items(const TStrings& l) {
  std::vector<String> v;
  for (int i = 0; i < l.Count(); ++i) v.push_back(l[i]);
  return v;
}

using V = std::vector<String>;

}  // namespace

TEST(StringList, ReadsDelimitedTextLoosely) {
  struct Case {
    const char* text;
    V items;
  };
  // Blanks alone yield no items, but a comma promises one on each side, so "a," ends in an empty
  // item. A closing quote also ends its item, which splits "ab"cd in two, and an unclosed quote
  // runs to the end of the text.
  const Case cases[] = {
      {"", {}},
      {"   ", {}},
      {"a", {"a"}},
      {"1 2", {"1", "2"}},
      {"  a ,  b  ", {"a", "b"}},
      {"a b,c", {"a", "b", "c"}},
      {"a,,b", {"a", "", "b"}},
      {"a,", {"a", ""}},
      {"a\tb\nc", {"a", "b", "c"}},
      {"\"x y\" z", {"x y", "z"}},
      {"\"a \"\"q\"\" b\",c", {"a \"q\" b", "c"}},
      {"\"ab\"cd", {"ab", "cd"}},
      {"\"open", {"open"}},
      {"\"\"", {""}},
      {"1:2,3:4", {"1:2", "3:4"}},
  };
  // Both setters start from a fresh list, since with the default delimiter and quote character
  // they must parse alike.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    TStringList l;
    l.SetDelimitedText(c.text);
    EXPECT_EQ(Items(l), c.items);
    TStringList k;
    k.SetCommaText(c.text);
    EXPECT_EQ(Items(k), c.items);
  }
  TStringList l;
  // The explicit length gets the NUL into the String; from a plain literal the text would already
  // stop at "a".
  l.SetDelimitedText(String("a\0b", 3));
  EXPECT_EQ(Items(l), V{"a"});  // an embedded NUL ends the text
}

TEST(StringList, WritesDelimitedTextWithQuotesWhereNeeded) {
  TStringList l{"a", "b c", "d,e", "f\"g", "h\ti", ""};
  // The sixth item is empty and shows only as the trailing comma, which reads back as an empty
  // item, so the round trip keeps all six.
  EXPECT_EQ(l.GetCommaText(), "a,\"b c\",\"d,e\",\"f\"\"g\",\"h\ti\",");
  TStringList back;
  back.SetCommaText(l.GetCommaText());
  EXPECT_EQ(Items(back), Items(l));

  // A single empty line needs the quotes: written as nothing, it would read back as no lines at
  // all.
  TStringList one{""};
  EXPECT_EQ(one.GetCommaText(), "\"\"");
  back.SetCommaText(one.GetCommaText());
  EXPECT_EQ(Items(back), V{""});
  EXPECT_EQ(TStringList().GetCommaText(), "");
}

TEST(StringList, StrictDelimiterAndOwnQuoteChar) {
  TStringList l;
  l.SetDelimiter(';');
  l.SetStrictDelimiter(true);
  l.SetDelimitedText(" a b ;c;;'x;y'");
  // Strict mode keeps the blanks and splits at the delimiter only. The apostrophe is not the quote
  // character yet, so 'x;y' breaks in two.
  EXPECT_EQ(Items(l), (V{" a b ", "c", "", "'x", "y'"}));
  l.SetQuoteChar('\'');
  l.SetDelimitedText(" a b ;'x;''y'");
  EXPECT_EQ(Items(l), (V{" a b ", "x;'y"}));
  EXPECT_EQ(l.GetDelimitedText(), " a b ;'x;''y'");
  // CommaText ignores the list's own settings.
  EXPECT_EQ(l.GetCommaText(), "\" a b \",x;'y");
  EXPECT_EQ(l.GetDelimiter(), ';');

  // Loose delimited text under a custom delimiter still splits at blanks.
  TStringList k;
  k.SetDelimiter(';');
  k.SetDelimitedText("a b;c");
  EXPECT_EQ(Items(k), (V{"a", "b", "c"}));
  EXPECT_EQ(k.GetDelimitedText(), "a;b;c");
}

TEST(StringList, NamesAndValues) {
  TStringList l;
  l.SetValue("DateStyle", "ISO, MDY");
  l.SetValue("client_encoding", "UTF8");
  l.Add("novalue");
  l.Add("empty=");
  EXPECT_EQ(l.GetValue("datestyle"), "ISO, MDY");  // names ignore case
  EXPECT_EQ(l.IndexOfName("CLIENT_ENCODING"), 1);
  EXPECT_EQ(l.GetName(2), "");
  EXPECT_EQ(l.IndexOfName("novalue"), -1);
  // A line without the separator has neither name nor value, so both come back empty and name
  // lookup skips it.
  EXPECT_EQ(l.GetValueFromIndex(2), "");
  EXPECT_EQ(l.GetValueFromIndex(3), "");
  EXPECT_EQ(l.IndexOfName("empty"), 3);
  EXPECT_EQ(l.GetValue("missing"), "");

  l.SetValue("DATESTYLE", "German");  // replaces in place, under the new spelling
  EXPECT_EQ(l[0], "DATESTYLE=German");
  l.Put(1, "a=b=c");
  // The split is at the first separator; later ones belong to the value.
  EXPECT_EQ(l.GetValue("a"), "b=c");
  l.SetValueFromIndex(1, "x");
  EXPECT_EQ(l[1], "a=x");
  l.SetValue("a", "");  // empty value deletes
  EXPECT_EQ(l.IndexOfName("a"), -1);
  EXPECT_EQ(l.Count(), 3);

  l.SetCaseSensitive(true);
  EXPECT_EQ(l.IndexOfName("datestyle"), -1);
  EXPECT_EQ(l.IndexOf("NOVALUE"), -1);
  l.SetCaseSensitive(false);
  EXPECT_EQ(l.IndexOf("NOVALUE"), 1);

  TStringList colon;
  colon.SetNameValueSeparator(':');
  colon.Add("k:v=w");
  EXPECT_EQ(colon.GetValue("k"), "v=w");
}

TEST(StringList, SortedListsAndDuplicates) {
  TStringList l;
  l.SetSorted(true);
  for (const char* s : {"pear", "Apple", "fig", "apple", "Banana"}) l.Add(s);
  // dupIgnore (the default): "apple" equals "Apple" ignoring case.
  EXPECT_EQ(Items(l), (V{"Apple", "Banana", "fig", "pear"}));
  int index = -1;
  EXPECT_TRUE(l.Find("FIG", index));
  EXPECT_EQ(index, 2);
  EXPECT_FALSE(l.Find("date", index));
  // A miss still sets the index, to the place for insertion: "date" belongs after "Banana" at 1
  // and before "fig" at 2.
  EXPECT_EQ(index, 2);
  EXPECT_EQ(l.IndexOf("PEAR"), 3);
  EXPECT_EQ(l.Add("BANANA"), 1);
  EXPECT_EQ(l.Count(), 4);

  // Writing at a chosen index could break the order, so a sorted list refuses it.
  EXPECT_THROW(l.Insert(0, "x"), EListError);
  EXPECT_THROW(l.Put(0, "x"), EListError);

  l.SetDuplicates(TDuplicates::dupError);
  try {
    l.Add("apple");
    FAIL();
  } catch (const EListError& e) {
    EXPECT_STREQ(e.what(), "String list does not allow duplicates");
  }
  l.SetDuplicates(TDuplicates::dupAccept);
  EXPECT_EQ(l.Add("apple"), 0);
  EXPECT_EQ(l.Count(), 5);
  EXPECT_TRUE(l.Find("APPLE", index));
  EXPECT_EQ(index, 0);  // the first of the equal lines

  // Case-sensitive order is byte order and re-sorts the list.
  l.SetCaseSensitive(true);
  EXPECT_EQ(Items(l), (V{"Apple", "Banana", "apple", "fig", "pear"}));

  // Values on a sorted list move the line to its place.
  TStringList kv;
  kv.SetSorted(true);
  kv.SetValue("b", "1");
  kv.SetValue("a", "2");
  kv.SetValue("b", "0");
  EXPECT_EQ(Items(kv), (V{"a=2", "b=0"}));
}

TEST(StringList, SortKeepsEqualLinesInOrderAndObjectsFollow) {
  int rows[4] = {};
  TStringList l;
  l.AddObject("UTC", &rows[0]);
  l.AddObject("cet", &rows[1]);
  l.AddObject("CET", &rows[2]);
  l.AddObject("EST", &rows[3]);
  l.Sort();
  // Sort orders the lines once and leaves the sorted flag off, which is why Exchange and Move work
  // below.
  EXPECT_FALSE(l.GetSorted());
  EXPECT_EQ(Items(l), (V{"cet", "CET", "EST", "UTC"}));
  EXPECT_EQ(l.GetObject(0), &rows[1]);
  EXPECT_EQ(l.GetObject(1), &rows[2]);
  EXPECT_EQ(l.IndexOf("Cet"), 0);
  EXPECT_EQ(l.IndexOfObject(&rows[0]), 3);

  l.Exchange(0, 3);
  EXPECT_EQ(l[0], "UTC");
  EXPECT_EQ(l.GetObject(0), &rows[0]);
  l.Move(0, 2);
  EXPECT_EQ(Items(l), (V{"CET", "EST", "UTC", "cet"}));
  EXPECT_EQ(l.GetObject(2), &rows[0]);
  l.Delete(0);
  EXPECT_EQ(l.GetObject(0), &rows[3]);
  EXPECT_THROW(l.GetObject(5), EListError);
}

TEST(StringList, AssignAndAddStringsCopyObjectsAndSettings) {
  int tag = 0;
  TStringList a;
  a.SetDelimiter('|');
  a.SetNameValueSeparator(':');
  a.AddObject("k:v", &tag);
  a.Add("w");
  TStringList b{"old"};
  b.Assign(a);
  EXPECT_EQ(Items(b), (V{"k:v", "w"}));
  EXPECT_EQ(b.GetObject(0), &tag);
  EXPECT_EQ(b.GetDelimitedText(), "k:v|w");
  EXPECT_EQ(b.GetValue("k"), "v");
  // Adding a list to itself must take the two lines present at the start; a loop that read the
  // growing count again would not end.
  b.AddStrings(b);
  EXPECT_EQ(Items(b), (V{"k:v", "w", "k:v", "w"}));
  EXPECT_EQ(b.GetObject(2), &tag);
}
