// Stored routines against the scratch cluster: the parameters agree with
// pg_proc, the call runs the routine that was described (overloads,
// schemas, VARIADIC), output values equal what libpq reads from the same
// call, cursors a function returns are read one after another, and hostile
// names never change the text sent.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include "RecordSetSupport.h"
#include "Zeltypes/IntervalValue.h"
#include "Zeltypes/RowValues.h"

namespace zel {
namespace {

using rstest::Libpq;
using rstest::PqConn;
using rstest::PqRes;
using zeltest::EngineScalar;
using zeltest::MakeConnection;

// Bytes as the server writes a bytea.
std::string Hex(const std::string& bytes) {
  // Lower-case digits, because the result is compared as a string with the text libpq returns: the
  // bytes "ab" followed by 00 and FF become \x616200ff.
  static const char digits[] = "0123456789abcdef";
  std::string out = "\\x";
  // The unsigned type keeps the shift within 0 to 15 for bytes above 127; a negative char would
  // index before the digits.
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

// Gives a parameter the text form LibpqRow produces, so that both sides compare as plain strings.
// NULL becomes the same "<null>" marker there and here, which keeps it apart from an empty string.
std::string Value(TParamDesc* p) {
  if (p->GetNull()) return "<null>";
  // Value objects as their text.
  if (auto* row = dynamic_cast<TPgRow*>(p->GetObject())) return row->GetAsString();
  if (auto* value = dynamic_cast<TPgSharedObject*>(p->GetObject())) return value->GetAsString();
  // A blob holds raw bytes while libpq hands over a bytea in its hex text, hence the conversion.
  if (auto* blob = dynamic_cast<TBlob*>(p->GetObject())) return Hex(blob->GetAsString());
  return p->GetValue().AsString();
}

// Runs the statement on the separate libpq connection and joins the columns of its first row with
// "|". Callers pass queries that give one row; further rows would be ignored.
std::string LibpqRow(PGconn* pq, const std::string& sql) {
  PqRes r(PQexec(pq, sql.c_str()));
  // A failed query is recorded but does not stop the function: its result has no fields, so the
  // loop is skipped and the caller compares against an empty string.
  EXPECT_EQ(PQresultStatus(r.get()), PGRES_TUPLES_OK) << PQerrorMessage(pq);
  std::string out;
  for (int j = 0; j < PQnfields(r.get()); ++j)
    out += (j ? "|" : "") + std::string(PQgetisnull(r.get(), 0, j) ? "<null>" : PQgetvalue(r.get(), 0, j));
  return out;
}

// LoadFixture runs this script only while zp.rows(int) is missing, so an edited routine takes
// effect only on a cluster that does not hold that function yet. In zp.two the first cursor gets a
// name that needs quoting, and the second is left NULL so that the server picks one.
const char* const Fixture =
    "DROP SCHEMA IF EXISTS zp CASCADE; DROP SCHEMA IF EXISTS zp_other CASCADE;"
    "CREATE SCHEMA zp; CREATE SCHEMA zp_other;"
    "CREATE FUNCTION zp.two(OUT a refcursor, OUT b refcursor) LANGUAGE plpgsql AS $$ BEGIN "
    "  a := 'we\"ird; name'; OPEN a FOR SELECT g, 'r' || g FROM generate_series(1, 30) g;"
    "  OPEN b FOR SELECT 'second' AS s, now() IS NOT NULL AS t; END $$;"
    "CREATE FUNCTION zp.outs(a int, INOUT b text, OUT c numeric) LANGUAGE sql AS "
    "  $$ SELECT b || a, a * 1.5 $$;"
    "CREATE FUNCTION zp.scalar(a int, b int DEFAULT 2) RETURNS int LANGUAGE sql AS $$ SELECT a * b $$;"
    "CREATE FUNCTION zp.ov(a int) RETURNS text LANGUAGE sql AS $$ SELECT 'int' $$;"
    "CREATE FUNCTION zp.ov(a text) RETURNS text LANGUAGE sql AS $$ SELECT 'text' $$;"
    "CREATE FUNCTION zp.ov(a int, b int) RETURNS text LANGUAGE sql AS $$ SELECT 'int,int' $$;"
    "CREATE FUNCTION zp_other.ov(a int) RETURNS text LANGUAGE sql AS $$ SELECT 'other' $$;"
    "CREATE FUNCTION zp.var(k int, VARIADIC xs int[]) RETURNS int LANGUAGE sql AS "
    "  $$ SELECT k * (SELECT sum(x) FROM unnest(xs) x)::int $$;"
    "CREATE FUNCTION zp.\"odd \"\"na;me\"(\"p\"\"x; DROP\" int, \"new\nline\" text) RETURNS text "
    "  LANGUAGE sql AS $$ SELECT $2 || $1 $$;"
    "CREATE FUNCTION zp.fails(a int) RETURNS int LANGUAGE plpgsql AS $$ BEGIN "
    "  RAISE EXCEPTION 'bad %', a USING DETAIL = 'the detail', HINT = 'the hint', ERRCODE = '22012'; END $$;"
    "CREATE FUNCTION zp.rows(n int) RETURNS TABLE(i int, s text) LANGUAGE sql AS "
    "  $$ SELECT g, 'x' || g FROM generate_series(1, n) g $$;";

// Tests of this file run side by side: the first creates the routines under
// a lock, the others find them in place (the script runs as one transaction).
void LoadFixture(TPgSQLConnection& conn) {
  // The lock covers both the check and the creation. Without it two tests could both find the
  // function missing, and the second script would drop the schema while the first test is already
  // using it.
  conn.ExecuteSQL("SELECT pg_advisory_lock(6231)");
  // to_regprocedure gives NULL for an unknown function where a regprocedure cast would raise an
  // error; the cast to int turns the answer into "1" or "0".
  if (EngineScalar(conn, "SELECT (to_regprocedure('zp.rows(int)') IS NULL)::int") == "1")
    conn.ExecuteSQL(Fixture);
  conn.ExecuteSQL("SELECT pg_advisory_unlock(6231)");
}

// Describes the named routine over the connection and returns a command ready for its parameter
// values. The text with named parameters goes to userSQL if the caller wants it. An unknown
// routine already throws here, before anything is executed, and the connection has to outlive the
// command.
std::unique_ptr<TPgSQLCommand> Call(TPgSQLConnection& conn, const String& name, String* userSQL = nullptr) {
  auto cmd = std::make_unique<TPgSQLCommand>();
  cmd->SetConnection(&conn);
  String text = cmd->CreateProcCall(name, true, false);
  if (userSQL) *userSQL = text;
  return cmd;
}

TEST(ProcsServer, OutputParametersEqualLibpqsRowOfTheSameCall) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prSchema, String("zp"));
  conn->Connect("");
  PqConn pq = Libpq(*env);
  LoadFixture(*conn);
  // The same calls are repeated for each forced protocol value, and the results must not depend on
  // it.
  for (int forced : {0, 1, 2}) {
    SCOPED_TRACE(forced);
    String user;
    auto outs = Call(*conn, "outs", &user);
    // The schema comes from the prSchema property, since the call names only "outs". The OUT
    // parameter c is described but is no argument of the SELECT, and a routine with several
    // outputs is read as a row source.
    EXPECT_EQ(user, "SELECT * FROM zp.outs(:a::integer, :b::text)");
    ASSERT_EQ(outs->Params().Count(), 3);
    EXPECT_EQ(outs->Params()[1]->GetParamType(), pdInputOutput);
    EXPECT_EQ(outs->Params()[2]->GetParamType(), pdOutput);
    outs->SetProp(prForceProtocol, forced);
    outs->FindParam("a")->SetDataType(dtInt32);
    outs->FindParam("a")->SetValue(Variant(4));
    outs->FindParam("b")->SetValue(Variant(String("it's ")));
    outs->Execute();
    // NUMERIC arrives as a double: compared as a number.
    std::string theirs = LibpqRow(pq.get(), "SELECT * FROM zp.outs(4, 'it''s ')");
    // The libpq row is "it's 4|6.0": the part before the bar belongs to b, and the part after it
    // is compared with c as the number 6. The split relies on b holding no bar of its own.
    EXPECT_EQ(Value(outs->FindParam("b")), theirs.substr(0, theirs.find('|')));
    EXPECT_EQ(std::stod(Value(outs->FindParam("c"))), std::stod(theirs.substr(theirs.find('|') + 1)));

    auto scalar = Call(*conn, "zp.scalar", &user);
    EXPECT_EQ(user, "SELECT zp.scalar(:a::integer, :b::integer)");
    // A plain return value becomes an extra parameter in front of the arguments, so a and b move
    // to positions 1 and 2. An argument with a default is described like the others.
    ASSERT_EQ(scalar->Params().Count(), 3);
    EXPECT_EQ(scalar->Params()[0]->GetName(), "result");
    EXPECT_EQ(scalar->Params()[0]->GetParamType(), pdResult);
    scalar->SetProp(prForceProtocol, forced);
    scalar->FindParam("a")->SetValue(Variant(6));
    scalar->FindParam("b")->SetValue(Variant(7));
    scalar->Execute();
    EXPECT_EQ(Value(scalar->FindParam("result")), LibpqRow(pq.get(), "SELECT zp.scalar(6, 7)"));

    // VARIADIC arguments are inputs, passed as the array they are.
    auto var = Call(*conn, "var", &user);
    // The keyword has to be in the call: without it the server would take the array as a single
    // element of the list and find no matching function. Both sides compute 3 * (1 + 2 + 3) = 18,
    // libpq from separate arguments.
    EXPECT_EQ(user, "SELECT zp.var(:k::integer, VARIADIC :xs::integer[])");
    var->SetProp(prForceProtocol, forced);
    var->FindParam("k")->SetValue(Variant(3));
    var->FindParam("xs")->SetValue(Variant(String("{1,2,3}")));
    var->Execute();
    EXPECT_EQ(Value(var->FindParam("result")), LibpqRow(pq.get(), "SELECT zp.var(3, 1, 2, 3)"));
  }
  // A set-returning routine's columns are its rows, not parameters.
  auto rows = Call(*conn, "rows");
  ASSERT_EQ(rows->Params().Count(), 1);
  EXPECT_EQ(rows->Params()[0]->GetName(), "n");
  // The lookup itself fails for a name that is not in the catalog, so the exception comes from
  // Call and not from an execution.
  EXPECT_THROW(Call(*conn, "nosuch"), Exception);
}

TEST(ProcsServer, OverloadKIsTheSameRoutineInDescribeAndCall) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prSchema, String("zp, zp_other"));
  conn->Connect("");
  PqConn pq = Libpq(*env);
  LoadFixture(*conn);
  // The catalog's order of the overloads: search path, then OID.
  PqRes order(
      PQexec(pq.get(),
             "SELECT pg_get_function_identity_arguments(p.oid), p.prosrc FROM pg_proc p JOIN pg_namespace n "
             "ON n.oid = p.pronamespace WHERE p.proname = 'ov' AND n.nspname IN ('zp', 'zp_other') ORDER BY "
             "n.nspname <> 'zp', p.oid"));
  // Three overloads live in zp and one in zp_other. The sort key is false for zp, which puts its
  // overloads first. The loop below reads rows 0 to 3, so a different count has to end the test
  // here.
  ASSERT_EQ(PQntuples(order.get()), 4);
  for (int k = 1; k <= 4; ++k) {
    SCOPED_TRACE(k);
    // The suffix selects an overload by position, counted from 1, while the libpq rows count from
    // 0.
    auto cmd = Call(*conn, "ov:" + std::to_string(k));
    std::string args;
    for (int i = 0; i < cmd->Params().Count(); ++i)
      if (cmd->Params()[i]->GetParamType() == pdInput) {
        // Rebuilds the argument list from the described inputs, leaving out the result: the
        // overload with two integers gives "a integer, b integer". The value is chosen by the same
        // type, so that each overload receives what it declares.
        TParamDesc* p = cmd->Params()[i];
        args += (args.empty() ? "" : ", ") + std::string(p->GetName()) + " " +
                (p->GetDataType() == dtInt32 ? "integer" : "text");
        p->SetValue(p->GetDataType() == dtInt32 ? Variant(1) : Variant(String("1")));
      }
    EXPECT_EQ(args, PQgetvalue(order.get(), k - 1, 0));
    cmd->Execute();
    std::string body = PQgetvalue(order.get(), k - 1, 1);
    // Each body returns a literal that names its own overload, so finding the result in the body
    // proves which routine ran. The quotes matter: a bare int would also be found in 'int,int',
    // but 'int' with its quotes is not.
    EXPECT_NE(body.find("'" + std::string(Value(cmd->FindParam("result"))) + "'"), std::string::npos) << body;
  }
  // An explicit schema is honoured with several schemas on the path.
  auto other = Call(*conn, "zp_other.ov");
  // zp comes first on the path and has an ov(int) as well, so the answer "other" can come only
  // from the schema given in the name.
  other->FindParam("a")->SetValue(Variant(1));
  other->Execute();
  EXPECT_EQ(Value(other->FindParam("result")), "other");
  EXPECT_THROW(Call(*conn, "ov:5"), Exception);
}

