/*
 * Tests for the smaller component parts: the field type map, the holder of update statements, the
 * SQL monitor, the alerter, the transaction component and the catalog data set. The first three
 * need no connection. The other three attach to a FakeKdConnection, whose engine stays in memory
 * and writes its calls to an EngineLog, so the order of calls can be compared as a list of
 * strings. The log is declared ahead of the connection that refers to it and so outlives it.
 */
#include "components/KdComponents.h"

#include <gtest/gtest.h>

#include "FakeEngine.h"

using namespace zel;
using namespace zeltest;

TEST(DataSetParts, FieldTypeMapGoesBothWays) {
  TKdFieldTypeMap map;
  struct Case {
    uint16_t dataType;
    TFieldType fieldType;
  } cases[] = {
      {dtString, ftString},
      {dtWideString, ftWideString},
      {dtInt16, ftSmallint},
      {dtInt32, ftInteger},
      {dtInt64, ftLargeint},
      {dtFloat, ftFloat},
      {dtFMTBCD, ftFMTBcd},
      {dtBoolean, ftBoolean},
      {dtSQLTimeStamp, ftTimeStamp},
      {dtBlob, ftBlob},
      {dtMemo, ftMemo},
      {dtObject, ftADT},
      {dtCursor, ftCursor},
      {dtGuid, ftGuid},
      {dtVarBytes, ftVarBytes},
  };
  for (const Case& c : cases) {
    // The pairs are checked in both directions, so a field type shared by two rows of the table
    // could not pass.
    EXPECT_EQ(map.GetFieldType(c.dataType), c.fieldType) << c.dataType;
    EXPECT_EQ(map.GetDataType(c.fieldType), c.dataType) << c.fieldType;
    ASSERT_NE(TFieldTypeInfos::Find(c.fieldType), nullptr) << c.fieldType;
  }
  // Pins the numbers themselves: an enumerator inserted ahead of these would fail here even while
  // the map still agrees with itself.
  EXPECT_EQ(ftCursor, 22);
  EXPECT_EQ(ftADT, 26);
  EXPECT_EQ(ftOraBlob, 30);
  EXPECT_EQ(map.GetFieldType(999), ftUnknown);
  EXPECT_TRUE(TFieldTypeInfos::Find(ftBlob)->IsComplex);
  EXPECT_FALSE(TFieldTypeInfos::Find(ftInteger)->IsComplex);
}

TEST(DataSetParts, UpdateSqlByStatementTypeForgetsFreedObjects) {
  TCustomKdUpdateSQL u(nullptr);
  u.SetSQLIndex(1, "INSERT");
  // Set through its own member but read back below as index 2, so both ways must reach the same
  // text.
  u.ModifySQL = "UPDATE";
  EXPECT_EQ(u.GetSQLIndex(1), "INSERT");
  EXPECT_EQ(u.GetSQLIndex(2), "UPDATE");
  EXPECT_EQ(u.GetSQLIndex(5), "");
  EXPECT_THROW(u.GetSQLIndex(0), EArgumentOutOfRangeException);
  EXPECT_THROW(u.SetSQLIndex(6, "x"), EArgumentOutOfRangeException);
  {
    // This object dies at the end of the block while u still refers to it; index 3 must then read
    // as null, not as a dangling pointer.
    TCustomKdSQL sql(nullptr);
    u.SetObjectIndex(3, &sql);
    EXPECT_EQ(u.GetObjectIndex(3), &sql);
  }
  EXPECT_EQ(u.GetObjectIndex(3), nullptr);
}

