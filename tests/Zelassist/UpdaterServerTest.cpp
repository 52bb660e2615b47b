// Posting through a data set with the PostgreSQL service: the statements
// the server logged, and the table read back with libpq.
#include <gtest/gtest.h>

#include <algorithm>

#include "UpdaterSupport.h"
#include "Zelkernel/Zelcommand.h"
#include "components/KdComponents.h"
#include "rtl/Exceptions.h"
#include "support/SqlState.h"

using namespace zel;
using zeltest::Logged;
using zeltest::LoggedStatements;
using zeltest::LogMark;
using zeltest::PgResult;
using zeltest::TestPgDataSet;

namespace {

std::string Ident(zeltest::PgOracle& pg, const std::string& name) {
  return pg.Exec("SELECT quote_ident($1)", {name}).Scalar();
}

// The statements of the log that change or read the table (session and
// transaction control left out). An UPDATE or DELETE that counts its rows
// first (StrictUpdate outside a transaction) is shown without the count.
std::vector<Logged> OnTable(const std::vector<Logged>& log, const std::string& table) {
  std::vector<Logged> out;
  for (const Logged& l : log)
    if (l.Text.find(table) != std::string::npos) {
      out.push_back(l);
      std::string& text = out.back().Text;
      if (text.rfind("WITH zel_one AS (", 0) == 0) text.erase(0, text.find('\n') + 1);
    }
  return out;
}

class UpdaterServer : public zeltest::UpdaterServerBase {};

// Posting through either data set: the same statements, the same rows.
class UpdaterPosting : public zeltest::UpdaterServerBase,
                       public ::testing::WithParamInterface<zeltest::TDataSetKind> {
protected:
  void SetUp() override {
    Kind = GetParam();
    UpdaterServerBase::SetUp();
  }
};

// Inserts, edits and deletes over tables and columns whose names only
// survive correct quoting: each post is one statement on the intended
// table, and libpq reads exactly the rows expected.
TEST_P(UpdaterPosting, UpdaterPostsInsertEditDeleteOnHostileNames) {
  const std::vector<std::string> names = {"a\"b",
                                          "x;y",
                                          "Mixed Case",
                                          "select",
                                          "it's",
                                          "Gr\xc3\xbc\xc3\x9f"
                                          "e"};
  for (const std::string& base : names) {
    SCOPED_TRACE(base);
    std::string table = schema + "." + Ident(*pg, base), val = Ident(*pg, base + " v");
    ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (k integer PRIMARY KEY, " + val + " text)").Ok);
    ASSERT_TRUE(pg->Exec("INSERT INTO " + table + " VALUES (1, 'one')").Ok);
    auto ds = Open("SELECT * FROM " + table + " ORDER BY k", "k");
    ASSERT_EQ(ds->RecordCount(), 1);
    std::streamoff mark = LogMark(*admin);

    ds->Append();
    ds->FieldByName("k")->SetAsInteger(2);
    ds->FieldByName(base + " v")->SetAsString("two; DROP TABLE x");
    ds->Post();
    ds->First();
    ds->Edit();
    ds->FieldByName(base + " v")->SetAsString("uno");
    ds->Post();
    ds->Delete();
    EXPECT_EQ(ds->RecordCount(), 1);
    EXPECT_EQ(ds->FieldByName("k")->GetAsInteger(), 2);

    std::vector<Logged> log = OnTable(LoggedStatements(*admin, mark, FEnv->Admin), table);
    EXPECT_EQ(Rows("SELECT * FROM " + table + " ORDER BY k"), (std::vector<Row>{{"2", "two; DROP TABLE x"}}));
    ASSERT_EQ(log.size(), 3u);
    EXPECT_EQ(log[0].Text.rfind("INSERT INTO " + table, 0), 0u) << log[0].Text;
    EXPECT_EQ(log[1].Text.rfind("UPDATE " + table, 0), 0u) << log[1].Text;
    EXPECT_EQ(log[2].Text.rfind("DELETE FROM " + table, 0), 0u) << log[2].Text;
  }
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM pg_tables WHERE schemaname = $1", {schema}).Scalar(),
            std::to_string(names.size()));
}

// Posting goes on after the connection was closed and opened again.
TEST_P(UpdaterPosting, UpdaterPostsAfterAReconnect) {
  const std::string table = schema + ".rc";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (k integer PRIMARY KEY)").Ok);
  auto ds = Open("SELECT * FROM " + table, "k");
  for (int k : {1, 2}) {
    ds->Append();
    ds->FieldByName("k")->SetAsInteger(k);
    ds->Post();
    connection->Disconnect();
    EXPECT_FALSE(ds->Active());
    connection->Connect();
    ds->Open();
  }
  EXPECT_EQ(ds->RecordCount(), 2);
  EXPECT_EQ(Rows("SELECT k FROM " + table + " ORDER BY k"), (std::vector<Row>{{"1"}, {"2"}}));
}

