/*
 * Drives a TDataSet over an in-memory record store through navigation, the edit cycle, events,
 * searching and persistent fields, and checks parameters and field streaming on their own. Fixture
 * fills a TBoxData with rows, and TTestDataSet hands that store to the data set when it opens, so
 * posted edits land in data the fixture owns. Tests therefore declare the fixture before the data
 * set, which must not outlive it. The boxes show whether an edit works on its own object or on the
 * stored record's.
 */
#include "data/DB.h"

#include <gtest/gtest.h>

#include "access/VqAccess.h"

using namespace zel;

namespace {

// A value object that fields change in place.
struct TBox : TSharedObject {
  String Text;
};

// Record data whose object fields hold boxes; the edit buffer gets a box
// of its own.
class TBoxData : public TMemData {
public:
  // The field holds its own reference once the box is set, so the creator's reference is released
  // and the record alone keeps the box alive.
  void CreateComplexField(uint8_t* recBuf, const TFieldDesc* field) override {
    TMemData::CreateComplexField(recBuf, field);
    if (field->DataType == dtObject) {
      auto* box = new TBox;
      SetFieldObject(field, recBuf, box);
      box->Release();
    }
  }
  // Gives the destination a new box with the same text. Sharing the pointer would let an in-place
  // change in the edit buffer show in the stored record, and Cancel could not undo it. Null
  // objects and other field types go to the base class.
  void CopyComplexFieldDeep(const uint8_t* source, uint8_t* dest, const TFieldDesc* field) override {
    auto* from = static_cast<TBox*>(GetFieldObject(field, source));
    if (field->DataType != dtObject || !from) return TMemData::CopyComplexFieldDeep(source, dest, field);
    auto* box = new TBox;
    box->Text = from->Text;
    SetFieldObject(field, dest, box);
    box->Release();
  }
};

class TTestDataSet : public TDataSet {
public:
  explicit TTestDataSet(TMemData& data) : TDataSet(nullptr), FSource(data) {}
  // How many of the coming posts fail. Each failure uses one up, so with 2 the third attempt
  // succeeds.
  int FailPosts = 0;

protected:
  void InternalOpen() override { SetData(&FSource); }
  // The error is raised before the base class stores anything, so a failed post leaves the record
  // as it was.
  void InternalPost() override {
    if (FailPosts > 0) {
      --FailPosts;
      DatabaseError("busy");
    }
    TDataSet::InternalPost();
  }

private:
  TMemData& FSource;
};

// Rows: (id, name, box) = (1,'Alpha',"a"), (2,'beta',"b"), (3,NULL,"c"), (4,'Alphabet',"d").
struct Fixture {
  TBoxData data;
  // Takes at most 4 rows, the length of the names table; 0 gives the fields without records.
  Fixture(int rows = 4) {
    TDataHelper h(data);
    h.AddField("id", dtInt32);
    h.AddField("name", dtString, 20);
    h.AddField("box", dtObject);
    const char* names[] = {"Alpha", "beta", nullptr, "Alphabet"};
    for (int i = 0; i < rows; ++i) {
      h.InitRecord();
      h.SetFieldValue(0, Variant(i + 1));
      if (names[i]) h.SetFieldValue(1, Variant(String(names[i])));
      h.AppendRecord();
      // The text goes into the box of the appended record itself, found through the store after
      // the append.
      auto* box = static_cast<TBox*>(data.GetFieldObject(data.GetField(2), LastRecord()));
      box->Text = String(1, char('a' + i));
    }
  }
  // The record just appended is the last one.
  const uint8_t* LastRecord() {
    // Record numbers start at 1, so the count is also the number of the last record.
    data.SetRecNo(data.GetRecordCount());
    return data.CurrentRecord();
  }
};

// Reads through the field, so during an edit it gives the edit buffer's box and otherwise the
// current record's.
String BoxText(TDataSet& ds) { return static_cast<TBox*>(ds.FieldByName("box")->GetAsObject())->Text; }

}  // namespace