TEST(ProcsServer, HostileNamesNeverChangeTheTextSent) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prSchema, String("zp"));
  conn->Connect("");
  LoadFixture(*conn);
  String user;
  auto cmd = Call(*conn, "\"odd \"\"na;me\"", &user);
  // The name is quoted again with its inner quotes doubled, and the parameter names are gone from
  // this text: only numbered placeholders remain.
  EXPECT_EQ(cmd->GetFinalSQL(), "SELECT zp.\"odd \"\"na;me\"($1::integer, $2::text)");
  ASSERT_EQ(cmd->Params().Count(), 3);
  // Position 0 is the result. In the parameter's name the doubled quote is read as one and the
  // blank becomes an underscore, while the line break in the next name stays as it is.
  EXPECT_EQ(cmd->Params()[1]->GetName(), "p\"x;_DROP");
  EXPECT_EQ(cmd->Params()[2]->GetName(), "new\nline");
  cmd->Params()[1]->SetValue(Variant(5));
  cmd->Params()[2]->SetValue(Variant(String("v'; --")));
  cmd->Execute();
  EXPECT_EQ(Value(cmd->FindParam("result")), "v'; --5");
  // The text with named parameters parses back to the same statement.
  auto again = std::make_unique<TPgSQLCommand>();
  again->SetSQL(user);
  EXPECT_EQ(again->GetFinalSQL(), cmd->GetFinalSQL());
  // One parameter fewer than above: a command given only text knows the names it finds there, and
  // the result is not among them.
  ASSERT_EQ(again->Params().Count(), 2);
  EXPECT_EQ(again->Params()[0]->GetName(), "p\"x;_DROP");
  EXPECT_EQ(again->Params()[1]->GetName(), "new\nline");
  // A name with quotes and semicolons that names nothing: not found, and
  // the session goes on.
  EXPECT_THROW(Call(*conn, "zp.\"x'; DROP SCHEMA zp CASCADE; --\""), Exception);
  // A count of 1 shows that the DROP SCHEMA inside the name was not executed.
  EXPECT_EQ(EngineScalar(*conn, "SELECT count(*) FROM pg_namespace WHERE nspname = 'zp'"), "1");
}

