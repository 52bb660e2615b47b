// Composite row values without a server: the attribute buffer's layout,
// paths into nested rows, slot bounds, Assign, the row literal's own rules
// and the value objects a row owns. (The literal against the server's
// record_in and record_out is in the engine's server tests.)
#include <gtest/gtest.h>

#include <cstring>

#include "Zeltypes/RowValues.h"
#include "rtl/DateUtils.h"

namespace zel {
namespace {

// Checks composite rows in memory by building a small row type, making a TPgRow over it, writing
// values and reading them back. Info describes one attribute, Type joins such attributes in list
// order, and Flags looks past the value slots at the NULL bytes, so a test can compare what the
// accessors say with what lies in the buffer. Writes go in by name, by dotted path, by Assign or
// as a whole row literal. The local type handle stays alive as long as the rows made from its raw
// pointer.
TPgAttributeTypeInfo Info(uint16_t dataType, int32_t length = 0, TObjectType* objectType = nullptr) {
  TPgAttributeTypeInfo info;
  info.DataType = info.SubDataType = dataType;
  info.Length = length;
  info.Size = GetBufferSize(dataType, length);
  // Null for every attribute but a nested row, which needs the type of the row it holds.
  info.ObjectType = TSharedRef<TObjectType>::Share(objectType);
  return info;
}

// The list order decides the offsets, the order of the flag bytes and the order of the fields in a
// literal.
TSharedRef<TPgRowType> Type(std::initializer_list<std::pair<const char*, TPgAttributeTypeInfo>> attrs) {
  auto type = MakeShared<TPgRowType>(1u);
  for (const auto& [name, info] : attrs) type->AddPgAttribute(name, 0, info);
  return type;
}

// The flags begin where the value slots end: with Size 14 and three attributes they are bytes 14,
// 15 and 16. A flag of 0xFF means NULL and 0 means a value is set.
const uint8_t* Flags(TPgRow& row) {
  return static_cast<const uint8_t*>(row.GetBuffer()) + row.GetRowType()->Size;
}

TEST(RowValues, AttributesLieOneAfterTheOtherWithOneFlagByteEach) {
  auto type = Type({{"a", Info(dtInt32)}, {"b", Info(dtInt64)}, {"c", Info(dtInt16)}});
  EXPECT_EQ(type->GetAttributes(0)->Offset, 0);
  // The slots are packed without padding, so the 8-byte b starts right after the 4 bytes of a, and
  // c follows at 4 + 8 = 12.
  EXPECT_EQ(type->GetAttributes(1)->Offset, 4);
  EXPECT_EQ(type->GetAttributes(2)->Offset, 12);
  EXPECT_EQ(type->Size, 14);
  // 14 bytes of values and 3 flag bytes.
  EXPECT_EQ(type->GetBufferSize(), 17);
  EXPECT_EQ(type->DataType, dtObject);
  // AttributeNo counts from 1, while GetAttributes takes an index from 0.
  EXPECT_EQ(type->GetAttributes(2)->AttributeNo, 3);
}

TEST(RowValues, NewRowIsNullAndWritingClearsTheFlag) {
  auto type = Type({{"a", Info(dtInt32)}, {"b", Info(dtMemo)}});
  EXPECT_EQ(type->GetBufferSize(), type->Size + 2);
  auto row = MakeShared<TPgRow>(type.Get());
  EXPECT_TRUE(row->GetIsNull());
  EXPECT_EQ(Flags(*row)[0], 0xFF);
  EXPECT_EQ(Flags(*row)[1], 0xFF);

  // Attribute names are found without regard to case.
  row->SetAttrValue("A", Variant(5));
  EXPECT_EQ(row->GetAttrValue("a").AsInteger(), 5);
  EXPECT_FALSE(row->GetIsNull());
  EXPECT_EQ(Flags(*row)[0], 0);
  row->SetAttrValue("a", Variant::Null());
  EXPECT_EQ(Flags(*row)[0], 0xFF);
  // A NULL reads as empty text here, so only the flag tells it from a value that is really empty.
  EXPECT_EQ(row->GetAsWideString("a"), u"");
  // An unknown name throws; it must not pass for a NULL.
  EXPECT_THROW(row->GetAttrValue("nosuch"), EConvertError);
}

TEST(RowValues, PathsReachTheNestedRowsOwnBuffer) {
  auto inner = Type({{"x", Info(dtInt32)}, {"city", Info(dtMemo)}});
  auto outer = Type({{"c", Info(dtObject, 0, inner.Get())}, {"a", Info(dtInt32)}});
  auto row = MakeShared<TPgRow>(outer.Get());
  // The path goes through c and writes to x in the nested row, which exists without being set
  // first.
  row->SetAttrValue("c.x", Variant(1));
  TPgRow* nested = row->GetAsPgRow("c");
  ASSERT_NE(nested, nullptr);
  EXPECT_EQ(Flags(*nested)[0], 0);
  EXPECT_FALSE(nested->GetAttrIsNull("x"));
  EXPECT_EQ(Flags(*row)[0], 0xFF) << "the outer flag of c is not touched";
  // Each part of a path ignores case, and a blank after the dot is skipped.
  row->SetAttrValue("C. City", Variant("Oslo"));
  EXPECT_EQ(nested->GetAttrAsString("city"), "Oslo");
  void* buf;
  // a is no row, so a path cannot go on below it and the lookup gives null instead of throwing.
  EXPECT_EQ(row->GetAttribute("a.x", buf), nullptr);
  // A blank before the dot is not skipped, unlike one after it.
  EXPECT_EQ(row->GetAttribute("C .city", buf), nullptr);
  EXPECT_NE(row->GetAttribute("c.city", buf), nullptr);
  // buf receives the buffer that the found attribute lies in, which for a path is the nested row's
  // and not the outer one's.
  EXPECT_EQ(buf, nested->GetBuffer());
  // Only a row of the attribute's own type can be placed there.
  auto stranger = MakeShared<TPgRow>(outer.Get());
  EXPECT_THROW(row->SetAsPgRow("c", stranger.Get()), EConvertError);
  auto same = MakeShared<TPgRow>(inner.Get());
  same->SetAttrValue("x", Variant(42));
  row->SetAsPgRow("c", same.Get());
  EXPECT_EQ(row->GetAttrValue("c.x").AsInteger(), 42);
  // SetAsPgRow keeps the given row itself and makes no copy: one reference is the test's, the
  // other the outer row's. A later change to same would therefore show through c.
  EXPECT_EQ(same->GetRefCount(), 2);
}

TEST(RowValues, TextSlotsHoldTheirWholeLengthAndNoMore) {
  auto type = Type({{"s", Info(dtString, 10)},
                    {"after", Info(dtInt32)},
                    {"w", Info(dtWideString, 4)},
                    {"ext", Info(dtExtString, 10)},
                    {"extw", Info(dtExtWideString, 3)}});
  auto row = MakeShared<TPgRow>(type.Get());
  // This value is a sentinel: a write running past the end of s would change it.
  row->SetAttrValue("after", Variant(-1));
  row->SetAttrValue("s", Variant("0123456789abcde"));
  EXPECT_EQ(row->GetAttrAsString("s"), "0123456789") << "a full-length value fits beside its length word";
  EXPECT_EQ(row->GetAttrValue("after").AsInteger(), -1) << "the next slot is intact";
  // Six two-byte characters make 12 bytes; the length of 10 counts bytes, so five characters stay.
  row->SetAttrValue("s", Variant("\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9"));
  EXPECT_EQ(row->GetAttrAsString("s"), "\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9\xc3\xa9") << "cut at a character";
  // A length word past the slot (written by a reader into the shared
  // buffer) reads no further than the slot.
  {
    auto* buffer = static_cast<uint8_t*>(row->GetBuffer());
    TAttribute* s = type->FindAttribute("s");
    uint16_t huge = 0xFFFF;
    // The slot begins with its two-byte length word. memcpy is used because packed slots need not
    // be aligned.
    std::memcpy(buffer + s->Offset, &huge, 2);
    EXPECT_EQ(row->GetAttrAsString("s").size(), 10u);
    // Puts a valid length word back before the row is used further.
    row->SetAttrValue("s", Variant("0123456789"));
  }
  // The length of a wide slot counts UTF-16 units, so four of the six letters stay.
  row->SetAsWideString("w", u"abcdef");
  EXPECT_EQ(row->GetAsWideString("w"), u"abcd");
  row->SetAttrValue("ext", Variant("0123456789abcde"));
  void* buf;
  uint16_t len;
  bool blank, native;
  row->GetAttributeValue("ext", buf, len, blank, native);
  // The stored length is already 10, so the text was cut when written and not only when read.
  EXPECT_EQ(len, 10);
  EXPECT_EQ(row->GetAttrAsString("ext"), "0123456789");
  // Two surrogate pairs are four units. The limit of 3 would fall inside the second pair, so that
  // pair is dropped whole and two units remain.
  row->SetAsWideString("extw", u"\U0001F600\U0001F600");
  EXPECT_EQ(row->GetAsWideString("extw"), u"\U0001F600") << "a surrogate pair is not split";
}

TEST(RowValues, ScalarAttributesConvertOrRefuse) {
  auto type =
      Type({{"i2", Info(dtInt16)}, {"b", Info(dtBoolean)}, {"d", Info(dtDateTime)}, {"f", Info(dtFloat)}});
  auto row = MakeShared<TPgRow>(type.Get());
  // 70000 is beyond the 16-bit maximum of 32767. The refused write must also leave the attribute
  // NULL, as the next check shows.
  EXPECT_ANY_THROW(row->SetAttrValue("i2", Variant(70000)));
  EXPECT_TRUE(row->GetAttrIsNull("i2"));
  // The low byte of 256 is zero, so a plain cut to one byte would turn this true value into false.
  row->SetAttrValue("b", Variant(256));
  EXPECT_TRUE(row->GetAttrValue("b").AsBoolean());
  for (const char* t : {"t", "true", "on", "1"}) {
    row->SetAttrValue("b", Variant(t));
    EXPECT_TRUE(row->GetAttrValue("b").AsBoolean()) << t;
  }
  row->SetAttrValue("b", Variant("f"));
  EXPECT_FALSE(row->GetAttrValue("b").AsBoolean());
  EXPECT_THROW(row->SetAttrValue("b", Variant("maybe")), EConvertError);
  // Half a day is noon and has an exact binary form, so the value can be compared for equality
  // after the round trip.
  TDateTime when = EncodeDate(2020, 1, 1) + 0.5;
  row->SetAttrValue("d", Variant::FromDateTime(when));
  EXPECT_EQ(row->GetAttrValue("d").AsDateTime(), when);
  row->SetAttrValue("d", Variant("2021-02-03 04:05:06"));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss", row->GetAttrValue("d").AsDateTime()),
            "2021-02-03 04:05:06");
  row->SetAttrValue("f", Variant("1.25"));
  EXPECT_EQ(row->GetAttrValue("f").AsDouble(), 1.25);
}

TEST(RowValues, ObjectAttributesAndTheirAccessors) {
  auto type = Type({{"t", Info(dtMemo)}, {"iv", Info(dtPgInterval)}, {"n", Info(dtPgNumeric)}});
  auto row = MakeShared<TPgRow>(type.Get());
  // The typed accessors check the attribute's kind and throw on a mismatch.
  EXPECT_THROW(row->GetAsPgRow("t"), EConvertError);
  row->SetAttrValue("iv", Variant("1 day 02:00:00"));
  Variant v = row->GetAttrValue("iv");
  EXPECT_EQ(v.VarType(), varByRef);
  // The variant refers to the row's own interval object, not to a copy, so it depends on the row
  // keeping that object.
  EXPECT_EQ(v.AsObject(), row->GetAsPgInterval("iv"));
  EXPECT_EQ(row->GetAttrAsString("iv"), row->GetAsPgInterval("iv")->GetAsString());
  // A blob attribute is NULL by a nil value only while its blob is empty.
  row->SetAttrValue("t", Variant("text"));
  row->SetAttributeValue("t", nullptr, 0);
  EXPECT_FALSE(row->GetAttrIsNull("t"));
  // With the flag set by hand, the nil write that follows leaves the attribute NULL.
  row->SetAttrIsNull("t", true);
  row->SetAttributeValue("t", nullptr, 0);
  EXPECT_TRUE(row->GetAttrIsNull("t"));
  // The row owns its NUMERIC and releases it.
  TPgNumeric* numeric = row->GetAsObject("n", dtPgNumeric)
                            ? static_cast<TPgNumeric*>(row->GetAsObject("n", dtPgNumeric))
                            : nullptr;
  ASSERT_NE(numeric, nullptr);
  // The test's own reference keeps the object alive past the row, so the count can still be read
  // after Reset: 2 before it, 1 after.
  numeric->AddRef();
  EXPECT_EQ(numeric->GetRefCount(), 2);
  row.Reset();
  EXPECT_EQ(numeric->GetRefCount(), 1);
  numeric->Release();
}

TEST(RowValues, AssignCopiesIntoTheTargetsOwnValues) {
  auto inner = Type({{"x", Info(dtInt32)}});
  auto type = Type({{"s", Info(dtExtString, 20)},
                    {"r", Info(dtObject, 0, inner.Get())},
                    {"n", Info(dtPgNumeric)},
                    {"iv", Info(dtPgInterval)},
                    {"p", Info(dtPgPoint)},
                    {"d", Info(dtPgDate)}});
  auto source = MakeShared<TPgRow>(type.Get());
  source->SetAttrValue("s", Variant("hello"));
  source->SetAttrValue("r.x", Variant(4));
  source->SetAttrValue("n", Variant("1.5"));
  source->SetAttrValue("iv", Variant("3 days"));
  source->SetAttrValue("p", Variant("(1,2)"));
  source->SetAttrValue("d", Variant("2020-02-29"));
  auto target = MakeShared<TPgRow>(type.Get());
  target->Assign(*source);
  source->SetAttrValue("s", Variant("changed"));
  source->SetAttrValue("r.x", Variant(5));
  EXPECT_EQ(target->GetAttrAsString("s"), "hello");
  EXPECT_EQ(target->GetAttrValue("r.x").AsInteger(), 4);
  // Different pointers show that target has a NUMERIC of its own; sharing it would let a change in
  // one row reach the other.
  EXPECT_NE(target->GetAsObject("n", dtPgNumeric), source->GetAsObject("n", dtPgNumeric));
  EXPECT_EQ(static_cast<TPgNumeric*>(target->GetAsObject("n", dtPgNumeric))->GetAsFloat(), 1.5);
  for (const char* name : {"iv", "p", "d"}) {
    EXPECT_NE(target->GetAttrValue(name).AsObject(), source->GetAttrValue(name).AsObject()) << name;
    EXPECT_EQ(target->GetAttrAsString(name), source->GetAttrAsString(name)) << name;
    // Without this check, two empty texts would also pass the comparison above.
    EXPECT_NE(target->GetAttrAsString(name), "") << name;
  }

  // Given its type only after it was made, this row holds no values, and assigning it must clear
  // those already in target.
  auto empty = MakeShared<TPgRow>(nullptr);
  empty->SetRowType(type.Get());
  target->Assign(*empty);
  EXPECT_TRUE(target->GetIsNull());
  auto other = MakeShared<TPgRow>(inner.Get());
  // Assign refuses a row of a different type.
  EXPECT_THROW(target->Assign(*other), Exception);
  // Setting another type through the data layer's operation drops the old
  // buffer too: the row reads as NULL in the new layout.
  static_cast<TDBObject&>(*source).SetObjectType(inner.Get());
  EXPECT_TRUE(source->GetIsNull());
  source->SetAttrValue("x", Variant(3));
  EXPECT_EQ(source->GetAttrValue("x").AsInteger(), 3);
}

TEST(RowLiteral, WrittenWithTheServersQuoting) {
  auto type = Type({{"i", Info(dtInt32)}, {"a", Info(dtMemo)}, {"b", Info(dtMemo)}});
  auto row = MakeShared<TPgRow>(type.Get());
  // A NULL is written as nothing at all between the commas.
  EXPECT_EQ(row->GetAsString(), "(,,)");
  row->SetAttrValue("i", Variant(1));
  row->SetAttrValue("b", Variant("a b"));
  EXPECT_EQ(row->GetAsString(), "(1,,\"a b\")");
  // Empty text is written as a pair of quotes, which keeps it apart from NULL. Commas and
  // parentheses need quotes around the value; a quote or backslash inside it also gets a backslash
  // in front. An apostrophe needs neither.
  struct {
    const char* value;
    const char* literal;
  } cases[] = {
      {"", "\"\""},           {"say \"hi\"", "\"say \\\"hi\\\"\""}, {"back\\slash", "\"back\\\\slash\""},
      {"O'Brien", "O'Brien"}, {"tab\there", "tab\there"},           {"a,b", "\"a,b\""},
      {"(x)", "\"(x)\""}};
  for (const auto& c : cases) {
    row->SetAttrValue("a", Variant(c.value));
    EXPECT_EQ(row->GetAsString(), std::string("(1,") + c.literal + ",\"a b\")") << c.value;
    // A fresh row, so that the value can only have come from the literal.
    auto back = MakeShared<TPgRow>(type.Get());
    back->SetAsString(row->GetAsString());
    EXPECT_EQ(back->GetAttrAsString("a"), c.value);
  }
  // A row without a type writes empty text, not an empty pair of parentheses.
  EXPECT_EQ(MakeShared<TPgRow>(nullptr)->GetAsString(), "");
}

TEST(RowLiteral, ReadAsTheServerWritesIt) {
  auto type = Type({{"i", Info(dtInt32)}, {"a", Info(dtMemo)}, {"b", Info(dtMemo)}});
  // Fields missing at the end become NULL, so (1) sets only i. Quoted and bare pieces of one field
  // are joined, as x"y z" gives xy z. Inside quotes a doubled quote stands for one, and a
  // backslash takes the next character as it is.
  struct {
    const char* literal;
    const char* i;  // nullptr: NULL
    const char* a;
    const char* b;
  } cases[] = {{"(1,,\"a b\")", "1", nullptr, "a b"},
               {"  (1)  ", "1", nullptr, nullptr},
               {"()", nullptr, nullptr, nullptr},
               {"(,a\\,b,)", nullptr, "a,b", nullptr},
               {"(,\"a\"\"b\",\"\")", nullptr, "a\"b", ""},
               {"(,\"ab\"cd,x\"y z\")", nullptr, "abcd", "xy z"},
               {"(,O'Brien,\\\")", nullptr, "O'Brien", "\""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.literal);
    auto row = MakeShared<TPgRow>(type.Get());
    // Old values go in first, so a NULL in the literal has to clear them and not merely leave them
    // alone.
    row->SetAttrValue("i", Variant(9));
    row->SetAttrValue("a", Variant("old"));
    row->SetAsString(c.literal);
    EXPECT_EQ(row->GetAttrIsNull("i"), c.i == nullptr);
    if (c.i) {
      EXPECT_EQ(row->GetAttrAsString("i"), c.i);
    }
    EXPECT_EQ(row->GetAttrIsNull("a"), c.a == nullptr);
    if (c.a) {
      EXPECT_EQ(row->GetAttrAsString("a"), c.a);
    }
    EXPECT_EQ(row->GetAttrIsNull("b"), c.b == nullptr);
    if (c.b) {
      EXPECT_EQ(row->GetAttrAsString("b"), c.b);
    }
  }
  // Refused are blank input, more fields than attributes, text outside the parentheses, a missing
  // parenthesis, an open quote and a backslash with nothing after it.
  for (const char* bad : {"", "  ", "(1,2,3,4)", "(1,2)x", "(1", "1)", "(\"", "(1,\"a", "(1\\"}) {
    auto row = MakeShared<TPgRow>(type.Get());
    EXPECT_THROW(row->SetAsString(bad), EConvertError) << bad;
  }
  auto untyped = MakeShared<TPgRow>(nullptr);
  // Empty text is what an untyped row writes, so it must be able to read it back.
  EXPECT_NO_THROW(untyped->SetAsString(""));
  EXPECT_THROW(untyped->SetAsString("(1)"), Exception);
}

// Bytes and money written by the row read back as the same values; money is
// also read in the forms the server writes by its locale.
TEST(RowLiteral, BytesAndMoneyReadBackWhatTheRowWrites) {
  auto type = Type({{"by", Info(dtBlob)}, {"m", Info(dtCurrency)}});
  // Money is held in ten-thousandths, so 10000 is 1 and -100 is -0.01. The first byte string needs
  // its length of 5 because it starts with a zero byte; the text \x41 must come back as four
  // characters, not as the letter A.
  const std::pair<std::string, int64_t> cases[] = {
      {std::string("\0\\x\"(", 5), 10000}, {"", 12340}, {"x", -100}, {"\\x41", 12345}, {"\xff", 0}};
  for (const auto& [bytes, scaled] : cases) {
    SCOPED_TRACE(bytes);
    auto row = MakeShared<TPgRow>(type.Get());
    static_cast<TCompressedBlob*>(row->GetAsObject("by", dtBlob))->SetAsString(bytes);
    // Filling the blob object directly goes past the row's flag, so it is cleared here. This
    // matters most for the empty byte string, which must not be taken for NULL.
    row->SetAttrIsNull("by", false);
    row->SetAttrValue("m", Variant(Currency::FromScaled(scaled)));
    auto again = MakeShared<TPgRow>(type.Get());
    again->SetAsString(row->GetAsString());
    EXPECT_EQ(again->GetAttrAsString("by"), bytes) << row->GetAsString();
    EXPECT_EQ(again->GetAttrValue("m").AsCurrency().Scaled, scaled) << row->GetAsString();
  }
  // Parentheses make an amount negative. Where both separators occur, the last one is the decimal
  // mark. A lone comma is decimal in 12,5 but groups thousands in 1,234, which has three digits
  // after it.
  const std::pair<const char*, int64_t> money[] = {{"\"($1,234.50)\"", -12345000},
                                                   {"\"1.234,56 EUR\"", 12345600},
                                                   {"\"12,5\"", 125000},
                                                   {"\"1,234\"", 12340000},
                                                   {"7", 70000},
                                                   {"0.0001", 1}};
  for (const auto& [text, scaled] : money) {
    auto row = MakeShared<TPgRow>(type.Get());
    row->SetAsString(std::string("(,") + text + ")");
    EXPECT_EQ(row->GetAttrValue("m").AsCurrency().Scaled, scaled) << text;
  }
  auto row = MakeShared<TPgRow>(type.Get());
  // Less than one ten-thousandth is refused, not rounded away.
  EXPECT_THROW(row->SetAsString("(,0.00001)"), EConvertError);
  // After the literal's own unescaping the field is \x4, a hex form with half a byte.
  EXPECT_THROW(row->SetAsString("(\\\\x4,)"), EConvertError);
  // Here the field is \9, which is neither a hex form nor an octal escape.
  EXPECT_THROW(row->SetAsString("(\\\\9,)"), EConvertError);
}

}  // namespace
}  // namespace zel