TEST(DataSet, NavigatesWithEofBofAndRecNo) {
  Fixture f;
  TTestDataSet ds(f.data);
  ds.Open();
  EXPECT_EQ(ds.RecordCount(), 4);
  EXPECT_EQ(ds.FieldCount(), 3);
  // Field names are matched without regard to case: the field was added as "id".
  EXPECT_EQ(ds.FieldByName("ID")->ClassName(), "TIntegerField");
  EXPECT_EQ(ds.FieldByName("name")->ClassName(), "TStringField");
  EXPECT_EQ(ds.FieldByName("box")->ClassName(), "TObjectField");
  // Each step: the action, then RecNo, Bof, Eof and the id read.
  struct Step {
    const char* action;
    int64_t recNo;
    bool bof, eof;
    int id;
  } steps[] = {
      {"open", 1, true, false, 1},    {"next", 2, false, false, 2},     {"prior", 1, false, false, 1},
      {"prior", 1, true, false, 1},   {"last", 4, false, true, 4},      {"next", 4, false, true, 4},
      {"prior", 3, false, false, 3},  {"moveby-2", 1, false, false, 1}, {"moveby9", 4, false, true, 4},
      {"recno2", 2, false, false, 2}, {"first", 1, true, false, 1},
  };
  // Each step starts where the one before ended. The first "prior" goes from row 2 to row 1 and
  // leaves Bof false; only the second, which finds no earlier row, sets it. "open" matches no
  // branch, so it checks the position Open leaves.
  for (const Step& s : steps) {
    String a = s.action;
    if (a == "next") ds.Next();
    if (a == "prior") ds.Prior();
    if (a == "last") ds.Last();
    if (a == "first") ds.First();
    if (a == "moveby-2") {
      EXPECT_EQ(ds.MoveBy(-2), -2);
    }
    // MoveBy returns the rows really moved: from row 1 only 3 of the 9 are possible, and running
    // out of rows sets Eof.
    if (a == "moveby9") {
      EXPECT_EQ(ds.MoveBy(9), 3);
    }
    if (a == "recno2") ds.SetRecNo(2);
    EXPECT_EQ(ds.RecNo(), s.recNo) << a;
    EXPECT_EQ(ds.Bof(), s.bof) << a;
    EXPECT_EQ(ds.Eof(), s.eof) << a;
    EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), s.id) << a;
  }
  ds.SetRecNo(3);
  EXPECT_TRUE(ds.FieldByName("name")->IsNull());
  EXPECT_EQ(ds.FieldByName("name")->GetAsString(), "");
  ds.Close();
  // The fields here were made by Open, so Close removes them.
  EXPECT_EQ(ds.FieldCount(), 0);
  EXPECT_THROW(ds.RecordCount(), EDatabaseError);
}

TEST(DataSet, EmptyDataSetIsBofAndEof) {
  Fixture f(0);
  TTestDataSet ds(f.data);
  ds.Open();
  EXPECT_TRUE(ds.IsEmpty());
  EXPECT_TRUE(ds.Bof());
  EXPECT_TRUE(ds.Eof());
  // Without a record the number is 0, although the first record would be 1.
  EXPECT_EQ(ds.RecNo(), 0);
  EXPECT_EQ(ds.RecordCount(), 0);
  EXPECT_TRUE(ds.FieldByName("id")->IsNull());
  // Moving in an empty set is allowed and does nothing, while Edit and Delete raise because they
  // need a current record.
  ds.Next();
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  EXPECT_THROW(ds.Edit(), EDatabaseError);
  EXPECT_THROW(ds.Delete(), EDatabaseError);
}

TEST(DataSet, StateRulesRaiseTheLayersMessages) {
  Fixture f;
  TTestDataSet ds(f.data);
  // Runs the call and returns the text of its database error. The fallback text makes a comparison
  // fail when nothing was raised.
  auto message = [](auto&& fn) {
    try {
      fn();
    } catch (const EDatabaseError& e) {
      return e.GetMessage();
    }
    return String("(no error)");
  };
  EXPECT_EQ(message([&] { ds.First(); }), LoadResString(SDataSetClosed));
  ds.Open();
  TField* id = ds.FieldByName("id");
  EXPECT_EQ(message([&] { id->SetAsInteger(5); }), LoadResString(SNotEditing));
  EXPECT_EQ(message([&] { ds.Post(); }), LoadResString(SNotEditing));
  EXPECT_EQ(message([&] { ds.FieldByName("nope"); }), "Field 'nope' not found");
  EXPECT_EQ(message([&] { ds.SetUniDirectional(true); }), LoadResString(SDataSetOpen));
  // A read-only field still lets the record enter edit state and refuses only its own change; a
  // read-only data set, further down, refuses Edit itself.
  id->ReadOnly = true;
  ds.Edit();
  EXPECT_EQ(message([&] { id->SetAsInteger(5); }), "Field 'id' cannot be modified");
  ds.Cancel();
  EXPECT_EQ(ds.State(), TDataSetState::dsBrowse);
  ds.ReadOnly = true;
  EXPECT_EQ(message([&] { ds.Edit(); }), LoadResString(SDataSetReadOnly));
  EXPECT_EQ(message([&] { ds.Insert(); }), LoadResString(SDataSetReadOnly));
  EXPECT_EQ(message([&] { ds.Delete(); }), LoadResString(SDataSetReadOnly));
}

