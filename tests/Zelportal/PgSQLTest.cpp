// The SQL component without a server: its defaults, the settings handed to
// a new engine command and pushed to an existing one, and the form text of
// the SQL, update-SQL, metadata and data-source components.
#include <gtest/gtest.h>

#include "Zelportal/PgSQL.h"
#include "rtl/Classes.h"

using namespace zel;

namespace {

// The using-declaration lets a test call CreateICommand itself, so it can choose the moment at
// which the engine command comes into being.
struct OpenPgSQL : TPgSQL {
  using TPgSQL::CreateICommand;
  using TPgSQL::TPgSQL;
};

// Reads one setting back from the engine command. A refused id is reported with its number, and
// the check is EXPECT because ASSERT cannot be used in a function that returns a value.
Variant Prop(TVqCommand& cmd, int id) {
  Variant v;
  EXPECT_TRUE(cmd.GetProp(id, v)) << id;
  return v;
}

TEST(PgSQL, PgSQLSettingsWaitForTheCommandThenArePushed) {
  OpenPgSQL sql(nullptr);
  // These three calls come before any command exists, so the component must keep the values
  // itself; the null check below shows that a setter does not create the command.
  sql.SetCommandTimeout(9);
  sql.SetUseParamTypes(true);
  sql.SetDistinctParams(false);
  EXPECT_EQ(sql.GetICommand(), nullptr);
  sql.CreateICommand();
  TVqCommand* cmd = sql.GetICommand();
  // A cast of null gives null, so this one check covers both a missing command and one of another
  // class before cmd is dereferenced.
  ASSERT_NE(dynamic_cast<TPgSQLCommand*>(cmd), nullptr);
  EXPECT_EQ(Prop(*cmd, prCommandTimeout).AsInteger(), 9);
  EXPECT_TRUE(Prop(*cmd, prUseParamTypes).AsBoolean());
  EXPECT_FALSE(Prop(*cmd, prDistinctParams).AsBoolean());
  // Each value is the reverse of, or differs from, the first round (9 becomes 3, true false, false
  // true), so a setter that only stored its value would leave the old one to be read below.
  sql.SetCommandTimeout(3);
  sql.SetUseParamTypes(false);
  sql.SetDistinctParams(true);
  // The same pointer means the setters changed the existing command instead of replacing it, which
  // also keeps cmd valid for the reads that follow.
  EXPECT_EQ(sql.GetICommand(), cmd);
  EXPECT_EQ(Prop(*cmd, prCommandTimeout).AsInteger(), 3);
  EXPECT_FALSE(Prop(*cmd, prUseParamTypes).AsBoolean());
  EXPECT_TRUE(Prop(*cmd, prDistinctParams).AsBoolean());
  // The parameters are PostgreSQL parameters.
  sql.SetSQL("SELECT :a");
  // The parameter is looked up as "a" here and as "A" below: names match without regard to case.
  ASSERT_NE(sql.FindParam("a"), nullptr);
  EXPECT_NE(sql.ParamByName("A")->GetAsPgDate(), nullptr);
}

TEST(PgSQL, PgSQLComponentsStreamTheirPublishedProperties) {
  // The connection is both the form's root and the owner of the four components below, which is
  // why they are written nested inside it, in the order of their creation.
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
  // The only statement set is also the only line U has in the expected text, so statements left
  // empty are not written.
  update->ModifySQL = "UPDATE t SET a = :a WHERE a = :OLD_a";
  auto* meta = new TPgMetaData(&conn);
  meta->Name = "M";
  meta->SetConnection(&conn);
  meta->MetaDataKind = "Tables";
  meta->SetFiltered(true);
  // The quotes inside the filter are doubled in the form text: 'a*' is written as ''a*'' within
  // the outer quotes.
  meta->SetFilter("TABLE_NAME = 'a*'");
  // The set of options is stored as a number, and these two flags together give the 3 in the
  // expected text.
  meta->SetFilterOptions(foCaseInsensitive | foNoPartialCompare);
  meta->SetIndexFieldNames("TABLE_SCHEMA; TABLE_NAME DESC");
  auto* source = new TPgDataSource(&conn);
  source->Name = "D";
  // A reference to another component is stored as that component's name, here 'M'; Connection =
  // 'Conn' names the root in the same way.
  source->SetDataSet(meta);
  String text = WriteComponentText(conn);
  // The whole text is compared, so it also fixes the order of the properties, which is not the
  // order of the calls above: MetaDataKind is set before the filter but written after it.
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
            "    Filtered = True\n"
            "    Filter = 'TABLE_NAME = ''a*'''\n"
            "    FilterOptions = 3\n"
            "    IndexFieldNames = 'TABLE_SCHEMA; TABLE_NAME DESC'\n"
            "    MetaDataKind = 'Tables'\n"
            "    Connection = 'Conn'\n"
            "  end\n"
            "  object D: TPgDataSource\n"
            "    DataSet = 'M'\n"
            "  end\n"
            "end\n");
  // This root has no name until the text is read, yet 'Conn' must resolve to it and not to the
  // connection that wrote the text; the pointer comparisons below tell the two apart.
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
  // Index 2 selects the statement that ModifySQL holds.
  EXPECT_EQ(u2->GetSQLIndex(2), update->ModifySQL);
  ASSERT_TRUE(u2->SQLClass());
  // SQLClass gives a maker function. It is called with a null owner, so the unique_ptr has to free
  // the component it makes.
  std::unique_ptr<TComponent> runner(u2->SQLClass()(nullptr));
  EXPECT_EQ(runner->ClassName(), "TPgSQL");
  auto* m2 = dynamic_cast<TPgMetaData*>(back.FindComponent("M"));
  ASSERT_NE(m2, nullptr);
  EXPECT_EQ(m2->Connection(), &back);
  EXPECT_EQ(m2->MetaDataKind, "Tables");
  EXPECT_TRUE(m2->Filtered());
  EXPECT_EQ(m2->Filter(), meta->Filter());
  EXPECT_EQ(m2->FilterOptions(), foCaseInsensitive | foNoPartialCompare);
  EXPECT_EQ(m2->IndexFieldNames(), meta->IndexFieldNames());
  auto* d2 = dynamic_cast<TPgDataSource*>(back.FindComponent("D"));
  ASSERT_NE(d2, nullptr);
  // The data source must point at the metadata component read beside it, not at the original one,
  // which still exists.
  EXPECT_EQ(d2->DataSet(), m2);
  // A reference to a component the form does not hold is refused.
  TPgConnection other(nullptr);
  EXPECT_THROW(
      ReadComponentText(other,
                        "object Conn: TPgConnection\n  object S: TPgSQL\n    Connection = 'Nobody'\n  "
                        "end\nend\n"),
      EReadError);
}

