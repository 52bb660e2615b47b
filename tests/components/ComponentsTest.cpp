/*
 * Tests for the connection, data set and SQL components and for their form text, over the
 * in-memory engine of FakeEngine.h. A call on a component goes down to the fake engine, which adds
 * a line to an EngineLog and counts connects and disconnects; the tests compare those lines, so
 * order is checked along with content. The form tests write a component as text and read such text
 * back. Where a test has a log, it is declared before the connection, which keeps a reference to
 * it.
 */
#include "components/KdAccess.h"

#include <gtest/gtest.h>

#include "FakeEngine.h"

using namespace zel;
using namespace zeltest;

TEST(DataSetConnection, PushesSettingsInOrderBeforeConnecting) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  c.SetUsername("alice");
  c.SetPassword("pw");
  c.SetServer("db.example");
  c.SetAutoCommit(false);
  c.Connect();
  // AutoCommit is the engine's own flag, not a numbered property (4 is the
  // connection time-out).
  std::vector<String> expected = {"username=alice", "password=pw",   "server=db.example",
                                  "set 24=db",      "set 1005=True", "hook-up",
                                  "connect"};
  // The whole log is compared, so an extra call fails too. The entry for 24 comes from
  // SetBaseConnectionProps and the one for 1005 from SetConnectionProps; the engine connection is
  // hooked up after both and before it connects.
  EXPECT_EQ(log.Calls, expected);
  EXPECT_TRUE(c.Connected());
  EXPECT_FALSE(c.IConnection()->FAutoCommit);
  c.Connect();
  EXPECT_EQ(log.Connects, 1);
  c.SetServer("other");  // a changed server closes the connection
  EXPECT_FALSE(c.Connected());
  EXPECT_EQ(log.Disconnects, 1);
}

TEST(DataSetConnection, InternalConnectIsCounted) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  c.InternalConnect();
  // The second internal user shares the open connection: the count goes to 2 while the engine
  // connects once.
  c.InternalConnect();
  EXPECT_EQ(log.Connects, 1);
  EXPECT_EQ(c.InternalConnectCount(), 2);
  c.InternalDisconnect();
  EXPECT_TRUE(c.Connected());
  c.InternalDisconnect();
  EXPECT_FALSE(c.Connected()) << "the last internal user closes what the first opened";
  c.InternalDisconnect();  // never below zero
  EXPECT_EQ(c.InternalConnectCount(), 0);

  c.Connect();  // opened by the user: internal users leave it open
  c.InternalConnect();
  c.InternalDisconnect();
  EXPECT_TRUE(c.Connected());
  EXPECT_THROW(c.CheckInactive(), EDatabaseError);

  // Inside a transaction the internal disconnect waits.
  c.Disconnect();
  // The user's connection was closed first so that this internal connect is the one that opens it.
  // Otherwise the connection would stay open for the user's sake and the wait for the transaction
  // would not be tested.
  c.InternalConnect();
  c.StartTransaction();
  c.InternalDisconnect();
  EXPECT_TRUE(c.Connected());
  c.Savepoint("s1");
  c.RollbackToSavepoint("s1");
  c.Commit();
  EXPECT_FALSE(c.InTransaction());
  std::vector<String> tail(log.Calls.end() - 4, log.Calls.end());
  EXPECT_EQ(tail, (std::vector<String>{"BEGIN", "SAVEPOINT s1", "ROLLBACK TO s1", "COMMIT"}));
}

TEST(DataSetConnection, LoginEventAndFailedConnect) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  c.LoginPrompt = true;
  // What the handler writes into the list is used for this very connect, so "bob" is the first
  // thing pushed to the engine. Returning false, as the second handler does, ends the connect with
  // EAbort.
  c.OnLogin = [](TCustomKdConnection&, TStringList& p) {
    p.SetValue("Username", "bob");
    return true;
  };
  c.Connect();
  EXPECT_EQ(c.Username(), "bob");
  EXPECT_EQ(log.Calls[0], "username=bob");
  c.Disconnect();
  c.OnLogin = [](TCustomKdConnection&, TStringList&) { return false; };
  EXPECT_THROW(c.Connect(), EAbort);
  EXPECT_FALSE(c.Connected());
  EXPECT_THROW(c.EncryptTable("t"), EDatabaseError);
}