TEST(ProcsServer, ServerErrorsArriveWithEveryField) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prSchema, String("zp"));
  conn->Connect("");
  PqConn pq = Libpq(*env);
  LoadFixture(*conn);
  // The server writes a function's name in the error context with its schema only if the search
  // path does not lead to it. Both sessions therefore need the same path, or the context fields
  // would differ.
  PqRes(PQexec(pq.get(), "SET search_path TO zp"));
  PqRes r(PQexec(pq.get(), "SELECT zp.fails(3::integer)"));
  auto cmd = Call(*conn, "fails");
  cmd->FindParam("a")->SetValue(Variant(3));
  try {
    cmd->Execute();
    ADD_FAILURE() << "no error";
  } catch (const EPgError& e) {
    // Pairs libpq's field codes with the letters under which the engine's exception keeps the same
    // fields.
    for (auto [code, type] : {std::pair{PG_DIAG_SQLSTATE, 'C'},
                              {PG_DIAG_MESSAGE_PRIMARY, 'M'},
                              {PG_DIAG_MESSAGE_DETAIL, 'D'},
                              {PG_DIAG_MESSAGE_HINT, 'H'},
                              {PG_DIAG_CONTEXT, 'W'},
                              {PG_DIAG_SOURCE_FUNCTION, 'R'}}) {
      // libpq returns a null pointer for a field the server did not send; it is compared as an
      // empty string.
      const char* expected = PQresultErrorField(r.get(), code);
      EXPECT_EQ(e.GetField(type), expected ? expected : "") << type;
    }
  }
  EXPECT_EQ(EngineScalar(*conn, "SELECT 1"), "1");
}