// A server error reaches the caller with its fields; the record stays in
// the insert.
TEST_P(UpdaterPosting, UpdaterServerErrorsReachTheCaller) {
  const std::string table = schema + ".e";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (k integer PRIMARY KEY, v text)").Ok);
  ASSERT_TRUE(pg->Exec("INSERT INTO " + table + " VALUES (1, 'one')").Ok);
  auto ds = Open("SELECT * FROM " + table, "k");
  ds->Append();
  ds->FieldByName("k")->SetAsInteger(1);
  try {
    ds->Post();
    ADD_FAILURE() << "no error";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.SqlState(), "23505");
    EXPECT_EQ(e.GetDetailMsg(), "Key (k)=(1) already exists.");
  }
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  ds->FieldByName("k")->SetAsInteger(2);
  ds->Post();
  EXPECT_EQ(Rows("SELECT k FROM " + table + " ORDER BY k"), (std::vector<Row>{{"1"}, {"2"}}));
}

bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The key from the sequence: one INSERT with NEXTVAL and RETURNING when
// the INSERT is generated and the key is read at post; a SELECT NEXTVAL
// first when the text is the application's or the key is read when the
// record is inserted. The key equals the sequence's last value.
TEST_P(UpdaterPosting, UpdaterSequenceModes) {
  // A sequence whose name needs quoting as an identifier and as a literal.
  const std::string seq = schema + ".\"s'q\"\"x\"";
  ASSERT_TRUE(pg->Exec("CREATE SEQUENCE " + seq).Ok);
  const std::string table = schema + ".seqt";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (id integer PRIMARY KEY DEFAULT nextval('" + schema +
                       ".\"s''q\"\"x\"'), v text)")
                  .Ok);
  TCustomKdUpdateSQL updateObject(nullptr);
  updateObject.InsertSQL = "INSERT INTO " + table + " (id, v) VALUES (:id, :v)";
  struct Case {
    const char* Name;
    int Mode;    // 1 post, 0 insert, -1 no sequence
    int Custom;  // 0 generated, 1 the data set's SQLInsert, 2 the update object's text, 3 its component
    bool OneStatement;  // NEXTVAL inside the INSERT
    bool ReadOnInsert;  // the key is there before Post
    bool OldServer;     // the session says 8.1
  } cases[] = {
      {"post, generated", 1, 0, true, false, false},
      {"post, generated, server 8.1", 1, 0, false, false, true},
      {"post, SQLInsert", 1, 1, false, false, false},
      {"post, update object", 1, 2, false, false, false},
      {"insert, generated", 0, 0, false, true, false},
      {"post, update object's component", 1, 3, false, false, false},
      {"no sequence", -1, 0, false, false, false},
  };
  TCustomKdSQL insertObject(nullptr);
  insertObject.SetConnection(connection.get());
  insertObject.SetSQL("INSERT INTO " + table + " (id, v) VALUES (:id, :v)");
  TCustomKdUpdateSQL objectUpdate(nullptr);
  objectUpdate.SetObjectIndex(stInsert, &insertObject);
  int nextManual = 1000;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Name);
    auto ds = Make("SELECT * FROM " + table, "id");
    if (c.Mode >= 0) {
      Service(*ds).Generator().KeySequence = seq;
      Service(*ds).SetProp(prSequenceMode, Variant(c.Mode));
    }
    if (c.Custom == 1) ds->SQLInsert = updateObject.InsertSQL;
    if (c.Custom == 2) ds->SetUpdateObject(&updateObject);
    if (c.Custom == 3) ds->SetUpdateObject(&objectUpdate);
    ds->Open();
    TZelwire* protocol = connection->PgIConnection()->GetProtocol();
    std::pair<int32_t, int32_t> version{protocol->FMajorServerVersion, protocol->FMinorServerVersion};
    if (c.OldServer) {
      protocol->FMajorServerVersion = 8;
      protocol->FMinorServerVersion = 1;
    }
    std::streamoff mark = LogMark(*admin);
    ds->Append();
    if (c.Mode < 0) ds->FieldByName("id")->SetAsInteger(++nextManual);
    std::vector<Logged> beforePost = OnTable(LoggedStatements(*admin, mark, FEnv->Admin), schema);
    if (c.ReadOnInsert) {
      ASSERT_EQ(beforePost.size(), 1u);
      EXPECT_TRUE(Contains(beforePost[0].Text, "SELECT NEXTVAL('" + schema + ".\"s''q\"\"x\"')"))
          << beforePost[0].Text;
      EXPECT_EQ(ds->FieldByName("id")->GetAsString(), pg->Exec("SELECT last_value FROM " + seq).Scalar());
    } else {
      EXPECT_TRUE(beforePost.empty());
    }
    ds->FieldByName("v")->SetAsString(c.Name);
    ds->Post();
    protocol->FMajorServerVersion = version.first;
    protocol->FMinorServerVersion = version.second;
    std::vector<Logged> log = OnTable(LoggedStatements(*admin, mark, FEnv->Admin), schema);
    std::vector<Logged> nextvals, inserts;
    for (const Logged& l : log) {
      if (Contains(l.Text, "SELECT NEXTVAL(")) nextvals.push_back(l);
      if (l.Text.rfind("INSERT INTO", 0) == 0) inserts.push_back(l);
    }
    ASSERT_EQ(inserts.size(), 1u);
    EXPECT_EQ(Contains(inserts[0].Text, "NEXTVAL("), c.OneStatement) << inserts[0].Text;
    EXPECT_EQ(Contains(inserts[0].Text, "RETURNING"), c.OneStatement) << inserts[0].Text;
    EXPECT_EQ(nextvals.size(), c.Mode < 0 || c.OneStatement ? 0u : 1u);
    // ReturnParams was the INSERT's alone.
    EXPECT_FALSE(ds->Options().ReturnParams);
    std::string key = ds->FieldByName("id")->GetAsString();
    if (c.Mode >= 0) {
      EXPECT_EQ(key, pg->Exec("SELECT last_value FROM " + seq).Scalar());
    }
    EXPECT_EQ(Rows("SELECT v FROM " + table + " WHERE id = " + key), (std::vector<Row>{{c.Name}}));
  }
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM " + table).Scalar(), "7");
}