TEST(EditCycle, PostCancelInsertDelete) {
  Fixture f;
  TTestDataSet ds(f.data);
  ds.Open();
  ds.Next();
  ds.Edit();
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit);
  ds.FieldByName("name")->SetAsString("gamma");
  EXPECT_EQ(ds.FieldByName("name")->GetAsString(), "gamma");
  // The new value lives in the edit buffer, so the old one can still be read until the post.
  EXPECT_EQ(ds.FieldByName("name")->OldValue().AsString(), "beta");
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("name")->GetAsString(), "beta");

  ds.Edit();
  ds.FieldByName("name")->Clear();
  ds.Post();
  EXPECT_TRUE(ds.FieldByName("name")->IsNull());
  // Moving away and back reads the row again from the store, not from what the edit left behind.
  ds.First();
  ds.Next();
  EXPECT_TRUE(ds.FieldByName("name")->IsNull()) << "the change reached the stored record";

  ds.Insert();
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  // A row being inserted has no place among the records until it is posted.
  EXPECT_EQ(ds.RecNo(), 0);
  EXPECT_TRUE(ds.FieldByName("id")->IsNull());
  ds.FieldByName("id")->SetAsInteger(5);
  ds.Post();
  EXPECT_EQ(ds.RecordCount(), 5);
  // The new row goes to the end wherever the insert began: it started at row 2 and becomes row 5.
  EXPECT_EQ(ds.RecNo(), 5);
  EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), 5);

  ds.Insert();
  ds.Cancel();
  EXPECT_EQ(ds.RecordCount(), 5);
  // Cancelling an insert returns to the row that was current before it.
  EXPECT_EQ(ds.RecNo(), 5);

  ds.SetRecNo(1);
  ds.Delete();
  EXPECT_EQ(ds.RecordCount(), 4);
  // The following row moves up into the deleted one's number, so row 1 now holds id 2.
  EXPECT_EQ(ds.RecNo(), 1);
  EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), 2);
  ds.Last();
  ds.Delete();
  EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), 4) << "deleting the last row moves to the one before";
  EXPECT_EQ(ds.RecordCount(), 3);

  // Required is checked on posting. The new row's id is null, so Post raises and the insert stays
  // open for correction or Cancel.
  ds.FieldByName("id")->Required = true;
  ds.Insert();
  EXPECT_THROW(ds.Post(), EDatabaseError);
  EXPECT_EQ(ds.State(), TDataSetState::dsInsert);
  ds.Cancel();
}

TEST(EditCycle, CancelAfterAnInPlaceChangeRestoresTheObject) {
  Fixture f;
  TTestDataSet ds(f.data);
  ds.Open();
  ds.Edit();
  // Changes the object directly, without a field setter. Edit has copied the record deeply, so
  // this box belongs to the edit buffer and the stored one keeps "a".
  static_cast<TBox*>(ds.FieldByName("box")->GetAsObject())->Text = "changed";
  EXPECT_EQ(BoxText(ds), "changed");
  ds.Cancel();
  EXPECT_EQ(BoxText(ds), "a");
  ds.Next();
  ds.Prior();
  EXPECT_EQ(BoxText(ds), "a") << "the stored record's object was never touched";

  ds.Edit();
  static_cast<TBox*>(ds.FieldByName("box")->GetAsObject())->Text = "kept";
  // No field was set, yet the post must still carry the changed box into the store.
  ds.Post();
  ds.Next();
  ds.Prior();
  EXPECT_EQ(BoxText(ds), "kept");

  ds.Insert();
  ASSERT_NE(ds.FieldByName("box")->GetAsObject(), nullptr) << "insert makes the row's objects";
  static_cast<TBox*>(ds.FieldByName("box")->GetAsObject())->Text = "new";
  ds.Post();
  EXPECT_EQ(BoxText(ds), "new");
}