TEST(ProcsServer, AFunctionReturningTwoCursorsFetchesBoth) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prSchema, String("zp"));
  conn->Connect("");
  PqConn pq = Libpq(*env);
  LoadFixture(*conn);
  // The function's cursors live only until the transaction ends, so the call and both rounds of
  // fetching have to share one.
  conn->GetInternalTransaction()->StartTransaction();
  TPgSQLRecordSet rs;
  auto owned = std::make_unique<TPgSQLCommand>();
  owned->SetConnection(conn.get());
  // The record set takes over the command below; this pointer stays usable for as long as the
  // record set keeps it.
  TPgSQLCommand* cmd = owned.get();
  rs.SetCommand(std::move(owned));
  cmd->CreateProcCall("two", true, false);
  ASSERT_EQ(cmd->Params().Count(), 2);
  EXPECT_EQ(cmd->Params()[0]->GetDataType(), dtCursor);
  rs.FFetchAll = true;
  rs.Open();
  // Opening the record set runs the function and reads its first cursor, the one whose name
  // contains a quote, a semicolon and a blank.
  EXPECT_EQ(rstest::ReadAll(rs),
            rstest::LibpqRows(pq.get(), "SELECT g, 'r' || g FROM generate_series(1, 30) g"));
  rs.Close();
  // The first cursor is already used up by the record set, so this yields the second, and the next
  // request reports the end with a null pointer.
  TPgCursor* second = cmd->GetNextCursor();
  ASSERT_NE(second, nullptr);
  EXPECT_EQ(cmd->GetNextCursor(), nullptr);
  // The second cursor has other columns, text and boolean instead of integer and text. The record
  // set is unprepared before the command is given that cursor, and opening it then reads the
  // cursor without a new call of the function.
  rs.Unprepare();
  cmd->SetCursor(second);
  rs.Open();
  EXPECT_EQ(rstest::ReadAll(rs), (rstest::Rows{{std::string("second"), std::string("t")}}));
  rs.Close();
  rs.Unprepare();
  conn->GetInternalTransaction()->Commit();
  EXPECT_EQ(rstest::Leftovers(*conn), "0/0");
}

