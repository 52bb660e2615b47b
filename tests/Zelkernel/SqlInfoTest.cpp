// The PostgreSQL dialect's reading of a select list: a cast after a column
// keeps it a column, anything after the cast makes the item an expression.
#include <gtest/gtest.h>

#include "Zelkernel/Zelsqlinfo.h"

namespace zel {
namespace {

TEST(PgSQLInfo, ACastKeepsAColumnAndWhatFollowsItMakesAnExpression) {
  struct Col {
    String name, table, alias;
  };
  struct Case {
    const char* sql;
    std::vector<Col> cols;
  };
  const Case cases[] = {
      {"SELECT a::int4, t.b::text AS bt, c::varchar(10) cv FROM t",
       {{"a", "", ""}, {"b", "t", "bt"}, {"c", "", "cv"}}},
      {"SELECT a::pg_catalog.int4, b::numeric(10, 2)::text, c::int[] FROM t",
       {{"a", "", ""}, {"b", "", ""}, {"c", "", ""}}},
      {"SELECT a::int + 1, b::text || 'x' AS s, c::, d FROM t",
       {{"", "", ""}, {"", "", "s"}, {"", "", ""}, {"d", "", ""}}},
      {"SELECT s.t.a::text x FROM s.t", {{"a", "s.t", "x"}}},
  };
  for (const auto& c : cases) {
    TVqColumnsInfo cols;
    PgSQLInfo().ParseColumnsInfo(c.sql, cols);
    ASSERT_EQ(cols.Count(), int(c.cols.size())) << c.sql;
    for (int i = 0; i < cols.Count(); ++i) {
      SCOPED_TRACE(String(c.sql) + " #" + std::to_string(i));
      EXPECT_EQ(cols[i]->Name, c.cols[size_t(i)].name);
      EXPECT_EQ(cols[i]->Table, c.cols[size_t(i)].table);
      EXPECT_EQ(cols[i]->Alias, c.cols[size_t(i)].alias);
    }
  }
}

}  // namespace
}  // namespace zel
