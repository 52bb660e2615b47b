// Every column of a query gets a field, and every field's text is the
// server's own: types the field-type map has no class of its own for come
// as text, and a bytea field's text is its bytes.
#include <gtest/gtest.h>

#include "PortalSupport.h"
#include "Zelportal/PgDataSet.h"

namespace zel {
namespace {

using zeltest::Configure;
using zeltest::PgOracle;

TEST(PgFieldText, EveryColumnGetsAFieldWithTheServersText) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  ASSERT_TRUE(admin.Connected());
  const char* types[] = {"pg_lsn",        "tsvector",   "macaddr",   "inet",   "cidr",   "jsonb", "json",
                         "xml",           "int4range",  "money",     "bit(3)", "varbit", "uuid",  "regclass",
                         "txid_snapshot", "int2vector", "oidvector", "tid",    "xid"};
  const char* literals[] = {"16/B374D848",
                            "a b",
                            "08:00:2b:01:02:03",
                            "10.1.2.3/8",
                            "10.0.0.0/8",
                            "{\"a\": [1, 2]}",
                            "{\"a\" : 1}",
                            "<x>y</x>",
                            "[1,5)",
                            "12.34",
                            "101",
                            "10110",
                            "a0eebc99-9c0b-4ef8-bb6d-6bb9bd380a11",
                            "pg_class",
                            "10:20:10,14,15",
                            "1 2",
                            "23 25",
                            "(1,2)",
                            "42"};
  std::string sql = "SELECT ";
  for (size_t i = 0; i < std::size(types); ++i)
    sql += std::string(i ? ", " : "") + "'" + literals[i] + "'::" + types[i] + " AS c" + std::to_string(i);

  TPgConnection conn(nullptr);
  Configure(conn, *env, env->TrustUser);
  conn.Connect();
  TPgQuery query(nullptr);
  query.SetConnection(&conn);
  query.SetSQL(sql);
  query.Open();
  ASSERT_EQ(query.FieldCount(), static_cast<int>(std::size(types)));
  for (size_t i = 0; i < std::size(types); ++i) {
    SCOPED_TRACE(types[i]);
    TField* f = query.FieldByName("c" + std::to_string(i));
    ASSERT_NE(f, nullptr);
    // A money field holds a number: the server's figure without its currency format.
    std::string cast = std::string(types[i]) == "money" ? "::numeric::text" : "::text";
    auto server = admin.Exec(std::string("SELECT '") + literals[i] + "'::" + types[i] + cast);
    ASSERT_TRUE(server.Ok) << server.Error;
    std::string text = f->GetAsString();
    // A GUID field writes its value in braces.
    if (std::string(types[i]) == "uuid") text = text.substr(1, text.size() - 2);
    EXPECT_EQ(text, server.Scalar());
  }
  query.Close();

  query.SetSQL("SELECT '\\x00ff41'::bytea AS b, ''::bytea AS e, NULL::bytea AS n");
  query.Open();
  EXPECT_EQ(std::string(query.FieldByName("b")->GetAsString()), std::string("\x00\xff"
                                                                            "A",
                                                                            3));
  EXPECT_EQ(std::string(query.FieldByName("e")->GetAsString()), "");
  EXPECT_EQ(std::string(query.FieldByName("n")->GetAsString()), "");
  query.Close();
}

}  // namespace
}  // namespace zel