// A required key field filled from the sequence at post is not missing
// before the post.
TEST_P(UpdaterPosting, UpdaterRequiredKeyFromTheSequence) {
  const std::string table = schema + ".q";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (id serial PRIMARY KEY, v text)").Ok);
  auto ds = Make("SELECT * FROM " + table, "id");
  auto* id = new TIntegerField(ds.get());
  id->FieldName = "id";
  id->Required = true;
  id->SetDataSet(ds.get());
  auto* v = new TMemoField(ds.get());
  v->FieldName = "v";
  v->SetDataSet(ds.get());
  Service(*ds).Generator().KeySequence =
      pg->Exec("SELECT pg_get_serial_sequence($1, 'id')", {table}).Scalar();
  Service(*ds).SetProp(prSequenceMode, Variant(1));
  ds->Open();
  ds->Append();
  v->SetAsString("x");
  ds->Post();
  EXPECT_EQ(Rows("SELECT id, v FROM " + table), (std::vector<Row>{{id->GetAsString(), "x"}}));
}

// A generated column is written as DEFAULT and read back with the row.
TEST_P(UpdaterPosting, UpdaterGeneratedColumnTakesTheServersValue) {
  const std::string table = schema + ".g";
  ASSERT_TRUE(
      pg->Exec("CREATE TABLE " + table +
               " (k integer PRIMARY KEY, v varchar(10), g integer GENERATED ALWAYS AS (length(v)) STORED)")
          .Ok);
  auto ds = Make("SELECT * FROM " + table, "k");
  ds->DMLRefresh = true;
  ds->Options().InsertAllSetFields = true;
  ds->Open();
  // A column the server numbers is marked auto-incremented; the others not.
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + schema + ".a (n serial PRIMARY KEY, x integer)").Ok);
  auto numbered = Open("SELECT * FROM " + schema + ".a");
  EXPECT_EQ(numbered->FieldByName("n")->AutoGenerateValue, TAutoRefreshFlag::arAutoInc);
  EXPECT_EQ(numbered->FieldByName("x")->AutoGenerateValue, TAutoRefreshFlag::arNone);
  numbered->Close();
  std::streamoff mark = LogMark(*admin);
  ds->Append();
  ds->FieldByName("k")->SetAsInteger(1);
  ds->FieldByName("v")->SetAsString("abcd");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("g")->GetAsInteger(), 4);
  ds->Edit();
  ds->FieldByName("v")->SetAsString("ab");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("g")->GetAsInteger(), 2);
  EXPECT_EQ(Rows("SELECT * FROM " + table), (std::vector<Row>{{"1", "ab", "2"}}));
  std::vector<Logged> log = OnTable(LoggedStatements(*admin, mark, FEnv->Admin), table);
  ASSERT_FALSE(log.empty());
  EXPECT_TRUE(Contains(log[0].Text, "DEFAULT")) << log[0].Text;
  // Without KeyFields the table's primary key names the record.
  ds->Close();
  auto keyless = Open("SELECT * FROM " + table);
  mark = LogMark(*admin);
  keyless->Edit();
  keyless->FieldByName("v")->SetAsString("xyz");
  keyless->Post();
  log = OnTable(LoggedStatements(*admin, mark, FEnv->Admin), table);
  ASSERT_EQ(log.size(), 1u);
  std::string where = log[0].Text.substr(log[0].Text.find("WHERE"));
  EXPECT_TRUE(Contains(where, "k = ")) << log[0].Text;
  EXPECT_FALSE(Contains(where, "v ")) << log[0].Text;
  EXPECT_EQ(Rows("SELECT * FROM " + table), (std::vector<Row>{{"1", "xyz", "3"}}));
}

