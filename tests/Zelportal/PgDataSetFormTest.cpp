// The query, table and stored-procedure components in the form stream: each
// writes the properties it publishes (and no other), and reads back what it
// wrote, references to the connection and the update object included.
#include <gtest/gtest.h>

#include "Zelportal/PgDataSet.h"
#include "Zelportal/PgSQL.h"
#include "Zelportal/PgTable.h"

namespace zel {
namespace {

// Builds small forms in memory, writes them out as text with WriteComponentText, reads that text
// into a second, empty form with ReadComponentText, and compares the two. TDataForm is the bare
// root both sides need: it publishes nothing of its own, so what the tests look for comes from the
// components it owns. References travel as component names, so a component needs its Name before
// the form is written, and the reading side looks each one up in its own form.
class TDataForm : public TComponent {
public:
  TDataForm() : TComponent(nullptr) {}
  String ClassName() const override { return "TDataForm"; }
  const TPublishedInfo* PublishedInfo() const override {
    static const TPublishedInfo info{"TDataForm", nullptr, {}, {}};
    return &info;
  }
};

// The two leading spaces and the line break make this match up to the end of a line: "Limit = 10"
// is not found in "Limit = 100", nor "Connection = 'Conn'" in a longer property name that ends the
// same way.
bool Has(const String& text, const String& line) { return text.find("  " + line + "\n") != String::npos; }

TEST(PgDataSetForm, PgQueryPgTablePgStoredProcWriteTheirOwnPropertiesAndReadThemBack) {
  TDataForm form;
  form.Name = "Form1";
  // The form is passed as owner and frees its components, so nothing here is deleted by hand.
  auto* conn = new TPgConnection(&form);
  conn->Name = "Conn";
  auto* update = new TPgUpdateSQL(&form);
  update->Name = "Upd";
  auto* q = new TPgQuery(&form);
  q->Name = "Q";
  q->SetConnection(conn);
  q->SetUpdateObject(update);
  q->SetSQL("SELECT * FROM t");
  q->KeyFields = "id";
  q->UpdatingTable = "t";
  q->SQLUpdate = "UPDATE t SET v = :v WHERE id = :Old_id";
  // A property at its default can be left out of the text, as FetchAll is below, so a changed
  // value here has to differ from the default to be seen.
  q->DMLRefresh = true;
  q->LockMode = TLockMode::lmPessimistic;
  q->AutoCommit = false;
  q->SetKeySequence("t_id_seq");
  q->SetSequenceMode(TSequenceMode::smInsert);
  q->Options().SetCursorWithHold(true);
  q->Options().StrictUpdate = false;
  q->Options().FullRefresh = true;
  q->Options().MasterFieldsNullable = true;
  auto* t = new TPgTable(&form);
  t->Name = "T";
  t->SetConnection(conn);
  t->SetTableName("t");
  t->SetLimit(10);
  t->KeyFields = "id";
  auto* p = new TPgStoredProc(&form);
  p->Name = "P";
  p->SetConnection(conn);
  p->SetStoredProcName("f");
  p->SetOverload(2);
  p->SQLUpdate = "SELECT 1";

  String text = WriteComponentText(form);
  // Enumerations are written as their ordinals: lmPessimistic appears as 1 and smInsert as 0.
  for (const char* line : {"Connection = 'Conn'", "UpdateObject = 'Upd'", "KeyFields = 'id'",
                           "UpdatingTable = 't'", "DMLRefresh = True", "LockMode = 1", "AutoCommit = False",
                           "KeySequence = 't_id_seq'", "SequenceMode = 0", "Options.CursorWithHold = True",
                           "TableName = 't'", "Limit = 10", "StoredProcName = 'f'", "Overload = 2"})
    EXPECT_TRUE(Has(text, line)) << line << "\n" << text;
  // The PostgreSQL options stand between FullRefresh and MasterFieldsNullable.
  size_t strict = text.find("Options.StrictUpdate = False"), full = text.find("Options.FullRefresh = True"),
         hold = text.find("Options.CursorWithHold = True"),
         nullable = text.find("Options.MasterFieldsNullable = True");
  // A missing line gives npos, the largest size_t. The chain of comparisons together with the last
  // test against npos therefore proves that all four lines exist, not just their order.
  EXPECT_TRUE(strict < full && full < hold && hold < nullable && nullable != String::npos) << text;
  // A new query fetches every row by default, and says nothing of it.
  EXPECT_EQ(text.find("FetchAll"), String::npos) << text;
  // A table writes no SQL of its own; a stored procedure no key fields.
  size_t tableAt = text.find("object T: TPgTable"), procAt = text.find("object P: TPgStoredProc");
  // Both positions must be real before substr uses them as a start.
  ASSERT_NE(tableAt, String::npos);
  ASSERT_NE(procAt, String::npos);
  // The block runs from the object's header to the first "end" line after it, which keeps the
  // query's SQL and KeyFields out of the two checks for absence.
  String tableText = text.substr(tableAt, text.find("end\n", tableAt) - tableAt);
  String procText = text.substr(procAt, text.find("end\n", procAt) - procAt);
  EXPECT_EQ(tableText.find("SQL"), String::npos) << tableText;
  EXPECT_EQ(procText.find("KeyFields"), String::npos) << procText;
  EXPECT_NE(procText.find("SQLUpdate = 'SELECT 1'"), String::npos) << procText;

  TDataForm back;
  ReadComponentText(back, text);
  auto* q2 = dynamic_cast<TPgQuery*>(back.FindComponent("Q"));
  auto* t2 = dynamic_cast<TPgTable*>(back.FindComponent("T"));
  auto* p2 = dynamic_cast<TPgStoredProc*>(back.FindComponent("P"));
  // The casts give null for a missing name and for a wrong class alike, so this stops the test
  // before either is dereferenced.
  ASSERT_TRUE(q2 && t2 && p2);
  // The reference must point at the connection in the second form; one still pointing at conn in
  // the first would fail.
  EXPECT_EQ(q2->Connection(), back.FindComponent("Conn"));
  EXPECT_EQ(q2->UpdateObject(), back.FindComponent("Upd"));
  EXPECT_EQ(q2->SQL(), "SELECT * FROM t");
  EXPECT_EQ(q2->SQLUpdate, q->SQLUpdate);
  EXPECT_EQ(q2->KeyFields, "id");
  EXPECT_TRUE(q2->DMLRefresh);
  EXPECT_EQ(q2->LockMode, TLockMode::lmPessimistic);
  EXPECT_FALSE(q2->AutoCommit);
  // The text does not mention FetchAll, so this value comes from the new query itself.
  EXPECT_TRUE(q2->FetchAll);
  EXPECT_EQ(q2->SequenceMode(), TSequenceMode::smInsert);
  EXPECT_TRUE(q2->Options().CursorWithHold());
  EXPECT_TRUE(q2->Options().FullRefresh && q2->Options().MasterFieldsNullable && !q2->Options().StrictUpdate);
  EXPECT_EQ(t2->TableName(), "t");
  EXPECT_EQ(t2->Limit(), 10);
  EXPECT_EQ(t2->Connection(), back.FindComponent("Conn"));
  EXPECT_EQ(p2->StoredProcName(), "f");
  EXPECT_EQ(p2->Overload(), 2);
  // Writing the second form again also covers what is not compared singly above, such as
  // KeySequence, UpdatingTable and the table's KeyFields.
  EXPECT_EQ(WriteComponentText(back), text);
}

// The encryption settings: the encryptor as a reference in the form, the
// fields; a copy takes both; an encryptor that goes leaves no reference.
TEST(PgDataSetForm, PgQueryEncryptionNamesItsEncryptor) {
  TDataForm form;
  form.Name = "Form1";
  auto* enc = new TPgEncryptor(&form);
  enc->Name = "Enc";
  auto* q = new TPgQuery(&form);
  q->Name = "Q";
  q->Encryption().SetEncryptor(enc);
  q->Encryption().Fields = "card;pin";
  String text = WriteComponentText(form);
  EXPECT_TRUE(Has(text, "Encryption.Encryptor = 'Enc'")) << text;
  EXPECT_TRUE(Has(text, "Encryption.Fields = 'card;pin'")) << text;
  TDataForm back;
  ReadComponentText(back, text);
  auto* q2 = dynamic_cast<TPgQuery*>(back.FindComponent("Q"));
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->Encryption().Encryptor(), back.FindComponent("Enc"));
  EXPECT_EQ(q2->Encryption().Fields, "card;pin");
  // This query has no owner and is in no form, so its reference to enc comes from SetEncryption
  // alone.
  TPgQuery copy(nullptr);
  copy.SetEncryption(q->Encryption());
  EXPECT_EQ(copy.Encryption().Encryptor(), enc);
  EXPECT_EQ(copy.Encryption().Fields, "card;pin");
  // The form owns enc and is destroyed later, so deleting it here also relies on enc leaving its
  // owner's list.
  delete enc;
  EXPECT_EQ(q->Encryption().Encryptor(), nullptr);
  EXPECT_EQ(copy.Encryption().Encryptor(), nullptr);
}

// A data set written before its connection still finds it on reading; a
// name the form does not hold fails the read.
TEST(PgDataSetForm, AReferenceMayNameAComponentWrittenAfterIt) {
  TDataForm form;
  form.Name = "Form1";
  auto* q = new TPgQuery(&form);
  q->Name = "Q";
  auto* conn = new TPgConnection(&form);
  conn->Name = "Conn";
  q->SetConnection(conn);
  String text = WriteComponentText(form);
  // Confirms the order the test depends on: the reader meets the name Conn before that object
  // exists, so the reference has to be settled later.
  ASSERT_LT(text.find("object Q"), text.find("object Conn")) << text;
  TDataForm back;
  ReadComponentText(back, text);
  auto* q2 = dynamic_cast<TPgQuery*>(back.FindComponent("Q"));
  ASSERT_NE(q2, nullptr);
  EXPECT_EQ(q2->Connection(), back.FindComponent("Conn"));
  String missing = text;
  // 19 is the length of "Connection = 'Conn'": 10 for the name, 3 for the equals sign with its
  // spaces, 6 for the quoted value. The object Conn itself stays in the text, so only the
  // reference is broken.
  missing.replace(missing.find("Connection = 'Conn'"), 19, "Connection = 'Nowhere'");
  TDataForm bad;
  EXPECT_THROW(ReadComponentText(bad, missing), EReadError);
}

}  // namespace
}  // namespace zel