TEST(DataSet, OpensOverTheEngineRecordSetAndCountsFetchedRows) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  FakeKdDataSet ds(nullptr);
  ds.SetConnection(&c);
  // Only :low is a parameter. The double colon of the cast, the colon inside the quotes and the
  // one in the line comment must all be skipped.
  ds.SetSQL("SELECT id, name FROM t WHERE id > :low AND x::text = ':no' -- :nor\n");
  ASSERT_EQ(ds.Params().Count(), 1);
  ds.Params().ParamByName("low")->SetAsInteger(0);
  ds.SetFetchRows(25);
  ds.Open();
  EXPECT_TRUE(c.Connected()) << "the data set connects";
  EXPECT_EQ(ds.FieldByName("id")->ClassName(), "TIntegerField");
  // The cast holds because FakeConnection::NewRecordSet makes this type. The pointer is used only
  // while the data set is open.
  auto* rs = static_cast<FakeRecordSet*>(ds.IRecordSet());
  EXPECT_EQ(rs->Blocks, 1);
  EXPECT_EQ(ds.RecordCount(), 25) << "the rows fetched so far";
  // Thirty steps from row 1 lead to row 31, past the first block of 25, so a second block brings
  // the count to 50. Last then gets the remaining 10.
  for (int i = 0; i < 30; ++i) ds.Next();
  EXPECT_EQ(ds.RecNo(), 31);
  EXPECT_EQ(ds.RecordCount(), 50);
  EXPECT_EQ(ds.FieldByName("name")->GetAsString(), "row 31");
  ds.Last();
  EXPECT_EQ(ds.RecordCount(), 60);
  EXPECT_EQ(rs->Blocks, 3) << "two full blocks, one short";
  ds.Close();
  EXPECT_FALSE(c.Connected()) << "and closes what it opened";

  // The fake reads Rows while it fetches, so the new number shows at the next Open.
  log.Rows = 1;
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 1);
  ds.Close();
  ds.SetConnection(nullptr);
  EXPECT_EQ(c.ClientCount(), 0);
}

TEST(DataSet, RecordSetSettingsAndUnsupportedOptions) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  FakeKdDataSet ds(nullptr);
  ds.SetConnection(&c);
  ds.SetSQL("SELECT 1");
  // All 60 rows must be in after Open although a block holds only 7.
  ds.FetchAll = true;
  ds.SetFetchRows(7);
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 60);
  auto has = [&](const String& s) {
    return std::find(log.Calls.begin(), log.Calls.end(), s) != log.Calls.end();
  };
  EXPECT_TRUE(has("recordset 11=7"));
  EXPECT_TRUE(has("recordset 12=True"));
  EXPECT_THROW(ds.SetFetchRows(0), EArgumentOutOfRangeException);
  EXPECT_THROW(ds.SetCachedUpdates(true), EDatabaseError);
  // Switching off what is already off passes, even though switching it on is refused.
  ds.SetCachedUpdates(false);
  c.Disconnect();
  EXPECT_FALSE(ds.Active()) << "a client hears the disconnect";
  FakeKdDataSet orphan(nullptr);
  EXPECT_THROW(orphan.Open(), EDatabaseError);
}

TEST(DataSet, FreeNotificationClearsTheConnection) {
  EngineLog log;
  // Both clients are declared outside the block to outlive the connection. Its end must clear
  // their pointers and close the data set, which is still open then.
  FakeKdDataSet ds(nullptr);
  TCustomKdSQL sql(nullptr);
  {
    FakeKdConnection c(nullptr, log);
    ds.SetConnection(&c);
    sql.SetConnection(&c);
    ds.SetSQL("SELECT 1");
    ds.Open();
  }
  EXPECT_EQ(ds.Connection(), nullptr);
  EXPECT_EQ(sql.Connection(), nullptr);
  EXPECT_FALSE(ds.Active());
}

TEST(DataSet, SqlComponentRunsWithParametersAndArrays) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  TCustomKdSQL sql(nullptr);
  sql.SetConnection(&c);
  sql.SetSQL("UPDATE t SET a = :a WHERE b = :b OR c = :a");
  // The name a occurs twice in the statement but makes one parameter, whose value serves both
  // places.
  ASSERT_EQ(sql.Params().Count(), 2);
  sql.Params().ParamByName("a")->SetAsInteger(1);
  sql.Params().ParamByName("b")->SetAsString("x");
  String seen;
  sql.AfterExecute = [&](TCustomKdSQL&, bool ok) { seen = ok ? "ok" : "failed"; };
  sql.Execute();
  EXPECT_EQ(log.Calls.back(), "execute UPDATE t SET a = :a WHERE b = :b OR c = :a a=1 b=x");
  EXPECT_EQ(seen, "ok");
  EXPECT_EQ(sql.RowsAffected(), 1);
  // Values of a renamed statement's remaining params are kept.
  sql.SetSQL("DELETE FROM t WHERE a = :A");
  // The name is matched without regard to case: :A takes over the value 1 of a, and b is dropped.
  EXPECT_EQ(sql.Params().Count(), 1);
  EXPECT_EQ(sql.Params()[0]->AsInteger(), 1);
}