// A failing NEXTVAL is the server's error, and no INSERT is tried.
TEST_P(UpdaterPosting, UpdaterUnknownSequenceRaisesTheServerError) {
  const std::string table = schema + ".t";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (id integer PRIMARY KEY, v text)").Ok);
  auto ds = Make("SELECT * FROM " + table, "id");
  Service(*ds).Generator().KeySequence = schema + ".missing";
  Service(*ds).SetProp(prSequenceMode, Variant(1));
  ds->SQLInsert = "INSERT INTO " + table + " (id, v) VALUES (:id, :v)";
  ds->Open();
  ds->Append();
  EXPECT_THAT([&] { ds->Post(); }, zeltest::ThrowsSqlState<EPgError>("42P01"));
  EXPECT_EQ(ds->State(), TDataSetState::dsInsert);
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM " + table).Scalar(), "0");
}

// DMLRefresh reads server defaults and trigger-set values back with the
// changing statement; RefreshRecord reads what another session wrote.
TEST_P(UpdaterPosting, UpdaterDMLRefreshAndRefreshReadTheServersValues) {
  const std::string table = schema + ".r";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table +
                       " (id serial PRIMARY KEY, v varchar(20), d integer DEFAULT 42, t varchar(20), at "
                       "timestamp DEFAULT "
                       "'2020-02-29 12:34:56')")
                  .Ok);
  ASSERT_TRUE(pg->Exec("CREATE FUNCTION " + schema +
                       ".up() RETURNS trigger LANGUAGE plpgsql AS $$BEGIN NEW.t := upper(NEW.v); RETURN NEW; "
                       "END$$")
                  .Ok);
  ASSERT_TRUE(pg->Exec("CREATE TRIGGER up BEFORE INSERT OR UPDATE ON " + table +
                       " FOR EACH ROW EXECUTE "
                       "FUNCTION " +
                       schema + ".up()")
                  .Ok);
  auto ds = Make("SELECT * FROM " + table, "id");
  ds->DMLRefresh = true;
  Service(*ds).Generator().KeySequence =
      pg->Exec("SELECT pg_get_serial_sequence($1, 'id')", {table}).Scalar();
  Service(*ds).SetProp(prSequenceMode, Variant(1));
  ds->Open();
  auto fields = [&] {
    std::vector<std::optional<std::string>> out;
    for (const char* name : {"id", "v", "d", "t", "at"}) {
      TField* f = ds->FieldByName(name);
      out.push_back(f->IsNull() ? std::nullopt : std::optional<std::string>(f->GetAsString()));
    }
    return out;
  };
  auto server = [&] {
    std::vector<Row> rows = Rows("SELECT id, v, d, t, to_char(at, 'YYYY-MM-DD HH24:MI:SS') FROM " + table +
                                 " WHERE id = " + ds->FieldByName("id")->GetAsString());
    EXPECT_EQ(rows.size(), 1u);
    return rows.empty() ? Row{} : rows[0];
  };
  ds->Append();
  ds->FieldByName("v")->SetAsString("abc");
  ds->Post();
  Row r = server();
  EXPECT_EQ(r[2], "42");
  EXPECT_EQ(r[3], "ABC");
  std::vector<std::optional<std::string>> f = fields();
  EXPECT_EQ(f[0], r[0]);
  EXPECT_EQ(f[1], r[1]);
  EXPECT_EQ(f[2], r[2]);
  EXPECT_EQ(f[3], r[3]);
  EXPECT_FALSE(ds->FieldByName("at")->IsNull());

  ds->Edit();
  ds->FieldByName("v")->SetAsString("xyz");
  ds->Post();
  EXPECT_EQ(ds->FieldByName("t")->GetAsString(), "XYZ");
  EXPECT_EQ(server()[3], "XYZ");

  ASSERT_TRUE(pg->Exec("UPDATE " + table + " SET d = 7, v = 'other'").Ok);
  ds->RefreshRecord();
  f = fields();
  r = server();
  EXPECT_EQ(f[1], r[1]);
  EXPECT_EQ(f[2], "7");
  EXPECT_EQ(f[3], "OTHER");
}