TEST(ProcsServer, ProceduresWithOutAndInOutOnEachServer) {
  ZEL_REQUIRE_SERVER(env);
  struct Server {
    const char* Variable;  // nullptr: the main cluster
    int Major;
  } servers[] = {{nullptr, 15}, {"ZEL_PG10_PORT", 10}, {"ZEL_PG13_PORT", 13}, {"ZEL_PG18_PORT", 18}};
  for (const Server& s : servers) {
    SCOPED_TRACE(s.Major);
    // A fresh copy for each server, so that a port set in one pass does not carry over to the
    // next.
    zeltest::ServerEnv other = *env;
    if (s.Variable) {
      const char* port = std::getenv(s.Variable);
      ASSERT_NE(port, nullptr) << s.Variable << " is not set: run the tests through scripts/test";
      other.Port = std::atoi(port);
    }
    auto conn = MakeConnection(other, env->Md5User);
    conn->SetProp(prSchema, String("zp_v"));
    conn->Connect("");
    // The path may name a schema that does not exist yet, so connecting before this statement
    // works. Every pass builds its own routine, because the releases accept different
    // declarations.
    conn->ExecuteSQL("DROP SCHEMA IF EXISTS zp_v CASCADE; CREATE SCHEMA zp_v");
    if (s.Major < 11) {
      // Before procedures: a function with OUT parameters, called by SELECT.
      conn->ExecuteSQL(
          "CREATE FUNCTION zp_v.p(a int, INOUT b text, OUT c int) LANGUAGE sql AS $$ SELECT b || a, a * 2 "
          "$$");
    } else if (s.Major < 14) {
      // Before 14 a procedure cannot declare OUT parameters, so c has to be INOUT here.
      conn->ExecuteSQL(
          "CREATE PROCEDURE zp_v.p(a int, INOUT b text, INOUT c int) LANGUAGE plpgsql AS "
          "$$ BEGIN b := b || a; c := a * 2; END $$");
    } else {
      // From 14 on c can be a true output, and CALL still needs an argument in its place.
      conn->ExecuteSQL(
          "CREATE PROCEDURE zp_v.p(a int, INOUT b text, OUT c int) LANGUAGE plpgsql AS "
          "$$ BEGIN b := b || a; c := a * 2; END $$");
    }
    String user;
    auto cmd = Call(*conn, "p", &user);
    // The function's SELECT lists its inputs only, whereas CALL lists c too, for the INOUT and the
    // OUT declaration alike.
    EXPECT_EQ(user, s.Major < 11 ? "SELECT * FROM zp_v.p(:a::integer, :b::text)"
                                 : "CALL zp_v.p(:a::integer, :b::text, :c::integer)");
    cmd->FindParam("a")->SetValue(Variant(21));
    cmd->FindParam("b")->SetValue(Variant(String("x")));
    cmd->Execute();
    // The text "x" followed by 21 gives x21, and 21 * 2 gives 42. The test sets no value for c,
    // even where it is declared INOUT.
    EXPECT_EQ(Value(cmd->FindParam("b")) + "|" + Value(cmd->FindParam("c")), "x21|42");
    // Rows of the parameter arrays: every row's values reach that row.
    for (const char* name : {"a", "b", "c"}) cmd->FindParam(name)->SetArraySize(3);
    // Each row gets a different a, so results stored in the wrong row would show: row 2 sends 2
    // and "r" and must get back "r2" and 4.
    for (int r = 0; r < 3; ++r) {
      cmd->FindParam("a")->SetItemValue(r, Variant(r));
      cmd->FindParam("b")->SetItemValue(r, Variant(String("r")));
    }
    cmd->Execute(3, 0);
    std::string got;
    for (int r = 0; r < 3; ++r)
      got += std::string(cmd->FindParam("b")->GetItemValue(r).AsString()) + ":" +
             std::string(cmd->FindParam("c")->GetItemValue(r).AsString()) + " ";
    EXPECT_EQ(got, "r0:0 r1:2 r2:4 ");
  }
}

