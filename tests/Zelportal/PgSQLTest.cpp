// The SQL component without a server: its defaults, the settings handed to
// a new engine command and pushed to an existing one, and the form text of
// the SQL, update-SQL, metadata and data-source components.
#include <gtest/gtest.h>

#include "Zelportal/PgSQL.h"

using namespace zel;

namespace {

struct OpenPgSQL : TPgSQL {
  using TPgSQL::CreateICommand;
  using TPgSQL::TPgSQL;
};

Variant Prop(TVqCommand& cmd, int id) {
  Variant v;
  EXPECT_TRUE(cmd.GetProp(id, v)) << id;
  return v;
}

TEST(PgSQL, PgSQLSettingsWaitForTheCommandThenArePushed) {
  OpenPgSQL sql(nullptr);
  sql.SetCommandTimeout(9);
  sql.SetUseParamTypes(true);
  sql.SetDistinctParams(false);
  EXPECT_EQ(sql.GetICommand(), nullptr);
  sql.CreateICommand();
  TVqCommand* cmd = sql.GetICommand();
  ASSERT_NE(dynamic_cast<TPgSQLCommand*>(cmd), nullptr);
  EXPECT_EQ(Prop(*cmd, prCommandTimeout).AsInteger(), 9);
  EXPECT_TRUE(Prop(*cmd, prUseParamTypes).AsBoolean());
  EXPECT_FALSE(Prop(*cmd, prDistinctParams).AsBoolean());
  sql.SetCommandTimeout(3);
  sql.SetUseParamTypes(false);
  sql.SetDistinctParams(true);
  EXPECT_EQ(sql.GetICommand(), cmd);
  EXPECT_EQ(Prop(*cmd, prCommandTimeout).AsInteger(), 3);
  EXPECT_FALSE(Prop(*cmd, prUseParamTypes).AsBoolean());
  EXPECT_TRUE(Prop(*cmd, prDistinctParams).AsBoolean());
  // The parameters are PostgreSQL parameters.
  sql.SetSQL("SELECT :a");
  ASSERT_NE(sql.FindParam("a"), nullptr);
  EXPECT_NE(sql.ParamByName("A")->GetAsPgDate(), nullptr);
}

TEST(PgSQL, PgSQLComponentsStreamTheirPublishedProperties) {
  TPgConnection conn(nullptr);
  conn.Name = "Conn";
  auto* sql = new TPgSQL(&conn);
  sql->Name = "S";
  sql->SetConnection(&conn);
  sql->SetSQL("INSERT INTO t VALUES (:a)");
  sql->SetCommandTimeout(30);
  sql->SetUnpreparedExecute(true);
  sql->SetDistinctParams(false);
  sql->ParamCheck = false;
  auto* update = new TPgUpdateSQL(&conn);
  update->Name = "U";
  update->ModifySQL = "UPDATE t SET a = :a WHERE a = :OLD_a";
  auto* meta = new TPgMetaData(&conn);
  meta->Name = "M";
  meta->SetConnection(&conn);
  meta->MetaDataKind = "Tables";
  auto* source = new TPgDataSource(&conn);
  source->Name = "D";
  source->SetDataSet(meta);
  String text = WriteComponentText(conn);
  EXPECT_EQ(text,
            "object Conn: TPgConnection\n"
            "  object S: TPgSQL\n"
            "    Connection = 'Conn'\n"
            "    CommandTimeout = 30\n"
            "    UnpreparedExecute = True\n"
            "    DistinctParams = False\n"
            "    ParamCheck = False\n"
            "    SQL = 'INSERT INTO t VALUES (:a)'\n"
            "  end\n"
            "  object U: TPgUpdateSQL\n"
            "    ModifySQL = 'UPDATE t SET a = :a WHERE a = :OLD_a'\n"
            "  end\n"
            "  object M: TPgMetaData\n"
            "    MetaDataKind = 'Tables'\n"
            "    Connection = 'Conn'\n"
            "  end\n"
            "  object D: TPgDataSource\n"
            "    DataSet = 'M'\n"
            "  end\n"
            "end\n");
  TPgConnection back(nullptr);
  ReadComponentText(back, text);
  ASSERT_EQ(back.ComponentCount(), 4);
  auto* s2 = dynamic_cast<TPgSQL*>(back.FindComponent("S"));
  ASSERT_NE(s2, nullptr);
  EXPECT_EQ(s2->Connection(), &back);
  EXPECT_EQ(s2->CommandTimeout(), 30);
  EXPECT_TRUE(s2->UnpreparedExecute());
  EXPECT_FALSE(s2->DistinctParams());
  EXPECT_FALSE(s2->ParamCheck);
  EXPECT_EQ(s2->SQL(), sql->SQL());
  auto* u2 = dynamic_cast<TPgUpdateSQL*>(back.FindComponent("U"));
  ASSERT_NE(u2, nullptr);
  EXPECT_EQ(u2->GetSQLIndex(2), update->ModifySQL);
  ASSERT_TRUE(u2->SQLClass());
  std::unique_ptr<TComponent> runner(u2->SQLClass()(nullptr));
  EXPECT_EQ(runner->ClassName(), "TPgSQL");
  auto* m2 = dynamic_cast<TPgMetaData*>(back.FindComponent("M"));
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->Connection(), &back);
  EXPECT_EQ(m2->MetaDataKind, "Tables");
  auto* d2 = dynamic_cast<TPgDataSource*>(back.FindComponent("D"));
  ASSERT_NE(d2, nullptr);
  EXPECT_EQ(d2->DataSet(), m2);
  // A reference to a component the form does not hold is refused.
  TPgConnection other(nullptr);
  EXPECT_THROW(
      ReadComponentText(other,
                        "object Conn: TPgConnection\n  object S: TPgSQL\n    Connection = 'Nobody'\n  "
                        "end\nend\n"),
      EReadError);
}

}  // namespace