// Another session changed the key or deleted the row: the post raises,
// names the table, writes nothing and the record keeps its edits. An
// UPDATE that would hit two rows is undone.
TEST_P(UpdaterPosting, UpdaterStrictUpdateRaisesOnConcurrentChange) {
  const std::string table = schema + ".\"Conc\"";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (id integer PRIMARY KEY, v text)").Ok);
  ASSERT_TRUE(pg->Exec("INSERT INTO " + table + " VALUES (1, 'one'), (2, 'two')").Ok);
  auto ds = Open("SELECT * FROM " + table + " ORDER BY id", "id");
  ASSERT_TRUE(pg->Exec("UPDATE " + table + " SET id = 10 WHERE id = 1").Ok);
  ds->Edit();
  ds->FieldByName("v")->SetAsString("mine");
  try {
    ds->Post();
    ADD_FAILURE() << "the post did not raise";
  } catch (const EDatabaseError& e) {
    EXPECT_TRUE(Contains(e.what(), table)) << e.what();
    EXPECT_TRUE(Contains(e.what(), "Found 0 records")) << e.what();
  }
  EXPECT_EQ(ds->State(), TDataSetState::dsEdit);
  EXPECT_EQ(ds->FieldByName("v")->GetAsString(), "mine");
  ds->Cancel();
  EXPECT_EQ(Rows("SELECT * FROM " + table + " ORDER BY id"), (std::vector<Row>{{"2", "two"}, {"10", "one"}}));

  ASSERT_TRUE(pg->Exec("DELETE FROM " + table + " WHERE id = 2").Ok);
  ds->Last();
  ASSERT_EQ(ds->FieldByName("id")->GetAsInteger(), 2);
  EXPECT_THROW(ds->Delete(), EDatabaseError);
  EXPECT_EQ(ds->RecordCount(), 2);

  // Two rows match the key columns.
  const std::string dup = schema + ".dup";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + dup + " (n integer, v text)").Ok);
  ASSERT_TRUE(pg->Exec("INSERT INTO " + dup + " VALUES (1, 'a'), (1, 'a')").Ok);
  auto d = Open("SELECT * FROM " + dup, "n");
  d->Edit();
  d->FieldByName("v")->SetAsString("b");
  EXPECT_THROW(d->Post(), EDatabaseError);
  d->Cancel();
  EXPECT_THROW(d->Delete(), EDatabaseError);
  EXPECT_EQ(Rows("SELECT * FROM " + dup), (std::vector<Row>{{"1", "a"}, {"1", "a"}}));
  // The same through an update object's component.
  TCustomKdSQL deleteObject(nullptr);
  deleteObject.SetConnection(connection.get());
  deleteObject.SetSQL("DELETE FROM " + dup + " WHERE n = :OLD_n");
  TCustomKdUpdateSQL update(nullptr);
  update.SetObjectIndex(stDelete, &deleteObject);
  d->SetUpdateObject(&update);
  EXPECT_THROW(d->Delete(), EDatabaseError);
  EXPECT_EQ(deleteObject.RowsAffected(), 2);
  d->SetUpdateObject(nullptr);
  EXPECT_EQ(Rows("SELECT * FROM " + dup), (std::vector<Row>{{"1", "a"}, {"1", "a"}}));
  // Inside the application's transaction the same holds, and the
  // transaction goes on.
  connection->StartTransaction();
  d->Edit();
  d->FieldByName("v")->SetAsString("c");
  EXPECT_THROW(d->Post(), EDatabaseError);
  d->Cancel();
  ASSERT_EQ(d->FieldByName("n")->GetAsInteger(), 1);
  connection->Commit();
  EXPECT_EQ(Rows("SELECT * FROM " + dup), (std::vector<Row>{{"1", "a"}, {"1", "a"}}));
  // Without AutoCommit the post stays in the transaction it opened.
  ds->Close();
  ds->Open();
  ASSERT_EQ(ds->FieldByName("id")->GetAsInteger(), 10);
  connection->SetAutoCommit(false);
  ds->Edit();
  ds->FieldByName("v")->SetAsString("later");
  ds->Post();
  EXPECT_EQ(Rows("SELECT v FROM " + table + " WHERE id = 10"), (std::vector<Row>{{"one"}}));
  connection->PgIConnection()->GetInternalTransaction()->Commit();
  EXPECT_EQ(Rows("SELECT v FROM " + table + " WHERE id = 10"), (std::vector<Row>{{"later"}}));
  connection->SetAutoCommit(true);
  // Without StrictUpdate the statement stands as it ran.
  d->Options().StrictUpdate = false;
  d->Edit();
  d->FieldByName("v")->SetAsString("b");
  d->Post();
  EXPECT_EQ(Rows("SELECT * FROM " + dup), (std::vector<Row>{{"1", "b"}, {"1", "b"}}));
}

