// The field types of the PostgreSQL columns: the map to and from the
// engine's data types, the registered names, the field classes, and the
// type a field keeps through the form stream.
#include <gtest/gtest.h>

#include "Zelassist/Zelassist.h"
#include "Zelportal/PgFields.h"

using namespace zel;

namespace {

// Each row is asked in both directions, and Back differs from DataType where the way back loses
// something: 113 maps to field type 104, but 104 maps back to 111, so the zone is gone.
TEST(PgFieldTypeMap, PgFieldMapBothWays) {
  struct Row {
    uint16_t DataType;
    TFieldType FieldType;
    uint16_t Back;  // GetDataType(FieldType)
  };
  const Row rows[] = {
      {105, 100, 105}, {108, 107, 108}, {109, 101, 109}, {110, 102, 110},
      {111, 104, 111}, {112, 106, 112}, {113, 104, 111},  // a time stamp with zone comes back without it
      {115, 108, 115}, {116, 109, 116}, {117, 110, 117}, {118, 111, 118},
      {119, 112, 119}, {120, 113, 120}, {125, 114, 125}, {200, 115, 200},
  };
  TPgFieldTypeMap map;
  for (const Row& r : rows) {
    EXPECT_EQ(map.GetFieldType(r.DataType), r.FieldType) << r.DataType;
    EXPECT_EQ(map.GetDataType(r.FieldType), r.Back) << r.FieldType;
  }
  // The rows above give neither 105 nor 103 as a field type, so their way back is checked alone. A
  // field that does hold 105 returns to 113 and keeps its zone.
  EXPECT_EQ(map.GetDataType(105), 113);
  EXPECT_EQ(map.GetDataType(103), 114);
  // float4 and time with zone go to the base map, as common types do.
  TCustomPgFieldTypeMap base;
  // The expected value is asked of the base map rather than written out, so this checks the
  // delegation and not what the base map answers.
  for (uint16_t dt : {uint16_t(106), uint16_t(114), uint16_t(dtInt32), uint16_t(dtString)})
    EXPECT_EQ(map.GetFieldType(dt), base.GetFieldType(dt)) << dt;
  EXPECT_EQ(map.GetDataType(ftInteger), base.GetDataType(ftInteger));
  EXPECT_EQ(map.GetFieldTypeInfos(), PgFieldTypeInfos);
}

// TCustomPgFieldTypeMap differs from the common map at the large object: it turns 108 into
// ftOraBlob, where TPgFieldTypeMap turns the same 108 into 107. The types it does not treat itself
// must agree with TKdFieldTypeMap.
TEST(PgFieldTypeMap, PgFieldBaseMapTakesTheLargeObjectAsOraBlob) {
  TCustomPgFieldTypeMap base;
  TKdFieldTypeMap common;
  EXPECT_EQ(base.GetFieldType(108), ftOraBlob);
  EXPECT_EQ(base.GetDataType(ftOraBlob), 108);
  EXPECT_EQ(base.GetFieldType(dtInt64), common.GetFieldType(dtInt64));
  EXPECT_EQ(base.GetDataType(ftBlob), common.GetDataType(ftBlob));
}

TEST(PgFieldTypeMap, PgFieldRegisteredNames) {
  ASSERT_NE(PgFieldTypeInfos, nullptr);
  const std::pair<TFieldType, const char*> names[] = {
      {100, "PgNumeric"},   {101, "PgDate"},
      {102, "PgTime"},      {103, "PgTime With Time Zone"},
      {104, "PgTimeStamp"}, {105, "PgTimeStamp With Time Zone"},
      {115, "Zelgeo"}};
  for (auto& [type, name] : names) EXPECT_EQ(PgFieldTypeInfos->GetName(type), name) << type;
  // The count below closes the set: 100 to 105 and 115 make seven names, so a type registered
  // later fails here until this test is told of it.
  for (TFieldType t = 106; t <= 114; ++t) EXPECT_EQ(PgFieldTypeInfos->FindRegistered(t), nullptr) << t;
  EXPECT_EQ(PgFieldTypeInfos->Count(), 7);
}

TEST(PgFieldTypeMap, PgFieldClassOfEachType) {
  const std::pair<TFieldType, const char*> classes[] = {
      {100, "TPgNumericField"},     {101, "TPgDateField"},       {102, "TPgTimeField"},
      {104, "TPgTimeStampField"},   {105, "TPgTimeStampField"},  {106, "TPgIntervalField"},
      {107, "TPgLargeObjectField"}, {108, "TPgGeometricField"},  {114, "TPgGeometricField"},
      {115, "TZelgeoField"},        {ftCursor, "TPgCursorField"}};
  for (auto& [type, name] : classes) {
    // PgFieldClass answers with a maker, not a field, and an empty maker means it has no class for
    // the type. The test on the maker must come first, since calling an empty one would throw.
    TFieldClassMaker make = PgFieldClass(type);
    ASSERT_TRUE(make) << type;
    std::unique_ptr<TField> f(make(nullptr));
    EXPECT_EQ(f->ClassName(), name);
  }
  EXPECT_FALSE(PgFieldClass(103)) << "time with zone is the base service's";
  EXPECT_FALSE(PgFieldClass(ftInteger));
}

// A form that owns fields.
class TFieldForm : public TComponent {
public:
  TFieldForm() : TComponent(nullptr) {}
  String ClassName() const override { return "TFieldForm"; }
  const TPublishedInfo* PublishedInfo() const override {
    // Static, because the caller gets a pointer that must outlive the call.
    static const TPublishedInfo info{"TFieldForm", nullptr, {}, {}};
    return &info;
  }
};

TEST(PgFieldTypeMap, PgFieldDataTypeSurvivesTheFormStream) {
  const std::pair<TFieldType, TFieldType> fields[] = {
      {ftPgNumeric, ftPgNumeric}, {ftPgCircle, ftPgCircle}, {ftPgLine, ftPgLine},
      {ftZelgeo, ftZelgeo},       {ftPgPoint, ftPgPoint},   {ftPgLargeObject, ftPgLargeObject}};
  TFieldForm form;
  form.Name = "Form1";
  int i = 0;
  for (auto& [type, expected] : fields) {
    // The form is passed as owner, which is what makes the stream write the field along with it.
    TField* f = PgFieldClass(type)(&form);
    f->Name = "F" + std::to_string(i++);
    f->SetDataType(type);
    (void)expected;
  }
  String text = WriteComponentText(form);
  for (auto& [type, expected] : fields)
    EXPECT_NE(text.find("DataType = " + std::to_string(type)), String::npos) << text;

  TFieldForm back;
  ReadComponentText(back, text);
  ASSERT_EQ(back.ComponentCount(), int(std::size(fields)));
  for (int k = 0; k < back.ComponentCount(); ++k) {
    // Index k pairs the read field with its row in the table, so the stream must also keep the
    // order of the components.
    auto* f = dynamic_cast<TField*>(back.Components(k));
    ASSERT_NE(f, nullptr);
    EXPECT_EQ(f->DataType(), fields[k].second) << f->ClassName();
  }
  // A large-object field keeps its type whatever a definition says.
  TPgLargeObjectField lo(nullptr);
  lo.SetDataType(ftPgNumeric);
  EXPECT_EQ(lo.DataType(), ftPgLargeObject);
  // A geometric field takes the type of its definition.
  TPgGeometricField g(nullptr);
  g.SetDataType(ftPgBox);
  EXPECT_EQ(g.DataType(), ftPgBox);
}

}  // namespace
