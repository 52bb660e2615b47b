/*
 * Exercises the variant type: the type code of each kind it holds, conversions to numbers, text,
 * bytes, decimals and timestamps, counted object references, storage and equality. Most checks are
 * tables that pair a variant with the expected result and run through one loop. Failures come in
 * two sorts that the tests keep apart: a cast error when the value has no meaning in the target
 * type, and an overflow error when it has one but does not fit. Object tests watch reference
 * counts and a destruction counter, so their statements depend on strict order.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <type_traits>
#include <vector>

#include "rtl/FormatSettings.h"
#include "rtl/Variant.h"

using namespace zel;

namespace {

// Reports its own destruction through an int owned by the test, which must outlive the last
// reference. A count of 0 shows the object still alive, 1 that it died once, and more would mean a
// double destruction.
class Probe : public TSharedObject {
public:
  explicit Probe(int* destroyed) : FDestroyed(destroyed) {}
  ~Probe() override { ++*FDestroyed; }

private:
  int* FDestroyed;
};

// Runs the conversion and turns its failure into text, so one comparison covers both the message
// and the exception type. The prefix marks the overflow type; an exception of another type passes
// through and fails the test.
template <typename F>
String CastMessage(F f) {
  try {
    f();
  } catch (const EVariantTypeCastError& e) {
    return e.what();
  } catch (const EVariantOverflowError& e) {
    return String("overflow: ") + e.what();
  }
  return "no error";
}

// Fills through a pointer the compiler cannot see through, so that the
// pattern is really in memory when a variant is built over it.
void* (*volatile gFill)(void*, int, size_t) = std::memset;

// A variant built over storage that holds 0xA5 everywhere.
struct DirtyVariant {
  alignas(Variant) unsigned char raw[sizeof(Variant)];
  // Points into raw, where the variant is built by placement new; that is why the destructor below
  // calls the variant's destructor by hand.
  Variant* v;
  template <typename F>
  explicit DirtyVariant(F construct) {
    // The pattern has to be in place before construction, so that any byte the constructor leaves
    // alone still reads 0xA5.
    gFill(raw, 0xA5, sizeof raw);
    v = construct(static_cast<void*>(raw));
  }
  ~DirtyVariant() { v->~Variant(); }
  std::array<unsigned char, 8> Slot(size_t offset) const {
    std::array<unsigned char, 8> out;
    std::memcpy(out.data(), raw + offset, out.size());
    return out;
  }
};

}  // namespace

TEST(Variant, TypeCodesOfEveryKind) {
  struct Case {
    Variant v;
    uint16_t type;
  };
  // The codes stand here as plain numbers, so a changed constant in the library fails the test
  // instead of changing along with it. Only the decimal and timestamp codes are asked for at run
  // time, and a check below makes sure that those two differ.
  const Case cases[] = {
      {Variant(), 0},
      {Variant::Null(), 1},
      {Variant(int16_t(-2)), 2},
      {Variant(int32_t(-3)), 3},
      {Variant(1.5f), 4},
      {Variant(1.5), 5},
      {Variant(Currency::FromScaled(15000)), 6},
      {Variant::FromDateTime(36526.5), 7},
      {Variant(u"wide"), 8},
      {Variant(true), 11},
      {Variant(int8_t(-1)), 16},
      {Variant(uint8_t(1)), 17},
      {Variant(uint16_t(1)), 18},
      {Variant(uint32_t(1)), 19},
      {Variant(int64_t(-1)), 20},
      {Variant(1LL), 20},
      {Variant(uint64_t(1)), 21},
      {Variant::FromAnsiString("8-bit"), 0x100},
      {Variant("text"), 0x102},
      {Variant(StrToBcd("1.5")), VarFMTBcd()},
      {Variant(TSQLTimeStamp{2000, 1, 1, 0, 0, 0, 0}), VarSQLTimeStamp()},
      {Variant(TBytes{1, 2}), 0x2011},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.type);
    EXPECT_EQ(VarType(c.v), c.type);
    Variant copy = c.v;
    EXPECT_EQ(copy.VarType(), c.type);
    EXPECT_TRUE(copy == c.v);
    Variant moved = std::move(copy);
    EXPECT_EQ(moved.VarType(), c.type);
    // Reading the moved-from variant is intended: a move must leave its source empty, not merely
    // valid.
    EXPECT_TRUE(copy.IsEmpty());
  }
  EXPECT_NE(VarFMTBcd(), VarSQLTimeStamp());
  EXPECT_TRUE(VarIsStr(Variant(u"w")) && VarIsStr(Variant("s")) && VarIsStr(Variant::FromAnsiString("a")));
  EXPECT_FALSE(VarIsStr(Variant(1)));
  // Scalars live in place: the variant is a few words, whatever it holds.
  static_assert(sizeof(Variant) <= 48);
  static_assert(std::is_nothrow_constructible_v<Variant, double>);
  static_assert(std::is_nothrow_constructible_v<Variant, TBcd>);
  // std::vector moves its elements when it grows only if the move cannot throw; otherwise it
  // copies them where it can.
  static_assert(std::is_nothrow_move_constructible_v<Variant>);
}

TEST(Variant, IntegerConversions) {
  struct Case {
    Variant v;
    int64_t expect;
  };
  // The halves round differently by source. Doubles and Currency go to the even neighbour, so 2.5
  // gives 2 and 3.5 gives 4, while the decimal -12.5 goes away from zero to -13. Currency counts
  // ten-thousandths: -15001 is -1.5001, already past the half, hence -2. True counts as -1, and an
  // empty variant as 0.
  const Case cases[] = {
      {Variant(), 0},
      {Variant(true), -1},
      {Variant(false), 0},
      {Variant(uint8_t(255)), 255},
      {Variant(int16_t(-32768)), -32768},
      {Variant(2.5), 2},  // halves to even
      {Variant(3.5), 4},
      {Variant(-2.5), -2},
      {Variant(2.4f), 2},
      {Variant(Currency::FromScaled(25000)), 2},
      {Variant(Currency::FromScaled(35000)), 4},
      {Variant(Currency::FromScaled(-15001)), -2},
      {Variant(StrToBcd("-12.5")), -13},
      {Variant(" 42"), 42},
      {Variant("1.5"), 2},
      {Variant(u"-7"), -7},
      {Variant::FromDateTime(36526.75), 36527},
      {Variant(int64_t(INT64_MIN)), INT64_MIN},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.expect);
    EXPECT_EQ(c.v.AsInt64(), c.expect);
  }
  EXPECT_EQ(Variant(int64_t(2147483647)).AsInteger(), 2147483647);
  // The largest unsigned value must not pass through a signed 64-bit integer or a double on its
  // way, from a number or from text.
  EXPECT_EQ(Variant(uint64_t(UINT64_MAX)).AsUInt64(), UINT64_MAX);
  EXPECT_EQ(Variant("18446744073709551615").AsUInt64(), UINT64_MAX);

  // Null raises although an empty variant converts to 0, so the two are not interchangeable as a
  // missing number.
  EXPECT_EQ(CastMessage([] { Variant::Null().AsInteger(); }),
            "Could not convert variant of type (Null) into type (Integer)");
  EXPECT_EQ(CastMessage([] { Variant("abc").AsInt64(); }),
            "Could not convert variant of type (UnicodeString) into type (Int64)");
  EXPECT_EQ(CastMessage([] { Variant(TBytes{1}).AsInteger(); }),
            "Could not convert variant of type (Array Byte) into type (Integer)");
  // The value is a sound integer that is too wide, so this is an overflow and not a cast error.
  EXPECT_EQ(CastMessage([] { Variant(int64_t(1) << 40).AsInteger(); }),
            "overflow: Overflow while converting variant of type (Int64) into type (Integer)");
  EXPECT_EQ(CastMessage([] { Variant(uint64_t(UINT64_MAX)).AsInt64(); }),
            "overflow: Overflow while converting variant of type (UInt64) into type (Int64)");
  EXPECT_EQ(CastMessage([] { Variant(1e30).AsInt64(); }),
            "overflow: Overflow while converting variant of type (Double) into type (Int64)");
  // NaN has no integer value, yet its source type is numeric, so it is reported as an overflow.
  EXPECT_EQ(CastMessage([] { Variant(std::nan("")).AsInt64(); }),
            "overflow: Overflow while converting variant of type (Double) into type (Int64)");
  EXPECT_EQ(CastMessage([] { Variant(-1).AsUInt64(); }),
            "overflow: Overflow while converting variant of type (Integer) into type (UInt64)");
  EXPECT_EQ(CastMessage([] { Variant(StrToBcd("1e30")).AsInt64(); }),
            "overflow: Overflow while converting variant of type (FMTBcdVariantType) into type (Int64)");
}

TEST(Variant, FloatCurrencyAndBooleanConversions) {
  EXPECT_EQ(Variant(Currency::FromScaled(12345)).AsDouble(), 1.2345);
  EXPECT_EQ(Variant(StrToBcd("0.1")).AsDouble(), 0.1);
  EXPECT_EQ(Variant(" -1.5e2 ").AsDouble(), -150.0);
  EXPECT_EQ(Variant(true).AsDouble(), -1.0);
  // This is 2 to the power 63, one above the signed maximum; read as signed it would come out
  // negative.
  EXPECT_EQ(Variant(uint64_t(1) << 63).AsDouble(), 9223372036854775808.0);
  EXPECT_THROW(Variant("1,5").AsDouble(), EVariantTypeCastError);
  {
    // The settings are shared by the whole process. The saved copy is put back at the end of the
    // block, as later tests expect the point as decimal separator.
    TFormatSettings saved = DefaultFormatSettings();
    DefaultFormatSettings().DecimalSeparator = ',';
    EXPECT_EQ(Variant("1,5").AsDouble(), 1.5);  // text follows the process settings
    EXPECT_EQ(Variant(1.5).AsString(), "1,5");
    DefaultFormatSettings() = saved;
  }

  // Scaled by 10000 this is 12345.6, which rounds to 12346.
  EXPECT_EQ(Variant(1.23456).AsCurrency().Scaled, 12346);
  EXPECT_EQ(Variant(int32_t(7)).AsCurrency().Scaled, 70000);
  // The text has 19 significant digits, more than a double can hold, so the conversion must not go
  // through one.
  EXPECT_EQ(Variant("922337203685477.5807").AsCurrency().Scaled, INT64_MAX);
  // Scaled, this is -0.5. As with integers, a decimal half goes away from zero, to -1 and not to
  // 0.
  EXPECT_EQ(Variant(StrToBcd("-0.00005")).AsCurrency().Scaled, -1);
  // 2 to the power 62 fits a 64-bit integer, but not after the multiplication by 10000.
  EXPECT_THROW(Variant(int64_t(1) << 62).AsCurrency(), EVariantOverflowError);
  EXPECT_THROW(Variant(1e300).AsCurrency(), EVariantOverflowError);
  EXPECT_THROW(Variant("x").AsCurrency(), EVariantTypeCastError);

  struct Case {
    Variant v;
    bool expect;
  };
  // A number is true unless it is zero. Text may be the words true or false in either case, or a
  // number judged the same way; other text, like "yes" below, raises.
  const Case cases[] = {{Variant(), false},        {Variant(2), true},
                        {Variant(0.0), false},     {Variant("TRUE"), true},
                        {Variant("false"), false}, {Variant("0"), false},
                        {Variant("-1"), true},     {Variant(StrToBcd("0.00")), false}};
  for (const auto& c : cases) EXPECT_EQ(c.v.AsBoolean(), c.expect);
  EXPECT_THROW(Variant("yes").AsBoolean(), EVariantTypeCastError);
  EXPECT_THROW(Variant::Null().AsBoolean(), EVariantTypeCastError);
}

TEST(Variant, TextOfEveryKind) {
  struct Case {
    Variant v;
    const char* text;
  };
  // A single is written with its own short digits: widened to double first, 0.1f would show as
  // 0.100000001490116. A date without a time part leaves the time out, and a decimal drops its
  // outer zeros, so -0012.340 becomes -12.34.
  const Case cases[] = {
      {Variant(), ""},
      {Variant(true), "True"},
      {Variant(int8_t(-5)), "-5"},
      {Variant(uint64_t(UINT64_MAX)), "18446744073709551615"},
      {Variant(0.1f), "0.1"},
      {Variant(1.0 / 3), "0.333333333333333"},
      {Variant(1e20), "1E20"},
      {Variant(Currency::FromScaled(-125000)), "-12.5"},
      {Variant::FromDateTime(EncodeDateTime(2021, 3, 4, 5, 6, 7, 0)), "2021-03-04 05:06:07"},
      {Variant::FromDateTime(EncodeDate(2021, 3, 4)), "2021-03-04"},
      {Variant(StrToBcd("-0012.340")), "-12.34"},
      {Variant(TSQLTimeStamp{2000, 2, 29, 23, 59, 58, 0}), "2000-02-29 23:59:58"},
      {Variant(u"gr\u00fc\u00dfe \u20ac"),
       "gr\xc3\xbc\xc3\x9f"
       "e \xe2\x82\xac"},
      {Variant::FromAnsiString("raw"), "raw"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(c.v.AsString(), c.text);
  }
  EXPECT_EQ(Variant("gr\xc3\xbc\xc3\x9f"
                    "e")
                .AsWideString(),
            u"gr\u00fc\u00dfe");
  EXPECT_EQ(Variant(12).AsWideString(), u"12");
  EXPECT_THROW(Variant("\xff").AsWideString(), EVariantTypeCastError);  // not UTF-8
  // VarToStr is the lenient way to text and gives an empty string for Null, where AsString raises.
  EXPECT_EQ(VarToStr(Variant::Null()), "");
  EXPECT_THROW(Variant::Null().AsString(), EVariantTypeCastError);
  EXPECT_THROW(Variant(TBytes{65}).AsString(), EVariantTypeCastError);
  EXPECT_EQ(Variant(TBytes{1, 2, 3}).AsBytes(), (TBytes{1, 2, 3}));
  EXPECT_TRUE(Variant().AsBytes().empty());
  EXPECT_THROW(Variant("abc").AsBytes(), EVariantTypeCastError);
}

TEST(Variant, BcdAndTimeStampConversions) {
  struct Case {
    Variant v;
    const char* bcd;
  };
  // The lowest 64-bit integer is here because its magnitude has no signed 64-bit counterpart, so
  // negating it first would overflow. The text with 31 digits and the largest Currency value would
  // both lose digits on a way through double.
  const Case cases[] = {
      {Variant(int16_t(-12)), "-12"},
      {Variant(uint64_t(UINT64_MAX)), "18446744073709551615"},
      {Variant(int64_t(INT64_MIN)), "-9223372036854775808"},
      {Variant(Currency::FromScaled(INT64_MAX)), "922337203685477.5807"},  // exactly
      {Variant(0.1 + 0.2), "0.3"},                                         // 15 significant digits
      {Variant("123456789012345678901234567890.5"), "123456789012345678901234567890.5"},
      {Variant(true), "-1"},
      {Variant(), "0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bcd);
    EXPECT_EQ(BcdToStr(VarToBcd(c.v)), c.bcd);
  }
  // Malformed text raises the conversion error here, not the variant cast error that the As calls
  // give for bad text; callers that catch one will not see the other through this path.
  EXPECT_THROW(VarToBcd(Variant("12x")), EConvertError);
  EXPECT_THROW(VarToBcd(Variant::Null()), EVariantTypeCastError);
  EXPECT_EQ(BcdToStr(VarFMTBcdCreate(StrToBcd("9.75")).AsBcd()), "9.75");

  TSQLTimeStamp ts{2021, 3, 4, 5, 6, 7, 8};
  Variant v = VarSQLTimeStampCreate(ts);
  EXPECT_EQ(v.AsDateTime(), EncodeDateTime(2021, 3, 4, 5, 6, 7, 8));
  EXPECT_EQ(VarToSQLTimeStamp(v), ts);
  EXPECT_EQ(VarToSQLTimeStamp(Variant::FromDateTime(EncodeDateTime(2021, 3, 4, 5, 6, 7, 8))), ts);
  EXPECT_EQ(VarToSQLTimeStamp(Variant("2021-03-04 05:06:07.008")), ts);
  EXPECT_EQ(Variant("2021-03-04").AsDateTime(), EncodeDate(2021, 3, 4));
  EXPECT_THROW(Variant("tomorrow").AsDateTime(), EVariantTypeCastError);
  // As a day count this lies more than two million years ahead, beyond what the timestamp can
  // express.
  EXPECT_THROW(VarToSQLTimeStamp(Variant(1e9)), EVariantOverflowError);
}

TEST(Variant, HoldsObjectsByCountedReference) {
  int destroyed = 0;
  auto ref = MakeShared<Probe>(&destroyed);
  {
    Variant v = ref;
    EXPECT_EQ(v.VarType(), varByRef);
    EXPECT_TRUE(v.IsObject());
    EXPECT_EQ(v.AsObject(), ref.Get());
    // One reference belongs to ref and one to v.
    EXPECT_EQ(ref->GetRefCount(), 2);
    Variant copy = v;
    EXPECT_EQ(ref->GetRefCount(), 3);
    EXPECT_TRUE(copy == v);
    Variant moved = std::move(copy);
    // A move hands its reference over, so the count stays at 3.
    EXPECT_EQ(ref->GetRefCount(), 3);
    // Overwriting with a number must first let go of the object held before.
    moved = Variant(1);
    EXPECT_EQ(ref->GetRefCount(), 2);
    Variant& alias = v;
    v = alias;  // self-assignment keeps the reference
    EXPECT_EQ(ref->GetRefCount(), 2);
    EXPECT_THROW(v.AsInteger(), EVariantTypeCastError);
    EXPECT_THROW(v.AsString(), EVariantTypeCastError);
  }
  // Leaving the block destroyed v, the last variant that still held the object.
  EXPECT_EQ(ref->GetRefCount(), 1);
  // The variant keeps the object alive after its creator lets go.
  Variant held = Variant::ShareObject(ref.Get());
  ref.Reset();
  EXPECT_EQ(destroyed, 0);
  held.Clear();
  EXPECT_EQ(destroyed, 1);
  // A null pointer yields an empty variant, so no variant claims to hold an object that is not
  // there.
  EXPECT_TRUE(Variant::ShareObject(nullptr).IsEmpty());
  EXPECT_TRUE(Variant::AdoptObject(nullptr).IsEmpty());
  EXPECT_EQ(Variant::Null().AsObject(), nullptr);
  EXPECT_THROW(Variant(1).AsObject(), EVariantTypeCastError);
}

TEST(Variant, ObjectsComeInByAdoptOrShare) {
  // A pointer never turns into a Boolean; text pointers stay text.
  static_assert(!std::is_constructible_v<Variant, Probe*>);
  static_assert(!std::is_constructible_v<Variant, TSharedObject*>);
  static_assert(!std::is_constructible_v<Variant, const int*>);
  static_assert(!std::is_constructible_v<Variant, volatile char*>);
  static_assert(!std::is_constructible_v<Variant, void*>);
  static_assert(!std::is_constructible_v<Variant, void (*)()>);
  static_assert(!std::is_constructible_v<Variant, int Probe::*>);
  static_assert(!std::is_constructible_v<Variant, std::nullptr_t>);
  char text[] = "abc";
  char16_t wide[] = u"ab";
  // The cast turns the array into a pointer to non-const char, which must be taken as text just
  // like a const one.
  EXPECT_EQ(Variant(static_cast<char*>(text)).VarType(), varUString);
  EXPECT_EQ(Variant(static_cast<char*>(text)).AsString(), "abc");
  EXPECT_EQ(Variant(static_cast<char16_t*>(wide)).VarType(), varOleStr);

  int destroyed = 0;
  {
    Variant adopted = Variant::AdoptObject(new Probe(&destroyed));
    // Adopting takes over the reference the new object was created with, so the count is 1.
    // Sharing adds its own, which makes it 2 below.
    EXPECT_EQ(adopted.AsObject()->GetRefCount(), 1);
    Variant shared = Variant::ShareObject(adopted.AsObject());
    EXPECT_EQ(adopted.AsObject()->GetRefCount(), 2);
    adopted.Clear();
    // The shared variant still holds the object here; it dies when the block ends.
    EXPECT_EQ(destroyed, 0);
  }
  EXPECT_EQ(destroyed, 1);
}

TEST(Variant, ScalarStorageIsFullyInitialised) {
  // Scalars are copied as the 8 bytes of the value slot; find the slot by
  // where a known value lands.
  const uint64_t marker = 0x0102030405060708u;
  // Zeroed storage keeps stray bytes from resembling the marker in the search below.
  alignas(Variant) unsigned char clean[sizeof(Variant)] = {};
  auto* probe = new (clean) Variant(marker);
  size_t offset = sizeof(Variant);
  // Tries each byte position in turn. Without a match the offset stays at the size of the variant,
  // and the assertion after the loop stops the test before a slot is read out of bounds.
  for (size_t i = 0; i + sizeof marker <= sizeof clean; ++i)
    if (std::memcmp(clean + i, &marker, sizeof marker) == 0) offset = i;
  probe->~Variant();
  ASSERT_LT(offset, sizeof(Variant));

  // Builds the expected slot: the bytes of the value first, then zeros. For true that is one byte
  // and seven zeros, for 0.25f four and four.
  auto bytesOf = [](auto value) {
    std::array<unsigned char, 8> out{};
    std::memcpy(out.data(), &value, sizeof value);
    return out;
  };
  const std::array<unsigned char, 8> zero{};
  DirtyVariant empty([](void* p) { return new (p) Variant(); });
  DirtyVariant null([](void* p) { return new (p) Variant(Variant::Null()); });
  DirtyVariant boolean([](void* p) { return new (p) Variant(true); });
  DirtyVariant single([](void* p) { return new (p) Variant(0.25f); });
  // Copying and moving start from the variants built just above, so those have to be declared
  // first. Their targets are dirty too, which shows whether all eight bytes are carried over.
  DirtyVariant copied([&](void* p) { return new (p) Variant(*empty.v); });
  DirtyVariant moved([&](void* p) { return new (p) Variant(std::move(*null.v)); });
  EXPECT_EQ(empty.Slot(offset), zero);
  EXPECT_EQ(boolean.Slot(offset), bytesOf(true));
  EXPECT_EQ(single.Slot(offset), bytesOf(0.25f));
  EXPECT_EQ(copied.Slot(offset), zero);
  EXPECT_EQ(moved.Slot(offset), zero);
  EXPECT_TRUE(copied.v->IsEmpty());
  EXPECT_TRUE(moved.v->IsNull());
}

TEST(Variant, Equality) {
  int destroyed = 0;
  auto a = MakeShared<Probe>(&destroyed);
  auto b = MakeShared<Probe>(&destroyed);
  struct Case {
    Variant x, y;
    bool equal;
  };
  // Numbers compare by value across kinds: -1 and the largest unsigned integer share the same 64
  // bits but differ. 9007199254740993 is 2 to the power 53 plus 1, which as a double would round
  // onto its neighbour. Text that is no number compares unequal to a number instead of raising.
  // Day 36526 is the first of January 2000.
  const Case cases[] = {
      {Variant(), Variant(), true},
      {Variant::Null(), Variant::Null(), true},
      {Variant(), Variant::Null(), false},
      {Variant(), Variant(0), false},
      {Variant(int8_t(5)), Variant(uint64_t(5)), true},
      {Variant(-1), Variant(uint64_t(UINT64_MAX)), false},
      {Variant(uint64_t(UINT64_MAX)), Variant(uint64_t(UINT64_MAX)), true},
      {Variant(int64_t(9007199254740993)), Variant(int64_t(9007199254740992)),
       false},  // exact, not via double
      {Variant(2), Variant(2.0), true},
      {Variant(0.5f), Variant(0.5), true},
      {Variant(Currency::FromScaled(15000)), Variant(1.5), true},
      {Variant(Currency::FromScaled(15000)), Variant(StrToBcd("1.50")), true},
      {Variant(StrToBcd("0.1")), Variant(0.1), true},
      {Variant(true), Variant(-1), true},
      {Variant("abc"), Variant("abc"), true},
      {Variant("abc"), Variant("ABC"), false},
      {Variant("\xc3\xa9"), Variant(u"\u00e9"), true},
      {Variant("12"), Variant(12), true},
      {Variant("12.0"), Variant(StrToBcd("12")), true},
      {Variant("x"), Variant(12), false},
      {Variant("1.5"), Variant(1.5), true},
      {Variant(TBytes{1, 2}), Variant(TBytes{1, 2}), true},
      {Variant(TBytes{1, 2}), Variant(TBytes{1}), false},
      {Variant(a), Variant(a), true},
      {Variant(a), Variant(b), false},
      {Variant(TSQLTimeStamp{2000, 1, 1, 0, 0, 0, 0}), Variant::FromDateTime(36526), true},
  };
  for (size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(cases[i].x == cases[i].y, cases[i].equal);
    // Equality has to hold in both directions, since the two operands may be of different kinds.
    EXPECT_EQ(cases[i].y == cases[i].x, cases[i].equal);
  }
}

// Every kind against every narrow target, at both edges of each target's
// range and one step beyond: the edge converts, the step beyond raises.
TEST(Variant, NarrowTargetsRaiseInsteadOfTruncating) {
  enum Target { I8, I16, U8, U16, U32, I32 };
  struct Range {
    Target target;
    int64_t lo, hi;
  };
  const Range ranges[] = {{I8, -128, 127}, {I16, -32768, 32767},   {U8, 0, 255},
                          {U16, 0, 65535}, {U32, 0, 4294967295LL}, {I32, INT32_MIN, INT32_MAX}};
  // Calls the accessor that belongs to the target and widens its result, so one comparison with
  // the edge serves all six.
  auto convert = [](const Variant& v, Target t) -> int64_t {
    switch (t) {
      case I8: return v.AsShortInt();
      case I16: return v.AsSmallint();
      case U8: return v.AsByte();
      case U16: return v.AsWord();
      case U32: return v.AsLongWord();
      case I32: return v.AsInteger();
    }
    return 0;
  };
  // The same number in each kind that can hold it.
  auto kinds = [](int64_t n) {
    // The largest number used is 4294967296, which a double holds exactly and which still fits 64
    // bits when scaled by 10000 for Currency.
    std::vector<Variant> out{Variant(n),
                             Variant(double(n)),
                             Variant(Currency::FromScaled(n * 10000)),
                             Variant(StrToBcd(std::to_string(n))),
                             Variant(std::to_string(n)),
                             Variant::FromAnsiString(std::to_string(n))};
    // The unsigned kind takes part only for numbers that are not negative, and the 32-bit kind
    // only within its range; elsewhere the cast itself would change the number.
    if (n >= 0) out.push_back(Variant(uint64_t(n)));
    if (n >= INT32_MIN && n <= INT32_MAX) out.push_back(Variant(int32_t(n)));
    return out;
  };
  for (const auto& r : ranges) {
    for (int64_t edge : {r.lo, r.hi}) {
      for (const auto& v : kinds(edge)) {
        SCOPED_TRACE(VarTypeAsText(v.VarType()) + " " + std::to_string(edge) + " -> target " +
                     std::to_string(r.target));
        EXPECT_EQ(convert(v, r.target), edge);
      }
    }
    // For the target U8, for example, this tries -1 and 256.
    for (int64_t beyond : {r.lo - 1, r.hi + 1}) {
      for (const auto& v : kinds(beyond)) {
        SCOPED_TRACE(VarTypeAsText(v.VarType()) + " " + std::to_string(beyond) + " -> target " +
                     std::to_string(r.target));
        EXPECT_THROW(convert(v, r.target), EVariantOverflowError);
      }
    }
  }
  // Far beyond: the low bits of these would fit every target.
  for (const Variant& v : {Variant(uint64_t(1) << 63), Variant(int64_t(1) << 32), Variant(70000 * 65536.0)})
    for (Target t : {I8, I16, U8, U16, U32}) EXPECT_THROW(convert(v, t), EVariantOverflowError);
  EXPECT_THROW(Variant(-1).AsLongWord(), EVariantOverflowError);
  EXPECT_THROW(Variant("x").AsSmallint(), EVariantTypeCastError);
  EXPECT_THROW(Variant::Null().AsByte(), EVariantTypeCastError);
  // True is -1, which a signed target can hold but an unsigned one cannot.
  EXPECT_EQ(Variant(true).AsSmallint(), -1);
  EXPECT_THROW(Variant(true).AsByte(), EVariantOverflowError);

  EXPECT_EQ(Variant(1.5).AsSingle(), 1.5f);
  // 16777217 is 2 to the power 24 plus 1, halfway between two singles, and rounds to the even one.
  EXPECT_EQ(Variant(int64_t(16777217)).AsSingle(), 16777216.0f);  // precision, not range
  EXPECT_EQ(Variant("3.25").AsSingle(), 3.25f);
  // Infinity and NaN exist in single precision and pass through. Only a finite number too large
  // for a single raises, as 1e39 does below.
  EXPECT_TRUE(std::isinf(Variant(HUGE_VAL).AsSingle()));
  EXPECT_TRUE(std::isnan(Variant(std::nan("")).AsSingle()));
  EXPECT_THROW(Variant(1e39).AsSingle(), EVariantOverflowError);
  EXPECT_THROW(Variant(-1e39).AsSingle(), EVariantOverflowError);
  EXPECT_THROW(Variant("1e300").AsSingle(), EVariantOverflowError);
}