// A macro reference is "&name" where an operand may stand; inside strings,
// dollar quotes, quoted identifiers and comments, after an identifier, a
// number or a ")" ("&" is an operator there) and in "&&" it is text.
TEST(PgSQL, PgSQLMacrosReplaceReferencesWhereAnOperandStands) {
  struct Case {
    const char* Sql;
    const char* Final;
  };
  // With tab as t1 and cond as k > 1, "&TAB.k" becomes "t1.k": the dot ends the name and stays.
  // The escaped quote in E'\'&Tab' does not close the string, and the inner comment's end does not
  // close the outer one, since PostgreSQL nests block comments. A macro with no value becomes
  // empty text, and a "&" followed by a blank, a quote or a digit starts no macro.
  const Case cases[] = {
      {"SELECT * FROM &Tab WHERE &cond", "SELECT * FROM t1 WHERE k > 1"},
      {"SELECT &TAB.k FROM &tab", "SELECT t1.k FROM t1"},
      {"SELECT a&b, 5 &Tab, (1)&Tab, a && b, a &&Tab FROM &Tab",
       "SELECT a&b, 5 &Tab, (1)&Tab, a && b, a &&Tab FROM t1"},
      {"SELECT '&Tab', &Tab", "SELECT '&Tab', t1"},
      {"SELECT E'\\'&Tab', &Tab", "SELECT E'\\'&Tab', t1"},
      {"SELECT \"&Tab\", &Tab", "SELECT \"&Tab\", t1"},
      {"SELECT $q$ &Tab $q$, $$&Tab$$, &Tab", "SELECT $q$ &Tab $q$, $$&Tab$$, t1"},
      {"SELECT -- &Tab\n &Tab", "SELECT -- &Tab\n t1"},
      {"SELECT /* &Tab /* &Tab */ */ &Tab", "SELECT /* &Tab /* &Tab */ */ t1"},
      {"SELECT &unset, & Tab, &\"Tab\", &1", "SELECT , & Tab, &\"Tab\", &1"},
      {"SELECT 1 WHERE &Cond", "SELECT 1 WHERE k > 1"},
  };
  for (const Case& c : cases) {
    TPgSQL sql(nullptr);
    sql.SetSQL(c.Sql);
    // FindMacro returns null for a name the text lacks, and several cases use just one of the two
    // names or neither. The spelling differs from the texts on purpose, as case is ignored.
    if (TMacro* m = sql.Macros().FindMacro("tab")) m->Value = "t1";
    if (TMacro* m = sql.Macros().FindMacro("COND")) m->Value = "k > 1";
    EXPECT_EQ(sql.FinalSQL(), c.Final) << c.Sql;
    // Expansion must leave the stored text alone, so that later macro values can still be applied
    // to it.
    EXPECT_EQ(sql.SQL(), c.Sql);
  }
  // Each name once, in order; a new text keeps the values of names it
  // still holds; an unknown name raises.
  TPgSQL sql(nullptr);
  // "&B" repeats "&b", so two macros remain, and the first spelling is the one kept.
  sql.SetSQL("SELECT &b, &a, &B");
  ASSERT_EQ(sql.Macros().Count(), 2);
  EXPECT_EQ(sql.Macros().Items(0)->Name, "b");
  EXPECT_EQ(sql.Macros().Items(1)->Name, "a");
  sql.Macros().MacroByName("A")->Value = "1";
  // The new text drops b, keeps a with its value "1" and adds c with an empty value, hence "SELECT
  // 1 + " with a trailing blank.
  sql.SetSQL("SELECT &a + &c");
  ASSERT_EQ(sql.Macros().Count(), 2);
  EXPECT_EQ(sql.Macros().MacroByName("a")->Value, "1");
  EXPECT_EQ(sql.Macros().MacroByName("c")->Value, "");
  EXPECT_EQ(sql.FinalSQL(), "SELECT 1 + ");
  EXPECT_THROW(sql.Macros().MacroByName("b"), EDatabaseError);
}