// Lock and refresh speak the protocol of the query that read the record;
// the forced protocol is automatic again afterwards, after a failure too.
// A row another session holds makes the lock fail at once.
TEST_P(UpdaterPosting, UpdaterLockAndRefreshFollowTheQuerysProtocol) {
  const std::string table = schema + ".l";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (id integer PRIMARY KEY, v text)").Ok);
  ASSERT_TRUE(pg->Exec("INSERT INTO " + table + " VALUES (1, 'one')").Ok);
  for (bool simple : {true, false}) {
    SCOPED_TRACE(simple ? "simple" : "extended");
    auto ds = Make("SELECT * FROM " + table + " WHERE id > :lo", "id");
    ds->Params().ParamByName("lo")->SetAsInteger(0);
    UseSimpleProtocol(*ds, simple);
    ds->FetchAll = true;
    ds->Open();
    ASSERT_EQ(ds->RecordCount(), 1);
    auto* cmd = static_cast<TPgSQLCommand*>(ds->IRecordSet()->GetCommand());
    ASSERT_EQ(cmd->FUseSimpleProtocol, simple);
    std::streamoff mark = LogMark(*admin);
    ds->Lock();
    ds->RefreshRecord();
    std::vector<Logged> log = OnTable(LoggedStatements(*admin, mark, FEnv->Admin), table);
    ASSERT_EQ(log.size(), 2u);
    EXPECT_TRUE(Contains(log[0].Text, "FOR UPDATE NOWAIT")) << log[0].Text;
    EXPECT_EQ(log[0].Kind, simple ? 'S' : 'E') << log[0].Text;
    EXPECT_EQ(log[1].Kind, simple ? 'S' : 'E') << log[1].Text;
    auto* update = static_cast<TPgSQLCommand*>(Updater(*ds).UpdateCommand());
    EXPECT_EQ(update->FForcedProtocol, TProtocolVersion::pvAuto);

    zeltest::PgOracle other(ConnInfo());
    ASSERT_TRUE(other.Exec("BEGIN").Ok);
    ASSERT_TRUE(other.Exec("SELECT * FROM " + table + " FOR UPDATE").Ok);
    ds->LockMode = TLockMode::lmPessimistic;
    EXPECT_THAT([&] { ds->Edit(); }, zeltest::ThrowsSqlState<EPgError>("55P03"));
    EXPECT_EQ(ds->State(), TDataSetState::dsBrowse);
    EXPECT_EQ(update->FForcedProtocol, TProtocolVersion::pvAuto);
    other.Exec("ROLLBACK");
    ds->Edit();
    ds->Cancel();
  }
}