TEST(EditCycle, EventsRunInOrderAndErrorEventsRetryOrAbort) {
  Fixture f;
  TTestDataSet ds(f.data);
  String log;
  // Builds a handler that appends its tag to the log; the tag pointer is captured by value because
  // the parameter is gone when the handler runs.
  auto note = [&](const char* s) { return [&log, s](TDataSet&) { log += String(s) + ","; }; };
  ds.BeforeOpen = note("bo");
  ds.AfterOpen = note("ao");
  ds.BeforeEdit = note("be");
  ds.AfterEdit = note("ae");
  ds.BeforePost = note("bp");
  ds.AfterPost = note("ap");
  ds.BeforeInsert = note("bi");
  // Values set here act as defaults and do not mark the row as modified. That is why Close below
  // cancels the insert, and no second "bp,ap" appears in the log.
  ds.OnNewRecord = [&](TDataSet& d) {
    log += "new,";
    d.FieldByName("id")->SetAsInteger(99);
  };
  ds.AfterInsert = note("ai");
  ds.BeforeClose = note("bc");
  ds.AfterClose = note("ac");
  ds.Open();
  ds.Edit();
  ds.Post();
  ds.Insert();
  EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), 99);
  ds.Close();  // an unmodified insert is cancelled
  EXPECT_EQ(log, "bo,ao,be,ae,bp,ap,bi,new,ai,bc,ac,");

  ds.Open();
  // Two failures, each answered with a retry, call the handler twice; the third attempt stores the
  // row within the same Post call.
  ds.FailPosts = 2;
  int calls = 0;
  ds.OnPostError = [&](TDataSet&, EDatabaseError& e, TDataAction& action) {
    EXPECT_EQ(e.GetMessage(), "busy");
    ++calls;
    action = TDataAction::daRetry;
  };
  ds.Edit();
  ds.FieldByName("id")->SetAsInteger(10);
  ds.Post();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), 10);

  ds.FailPosts = 1;
  // Aborting replaces the "busy" error with EAbort.
  ds.OnPostError = [](TDataSet&, EDatabaseError&, TDataAction& action) { action = TDataAction::daAbort; };
  ds.Edit();
  EXPECT_THROW(ds.Post(), EAbort);
  EXPECT_EQ(ds.State(), TDataSetState::dsEdit) << "a failed post keeps the edit";
  // The edit is still open from the failed post, so Post can be called again without Edit; with no
  // handler the database error itself comes out.
  ds.FailPosts = 1;
  ds.OnPostError = nullptr;
  EXPECT_THROW(ds.Post(), EDatabaseError);
  ds.Cancel();
}

TEST(DataSet, LocateHonoursItsOptions) {
  Fixture f;
  TTestDataSet ds(f.data);
  ds.Open();
  struct Case {
    const char* fields;
    std::vector<Variant> values;
    // With 0 the whole value must match, case included. loPartialKey accepts a value that the
    // field begins with.
    TLocateOptions options;
    int foundId;  // 0: not found
  } cases[] = {
      {"name", {Variant("beta")}, 0, 2},
      {"name", {Variant("BETA")}, 0, 0},
      {"name", {Variant("BETA")}, loCaseInsensitive, 2},
      {"name", {Variant("Alph")}, 0, 0},
      {"name", {Variant("Alph")}, loPartialKey, 1},
      {"name", {Variant("alphab")}, loPartialKey, 0},
      {"name", {Variant("alphab")}, loPartialKey | loCaseInsensitive, 4},
      {"name", {Variant::Null()}, 0, 3},
      {"id;name", {Variant(4), Variant("Alphabet")}, 0, 4},
      {"id; name", {Variant(4), Variant("Alpha")}, 0, 0},
      {"id", {Variant(3)}, loPartialKey, 3},
  };
  for (const Case& c : cases) {
    // Starting at row 2 shows two things: a failed search stays there, and a search begins at the
    // first row, since "Alph" finds id 1 and not the later id 4.
    ds.SetRecNo(2);
    bool found = ds.Locate(c.fields, c.values, c.options);
    EXPECT_EQ(found, c.foundId != 0) << c.fields << " " << c.values[0].AsString();
    if (c.foundId) {
      EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), c.foundId) << c.fields;
    } else {
      EXPECT_EQ(ds.RecNo(), 2) << "a failed Locate keeps the position";
    }
  }
  EXPECT_THROW(ds.Locate("nope", Variant(1)), EDatabaseError);
  // Two field names need two values; a single one is refused.
  EXPECT_THROW(ds.Locate("id;name", Variant(1)), EDatabaseError);
}