TEST(FormStream, ConnectionStoresNoPassword) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  c.Name = "Conn";
  c.SetUsername("u");
  c.SetPassword("hunter2");
  String text = WriteComponentText(c);
  EXPECT_EQ(text, "object Conn: FakeKdConnection\n  Username = 'u'\nend\n");
}

TEST(FormStream, DataSetDefaultsStoreNothingAndChangesRoundTrip) {
  FakeKdDataSet ds(nullptr);
  ds.Name = "Q";
  EXPECT_EQ(WriteComponentText(ds), "object Q: TCustomKdDataSet\nend\n") << "default options store nothing";
  ds.SetSQL("SELECT * FROM t WHERE a = :a");
  // Set to show that parameter values are not stored: the text below has no line for it.
  ds.Params().ParamByName("a")->SetAsInteger(5);
  ds.SetFetchRows(100);
  ds.Options().StrictUpdate = false;
  ds.Options().QuoteNames = true;
  ds.SetUniDirectional(true);
  String text = WriteComponentText(ds);
  EXPECT_EQ(text,
            "object Q: TCustomKdDataSet\n"
            "  SQL = 'SELECT * FROM t WHERE a = :a'\n"
            "  FetchRows = 100\n"
            "  UniDirectional = True\n"
            "  Options.StrictUpdate = False\n"
            "  Options.QuoteNames = True\n"
            "end\n");
  FakeKdDataSet back(nullptr);
  ReadComponentText(back, text);
  EXPECT_EQ(back.SQL(), ds.SQL());
  EXPECT_EQ(back.FetchRows(), 100);
  EXPECT_TRUE(back.UniDirectional());
  EXPECT_FALSE(back.Options().StrictUpdate);
  EXPECT_TRUE(back.Options().QuoteNames);
  EXPECT_EQ(back.Params().Count(), 1) << "parameters come from the SQL, not the form";
  // A stored value passes the same range check as a direct call, but the failure comes out as
  // EReadError.
  EXPECT_THROW(ReadComponentText(back, "object Q: TCustomKdDataSet\n  FetchRows = 0\nend\n"), EReadError);
}

TEST(DataSet, FieldsComeThroughTheDataSetsTypeMap) {
  // A map that shows integers as large integers.
  struct WideMap : TKdFieldTypeMap {
    TFieldType GetFieldType(uint16_t dataType) const override {
      // Only dtInt32 is changed; other types fall through to the base map.
      return dataType == dtInt32 ? ftLargeint : TKdFieldTypeMap::GetFieldType(dataType);
    }
  };
  struct WideDataSet : FakeKdDataSet {
    using FakeKdDataSet::FakeKdDataSet;
    const TKdFieldTypeMap& FieldTypeMap() const override {
      // Static because the caller gets a reference that must stay valid after the call.
      static const WideMap map;
      return map;
    }
  };
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  WideDataSet ds(nullptr);
  ds.SetConnection(&c);
  ds.SetSQL("SELECT 1");
  ds.Open();
  EXPECT_EQ(ds.FieldDefs()[0].DataType, ftLargeint);
  EXPECT_EQ(ds.FieldByName("id")->ClassName(), "TLargeintField");
  EXPECT_EQ(ds.FieldByName("id")->GetAsLargeInt(), 1);
}

TEST(FormStream, ConnectedIsAppliedAfterLoading) {
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  // Starts as true so that the check below also fails if the event is never raised.
  bool connectedWhileReading = true;
  c.BeforeConnect = [&](TCustomKdConnection& self) { connectedWhileReading = self.IsLoading(); };
  // Connected stands before Server on purpose. If it were applied at once, the engine would
  // connect without the server name.
  ReadComponentText(c, "object Conn: FakeKdConnection\n  Connected = True\n  Server = 'h'\nend\n");
  EXPECT_TRUE(c.Connected());
  EXPECT_FALSE(connectedWhileReading) << "the connect waits for Loaded, after every setting";
  EXPECT_EQ(log.Calls[2], "server=h");
  // Connected is written last, whatever its place in the text that was read.
  EXPECT_EQ(WriteComponentText(c),
            "object Conn: FakeKdConnection\n  Server = 'h'\n  Connected = True\nend\n");
}