TEST(DataSetParts, MonitorHidesPasswords) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"host=h password=s3cret user=u", "host=h password=*** user=u"},
      {"ALTER ROLE r PASSWORD 'it''s'", "ALTER ROLE r PASSWORD ***"},
      {"ALTER ROLE r password 'a\\'b' VALID", "ALTER ROLE r password *** VALID"},
      {"SELECT password_hash FROM t", "SELECT password_hash FROM t"},
      {"password = x;next", "password = ***;next"},
      {"no secret here", "no secret here"},
  };
  // The value is masked with or without an equals sign, and the text after it stays. A quoted
  // value ends at its real closing quote, so 'it''s' becomes one ***. In password_hash the word
  // goes on, so nothing is masked.
  for (const Case& c : cases) EXPECT_EQ(TCustomKdSQLMonitor::HidePasswords(c.in), c.out) << c.in;

  EXPECT_FALSE(TCustomKdSQLMonitor::HasMonitor());
  std::vector<String> seen;
  {
    TCustomKdSQLMonitor m(nullptr);
    m.OnSQL = [&](TCustomKdSQLMonitor&, const String& text) { seen.push_back(text); };
    EXPECT_TRUE(TCustomKdSQLMonitor::HasMonitor());
    TCustomKdSQLMonitor::SQLExecute(nullptr, "ALTER USER x PASSWORD 'pw'", {}, "Execute", true);
    m.Active = false;
    TCustomKdSQLMonitor::SQLExecute(nullptr, "SELECT 1", {}, "", true);
  }
  EXPECT_FALSE(TCustomKdSQLMonitor::HasMonitor());
  EXPECT_EQ(seen, std::vector<String>{"Execute: ALTER USER x PASSWORD ***"});
}

namespace {
class FakeAlerter : public TVqAlerter {
public:
  // Static because the component makes the alerter through a factory and the test never holds the
  // instance. Entries stay for the life of the process.
  static inline std::vector<String> Log;
  void Start() override {
    Log.push_back("start " + std::to_string(FEventNames.size()));
    TVqAlerter::Start();
  }
  void Stop() override {
    Log.push_back("stop");
    TVqAlerter::Stop();
  }
  void SendEvent(const String& name, const String& message) override {
    Log.push_back("send " + name);
    // Hands the event straight to the handler without the base, so a sent event is heard before
    // SendEvent returns.
    if (FOnEvent) FOnEvent(name, message);
  }
};
}  // namespace

TEST(DataSetParts, AlerterStopsWithItsConnection) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  TPgAlerter a(nullptr);
  a.SetConnection(&c);
  EXPECT_THROW(a.Start(), EDatabaseError) << "no engine alerter";
  a.AlerterClass = [] { return std::make_unique<FakeAlerter>(); };
  a.Events = {"e1", "e2"};
  String heard;
  a.OnEvent = [&](TPgAlerter&, const String& n, const String& m) { heard = n + ":" + m; };
  a.Start();
  EXPECT_TRUE(a.Active());
  EXPECT_TRUE(c.Connected());
  a.SendEvent("e1", "hi");
  EXPECT_EQ(heard, "e1:hi");
  c.Disconnect();
  EXPECT_FALSE(a.Active());
  EXPECT_EQ(FakeAlerter::Log, (std::vector<String>{"start 2", "send e1", "stop"}));
}

TEST(DataSetParts, TransactionComponentOverTheEngine) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  TPgTransaction t(nullptr);
  EXPECT_THROW(t.StartTransaction(), EDatabaseError);
  t.SetConnection(&c);
  EXPECT_THROW(t.Commit(), EDatabaseError);
  t.StartTransaction();
  EXPECT_TRUE(t.Active());
  t.Rollback();
  EXPECT_FALSE(t.Active());
  t.StartTransaction();
  t.Commit();
  // Connecting has already logged its settings, so only the last four calls are compared.
  std::vector<String> tail(log.Calls.end() - 4, log.Calls.end());
  EXPECT_EQ(tail, (std::vector<String>{"BEGIN", "ROLLBACK", "BEGIN", "COMMIT"}));
}

TEST(DataSetParts, MetaDataReadsTheEnginesCatalogRows) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  TKdMetaData md(nullptr);
  EXPECT_THROW(md.Open(), EDatabaseError);
  md.SetConnection(&c);
  md.MetaDataKind = "Tables";
  md.Restrictions.SetValue("TABLE_SCHEMA", "public");
  md.Open();
  EXPECT_TRUE(c.Connected());
  EXPECT_EQ(md.RecordCount(), 2);
  EXPECT_EQ(md.FieldByName("TABLE_NAME")->GetAsString(), "a");
  EXPECT_THROW(md.Edit(), EDatabaseError) << "catalog rows are read-only";
  md.Close();
  EXPECT_FALSE(c.Connected()) << "the connection it opened is closed again";
  // The failed open must undo its own work: neither the data set nor the connection may stay open.
  md.MetaDataKind = "nosuchkind";
  EXPECT_THROW(md.Open(), Exception);
  EXPECT_FALSE(md.Active());
  EXPECT_FALSE(c.Connected());
}