// AutoDeleteBlob: the row's large object goes with a DELETE that removed
// the row, and stays when the DELETE hit nothing or the option is off.
TEST_P(UpdaterPosting, UpdaterAutoDeleteBlobUnlinksOnlyWithTheRow) {
  const std::string table = schema + ".b";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (id integer PRIMARY KEY, o oid)").Ok);
  std::vector<std::string> oids;
  for (int i = 1; i <= 3; ++i) {
    oids.push_back(pg->Exec("SELECT lo_from_bytea(0, 'abc')").Scalar());
    ASSERT_TRUE(
        pg->Exec("INSERT INTO " + table + " VALUES (" + std::to_string(i) + ", " + oids.back() + ")").Ok);
  }
  auto exists = [&](const std::string& oid) {
    return pg->Exec("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + oid).Scalar() == "1";
  };
  auto ds = Open("SELECT * FROM " + table + " ORDER BY id", "id");
  ASSERT_EQ(ds->FieldByName("o")->FieldDesc()->DataType, dtPgLargeObject);
  Service(*ds).SetProp(prAutoDeleteBlob, Variant(true));
  ds->Options().StrictUpdate = false;
  // Row 1: deleted, its object goes.
  ds->Delete();
  EXPECT_FALSE(exists(oids[0]));
  // Row 2: another session deleted it first; the DELETE hits nothing.
  ASSERT_TRUE(pg->Exec("DELETE FROM " + table + " WHERE id = 2").Ok);
  ds->Delete();
  EXPECT_TRUE(exists(oids[1]));
  // Row 3: inside the application's transaction, rolled back: the row and
  // its object are both still there.
  connection->StartTransaction();
  ds->Delete();
  connection->Rollback();
  EXPECT_TRUE(exists(oids[2]));
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM " + table).Scalar(), "1");
  // Row 3 again, read anew: the option is off.
  ds->Close();
  ds->Open();
  ASSERT_EQ(ds->RecordCount(), 1);
  Service(*ds).SetProp(prAutoDeleteBlob, Variant(false));
  ds->Delete();
  EXPECT_TRUE(exists(oids[2]));
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM " + table).Scalar(), "0");
  // Without AutoCommit the row and its object go when the transaction
  // commits.
  std::string last = pg->Exec("SELECT lo_from_bytea(0, 'abc')").Scalar();
  ASSERT_TRUE(pg->Exec("INSERT INTO " + table + " VALUES (4, " + last + ")").Ok);
  ds->Close();
  ds->Open();
  Service(*ds).SetProp(prAutoDeleteBlob, Variant(true));
  connection->SetAutoCommit(false);
  ds->Delete();
  EXPECT_TRUE(exists(last));
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM " + table).Scalar(), "1");
  connection->PgIConnection()->GetInternalTransaction()->Commit();
  connection->SetAutoCommit(true);
  EXPECT_FALSE(exists(last));
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM " + table).Scalar(), "0");
}

// A large object's content written in the record reaches the server with
// the post: a new record's object is created, an edited one rewritten in
// place; a post that leaves the content alone leaves the object as it was.
TEST_P(UpdaterPosting, UpdaterPostWritesLargeObjectContent) {
  const std::string table = schema + ".lo";
  ASSERT_TRUE(pg->Exec("CREATE TABLE " + table + " (id integer PRIMARY KEY, o oid, v text)").Ok);
  std::string kept = pg->Exec("SELECT lo_from_bytea(0, 'kept')").Scalar();
  ASSERT_TRUE(pg->Exec("INSERT INTO " + table + " VALUES (1, " + kept + ", 'a')").Ok);
  auto content = [&](int id) {
    return Rows("SELECT convert_from(lo_get(o), 'UTF8') FROM " + table + " WHERE id = " + std::to_string(id));
  };
  auto bytes = [](const std::string& text) { return Variant(TBytes(text.begin(), text.end())); };
  auto ds = Make("SELECT * FROM " + table + " ORDER BY id", "id");
  // The content is held in the record until the post (the query
  // component's default).
  ds->RecordSetProps.push_back({prCacheBlobs, Variant(true)});
  ds->Open();
  ASSERT_EQ(ds->FieldByName("o")->FieldDesc()->DataType, dtPgLargeObject);
  // Another column edited: the object keeps its content and OID.
  ds->Edit();
  ds->FieldByName("v")->SetAsString("b");
  ds->Post();
  EXPECT_EQ(Rows("SELECT o::text, v FROM " + table), (std::vector<Row>{{kept, "b"}}));
  EXPECT_EQ(content(1), (std::vector<Row>{{"kept"}}));
  // A new record with content: its object is made and the row names it.
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(2);
  ds->FieldByName("o")->SetValue(bytes("new content"));
  ds->Post();
  EXPECT_EQ(content(2), (std::vector<Row>{{"new content"}}));
  std::string made = pg->Exec("SELECT o::text FROM " + table + " WHERE id = 2").Scalar();
  EXPECT_EQ(pg->Exec("SELECT count(*) FROM pg_largeobject_metadata WHERE oid = " + made).Scalar(), "1");
  EXPECT_EQ(ds->FieldByName("o")->GetAsInteger(), std::stoll(made));
  // A post that fails takes the object it made with it; the next post
  // makes another.
  ds->Append();
  ds->FieldByName("id")->SetAsInteger(1);
  ds->FieldByName("o")->SetValue(bytes("retried"));
  EXPECT_THAT([&] { ds->Post(); }, zeltest::ThrowsSqlState<EPgError>("23505"));
  ds->FieldByName("id")->SetAsInteger(3);
  ds->Post();
  EXPECT_EQ(content(3), (std::vector<Row>{{"retried"}}));
  // The content edited (inside a transaction, as every large-object
  // operation): the server's object holds the new content under its OID.
  ds->First();
  connection->StartTransaction();
  ds->Edit();
  ds->FieldByName("o")->SetValue(bytes("changed"));
  ds->Post();
  connection->Commit();
  EXPECT_EQ(Rows("SELECT o::text FROM " + table + " WHERE id = 1"), (std::vector<Row>{{kept}}));
  EXPECT_EQ(content(1), (std::vector<Row>{{"changed"}}));
}

// The generated count equals libpq's number of rows of the query.
TEST_P(UpdaterPosting, UpdaterGeneratorRecordCountMatchesTheQuery) {
  const std::string c = schema + ".c";
  ASSERT_TRUE(
      pg->Exec("CREATE TABLE " + c + " AS SELECT g AS n, 'abc' || g AS x FROM generate_series(1, 7) g").Ok);
  const std::string queries[] = {
      "SELECT * FROM " + c + " ORDER BY n DESC",
      "SELECT * FROM " + c + " ORDER BY n FOR UPDATE",
      "SELECT substring(x from 1 for 2) FROM " + c + " WHERE n > 2",
      "SELECT * FROM " + c + " WHERE n IN (SELECT n FROM " + c + " ORDER BY n LIMIT 3)",
      "SELECT * FROM " + c + " WHERE n > :lo ORDER BY n LIMIT 4;",
  };
  TCustomKdSQLMonitor monitor(nullptr);
  std::vector<std::string> heard;
  monitor.OnSQL = [&](TCustomKdSQLMonitor&, const String& text) { heard.push_back(text); };
  for (const std::string& q : queries) {
    SCOPED_TRACE(q);
    std::string plain = q;
    if (size_t p = plain.find(":lo"); p != std::string::npos) plain.replace(p, 3, "1");
    int64_t expected = int64_t(Rows(plain).size());
    auto ds = Make(q);
    ds->Options().QueryRecCount = true;
    if (TParam* lo = ds->Params().FindParam("lo")) lo->SetAsInteger(1);
    ds->Open();
    heard.clear();
    EXPECT_EQ(ds->RecordCount(), expected);
    // The monitor hears of the count before and after, with the parameters.
    ASSERT_EQ(heard.size(), 2u);
    EXPECT_EQ(heard[0].rfind("Get RecordCount: SELECT count(*) FROM (\r", 0), 0u) << heard[0];
    EXPECT_EQ(Contains(heard[0], "\n  lo=1"), Contains(q, ":lo")) << heard[0];
  }
  // The application's count text, blanks trimmed, is used as written.
  auto ds = Make("SELECT * FROM " + c);
  ds->Options().QueryRecCount = true;
  ds->SQLRecCount = "  SELECT 12345678901  ";
  ds->Open();
  EXPECT_EQ(ds->RecordCount(), 12345678901LL);
}

// Each further cursor a routine returns, in turn, as libpq's FETCH ALL
// reads it; after the last OpenNext answers False and the data set stays
// as it is.
TEST_F(UpdaterServer, UpdaterOpenNextReadsEachFurtherCursor) {
  ASSERT_TRUE(pg->Exec("CREATE FUNCTION " + schema +
                       ".curs(OUT c1 refcursor, OUT c2 refcursor, OUT c3 refcursor) LANGUAGE plpgsql AS "
                       "$$BEGIN OPEN c1 FOR SELECT g AS a FROM generate_series(1, 3) g; "
                       "OPEN c2 FOR SELECT 'x' || g AS b FROM generate_series(1, 2) g; "
                       "OPEN c3 FOR SELECT g * 10 AS c, 'y' AS d FROM generate_series(1, 4) g; END$$")
                  .Ok);
  std::vector<std::vector<Row>> want;
  {
    zeltest::PgOracle pq(ConnInfo());
    ASSERT_TRUE(pq.Exec("BEGIN").Ok);
    PgResult names = pq.Exec("SELECT * FROM " + schema + ".curs()");
    ASSERT_EQ(names.Rows.size(), 1u);
    for (const auto& name : names.Rows[0]) want.push_back(pq.Exec("FETCH ALL FROM " + Ident(pq, *name)).Rows);
    pq.Exec("COMMIT");
  }
  ASSERT_EQ(want.size(), 3u);
  auto rows = [](TDataSet& ds) {
    std::vector<Row> out;
    for (ds.First(); !ds.Eof(); ds.Next()) {
      Row row;
      for (int i = 0; i < ds.FieldCount(); ++i) row.push_back(ds.Fields(i)->GetAsString());
      out.push_back(row);
    }
    return out;
  };
  auto walk = [&](TCustomKdDataSet& ds) {
    connection->StartTransaction();
    TKdDataSetService& service = ds.DataSetService();
    // A closed data set is opened on its first cursor.
    EXPECT_TRUE(service.OpenNext());
    EXPECT_EQ(rows(ds), want[0]);
    EXPECT_TRUE(service.OpenNext());
    EXPECT_EQ(ds.Fields(0)->FieldName, "b");
    EXPECT_EQ(rows(ds), want[1]);
    EXPECT_TRUE(service.OpenNext());
    EXPECT_EQ(ds.Fields(1)->FieldName, "d");
    EXPECT_EQ(rows(ds), want[2]);
    EXPECT_FALSE(service.OpenNext());
    ASSERT_TRUE(ds.Active());
    EXPECT_EQ(ds.Fields(0)->FieldName, "c");
    EXPECT_EQ(rows(ds), want[2]);
    ds.Close();
    connection->Commit();
  };
  TestPgDataSet ds;
  ds.SetConnection(connection.get());
  ds.ProcName = schema + ".curs";
  walk(ds);
  // A statement of no cursor has no further one.
  auto plain = Open("SELECT 1 AS one");
  EXPECT_FALSE(plain->DataSetService().OpenNext());
  EXPECT_TRUE(plain->Active());
}

// The current schema, quoted, names the schema for the server.
TEST_F(UpdaterServer, UpdaterCurrentSchemaIsAcceptedByTheServer) {
  ASSERT_TRUE(pg->Exec("CREATE SCHEMA \"we\"\"ird\"").Ok);
  ASSERT_TRUE(pg->Exec("CREATE TABLE \"we\"\"ird\".t (n integer)").Ok);
  TPgConnection c(nullptr);
  zeltest::Configure(c, *FEnv, FEnv->Admin, zeltest::kLoggedDatabase);
  c.SetSchema("\"we\"\"ird\"");
  c.Connect();
  TestPgDataSet ds;
  ds.SetConnection(&c);
  ds.SetSQL("SELECT * FROM t");
  ds.Open();
  std::string name = ds.Service().GetCurrentSchema();
  EXPECT_EQ(name, "\"we\"\"ird\"");
  PgResult r = pg->Exec("SELECT count(*) FROM " + name + ".t");
  EXPECT_TRUE(r.Ok) << r.Error;
  ds.Close();
  pg->Exec("DROP SCHEMA \"we\"\"ird\" CASCADE");
}

INSTANTIATE_TEST_SUITE_P(Through, UpdaterPosting,
                         ::testing::Values(zeltest::TDataSetKind::Frame, zeltest::TDataSetKind::Query),
                         zeltest::KindName);

}  // namespace