// A form root whose methods the components' events name.
class TEventForm : public TComponent {
public:
  using TComponent::TComponent;
  // This name has to match the class named in the form texts below and the one in the published
  // information.
  String ClassName() const override { return "TEventForm"; }
  const TPublishedInfo* PublishedInfo() const override { return &Info(); }
  static const TPublishedInfo& Info() {
    // The table ties each name a form text may use to a member function. Being a static local, it
    // is built once, on first use.
    static const TPublishedInfo info{"TEventForm",
                                     nullptr,
                                     {},
                                     {},
                                     {PublishedMethod("SQLBefore", &TEventForm::SQLBefore),
                                      PublishedMethod("SQLAfter", &TEventForm::SQLAfter),
                                      PublishedMethod("MetaOpened", &TEventForm::MetaOpened),
                                      PublishedMethod("MetaFilter", &TEventForm::MetaFilter)}};
    return info;
  }
  void SQLBefore(TCustomKdSQL& sql) { Log += "before " + sql.Name + ";"; }
  // The extra bool makes this signature differ from SQLBefore, which the refusal cases at the end
  // rely on.
  void SQLAfter(TCustomKdSQL& sql, bool ok) { Log += "after " + sql.Name + (ok ? " ok;" : " failed;"); }
  void MetaOpened(TDataSet& ds) { Log += "opened " + ds.Name + ";"; }
  void MetaFilter(TDataSet&, bool& accept) { accept = false; }
  String Log;
};

