// The converters' shared part without a server: values and value objects
// carried by Variants, and the readers of strings, memos and UUIDs from
// column bytes in memory (never writing past the record slot).
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "Zelkernel/Zelconverters.h"
#include "Zelkernel/Zelkernel.h"
#include "rtl/FormatSettings.h"

namespace zel {
namespace {

using Bytes = std::vector<uint8_t>;

// Checks the converters and column readers with nothing but memory: values go in through Variants,
// and column bytes through a TPgMemoryBufferProvider built over the result of B. The reader tests
// write into a Slot, whose guard bytes reveal an overrun, and confirm that the provider has been
// emptied. The Variant tests look at object identity and the needFree flag to tell a value passed
// through from one newly built, and at the exceptions raised for unsuitable kinds. The provider is
// given a pointer to the bytes, so the vector stays in scope for as long as it is read.
Bytes B(const std::string& s) { return Bytes(s.begin(), s.end()); }

// A record slot with guard bytes behind it.
struct Slot {
  // room is in bytes and has to include the terminator. The 16 bytes after it keep the fill value
  // 0xAB unless a reader writes too far.
  explicit Slot(size_t room) : Data(room + 16, 0xAB), Room(room) {}
  void* Get() { return Data.data(); }
  // Looks at the bytes from Room onwards, so it notices an overrun that changes one of the 16
  // guard bytes.
  bool GuardIntact() const {
    for (size_t i = Room; i < Data.size(); ++i)
      if (Data[i] != 0xAB) return false;
    return true;
  }
  std::string Text(int32_t n) const {
    return std::string(reinterpret_cast<const char*>(Data.data()), size_t(n));
  }
  // n counts UTF-16 units, hence twice as many bytes. Copying with memcpy avoids reading the byte
  // vector through a char16_t pointer.
  std::u16string Wide(int32_t n) const {
    std::u16string out(size_t(n), u'\0');
    std::memcpy(out.data(), Data.data(), size_t(n) * 2);
    return out;
  }
  std::vector<uint8_t> Data;
  size_t Room;
};

TEST(KernelBufferReaders, StringsTrimAndBound) {
  // A Capacity of -1 means no limit for the reader, and the slot is then sized from the value.
  // Otherwise at most Capacity bytes are stored, with the terminator in addition. Trimming removes
  // trailing zero bytes as well as blanks, so "a \0 " becomes "a", but blanks inside the text
  // stay.
  struct Case {
    const char* What;
    std::string Value;
    bool Trim;
    int32_t Capacity;
    std::string Stored;
  } cases[] = {
      {"two letters, two blanks, trimmed", "ab  ", true, -1, "ab"},
      {"blanks only, trimmed", "    ", true, -1, ""},
      {"zero bytes and blanks, trimmed", std::string("a \0 ", 4), true, -1, "a"},
      {"untrimmed", "ab  ", false, -1, "ab  "},
      // Every byte of multi-byte text is kept, however many characters.
      {"UTF-8 text",
       "\xC3\xA9\xC3\xA9\xC3\xA9"
       "a",
       false, -1,
       "\xC3\xA9\xC3\xA9\xC3\xA9"
       "a"},
      {"UTF-8 text, trimmed", "\xC3\xA9 x  ", true, -1, "\xC3\xA9 x"},
      {"longer than the slot", "abcdefgh", false, 3, "abc"},
      {"empty", "", true, 5, ""},
  };
  for (const Case& c : cases) {
    Bytes data = B(c.Value);
    TPgMemoryBufferProvider source(data.data(), data.size());
    // One extra byte holds the terminator: a capacity of 3 gives a slot of 4, and storing anything
    // past "abc" and its zero would hit the guard.
    Slot slot(size_t(c.Capacity >= 0 ? c.Capacity : int32_t(c.Value.size())) + 1);
    int32_t size = int32_t(c.Value.size());
    // size is both input and output: the length of the column value going in, the number of bytes
    // stored coming out.
    TPgBufferConverter::ReadString(source, size, slot.Get(), c.Trim, c.Capacity);
    EXPECT_EQ(size, int32_t(c.Stored.size())) << c.What;
    EXPECT_EQ(slot.Text(size), c.Stored) << c.What;
    EXPECT_EQ(slot.Data[size_t(size)], 0) << c.What;
    EXPECT_TRUE(slot.GuardIntact()) << c.What;
    // Cut or trimmed text must still be consumed in full. "abcdefgh" stores 3 bytes but uses up 8;
    // otherwise the next column would begin in the middle of this one.
    EXPECT_EQ(source.Remaining(), 0u) << c.What << ": the whole value is read";
  }
}

TEST(KernelBufferReaders, WideStringsDecodeTrimAndBound) {
  // Capacity counts UTF-16 units here, not bytes. Four two-byte letters with a capacity of 3 keep
  // three letters, and a character beyond the BMP takes two units.
  struct Case {
    const char* What;
    std::string Value;
    bool Trim;
    int32_t Capacity;
    std::u16string Stored;
  } cases[] = {
      {"UTF-8 decoded", "h\xC3\xA9llo", false, -1, u"h\u00E9llo"},
      {"trimmed", "h\xC3\xA9  ", true, -1, u"h\u00E9"},
      {"a character beyond the BMP", "\xF0\x9F\x98\x80!", false, -1, u"\U0001F600!"},
      {"longer than the slot", "abcdefgh", false, 3, u"abc"},
      {"multi-byte, longer than the slot", "\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9", false, 3,
       u"\u00E9\u00E9\u00E9"},
  };
  for (const Case& c : cases) {
    Bytes data = B(c.Value);
    TPgMemoryBufferProvider source(data.data(), data.size());
    size_t units = size_t(c.Capacity >= 0 ? c.Capacity : int32_t(c.Value.size())) + 1;
    // The slot is measured in bytes, so the units, terminator included, are doubled.
    Slot slot(units * 2);
    int32_t size = int32_t(c.Value.size());
    TPgBufferConverter::ReadWideString(source, size, slot.Get(), c.Trim, c.Capacity);
    EXPECT_EQ(slot.Wide(size), c.Stored) << c.What;
    // One unit more than the reported size is read, to show that a full 16-bit zero follows the
    // text.
    EXPECT_EQ(slot.Wide(size + 1).back(), u'\0') << c.What;
    EXPECT_TRUE(slot.GuardIntact()) << c.What;
    EXPECT_EQ(source.Remaining(), 0u) << c.What;
  }
}

TEST(KernelBufferReaders, MemosAndJsonb) {
  struct Case {
    const char* What;
    std::string Value;
    bool Jsonb;
    std::string Text;
  } cases[] = {
      {"text", "caf\xC3\xA9 au lait", false, "caf\xC3\xA9 au lait"},
      {"jsonb drops its version byte", "\x01{\"a\": 1}", true, "{\"a\": 1}"},
      {"jsonb of the version alone", "\x01", true, ""},
      {"empty", "", false, ""},
  };
  // Each value goes through the 8-bit and the wide reader, and GetAsString must give the same
  // UTF-8 text from both kinds of blob.
  for (const Case& c : cases) {
    for (bool wide : {false, true}) {
      Bytes data = B(c.Value);
      TPgMemoryBufferProvider source(data.data(), data.size());
      TSharedRef<TCompressedBlob> blob = MakeShared<TCompressedBlob>(wide);
      // The blob is filled and cleared before the read, so leftovers of an earlier value would
      // show up in the result, most plainly in the empty cases.
      blob->SetAsString("stale");
      blob->ClearPieces();
      void* handle = blob->GetGCHandle();
      if (wide)
        TPgBufferConverter::ReadWideMemo(source, int32_t(data.size()), &handle, c.Jsonb);
      else
        TPgBufferConverter::ReadMemo(source, int32_t(data.size()), &handle, c.Jsonb);
      EXPECT_EQ(blob->GetAsString(), c.Text) << c.What << (wide ? " (wide)" : "");
      EXPECT_EQ(source.Remaining(), 0u) << c.What;
    }
  }
}

// Braces are added only when asked for and not yet there; they are never removed, so a braced
// value stays braced even with WithBraces false. With a capacity of 20 the braced text is cut to
// the opening brace and 19 characters.
TEST(KernelBufferReaders, UuidBraces) {
  const std::string bare = "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11";
  const std::string braced = "{" + bare + "}";
  struct Case {
    std::string Value;
    bool WithBraces;
    int32_t Capacity;
    std::string Stored;
  } cases[] = {
      {bare, true, 38, braced},
      {braced, true, 38, braced},
      {bare, false, 38, bare},
      {braced, false, 38, braced},
      {bare, true, 20, braced.substr(0, 20)},
  };
  for (const Case& c : cases) {
    Bytes data = B(c.Value);
    TPgMemoryBufferProvider source(data.data(), data.size());
    Slot slot(size_t(c.Capacity) + 1);
    int32_t size = int32_t(data.size());
    TPgBufferConverter::ReadGuid(source, size, slot.Get(), c.WithBraces, c.Capacity);
    EXPECT_EQ(slot.Text(size), c.Stored) << c.Value;
    EXPECT_EQ(slot.Data[size_t(size)], 0);
    EXPECT_TRUE(slot.GuardIntact()) << c.Value;
  }
}

// A Variant that already holds a suitable object must give back that very object with needFree
// false. Kinds that have no meaning for the target type raise instead of being converted to some
// default.
TEST(KernelVarTo, ObjectsPassUnchangedAndWrongKindsRaise) {
  TSharedRef<TPgTimeStamp> stamp = MakeShared<TPgTimeStamp>();
  Variant carried(stamp);
  // Starts as true so that the false expected below can only have been written by the converter.
  bool needFree = true;
  TSharedRef<TCustomPgTimeStamp> got = TPgBufferConverter::VarToPgDate(carried, &needFree);
  EXPECT_EQ(got.Get(), stamp.Get());
  EXPECT_FALSE(needFree);
  // The date, time and timestamp converters share the base class TCustomPgTimeStamp, so a
  // timestamp object passes through each of them, even where a date or time was asked for.
  EXPECT_EQ(TPgBufferConverter::VarToPgTimeStamp(carried).Get(), stamp.Get());
  EXPECT_EQ(TPgBufferConverter::VarToPgTime(carried, true).Get(), stamp.Get());

  // A date of 36526.5 is 2000-01-01, day 0.
  got = TPgBufferConverter::VarToPgDate(Variant::FromDateTime(36526.5), &needFree);
  EXPECT_TRUE(needFree);
  EXPECT_EQ(got->GetDays(), 0);

  Variant interval(MakeShared<TPgInterval>());
  EXPECT_THROW(TPgBufferConverter::VarToPgDate(Variant(true)), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgDate(Variant(5)), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgDate(interval), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgInterval(Variant(5.0)), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgInterval(Variant::FromDateTime(1.0)), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgNumeric(Variant::FromDateTime(1.0)), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgGeometric(interval, dtPgPoint), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgGeometric(Variant(1), dtPgPoint), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToZelgeo(interval, dtZelgeo), Exception);
  // The BCD converter reports unsuitable kinds with EConvertError, so the narrower type is
  // expected here.
  EXPECT_THROW(TPgBufferConverter::VarToFmtBcd(Variant(true)), EConvertError);
  EXPECT_THROW(TPgBufferConverter::VarToFmtBcd(Variant::FromDateTime(1.0)), EConvertError);
  // Text is an accepted kind, but month 13 can't be parsed, and that has to raise as well.
  EXPECT_THROW(TPgBufferConverter::VarToPgDate(Variant("2024-13-45")), Exception);

  TSharedRef<TPgNumeric> numeric = MakeShared<TPgNumeric>();
  EXPECT_EQ(TPgBufferConverter::VarToPgNumeric(Variant(numeric), &needFree).Get(), numeric.Get());
  EXPECT_FALSE(needFree);
  // The caller's reference and the Variant's: nothing was released.
  EXPECT_EQ(numeric->GetRefCount(), 1);
}

TEST(KernelVarTo, TimeKeepsTheZoneItIsGiven) {
  TSharedRef<TCustomPgTimeStamp> t = TPgBufferConverter::VarToPgTime(Variant("10:00:00+02"), false);
  auto* time = dynamic_cast<TPgTime*>(t.Get());
  ASSERT_TRUE(time);
  EXPECT_EQ(time->GetStoredTimeZoneOffset(), 7200);
  // Ticks are microseconds of the clock time as written: 10:00 gives 36,000,000,000. The offset is
  // stored beside them and not subtracted.
  EXPECT_EQ(time->GetTicks(), 10 * 3600 * int64_t(1000000));
  t = TPgBufferConverter::VarToPgTime(Variant("23:30-05:30"), true);
  // The sign covers hours and minutes together, so -05:30 is -19800 seconds and not -5 hours plus
  // 30 minutes.
  EXPECT_EQ(dynamic_cast<TPgTime*>(t.Get())->GetStoredTimeZoneOffset(), -(5 * 3600 + 1800));
}

TEST(KernelVarTo, NumbersKeepEveryDigit) {
  const TFormatSettings& inv = TFormatSettings::Invariant();
  // Currency is an integer scaled by 10,000, so 15000 is 1.5 and the largest one ends in .5807.
  // The 64-bit limits and the long BCD value would lose digits if a conversion went through a
  // double.
  struct Case {
    Variant Value;
    const char* Text;
    const char* BcdText = nullptr;  // when the BCD's text differs (it keeps no display scale)
  } cases[] = {
      {Variant(Currency::FromScaled(15000)), "1.5"},
      {Variant(Currency::FromScaled(INT64_MAX)), "922337203685477.5807"},
      {Variant(INT64_MAX), "9223372036854775807"},
      {Variant(INT64_MIN), "-9223372036854775808"},
      {Variant(uint32_t(4000000000u)), "4000000000"},
      {Variant(int16_t(-7)), "-7"},
      {Variant(0.25), "0.25"},
      {Variant("-123.4500"), "-123.4500", "-123.45"},
      {Variant(StrToBcd("12345678901234567890.123456789", inv)), "12345678901234567890.123456789"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(TPgBufferConverter::VarToPgNumeric(c.Value)->ToText(inv), c.Text) << c.Text;
    // BcdText applies where the two texts differ: "-123.4500" keeps its zeros as a numeric and
    // becomes "-123.45" as a BCD.
    EXPECT_EQ(BcdToStr(TPgBufferConverter::VarToFmtBcd(c.Value), inv), c.BcdText ? c.BcdText : c.Text)
        << c.Text;
  }
}

TEST(KernelVarTo, GeometricAndGeometryText) {
  // The class of each data type (the texts themselves are checked against
  // the server).
  struct Case {
    uint16_t DataType;
    const char* Text;
    // A plain function pointer is enough because the lambdas capture nothing. Each tests for one
    // concrete class behind the common TPgGeometric result.
    bool (*IsClass)(TPgGeometric*);
  } cases[] = {
      {dtPgPoint, "(1.5,-2)", [](TPgGeometric* g) { return dynamic_cast<TPgPoint*>(g) != nullptr; }},
      {dtPgLSeg, "[(0,0),(1,1)]", [](TPgGeometric* g) { return dynamic_cast<TPgLSeg*>(g) != nullptr; }},
      {dtPgBox, "(2,2),(0,0)", [](TPgGeometric* g) { return dynamic_cast<TPgBox*>(g) != nullptr; }},
      {dtPgPath, "[(0,0),(1,1)]", [](TPgGeometric* g) { return dynamic_cast<TPgPath*>(g) != nullptr; }},
      {dtPgPolygon, "((0,0),(1,0),(1,1))",
       [](TPgGeometric* g) { return dynamic_cast<TPgPolygon*>(g) != nullptr; }},
      {dtPgCircle, "<(1,2),3>", [](TPgGeometric* g) { return dynamic_cast<TPgCircle*>(g) != nullptr; }},
      {dtPgLine, "{1,-1,0}", [](TPgGeometric* g) { return dynamic_cast<TPgLine*>(g) != nullptr; }},
  };
  for (const Case& c : cases) {
    bool needFree = false;
    TSharedRef<TPgGeometric> g = TPgBufferConverter::VarToPgGeometric(Variant(c.Text), c.DataType, &needFree);
    EXPECT_TRUE(needFree);
    EXPECT_TRUE(c.IsClass(g.Get())) << c.Text;
    EXPECT_FALSE(g->IsNull()) << c.Text;
  }
  TSharedRef<TZelgeoGeometry> geo =
      TPgBufferConverter::VarToZelgeo(Variant("SRID=4326;POINT(1 2)"), dtZelgeo);
  EXPECT_EQ(geo->GetAsString(), "SRID=4326;POINT(1 2)");
  // The geometry's binary form is carried in a blob, so a new object has to be parsed from it.
  // Getting the SRID back shows that it is part of those bytes.
  TSharedRef<TCompressedBlob> blob = MakeShared<TCompressedBlob>();
  blob->SetAsString(geo->GetAsBinary());
  bool needFree = false;
  TSharedRef<TZelgeoGeometry> fromBlob = TPgBufferConverter::VarToZelgeo(Variant(blob), dtZelgeo, &needFree);
  EXPECT_TRUE(needFree);
  EXPECT_EQ(fromBlob->GetAsString(), "SRID=4326;POINT(1 2)");
  EXPECT_EQ(TPgBufferConverter::VarToZelgeo(Variant(geo), dtZelgeo).Get(), geo.Get());
}

// These converters take either the engine's own object or a plain value. An OID may come from a
// large object, text or an integer, a cursor name from a cursor object or text, while a row is
// accepted only as a row object.
TEST(KernelVarTo, OIDsCursorsAndRows) {
  TSharedRef<TPgSQLLargeObject> lob = MakeShared<TPgSQLLargeObject>();
  lob->SetOID(40001);
  EXPECT_EQ(TPgBufferConverter::VarToOID(Variant(lob)), 40001u);
  EXPECT_EQ(TPgBufferConverter::VarToOID(Variant("123")), 123u);
  EXPECT_EQ(TPgBufferConverter::VarToOID(Variant(int64_t(3000000000))), 3000000000u);
  // OIDs are unsigned 32-bit numbers. -1 wraps to 4294967295, whereas 4294967296 is one past the
  // largest OID and raises.
  EXPECT_EQ(TPgBufferConverter::VarToOID(Variant(-1)), 4294967295u);
  EXPECT_THROW(TPgBufferConverter::VarToOID(Variant(int64_t(4294967296))), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToOID(Variant(MakeShared<TPgInterval>())), Exception);

  TSharedRef<TPgRefCursor> cursor = MakeShared<TPgRefCursor>();
  // A cursor without a connection is enough, since only its name is read.
  cursor->Assign(nullptr, "<unnamed portal 3>");
  EXPECT_EQ(TPgBufferConverter::VarToCursor(Variant(cursor)), "<unnamed portal 3>");
  EXPECT_EQ(TPgBufferConverter::VarToCursor(Variant("c1")), "c1");

  TSharedRef<TPgRowType> type = MakeShared<TPgRowType>(16500u), other = MakeShared<TPgRowType>(16501u);
  TSharedRef<TPgRow> row = MakeShared<TPgRow>(type.Get());
  bool needFree = true;
  EXPECT_EQ(TPgBufferConverter::VarToPgRow(Variant(row), type.Get(), &needFree).Get(), row.Get());
  EXPECT_FALSE(needFree);
  // With no expected type given the row passes unchecked; with one given, a row of another type
  // raises, as the next check shows.
  EXPECT_EQ(TPgBufferConverter::VarToPgRow(Variant(row), nullptr).Get(), row.Get());
  EXPECT_THROW(TPgBufferConverter::VarToPgRow(Variant(row), other.Get()), Exception);
  EXPECT_THROW(TPgBufferConverter::VarToPgRow(Variant(1), type.Get()), Exception);
}

TEST(KernelBufferReaders, CursorNameBindsTheConnection) {
  // This connection is never opened: the reader only records its address in the cursor. Being
  // declared first, it is destroyed after the cursor that points to it.
  TPgSQLConnection conn;
  TSharedRef<TPgRefCursor> cursor = MakeShared<TPgRefCursor>();
  void* handle = cursor->GetGCHandle();
  Bytes data = B("<unnamed portal 1>");
  TPgMemoryBufferProvider source(data.data(), data.size());
  // The column carries just the portal name; the connection comes from the caller, so that the
  // cursor knows where its rows are to be fetched.
  TPgBufferConverter::ReadPgCursor(source, int32_t(data.size()), &handle, &conn);
  EXPECT_EQ(cursor->GetCursorName(), "<unnamed portal 1>");
  EXPECT_EQ(cursor->GetConnection(), &conn);
  EXPECT_EQ(source.Remaining(), 0u);
}

}  // namespace
}  // namespace zel