// Output values held in value objects (an interval, a composite row, a
// bytea) land in the parameter's own object: one the application gave the
// parameter sees the value, and no parameter keeps a record's object.
TEST(ProcsServer, ValueObjectOutputsLandInTheParametersOwnObjects) {
  ZEL_REQUIRE_SERVER(env);
  auto conn = MakeConnection(*env, env->TrustUser);
  conn->SetProp(prSchema, String("zp_obj"));
  conn->Connect("");
  PqConn pq = Libpq(*env);
  conn->ExecuteSQL(
      "DROP SCHEMA IF EXISTS zp_obj CASCADE; CREATE SCHEMA zp_obj;"
      "CREATE TYPE zp_obj.pair AS (n int, s text);"
      "CREATE FUNCTION zp_obj.f(INOUT iv interval, OUT r zp_obj.pair, INOUT b bytea) LANGUAGE sql AS "
      "  $$ SELECT iv * 2, ROW(7, 'it''s')::zp_obj.pair, b || '\\x00ff'::bytea $$");
  for (int forced : {0, 1, 2}) {
    SCOPED_TRACE(forced);
    auto cmd = Call(*conn, "f");
    cmd->SetProp(prForceProtocol, forced);
    TParamDesc* iv = cmd->FindParam("iv");
    TParamDesc* r = cmd->FindParam("r");
    TParamDesc* b = cmd->FindParam("b");
    // The pointers are used directly from here on, so a parameter that was not found has to end
    // the test first.
    ASSERT_TRUE(iv && r && b);
    ASSERT_EQ(iv->GetDataType(), dtPgInterval);
    // The application's own interval, kept beside the parameter.
    auto mine = TSharedRef<TPgInterval>::Adopt(new TPgInterval());
    mine->SetAsString("1 day 02:00:00");
    // The parameter shares this object instead of receiving a copy, which lets the test read the
    // output through its own reference.
    iv->SetValue(Variant::ShareObject(mine.Get()));
    b->SetValue(Variant(String("ab")));
    cmd->Execute();
    std::string theirs = LibpqRow(pq.get(), "SELECT * FROM zp_obj.f('1 day 02:00:00', 'ab')");
    // The doubled interval is read from the application's object, not through the parameter. The
    // whole row is "2 days 04:00:00|(7,it's)|\x616200ff".
    EXPECT_EQ(std::string(mine->GetAsString()) + "|" + Value(r) + "|" + Value(b), theirs);
    // Equal text alone would not show this: the parameter must still hold the very same object
    // after the call, not a replacement with the same value.
    EXPECT_EQ(iv->GetObject(), mine.Get());
    // A text parameter gets the row's text, not the row.
    EXPECT_FALSE(r->GetValue().IsObject());
    // The values outlive the statement and its reader.
    cmd.reset();
  }
}

}  // namespace
}  // namespace zel