TEST(DataSet, UniDirectionalRaisesOnPrior) {
  Fixture f;
  TTestDataSet ds(f.data);
  // This must come before Open, as an open data set refuses the change.
  ds.SetUniDirectional(true);
  ds.Open();
  ds.Next();
  EXPECT_EQ(ds.FieldByName("id")->GetAsInteger(), 2);
  EXPECT_THROW(ds.Prior(), EDatabaseError);
  EXPECT_THROW(ds.First(), EDatabaseError);
  EXPECT_THROW(ds.SetRecNo(1), EDatabaseError);
  // Last only moves forward, so it stays allowed.
  ds.Last();
  EXPECT_TRUE(ds.Eof());
}

TEST(DataSet, PersistentFieldsAreCheckedAgainstTheirDefs) {
  Fixture f;
  TComponent form(nullptr);
  TTestDataSet ds(f.data);
  auto* id = new TIntegerField(&form);
  id->FieldName = "id";
  id->SetDataSet(&ds);
  ds.Open();
  // A field attached before Open replaces the automatic ones, so the other two columns get no
  // field.
  EXPECT_EQ(ds.FieldCount(), 1);
  EXPECT_EQ(ds.FindField("name"), nullptr);
  EXPECT_EQ(id->GetAsInteger(), 1);
  // A field cannot leave its data set while that is open.
  EXPECT_THROW(id->SetDataSet(nullptr), EDatabaseError);
  ds.Close();

  // An integer field is put on the string column, a mismatch that Open has to detect.
  auto* name = new TIntegerField(&form);
  name->FieldName = "name";
  name->SetDataSet(&ds);
  try {
    ds.Open();
    ADD_FAILURE() << "opened";
  } catch (const EDatabaseError& e) {
    EXPECT_EQ(e.GetMessage(), "Type mismatch for field 'name', expecting: Integer actual: String");
  }
  // The failed open leaves the data set closed, so it can open normally once the wrong field is
  // gone.
  EXPECT_FALSE(ds.Active());
  delete name;  // the data set forgets it
  ds.Open();
  EXPECT_EQ(ds.FieldCount(), 1);
}

TEST(FormStream, FieldDataTypeIsRestored) {
  TField field(nullptr);
  field.Name = "F";
  field.FieldName = "amount";
  field.SetDataType(ftFMTBcd);
  field.Required = true;
  String text = WriteComponentText(field);
  // The text form writes the type as its number, 37 for ftFMTBcd.
  EXPECT_NE(text.find("DataType = 37"), String::npos) << text;
  TField back(nullptr);
  ReadComponentText(back, text);
  EXPECT_EQ(back.DataType(), ftFMTBcd);
  EXPECT_EQ(back.FieldName, "amount");
  EXPECT_TRUE(back.Required);
}

TEST(DataSet, ParamsKeepArrayValues) {
  TParams params;
  TParam* p = params.Add("ID");
  p->SetAsInteger(7);
  EXPECT_EQ(p->DataType, ftInteger);
  // Growing to 3 values keeps the 7 at index 0 and fills the others with null. Valid indexes are
  // then 0 to 2, and a count below 1 is refused.
  p->SetValueCount(3);
  p->SetItemValue(2, Variant(9));
  EXPECT_EQ(p->GetItemValue(0).AsInteger(), 7);
  EXPECT_TRUE(p->GetItemValue(1).IsNull());
  EXPECT_EQ(params.ParamByName("id")->GetItemValue(2).AsInteger(), 9);
  EXPECT_THROW(p->GetItemValue(3), EArgumentOutOfRangeException);
  EXPECT_THROW(p->SetValueCount(0), EArgumentOutOfRangeException);
  EXPECT_THROW(params.ParamByName("x"), EDatabaseError);
}