// Events are stored as the names of the root's methods and bound to the
// root that reads them; a handler set in code is not stored; a method the
// root lacks, or one of another signature, is refused.
TEST(PgSQL, PgSQLEventsStreamAsTheRootsMethods) {
  TEventForm form(nullptr);
  form.Name = "Form";
  auto* sql = new TPgSQL(&form);
  sql->Name = "S";
  auto* meta = new TPgMetaData(&form);
  meta->Name = "M";
  auto* other = new TPgSQL(&form);
  other->Name = "Other";
  // What the reader binds: the root's methods by name.
  ReadComponentText(form,
                    "object Form: TEventForm\n"
                    "  object S: TPgSQL\n"
                    "    BeforeExecute = SQLBefore\n"
                    "    AfterExecute = SQLAfter\n"
                    "  end\n"
                    "  object M: TPgMetaData\n"
                    "    AfterOpen = MetaOpened\n"
                    "    OnFilterRecord = MetaFilter\n"
                    "  end\n"
                    "end\n");
  // Reading made new components beside the ones made in code.
  auto* s2 = dynamic_cast<TPgSQL*>(form.Components(3));
  // The three components made in code take indexes 0 to 2, so those read are at 3 and 4. They are
  // fetched by index because the names S and M now occur twice in the form.
  auto* m2 = dynamic_cast<TPgMetaData*>(form.Components(4));
  ASSERT_NE(s2, nullptr);
  ASSERT_NE(m2, nullptr);
  ASSERT_TRUE(s2->BeforeExecute);
  ASSERT_TRUE(s2->AfterExecute);
  // The handlers are called directly, so the log shows which method each event is bound to without
  // running any statement.
  s2->BeforeExecute(*s2);
  s2->AfterExecute(*s2, true);
  m2->AfterOpen(*m2);
  bool accept = true;
  m2->OnFilterRecord(*m2, accept);
  EXPECT_EQ(form.Log, "before S;after S ok;opened M;");
  EXPECT_FALSE(accept);
  EXPECT_FALSE(m2->BeforeOpen);

  // Writing names the methods again; a lambda is not stored.
  delete s2;
  // Both read components must go before the form is written: s2 has a BeforeExecute that can be
  // stored, and the search below expects to find none.
  delete m2;
  sql->BeforeExecute = [](TCustomKdSQL&) {};
  TEventForm source(nullptr);
  source.Name = "Form";
  ReadComponentText(source,
                    "object Form: TEventForm\n  object S: TPgSQL\n    AfterExecute = SQLAfter\n  end\n"
                    "  object M: TPgMetaData\n    OnFilterRecord = MetaFilter\n  end\nend\n");
  String text = WriteComponentText(source);
  EXPECT_NE(text.find("    AfterExecute = SQLAfter\n"), String::npos) << text;
  EXPECT_NE(text.find("    OnFilterRecord = MetaFilter\n"), String::npos) << text;
  EXPECT_EQ(WriteComponentText(form).find("BeforeExecute"), String::npos);
  // A method bound to another root is none of this root's.
  TEventForm third(nullptr);
  third.Name = "Form";
  auto* s3 = new TPgSQL(&third);
  s3->Name = "S";
  // The copied handler is still bound to source. The third form has a method of the same name, so
  // a match by name alone would wrongly store it.
  s3->AfterExecute = dynamic_cast<TPgSQL*>(source.Components(0))->AfterExecute;
  EXPECT_EQ(WriteComponentText(third).find("AfterExecute"), String::npos);

  // The three texts name a method that does not exist, one that takes an extra argument, and an
  // existing one given as a quoted string instead of a bare name.
  for (const char* bad : {"    BeforeExecute = Nobody\n", "    BeforeExecute = SQLAfter\n",
                          "    BeforeExecute = 'SQLBefore'\n"}) {
    // A fresh root for each text keeps whatever a failed read leaves behind out of the next case.
    TEventForm f(nullptr);
    EXPECT_THROW(
        ReadComponentText(f, String("object Form: TEventForm\n  object S: TPgSQL\n") + bad + "  end\nend\n"),
        EReadError)
        << bad;
  }
}

}  // namespace
