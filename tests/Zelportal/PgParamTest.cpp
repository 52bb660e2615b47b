// Parameters of the PostgreSQL components: the value object each field
// type makes, the typed accessors, the variant as the object's text, the
// null state, and what reaches the engine command.
#include <gtest/gtest.h>

#include <functional>

#include "Zelkernel/Zelcommand.h"
#include "Zelportal/PgParams.h"
#include "rtl/Exceptions.h"

using namespace zel;

namespace {

struct Getter {
  const char* Name;
  TFieldType FieldType;
  std::function<TSharedObject*(TPgParam&)> Get;
};

const std::vector<Getter>& Getters() {
  static const std::vector<Getter> g = {
      {"AsCursor", ftCursor, [](TPgParam& p) { return p.GetAsCursor(); }},
      {"AsPgRow", ftADT, [](TPgParam& p) { return p.GetAsPgRow(); }},
      {"AsPgNumeric", ftPgNumeric, [](TPgParam& p) { return p.GetAsPgNumeric(); }},
      {"AsPgDate", ftPgDate, [](TPgParam& p) { return p.GetAsPgDate(); }},
      {"AsPgTime", ftPgTime, [](TPgParam& p) { return p.GetAsPgTime(); }},
      {"AsPgTimeStamp", ftPgTimeStamp, [](TPgParam& p) { return p.GetAsPgTimeStamp(); }},
      {"AsPgInterval", ftPgInterval, [](TPgParam& p) { return p.GetAsPgInterval(); }},
      {"AsPgLargeObject", ftPgLargeObject, [](TPgParam& p) { return p.GetAsPgLargeObject(); }},
      {"AsPgPoint", ftPgPoint, [](TPgParam& p) { return p.GetAsPgPoint(); }},
      {"AsPgLSeg", ftPgLSeg, [](TPgParam& p) { return p.GetAsPgLSeg(); }},
      {"AsPgBox", ftPgBox, [](TPgParam& p) { return p.GetAsPgBox(); }},
      {"AsPgPath", ftPgPath, [](TPgParam& p) { return p.GetAsPgPath(); }},
      {"AsPgPolygon", ftPgPolygon, [](TPgParam& p) { return p.GetAsPgPolygon(); }},
      {"AsPgCircle", ftPgCircle, [](TPgParam& p) { return p.GetAsPgCircle(); }},
      {"AsPgLine", ftPgLine, [](TPgParam& p) { return p.GetAsPgLine(); }},
      {"AsZelgeo", ftZelgeo, [](TPgParam& p) { return p.GetAsZelgeo(); }},
  };
  return g;
}

// A new parameter read through a typed getter takes the getter's type and
// a fresh object of its class; every other getter then answers nil, and
// the same getter answers the same object.
TEST(PgParam, PgParamTypedGetterMakesItsObjectAndOthersAnswerNil) {
  for (const Getter& g : Getters()) {
    TPgParam p("p");
    TSharedObject* obj = g.Get(p);
    ASSERT_NE(obj, nullptr) << g.Name;
    EXPECT_EQ(p.DataType, g.FieldType) << g.Name;
    EXPECT_EQ(g.Get(p), obj) << g.Name;
    EXPECT_EQ(p.GetParamObjectIfAny(), obj) << g.Name;
    for (const Getter& other : Getters()) {
      if (other.FieldType != g.FieldType) {
        EXPECT_EQ(other.Get(p), nullptr) << g.Name << " then " << other.Name;
      }
    }
  }
  // 105 is a time stamp parameter, but the property asks for 104.
  TPgParam tz("tz");
  tz.SetDataType(ftPgTimeStampTZ);
  EXPECT_EQ(tz.GetAsPgTimeStamp(), nullptr);
  EXPECT_TRUE(tz.IsSharedObject());
}

TEST(PgParam, PgParamObjectOfAnotherClassRaisesTheCastError) {
  TPgParam p("p");
  p.SetDataType(ftPgDate);
  auto point = TSharedRef<TPgPoint>::Adopt(new TPgPoint);
  p.SetValue(Variant(point));  // a by-reference value becomes the object as it is
  EXPECT_EQ(p.GetParamObjectIfAny(), point.Get());
  EXPECT_THROW(p.GetAsPgDate(), EInvalidCast);
}

// The variant is the object's text; text given as the value is parsed into
// the object the parameter already holds.
TEST(PgParam, PgParamValueIsTheObjectsText) {
  struct Case {
    TFieldType Type;
    const char* Text;
  };
  const Case cases[] = {
      {ftPgNumeric, "12.50"},
      {ftPgDate, "2024-02-29"},
      {ftPgTime, "12:34:56"},
      {ftPgTimeStamp, "1999-12-31 23:59:59"},
      {ftPgTimeStampTZ, "1999-12-31 23:59:59+02"},
      {ftPgInterval, "1 year 2 mons 3 days 04:05:06"},
      {ftPgPoint, "(1,2)"},
      {ftPgLSeg, "[(0,0),(1,1.5)]"},
      {ftPgBox, "(2,2),(0,0)"},
      {ftPgPath, "[(0,0),(1,1)]"},
      {ftPgPolygon, "((0,0),(1,1),(1,0))"},
      {ftPgCircle, "<(1,2),3>"},
      {ftPgLine, "{1,-1,0}"},
      {ftZelgeo, "SRID=4326;POINT(1 2)"},
  };
  for (const Case& c : cases) {
    TPgParam p("p");
    p.SetDataType(c.Type);
    TSharedObject* obj = p.GetParamObject();
    ASSERT_NE(obj, nullptr) << c.Text;
    EXPECT_TRUE(p.IsNull()) << c.Text << ": an object with no value is null";
    p.SetValue(Variant(c.Text));
    EXPECT_EQ(p.GetParamObjectIfAny(), obj) << c.Text << ": parsed into the same object";
    EXPECT_FALSE(p.IsNull()) << c.Text;
    String text = c.Type == ftZelgeo ? static_cast<TZelgeoGeometry*>(obj)->GetAsString()
                                     : static_cast<TPgSharedObject*>(obj)->GetAsString();
    EXPECT_FALSE(text.empty()) << c.Text;
    EXPECT_EQ(p.Value().AsString(), text) << c.Text;
  }
}

// Text the object refuses raises its error; the parameter keeps its object,
// the object its value, and the parameter its null state.
TEST(PgParam, PgParamRefusedTextLeavesTheParameterAsItWas) {
  struct Case {
    TFieldType Type;
    const char* Good;
    const char* Bad;
  };
  const Case cases[] = {
      {ftPgNumeric, "1.5", "1.5.5"},       {ftPgDate, "2024-01-02", "2024-13-45"},
      {ftPgTime, "10:00:00", "25:61"},     {ftPgTimeStamp, "2024-01-02 10:00:00", "yesterday-ish"},
      {ftPgPoint, "(1,2)", "(1,"},         {ftPgCircle, "<(1,2),3>", "<(1,2),x>"},
      {ftPgLine, "{1,-1,0}", "{1,x,0}"},   {ftPgPath, "[(0,0),(1,1)]", "[(0,0),(1"},
      {ftZelgeo, "POINT(1 2)", "POINT(1"}, {ftPgInterval, "1 day", "one day"},
  };
  for (const Case& c : cases) {
    TPgParam p("p");
    p.SetDataType(c.Type);
    p.SetValue(Variant(c.Good));
    TSharedObject* obj = p.GetParamObjectIfAny();
    String before = p.Value().AsString();
    EXPECT_ANY_THROW(p.SetValue(Variant(c.Bad))) << c.Bad;
    EXPECT_EQ(p.GetParamObjectIfAny(), obj) << c.Bad;
    EXPECT_FALSE(p.IsNull()) << c.Bad;
    EXPECT_EQ(p.Value().AsString(), before) << c.Bad;

    // A parameter that had no object gets none from text it refuses.
    TPgParam fresh("f");
    fresh.SetDataType(c.Type);
    EXPECT_ANY_THROW(fresh.SetValue(Variant(c.Bad))) << c.Bad;
    EXPECT_EQ(fresh.GetParamObjectIfAny(), nullptr) << c.Bad;
    EXPECT_TRUE(fresh.IsNull()) << c.Bad;
  }
}

// A variant of a kind that has no text raises the conversion error; the
// parameter stays as it was.
TEST(PgParam, PgParamVariantOfTheWrongKindRaises) {
  TPgParam p("d");
  p.SetDataType(ftPgDate);
  p.SetValue(Variant("2024-01-02"));
  TSharedObject* obj = p.GetParamObjectIfAny();
  EXPECT_THROW(p.SetValue(Variant(TBytes{1, 2, 3})), EVariantTypeCastError);
  EXPECT_EQ(p.GetParamObjectIfAny(), obj);
  EXPECT_EQ(p.Value().AsString(), "2024-01-02");
}

TEST(PgParam, PgParamNullValueKeepsTheObject) {
  TPgParam p("d");
  p.SetValue(Variant("x"));  // plain text while the type is unknown
  EXPECT_EQ(p.Value().AsString(), "x");
  p.SetDataType(ftPgDate);
  p.SetValue(Variant("2024-05-06"));
  TPgDate* d = p.GetAsPgDate();
  p.SetValue(Variant::Null());
  EXPECT_TRUE(p.IsNull());
  EXPECT_TRUE(p.Value().IsNull());
  EXPECT_EQ(p.GetAsPgDate(), d);
  EXPECT_EQ(d->GetAsString(), "2024-05-06") << "the object is left as it was";
  p.SetValue(Variant("2024-05-07"));
  EXPECT_FALSE(p.IsNull());
  EXPECT_EQ(p.Value().AsString(), "2024-05-07");
}

TEST(PgParam, PgParamCursorReadsAsItsName) {
  TPgParam p("c");
  TPgRefCursor* c = p.GetAsCursor();
  ASSERT_NE(c, nullptr);
  c->Assign(nullptr, "<unnamed portal 1>");
  EXPECT_EQ(p.Value().AsString(), "<unnamed portal 1>");
  EXPECT_FALSE(TPgParam::IsObjectDataType(ftCursor));
  EXPECT_TRUE(TPgParam::IsObjectDataType(ftADT));
}

// 103 holds no object: its value is the base's; 107 holds a large object,
// but its variant is the base's too.
TEST(PgParam, PgParamTimeWithZoneAndLargeObjectGoThroughTheBase) {
  TPgParam tz("t");
  tz.SetDataType(ftPgTimeTZ);
  EXPECT_FALSE(tz.IsSharedObject());
  tz.SetValue(Variant("12:00:00+02"));
  EXPECT_EQ(tz.GetParamObject(), nullptr);
  EXPECT_EQ(tz.Value().AsString(), "12:00:00+02");

  TPgParam lo("l");
  lo.SetDataType(ftPgLargeObject);
  lo.SetValue(Variant(int32_t(4242)));
  EXPECT_EQ(lo.Value().AsInteger(), 4242);
  EXPECT_EQ(lo.GetParamObjectIfAny(), nullptr);
  TPgLargeObject* obj = lo.GetAsPgLargeObject();
  ASSERT_NE(obj, nullptr);
  EXPECT_EQ(obj->GetPgConnection(), nullptr);
}

TEST(PgParam, PgParamTypedSetterSharesTheObject) {
  TPgParam p("p");
  auto n = TSharedRef<TPgNumeric>::Adopt(new TPgNumeric);
  n->SetAsString("-7.25");
  p.SetAsPgNumeric(n.Get());
  EXPECT_EQ(p.DataType, ftPgNumeric);
  EXPECT_EQ(p.GetAsPgNumeric(), n.Get());
  EXPECT_EQ(p.Value().AsString(), "-7.25");
  // Another type drops the object.
  auto pt = TSharedRef<TPgPoint>::Adopt(new TPgPoint);
  p.SetAsPgPoint(pt.Get());
  EXPECT_EQ(p.GetAsPgNumeric(), nullptr);
  EXPECT_EQ(p.GetAsPgPoint(), pt.Get());
}

// What the engine command receives: the engine's data type of the field
// type, the object by reference, NULL for an object with no value.
TEST(PgParam, PgParamReachesTheCommand) {
  TPgParams params;
  TPgParam* date = static_cast<TPgParam*>(params.Add("d"));
  TPgParam* unset = static_cast<TPgParam*>(params.Add("u"));
  TPgParam* plain = static_cast<TPgParam*>(params.Add("i"));
  date->SetDataType(ftPgDate);
  date->SetValue(Variant("2020-02-02"));
  ASSERT_NE(unset->GetAsPgPoint(), nullptr);
  plain->SetAsInteger(5);
  TPgSQLCommand cmd;
  TPgFieldTypeMap map;
  params.CopyTo(cmd, &map);
  ASSERT_EQ(cmd.Params().Count(), 3);
  EXPECT_EQ(cmd.Params()[0]->GetDataType(), dtPgDate);
  EXPECT_EQ(cmd.Params()[0]->GetObject(), date->GetAsPgDate());
  EXPECT_EQ(cmd.Params()[1]->GetDataType(), dtPgPoint);
  EXPECT_TRUE(unset->IsNull());
  EXPECT_TRUE(cmd.Params()[1]->GetNull()) << "an object never given a value goes as NULL";
  EXPECT_EQ(cmd.Params()[2]->GetValue().AsInteger(), 5);
  EXPECT_EQ(params.FindParam("D"), date);
  EXPECT_EQ(params.ParamByName("u"), unset);
  EXPECT_EQ(params.Items(2), plain);
}

}  // namespace
