// The data-set model on a scripted project: building it, its sessions,
// field definitions and field lists, selections, and how it follows the
// designer (renames, deletions, insertions) with its deferred batches on
// the virtual clock.
#include "ModelFixture.h"

namespace {

using namespace zel;
using namespace zeltest;
using Lines = std::vector<std::string>;

// Unlike the fixture for controls, this one does not build a list. Each test arranges the project
// first and then calls MakeList and BuildDataSetList itself.
class DataSetList : public TModelProject {};

// The list is ordered by component address, which differs from run to run, so the names are sorted
// before they are compared.
std::vector<std::string> Names(TDataSetList& list) {
  std::vector<std::string> out;
  for (int i = 0; i < list.GetCount(); ++i)
    out.push_back(list.GetItem(i)->FFormName + "." + list.GetItem(i)->FComponentName);
  std::sort(out.begin(), out.end());
  return out;
}

// Runs the same project twice, first with the open units alone and then with the scan of all
// forms, and ends with a unit that is closed and opened again under the model.
TEST_F(DataSetList, BuildReadsTheOpenUnitsOrEveryFormUnitOfTheProject) {
  // Closed units: a form, a header entry, a plain unit, a unit of another case.
  AddUnit("/p/Closed.pas", "Closed", false, false);
  AddUnit("/p/Other.CPP", "OtherForm", false, false);
  // The header belongs to the same form as the Pascal unit, so reading it as well would list
  // Query9 twice. The entry after it names no form and must not be opened.
  Project->ModuleInfos.push_back({"/p/Closed.h", "", "TForm"});
  Project->ModuleInfos.push_back({"/p/Plain.pas", "", ""});
  // Returns the function that fills a form when its unit is opened. Each such form holds one query
  // named Query9, so the form name alone tells the results apart.
  auto fill = [](const char* name) {
    return [name](TComponent& root) {
      root.Name = std::string(name);
      auto* q = new TTestQuery(&root);
      q->Name = "Query9";
    };
  };
  Contents["/p/Closed.pas"] = fill("Closed");
  Contents["/p/Other.CPP"] = fill("OtherForm");
  Contents["/p/Plain.pas"] = fill("Plain");
  // A module open in the IDE that is not in the project is not read.
  ide::TModule* foreign = Ide.ModuleServices.OpenModule("/x/Foreign.pas");
  auto froot = std::make_unique<TForm>(nullptr);
  froot->Name = "Foreign";
  new TTestQuery(froot.get());
  foreign->SetForm(std::move(froot));

  MakeList();
  List->BuildDataSetList(true);
  EXPECT_EQ(Names(*List), (Lines{"DM.Query2", "Form1.Query1", "Form1.Table1"}));
  EXPECT_EQ(Events->Take(), (Lines{"ProjectOpened"}));
  // Without the preference the closed unit is not merely left out of the list, it is not opened at
  // all.
  EXPECT_EQ(Ide.ModuleServices.FindModule("/p/Closed.pas"), nullptr);
  EXPECT_EQ(List->GetConnectionCount(), 1);

  Prefs()->SetValueByName(u"ScanAllForms", u"True");
  List->BuildDataSetList(true);
  EXPECT_EQ(Names(*List),
            (Lines{"Closed.Query9", "DM.Query2", "Form1.Query1", "Form1.Table1", "OtherForm.Query9"}));
  // The scan opens closed units to read them and leaves them open. The unit without a form stays
  // closed.
  EXPECT_NE(Ide.ModuleServices.FindModule("/p/Closed.pas"), nullptr);
  EXPECT_EQ(Ide.ModuleServices.FindModule("/p/Plain.pas"), nullptr);

  // Sorted by component: the binary search finds every one.
  for (int i = 0; i < List->GetCount(); ++i)
    EXPECT_EQ(List->GetDataSetAttrByObj(List->GetItem(i)->FComponent), List->GetItem(i));
  // A connection is kept in a list of its own, so the search among data sets answers null for it,
  // as it does for a null component.
  EXPECT_EQ(List->GetDataSetAttrByObj(Conn1), nullptr);
  EXPECT_EQ(List->GetDataSetAttrByObj(nullptr), nullptr);

  // A unit closed behind the model's back: its attribute forgets the
  // component, opens the unit again when asked and is found by the new one.
  TDataSetAttr* closed = List->GetItem(List->IndexOfName("Closed", "Query9"));
  Ide.ModuleServices.CloseModule(Ide.ModuleServices.FindModule("/p/Closed.pas"));
  EXPECT_EQ(closed->FComponent, nullptr);
  // Takes the freed component's place, so the new one has another address.
  std::vector<std::unique_ptr<TTestQuery>> blockers;
  for (int i = 0; i < 4; ++i) blockers.push_back(std::make_unique<TTestQuery>(nullptr));
  // Asking for the type is what opens the unit again. The attribute then takes over the component
  // of the same name from the new form.
  EXPECT_EQ(closed->IntfGetControlType(), ctDataSet);
  ide::TModule* reopened = Ide.ModuleServices.FindModule("/p/Closed.pas");
  ASSERT_NE(reopened, nullptr);
  TComponent* fresh = reopened->FormEditor()->FindComponent("Query9");
  EXPECT_EQ(closed->FComponent, fresh);
  EXPECT_EQ(List->GetDataSetAttrByObj(fresh), closed);
  // A component at a new address can belong elsewhere in the order. Searching for each entry again
  // shows that the list was put back in order, since a binary search would miss misplaced ones.
  for (int i = 0; i < List->GetCount(); ++i)
    EXPECT_EQ(List->GetDataSetAttrByObj(List->GetItem(i)->FComponent), List->GetItem(i));
}

// A missing project is a normal state and gives an empty list without events. A missing
// configuration service is a broken precondition and raises an assertion.
TEST_F(DataSetList, NoActiveProjectOrNoConfigurationService) {
  Ide.ModuleServices.ActiveProject.reset();
  MakeList();
  List->BuildDataSetList(true);
  EXPECT_EQ(List->GetCount(), 0);
  EXPECT_TRUE(Events->Take().empty());
  Ide.ModuleServices.ActiveProject = Project;
  List->IntfRegisterConfigurationService(nullptr);
  EXPECT_THROW(List->BuildDataSetList(true), EAssertionFailed);
  // The flag that marks a running build is reset although the build ended with an exception. If it
  // stayed set, the list would look busy for good.
  EXPECT_FALSE(List->BuildInProgress());
}

// Sets up one component for each way a session name comes about, plus a detail query whose master
// is reached through a data source.
TEST_F(DataSetList, SessionsUnitsAndMasters) {
  Project->Personality = "Delphi.Personality";
  auto* sql = new TCustomKdSQL(Form1->GetRoot());
  sql->Name = "SQL1";
  auto* loose = new TCustomKdSQL(Form1->GetRoot());
  loose->Name = "SQL2";
  sql->SetConnection(Conn1);
  auto* source = new TDataSource(Form1->GetRoot());
  source->Name = "MasterSrc";
  source->SetDataSet(Query1);
  auto* detail = new TTestQuery(Form1->GetRoot());
  detail->Name = "Detail";
  detail->MasterSource = source;
  MakeList();
  List->BuildDataSetList(true);
  // A connected component shows the connection's name with its owner in braces, even from another
  // form: Table1 is listed under "Others", while a query or SQL component without connection is
  // "{Unassigned}".
  struct Case {
    TComponent* Component;
    const char* Session;
  } cases[] = {{Query1, "Conn1 {DM}"}, {Table1, "Others"},     {loose, "{Unassigned}"},
               {sql, "Conn1 {DM}"},    {Query2, "Conn1 {DM}"}, {detail, "{Unassigned}"}};
  for (const Case& c : cases)
    EXPECT_EQ(N(Attr(c.Component)->IntfGetSessionName()), c.Session) << c.Component->Name;
  EXPECT_EQ(Attr(Query1)->FUnitName, "/p/Unit1.pas");
  EXPECT_EQ(N(Attr(Query2)->IntfGetConnectionAttr()->GetSessionName()), "Conn1 {DM}");
  EXPECT_EQ(List->GetFormCount(), 2);

  TIntf<IRwbDataSetAttr> d = List->IntfGetItem(List->IndexOfObject(detail));
  // The path goes from the detail's master source to that source's data set and on to its
  // attribute. Query1 has no master source and so gives null.
  TIntf<IRwbDataSetAttr> master = List->IntfGetMasterDataSet(d);
  ASSERT_TRUE(master);
  EXPECT_EQ(dynamic_cast<TDataSetAttr*>(master.Get()), Attr(Query1));
  EXPECT_FALSE(List->IntfGetMasterDataSet(List->IntfGetItem(List->IndexOfObject(Query1))));
  EXPECT_TRUE(TRwbUtils::IsDataSetDescendant(Attr(Query1)));
  // An SQL component is in the list but is not a data set. Null and an attribute marked as deleted
  // also answer false, so callers need no test of their own.
  EXPECT_FALSE(TRwbUtils::IsDataSetDescendant(Attr(sql)));
  EXPECT_FALSE(TRwbUtils::IsDataSetDescendant(nullptr));
  Attr(Table1)->FDeleted = true;
  EXPECT_FALSE(TRwbUtils::IsDataSetDescendant(Attr(Table1)));

  // Lookups by name: the data set's exactly, forms and connections in any case.
  EXPECT_GE(List->IndexOfName("Form1", "Query1"), 0);
  // The data set lookup respects case and answers -1 for FORM1, while the form and connection
  // lookups below accept any case.
  EXPECT_EQ(List->IndexOfName("FORM1", "Query1"), -1);
  EXPECT_NE(List->GetFormAttr("FORM1"), nullptr);
  EXPECT_NE(List->GetConnectionAttr("dm", "CONN1"), nullptr);
  // A session name needs both parts: without a connection, or without the name of its owner, the
  // result is empty.
  EXPECT_EQ(List->MakeSessionName(nullptr), "");
  EXPECT_EQ(List->MakeSessionName("Conn1", ""), "");
}

// The project lists this unit as a Pascal file. Under this personality the attribute reports the
// same path with the extension .CPP.
TEST_F(DataSetList, CppBuilderUnitNames) {
  Project->Personality = "CPlusPlusBuilder.Personality";
  MakeList();
  List->BuildDataSetList(true);
  EXPECT_EQ(Attr(Query1)->FUnitName, "/p/Unit1.CPP");
}

// Nested definitions are flattened with each parent ahead of its children. The second pass uses
// children without the parent's name in front, so CITY appears instead of ADDR.CITY; array
// elements keep their index in both.
TEST_F(DataSetList, FieldDefinitionNames) {
  for (bool unnamed : {false, true}) {
    SCOPED_TRACE(unnamed);
    Query1->Describe = [unnamed](TFieldDefs& d) { DescribeTree(d, unnamed); };
    Query1->FieldDefs().Update();
    MakeList();
    List->BuildDataSetList(true);
    TDataSetAttr* a = Attr(Query1);
    Lines names;
    for (int i = 0; i < a->GetFieldDefsCount(); ++i)
      names.push_back(N(a->GetFieldDefs(i)->GetDisplayName(true)));
    if (unnamed)
      EXPECT_EQ(names, (Lines{"ID", "ADDR", "CITY", "ZIP", "TAGS", "TAGS[0]", "TAGS[1]"}));
    else
      EXPECT_EQ(names, (Lines{"ID", "ADDR", "ADDR.CITY", "ADDR.ZIP", "TAGS", "TAGS[0]", "TAGS[1]"}));
    // Every name the attributes carry is one the data set's full list knows.
    TFieldDefList full = Query1->FieldDefList();
    for (const std::string& n : names) EXPECT_NE(full.Find(n), nullptr) << n;
    // A definition type suffix on request, never in the prototype.
    Prefs()->SetValueByName(u"ShowDataFieldType", u"True");
    // Index 2 is CITY in both passes. Passing false allows the type suffix that the preference
    // asks for, giving ADDR.CITY[String]; the names above were read with true, which leaves it
    // out.
    TIntf<IRwbFieldDefAttr> city = a->GetFieldDefs(2);
    EXPECT_EQ(N(city->GetDisplayName(false)), names[2] + "[String]");
    auto* proto = city->GetFieldDefsProxy();
    const TPropInfo* nameProp = proto->PublishedInfo()->FindProp("Name");
    EXPECT_EQ(nameProp->Get(*proto).AsString(), names[2]);
    const TPropInfo* sizeProp = proto->PublishedInfo()->FindProp("Size");
    // Writing to the prototype has no effect: the size still reads 20 afterwards. It shows the
    // definition in the property inspector without letting it be changed there.
    sizeProp->Set(*proto, Variant(int32_t(99)));
    EXPECT_EQ(sizeProp->Get(*proto).AsInteger(), 20);
    Prefs()->SetValueByName(u"ShowDataFieldType", u"False");
  }
}

// Trusting the claimed size would read three elements past the end of the children. The result is
// ID, ADDR with two children, and TAGS with two elements, seven entries.
TEST_F(DataSetList, ArrayElementsAreBoundedByTheChildrenThatExist) {
  // TAGS claims five elements but holds two.
  Query1->Describe = [](TFieldDefs& d) { DescribeTree(d, false, 5); };
  Query1->FieldDefs().Update();
  MakeList();
  List->BuildDataSetList(true);
  TDataSetAttr* a = Attr(Query1);
  ASSERT_EQ(a->GetFieldDefsCount(), 7);
  EXPECT_EQ(N(a->GetFieldDefs(6)->GetDisplayName(true)), "TAGS[1]");
}

TEST_F(DataSetList, RefreshDropsVanishedDefinitionsAndKeepsTheirChoices) {
  Query1->Describe = [](TFieldDefs& d) { DescribeTree(d); };
  Query1->FieldDefs().Update();
  MakeList();
  List->BuildDataSetList(true);
  TDataSetAttr* a = Attr(Query1);
  a->FieldDefsByName(u"ID")->IntfSetCtrlIndex(CtrlIndexDetails);
  // The order matters: choices are saved before the definitions change and restored after the
  // update, so that ID gets its choice back.
  a->SaveFieldDefsInfo();
  Query1->Describe = [](TFieldDefs& d) { d.Add("ID", ftInteger); };
  Query1->FieldDefs().Update();
  EXPECT_FALSE(a->UpdateFieldDefs(false));  // nothing new
  // The count given to callers follows what the data set describes now, which is ID alone, while
  // the internal list still holds the seven older attributes.
  EXPECT_EQ(a->GetFieldDefsCount(), 1);
  EXPECT_EQ(a->FFieldDefs.Count(), 7);  // kept until validated
  a->RestoreFieldDefsInfo();
  EXPECT_EQ(a->FieldDefsByName(u"ID")->IntfGetCtrlIndex(), CtrlIndexDetails);
  a->ValidateFieldDefs();
  EXPECT_EQ(a->FFieldDefs.Count(), 7 - 0);  // every list entry is still described
  // With no definitions left in the data set, validating brings the visible count to zero.
  Query1->FieldDefs().Clear();
  a->ValidateFieldDefs();
  EXPECT_EQ(a->GetFieldDefsCount(), 0);
}

// Gives Query1 four persistent fields: ID, ADDR and NAME directly, and CITY as a sub-field of
// ADDR. The data set itself counts three and the model four, so positions in the two lists differ.
class FieldList : public TModelProject {
protected:
  TField* Id = nullptr;
  TObjectField* Addr = nullptr;
  TField* City = nullptr;
  TField* Name1 = nullptr;
  void SetUp() override {
    TModelProject::SetUp();
    // Names the field before it is attached to anything, so it is complete when the data set or
    // the parent field receives it.
    auto make = [&](TField* f, const char* fieldName, const char* name) {
      f->FieldName = fieldName;
      f->Name = name;
      f->SetDesigning(true);
      return f;
    };
    Id = make(new TIntegerField(Form1->GetRoot()), "ID", "Query1ID");
    Id->SetDataSet(Query1);
    Addr = static_cast<TObjectField*>(make(new TObjectField(Form1->GetRoot()), "ADDR", "Query1ADDR"));
    Addr->SetDataSet(Query1);
    City = make(new TStringField(Form1->GetRoot()), "CITY", "Query1CITY");
    // CITY is attached to its parent, not to the data set. This is where its full name ADDR.CITY
    // comes from.
    Addr->AddSubField(City);
    Name1 = make(new TStringField(Form1->GetRoot()), "NAME", "Query1NAME");
    Name1->SetDataSet(Query1);
    MakeList();
    List->BuildDataSetList(true);
    Events->Take();
  }
};

TEST_F(FieldList, NamesIndicesAndSearches) {
  TDataSetAttr* a = Attr(Query1);
  ASSERT_EQ(a->GetFieldCount(), 4);  // sub-fields too
  EXPECT_EQ(a->FFields.Count(), 4);
  // The number is the field's position in the data set, where NAME is third and so has index 2.
  // The component name in braces and the type in brackets are switched by preferences.
  EXPECT_EQ(N(a->FieldAttrByObject(Name1)->IntfGetDisplayName()), "2 - NAME{Query1NAME}");
  Prefs()->SetValueByName(u"ShowFieldType", u"True");
  EXPECT_EQ(N(a->FieldAttrByObject(Name1)->IntfGetDisplayName()), "2 - NAME[String]{Query1NAME}");
  // Here "yes" does not count as on: the type disappears from the name, along with the component
  // name that the next line switches off.
  Prefs()->SetValueByName(u"ShowFieldType", u"yes");
  Prefs()->SetValueByName(u"ShowObjectName", u"False");
  EXPECT_EQ(N(a->FieldAttrByObject(Name1)->IntfGetDisplayName()), "2 - NAME");
  EXPECT_EQ(a->FieldByName("query1id", smName)->FComponent, Id);
  EXPECT_EQ(a->FieldByName("ADDR.CITY", smFieldName)->FComponent, City);
  EXPECT_EQ(a->GetFieldAttrByFieldName("addr.city")->FComponent, City);
  EXPECT_EQ(a->GetParentFieldAttr(City)->FComponent, Addr);
  EXPECT_THROW(a->FieldByName("x", TSearchMode(7)), EAssertionFailed);
  // A deleted attribute can no longer be found by component name, and its field name turns into a
  // fixed text. A search for that text therefore still reaches it.
  a->FieldAttrByObject(Id)->FDeleted = true;
  EXPECT_EQ(a->FieldByName("Query1ID", smName), nullptr);
  EXPECT_EQ(a->FieldByName("object was deleted!", smFieldName)->FComponent, Id);
  // Index lookups: the count itself answers none, beyond it raises.
  EXPECT_EQ(a->GetFieldByIndex(2)->FComponent, Name1);
  EXPECT_EQ(a->GetFieldByIndex(4), nullptr);
  EXPECT_THROW(a->GetFieldByIndex(5), ERwbhubException);
  EXPECT_THROW(a->GetFieldByIndex(-1), ERwbhubException);
  // Moving a field in its data set; the last index survives its removal.
  TFieldAttr* n = a->FieldAttrByObject(Name1);
  // Setting the index moves the field itself within its data set. Once the field is taken out, the
  // attribute goes on answering the last index it knew, 0.
  n->SetFieldIndex(0);
  EXPECT_EQ(Query1->Fields(0), Name1);
  Name1->SetDataSet(nullptr);
  EXPECT_EQ(n->GetFieldIndex(), 0);
}

TEST_F(FieldList, SetFieldAndDeleteFieldStayInsideTheirLists) {
  TDataSetAttr* a = Attr(Query1);
  const int count = a->FFields.Count();
  TFieldAttr* first = a->FFields.Get(0);
  // The valid positions run from 0 to count - 1. The count itself and -1 raise an error instead of
  // writing outside the list.
  EXPECT_THROW(a->SetField(count, first), ERwbhubException);
  EXPECT_THROW(a->SetField(-1, first), ERwbhubException);
  EXPECT_NO_THROW(a->SetField(count - 1, a->FFields.Get(count - 1)));
  // The sub-field makes the two lists differ: removal goes by identity.
  TIntf<IRwbFieldAttr> name = TIntf<IRwbFieldAttr>::Share(a->FieldAttrByObject(Name1));
  a->DeleteField(Name1);
  EXPECT_EQ(a->FieldAttrByObject(Name1), nullptr);
  for (int i = 0; i < a->FFields.Count(); ++i) EXPECT_NE(a->FFields.Get(i), name.Get());
  EXPECT_EQ(a->GetFieldCount(), 3);
  // This overload takes a position in the model's list and is checked like SetField. Position 0 is
  // ID, and its removal takes the count from 3 to 2.
  EXPECT_THROW(a->DeleteField(a->FFields.Count()), ERwbhubException);
  a->DeleteField(0);
  EXPECT_EQ(a->FieldAttrByObject(Id), nullptr);
  EXPECT_EQ(a->GetFieldCount(), 2);
}

// Shows that each deletion starts the wait anew. The five are 20 ms apart, 100 ms in total, and
// nothing is sent in that time although the delay is 50 ms.
TEST_F(FieldList, FiveDeletedFieldsGiveOneBatch) {
  TDataSetAttr* a = Attr(Query1);
  std::vector<TField*> extra;
  for (int i = 0; i < 5; ++i) {
    auto* f = new TStringField(Form1->GetRoot());
    f->FieldName = "F" + std::to_string(i);
    f->Name = "Query1F" + std::to_string(i);
    f->SetDataSet(Query1);
    // Registers the attribute directly, so that no add batch is queued that would mix with the
    // deletions tested here.
    a->AddField(f, f->Name);
    extra.push_back(f);
  }
  const int before = a->GetFieldCount();
  for (TField* f : extra) {
    Form1->Designer().DeleteComponent(f);
    Advance(20);
  }
  EXPECT_TRUE(Events->Take().empty());
  Advance(50);
  // Five deletions, one bracket: the child refresh, the removal of the attributes and the refresh
  // of the definitions happen once, between BeginUpdate and EndUpdate.
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate", "RefreshChild Query1 4", "BeginDelete", "EndDelete",
                                   "RefreshFieldDefs Query1", "EndUpdate false"}));
  EXPECT_EQ(a->GetFieldCount(), before - 5);
  // A long wait shows that the timer has stopped and does not send a second batch.
  Advance(500);
  EXPECT_TRUE(Events->Take().empty());
}

// Three fields for two data sets arrive within one wait. The queue keeps one entry per data set,
// so Query2 is refreshed once for its two fields, and ahead of Query1 because it was queued first.
TEST_F(FieldList, AddedFieldsOfTwoDataSetsInOneBurst) {
  auto add = [&](TDataSet* ds, TComponent* owner, const char* name) {
    auto* f = new TStringField(owner);
    f->FieldName = name;
    f->Name = std::string(ds->Name) + name;
    f->SetDataSet(ds);
    return f;
  };
  // The IDE reports a new field as a rename from no name.
  TField* a3 = add(Query2, DM->GetRoot(), "E");
  TField* b2 = add(Query1, Form1->GetRoot(), "D");
  TField* a4 = add(Query2, DM->GetRoot(), "F");
  for (auto [editor, f] : {std::pair{DM, a3}, std::pair{Form1, b2}, std::pair{DM, a4}}) {
    // The name is copied before it is cleared, because it is needed again as the new name of the
    // simulated rename.
    const std::string name = f->Name;
    f->Name.clear();
    editor->RenameComponent(f, name);
    Advance(10);
  }
  Advance(60);
  EXPECT_EQ(Events->Take(),
            (Lines{"BeginUpdate", "RefreshChild Query2 3", "RefreshChild Query1 3", "EndUpdate true"}));
  EXPECT_NE(Attr(Query2)->FieldAttrByObject(a3), nullptr);
  EXPECT_NE(Attr(Query2)->FieldAttrByObject(a4), nullptr);
  EXPECT_NE(Attr(Query1)->FieldAttrByObject(b2), nullptr);
}

// A data set is renamed at once, while a renamed connection changes the session names of the
// queries that use it when the designer next reports a modification.
TEST_F(DataSetList, RenamesOfDataSetsAndConnections) {
  MakeList();
  List->BuildDataSetList(true);
  Events->Take();
  Form1->RenameComponent(Query1, "Orders");
  EXPECT_EQ(Events->Take(), (Lines{"ComponentRename Query1 Form1.Orders Query1"}));
  EXPECT_EQ(Attr(Query1)->FComponentName, "Orders");

  // A query of another form on a connection of the same name keeps its session.
  ide::TFormEditor* other = AddUnit("/p/Unit2.pas", "Form2", false, true);
  auto* otherConn = new TTestConnection(other->GetRoot());
  otherConn->Name = "Conn1";
  auto* otherQuery = new TTestQuery(other->GetRoot());
  otherQuery->Name = "Query3";
  otherQuery->SetConnection(otherConn);
  List->BuildDataSetList(true);
  Events->Take();
  DM->RenameComponent(Conn1, "Main");
  // The session is processed for the component that is selected when Modified is reported, so the
  // connection is selected first.
  TDesignerSelections selection;
  selection.Add(Conn1);
  DM->Designer().SetSelections(selection);
  DM->Designer().Modified();
  const Lines lines = Events->Take();
  ASSERT_FALSE(lines.empty());
  EXPECT_NE(std::find(lines.begin(), lines.end(), "SessionRenamed Conn1 {DM} -> Main {DM}"), lines.end());
  // Both queries use the connection on DM, one from another form and one from the same, and both
  // take the new name.
  EXPECT_EQ(Attr(Query1)->FSessionName, "Main");
  EXPECT_EQ(Attr(Query2)->FSessionName, "Main");
  EXPECT_EQ(N(Attr(Query1)->IntfGetSessionName()), "Main {DM}");
}

// Plays the steps of dropping a query on a form: creation, a rename from no name, selection, and
// then the modification that settles the session.
TEST_F(DataSetList, ADroppedQueryIsInsertedThenItsSessionQueuedOnce) {
  MakeList();
  List->BuildDataSetList(true);
  List->IntfRegisterProjectNotifier();
  Events->Take();
  ide::TDesigner& d = Form1->Designer();
  TComponent* q = d.CreateComponent("TTestQuery", nullptr, 10, 10, 0, 0);
  static_cast<TTestQuery*>(q)->SetConnection(Conn1);
  const std::string name = q->Name;
  // The designer has already named the new query. Clearing the name and renaming it repeats the
  // report by which the model learns of new components.
  q->Name.clear();
  Form1->RenameComponent(q, name);
  EXPECT_EQ(Events->Take(), (Lines{"ComponentInsert TestQuery1"}));
  TDataSetAttr* a = Attr(q);
  ASSERT_NE(a, nullptr);
  EXPECT_TRUE(a->FSelected);
  // The mark stays set until the first Modified, which reads the session of the new query. It was
  // connected without telling the model.
  EXPECT_TRUE(a->FIsInserted);
  TDesignerSelections selection;
  selection.Add(q);
  d.SetSelections(selection);
  Events->Take();
  d.Modified();
  // The second call finds the mark cleared and the session known, so a single session change
  // remains in the queue.
  d.Modified();
  EXPECT_FALSE(a->FIsInserted);
  EXPECT_EQ(a->FSessionName, "Conn1");
  Advance(60);
  const Lines lines = Events->Take();
  EXPECT_EQ(std::count(lines.begin(), lines.end(), "SessionChanged"), 1);
}

// Two forms have a connection named Conn1. Deleting the one on DM must leave the query on Form2
// connected to its own.
TEST_F(DataSetList, DeletingAConnectionClearsOnlyItsFormsSessions) {
  ide::TFormEditor* other = AddUnit("/p/Unit2.pas", "Form2", false, true);
  auto* otherConn = new TTestConnection(other->GetRoot());
  otherConn->Name = "Conn1";
  auto* otherQuery = new TTestQuery(other->GetRoot());
  otherQuery->Name = "Query3";
  otherQuery->SetConnection(otherConn);
  MakeList();
  List->BuildDataSetList(true);
  Events->Take();
  // The form notifier of the data module reports the deletion as a rename to nothing.
  DM->RenameComponent(Conn1, "");
  // The session name is emptied at once and the connection is marked as deleted. The attribute
  // itself leaves the list later, with the deferred deletion.
  EXPECT_EQ(Attr(Query2)->FSessionName, "");
  EXPECT_EQ(Attr(otherQuery)->FSessionName, "Conn1");
  EXPECT_TRUE(List->GetConnectionAttr("DM", "Conn1")->FDeleted);
  // The deletion batch waits 100 ms, twice as long as the field batches.
  Advance(100);
  const Lines lines = Events->Take();
  EXPECT_NE(std::find(lines.begin(), lines.end(), "ComponentDelete"), lines.end());
  EXPECT_EQ(List->GetConnectionAttr("DM", "Conn1"), nullptr);
}

// Deleting a selection reports the fields one by one. The first report opens the bracket, the
// second finds it open, and the one that arrives with an empty selection closes it.
TEST_F(FieldList, ThreeSelectedFieldsDeletedOpenOneBracket) {
  TDesignerSelections selection;
  for (TComponent* c :
       {static_cast<TComponent*>(Id), static_cast<TComponent*>(Name1), static_cast<TComponent*>(City)})
    selection.Add(c);
  Form1->Designer().SetSelections(selection);
  Events->Take();
  List->OnItemDeleted(&Form1->Designer(), Id);
  List->OnItemDeleted(&Form1->Designer(), Name1);
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate"}));
  EXPECT_TRUE(List->NeedEndUpdate());
  // An empty selection is how the model recognises the last deletion; until then it keeps the
  // bracket open.
  Form1->Designer().NoSelection();
  Events->Take();
  List->OnItemDeleted(&Form1->Designer(), City);
  EXPECT_EQ(Events->Take(), (Lines{"EndUpdate false"}));
  EXPECT_FALSE(List->NeedEndUpdate());
}

// Moving NAME from 2 to 0 pushes ID from 0 to 1 and ADDR from 1 to 2. Each shift is sent with its
// old and new index, the moved field first, and no refresh is needed.
TEST_F(FieldList, AMovedFieldGivesIndexEventsAndNoChildRefresh) {
  TDesignerSelections selection;
  selection.Add(Name1);
  Form1->Designer().SetSelections(selection);
  Name1->SetIndex(0);
  Events->Take();
  Form1->Designer().Modified();
  const Lines lines = Events->Take();
  EXPECT_EQ(lines, (Lines{"FieldIndexModified Query1 NAME 2 0", "FieldIndexModified Query1 ID 0 1",
                          "FieldIndexModified Query1 ADDR 1 2"}));
}

TEST_F(DataSetList, SameItemTwiceIsQueuedOnceAndNothingRunsWhileTheProjectDies) {
  MakeList();
  List->BuildDataSetList(true);
  List->IntfRegisterProjectNotifier();
  Events->Take();
  TDataSetAttr* a = Attr(Query1);
  // Keeps the attribute alive after the list is cleared, so that it can still be passed to the
  // queue further down.
  TIntf<IRwbDataSetAttr> keep = TIntf<IRwbDataSetAttr>::Share(a);
  List->DeferredAddField().AddItem(a, false);
  List->DeferredAddField().AddItem(a, false);
  // Adding the same data set again does not create a second entry, so the batch refreshes it once.
  EXPECT_EQ(List->DeferredAddField().FDataSetAttrList.size(), 1u);
  Advance(50);
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate", "RefreshChild Query1 3", "EndUpdate true"}));

  // The project module closes: the model is cleared and nothing queued then is sent.
  Ide.ModuleServices.CloseModule(Ide.ModuleServices.FindModule("/p/App.dproj"));
  EXPECT_EQ(Events->Take(), (Lines{"ProjectClosed", "ProjectRenamed "}));
  EXPECT_EQ(List->GetCount(), 0);
  // Both a deletion report and a direct addition are dropped after the project has closed. The
  // 1000 ms wait is well beyond the 50 and 100 ms delays used by the batches.
  Form1->RenameComponent(Query1, "");
  List->DeferredAddField().AddItem(a, false);
  Advance(1000);
  EXPECT_TRUE(Events->Take().empty());
}

// The entry is removed by hand before the timer fires. The event is still sent once, exactly at
// 100 ms and not at 99.
TEST_F(DataSetList, DeferredDeletionAnnouncesOnceEvenWhenNothingIsLeft) {
  MakeList();
  List->BuildDataSetList(true);
  Events->Take();
  List->DeferredDelete().AddItem(Attr(Table1), false);
  List->DeleteItems();
  Advance(99);
  EXPECT_TRUE(Events->Take().empty());
  Advance(1);
  EXPECT_EQ(Events->Take(), (Lines{"ComponentDelete"}));
  EXPECT_EQ(List->DeferredDelete().FCount, 0);
  // An immediate session change runs at once and switches items-modified on.
  List->DisableEvent(TDsListDisabledEvent::deOnItemModified);
  // The second argument asks for immediate handling, so the event is there without any time
  // passing. It also lifts the gate closed one line above.
  List->DeferredSessionChange().AddItem(Attr(Query1), true);
  EXPECT_EQ(Events->Take(), (Lines{"SessionChanged"}));
  EXPECT_TRUE(List->IsEventEnabled(TDsListDisabledEvent::deOnItemModified));
  EXPECT_TRUE(Attr(Query1)->IsSessionChanged());
}

// Removing one data set closes the gap in the numbering, so index and position agree again. The
// form marked in the same way is not removed.
TEST_F(DataSetList, DeleteItemsRenumbersDataSetsOnlyAndKeepsForms) {
  MakeList();
  List->BuildDataSetList(true);
  const int forms = List->GetFormCount();
  ASSERT_EQ(List->GetCount(), 3);
  List->GetItem(0)->FDeleted = true;
  List->GetFormItem(0)->FDeleted = true;
  List->DeleteItems();
  ASSERT_EQ(List->GetCount(), 2);
  EXPECT_EQ(List->GetItem(0)->FIndex, 0);
  EXPECT_EQ(List->GetItem(1)->FIndex, 1);
  EXPECT_EQ(List->GetFormCount(), forms);
}

TEST_F(DataSetList, EventGatesAndDormancy) {
  MakeList();
  List->DisableEvents(40);
  // The value 40 still counts as enabled after the request to disable it.
  EXPECT_TRUE(List->IsEventEnabled(TDsListDisabledEvent(40)));
  List->DisableEvent(TDsListDisabledEvent::deDataSetListLoad);
  List->BuildDataSetList(true);
  EXPECT_TRUE(Events->Take().empty());
  // Opening a gate again does not send what was held back while it was closed: the event of the
  // build is lost.
  List->EnableEvent(TDsListDisabledEvent::deDataSetListLoad);
  List->Resurrect();  // not dormant: nothing
  EXPECT_TRUE(Events->Take().empty());
  List->GoDormant();
  // Going dormant is a state and not a counter, so one Resurrect ends it although it was asked for
  // twice.
  List->GoDormant();
  List->BuildDataSetList(true);
  EXPECT_TRUE(Events->Take().empty());
  List->Resurrect();
  // Unlike a closed gate, dormancy is made up for on waking: the project is announced and the list
  // refreshed. A further call finds nothing to do.
  EXPECT_EQ(Events->Take(), (Lines{"ProjectOpened", "RefreshDatasetList  2"}));
  List->Resurrect();
  EXPECT_TRUE(Events->Take().empty());
}

// Covers both directions: a selection made in the model goes to the designer, and one made in the
// designer sets the marks on the attributes.
TEST_F(DataSetList, SelectionsGoToTheDesigner) {
  MakeList();
  List->BuildDataSetList(true);
  // With several entries the active designer receives the selection, so it has to be Form1's here.
  ide::SetActiveRoot(&Form1->Designer());
  TIntf<IRwbSelectionList> sel = List->IntfCreateSelectionList();
  sel->Add(TIntf<IRwbCustomComponentAttr>::Share(Attr(Query1)));
  sel->Add(TIntf<IRwbCustomComponentAttr>::Share(Attr(Table1)));
  List->IntfSetSelections(sel);
  EXPECT_EQ(Form1->Designer().Selection(), (std::vector<TPersistent*>{Query1, Table1}));
  // The event is switched off while the model selects, so that its own change does not come back
  // to it. It must be on again afterwards.
  EXPECT_TRUE(List->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged));
  // One entry: selected in its own designer, whatever is active.
  TIntf<IRwbSelectionList> one = List->IntfCreateSelectionList();
  one->Add(TIntf<IRwbCustomComponentAttr>::Share(Attr(Query2)));
  List->IntfSetSelections(one);
  EXPECT_EQ(DM->Designer().Selection(), (std::vector<TPersistent*>{Query2}));
  EXPECT_GE(DM->Designer().ActivateCount, 1);
  // A deleted entry, or none: nothing changes.
  Attr(Query1)->FDeleted = true;
  TIntf<IRwbSelectionList> gone = List->IntfCreateSelectionList();
  gone->Add(TIntf<IRwbCustomComponentAttr>::Share(Attr(Query1)));
  List->IntfSetSelections(gone);
  List->IntfSetSelections(List->IntfCreateSelectionList());
  EXPECT_EQ(Form1->Designer().Selection(), (std::vector<TPersistent*>{Query1, Table1}));
  // The designer's own selection reaches the attributes.
  Events->Take();
  TDesignerSelections s;
  s.Add(Table1);
  Form1->Designer().SetSelections(s);
  EXPECT_TRUE(Attr(Table1)->FSelected);
  EXPECT_EQ(Events->Take(), (Lines{"SelectionChanged"}));
}

TEST_F(DataSetList, ClassTypesByName) {
  MakeList();
  RegisterPublishedClass(&TField::StaticPublishedInfo());
  // Declares a class whose parent is TField, so the answer has to come from the ancestry and not
  // from the name. It is static because the registry is given its address.
  static TPublishedInfo sub{"TMyField", &TField::StaticPublishedInfo(), {}, {}};
  RegisterPublishedClass(&sub);
  TControlType t = ctComponent;
  // The type is changed only when the class is recognised. An unknown name leaves the caller's
  // value, so callers must set a default first.
  List->IntfGetClassTypeByName(u"TNoSuchClass", t);
  EXPECT_EQ(t, ctComponent);
  List->IntfGetClassTypeByName(u"TMyField", t);
  EXPECT_EQ(t, ctField);
  t = ctOther;
  List->IntfGetClassTypeByName(u"TDBGrid", t);
  EXPECT_EQ(t, ctOther);
  // Takes the classes out again, the derived one first, so that later tests do not find them in
  // the registry.
  UnRegisterPublishedClass(&sub);
  UnRegisterPublishedClass(&TField::StaticPublishedInfo());
}

// Form3 inherits from Form1. Its Query1 is linked to the one on Form1 by the ancestor of the
// designer and the same component name, and each side then knows the other.
TEST_F(DataSetList, InheritedFormsLinkTheirDataSetsAndDeferTheirFields) {
  ide::TFormEditor* form3 = AddUnit("/p/Unit3.pas", "Form3", false, true);
  form3->Designer().Ancestor = &Form1->Designer();
  auto* inherited = new TTestQuery(form3->GetRoot());
  inherited->Name = "Query1";
  inherited->SetAncestor(true);
  MakeList();
  List->BuildDataSetList(true);
  Events->Take();
  TDataSetAttr* child = Attr(inherited);
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->FAncestor, Attr(Query1));
  EXPECT_EQ(Attr(Query1)->GetDescendant(), child);
  EXPECT_EQ(Attr(Query1)->FAncestor, nullptr);

  // A field that comes with the ancestor waits for the inherited-field batch.
  auto add = [&](const char* name) {
    auto* f = new TStringField(form3->GetRoot());
    f->FieldName = name;
    f->Name = std::string("Query1") + name;
    f->SetAncestor(true);
    f->SetDataSet(inherited);
    const std::string n = f->Name;
    f->Name.clear();
    form3->RenameComponent(f, n);
    return f;
  };
  TField* kept = add("A");
  TField* gone = add("B");
  EXPECT_EQ(List->DeferredDescendantField().PendingCount(), 2);
  // The queue drops a field when it is destroyed, so the tick later finds one entry and no
  // dangling pointer.
  delete gone;  // freed before the tick: never touched
  EXPECT_EQ(List->DeferredDescendantField().PendingCount(), 1);
  // Two batches follow one another. The first creates the attribute and queues its data set, which
  // is why its bracket is empty; the refresh comes with the add batch 50 ms later.
  Advance(50);
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate", "EndUpdate false"}));
  EXPECT_NE(child->FieldAttrByObject(kept), nullptr);
  Advance(50);
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate", "RefreshChild Query1 3", "EndUpdate true"}));
}

TEST_F(DataSetList, DestroyObjectEmptiesTheListThatOthersStillHold) {
  MakeList();
  List->BuildDataSetList(true);
  // A second reference to the same list, as another user of the model would hold it. It keeps the
  // list alive when the fixture's own reference is dropped below.
  TIntf<IRwbDataSetList> other = TIntf<IRwbDataSetList>::Share(List.Get());
  TIntf<IRwbDataSetAttr> held = other->IntfGetItem(0);
  other->IntfDestroyObject();
  EXPECT_EQ(other->GetCount(), 0);
  EXPECT_EQ(List->GetConnectionCount(), 0);
  EXPECT_TRUE(other->IsDormant());
  // The list and the attribute still held stay usable until let go.
  EXPECT_FALSE(held->IntfGetSessionName().empty());
  // A destroyed list stays empty: building it again neither fails nor fills it.
  other->BuildDataSetList(true);
  EXPECT_EQ(other->GetCount(), 0);
  List.Reset();
  EXPECT_EQ(other->GetCount(), 0);
}

// The sink raises an exception at the first refresh. The one for Query2 is then not sent, but
// EndUpdate is, so that whoever got BeginUpdate is not left waiting.
TEST_F(DataSetList, AFailingSinkStillClosesTheBatchAndIsLogged) {
  MakeList();
  List->BuildDataSetList(true);
  Events->Take();
  List->DeferredAddField().AddItem(Attr(Query1), false);
  List->DeferredAddField().AddItem(Attr(Query2), false);
  Events->FailOn = "RefreshChild";
  LogLines();
  Advance(50);
  EXPECT_EQ(Events->Take(), (Lines{"BeginUpdate", "RefreshChild Query1 3", "EndUpdate true"}));
  EXPECT_EQ(LogLines(), (Lines{"TDefferedAddField.Timer - failed!", "Exception.Message is 'sink failed'"}));
  // The queue is emptied despite the failure, so the same entries are not tried again at the next
  // tick.
  EXPECT_TRUE(List->DeferredAddField().FDataSetAttrList.empty());
  // A failing deletion batch resets its count all the same.
  Events->FailOn = "ComponentDelete";
  List->DeferredDelete().AddItem(Attr(Table1), false);
  Advance(100);
  // A count left standing would make the next deletion believe that others are still pending.
  EXPECT_EQ(List->DeferredDelete().FCount, 0);
  EXPECT_EQ(LogLines(),
            (Lines{"TDefferdDeleteDataSet.Timer - failed!", "Exception.Message is 'sink failed'"}));
}

TEST_F(DataSetList, AConnectionWithoutOwnerIsNamedFromTheAttribute) {
  MakeList();
  List->BuildDataSetList(true);
  TConnectionAttr* c = List->GetConnectionAttrByObj(Conn1);
  ASSERT_NE(c, nullptr);
  EXPECT_EQ(N(c->GetSessionName()), "Conn1 {DM}");
  // Without an owner the form name can no longer be read from the component. The attribute then
  // answers from the names it stored, so even the new component name does not show.
  DM->GetRoot()->RemoveComponent(Conn1);
  Conn1->Name = "Renamed";
  EXPECT_EQ(N(c->GetSessionName()), "Conn1 {DM}");
  // Gives the connection back to its form, which will free it together with its other components.
  DM->GetRoot()->InsertComponent(Conn1);
}

TEST_F(DataSetList, PreferenceChangesAndFieldDefinitionSelection) {
  Query1->Describe = [](TFieldDefs& d) { d.Add("ID", ftInteger); };
  Query1->FieldDefs().Update();
  MakeList();
  List->BuildDataSetList(true);
  TDataSetAttr* a = Attr(Query1);
  EXPECT_EQ(N(a->IntfGetCurrentCtrlClassName()), "TDBGrid");
  RwbConfigurationService->GetCurrentPersonality()->SetDefaultDataSetInfo(u"TVqDBGrid");
  // The control is settled at the first request and then kept, so a new default has no effect
  // until the list is told that preferences have changed.
  EXPECT_EQ(N(a->IntfGetCurrentCtrlClassName()), "TDBGrid");  // the choice made stays
  List->IntfPreferencesWasChanged();
  EXPECT_EQ(N(a->IntfGetCurrentCtrlClassName()), "TVqDBGrid");

  // A field definition is selected through its prototype; the form is modified.
  ide::SetActiveRoot(&Form1->Designer());
  // Remembers the count first, because earlier steps may have modified the form; the selection
  // adds exactly one.
  const int modified = Form1->Designer().ModifiedCount;
  List->SelectFieldDefs(a->GetFieldDefs(0), false);
  ASSERT_EQ(Form1->Designer().Selection().size(), 1u);
  // A definition is no component that the designer could select, so its prototype stands in for
  // it.
  EXPECT_EQ(Form1->Designer().Selection()[0], a->GetFieldDefs(0)->GetFieldDefsProxy());
  EXPECT_EQ(Form1->Designer().ModifiedCount, modified + 1);
  EXPECT_TRUE(List->IsEventEnabled(TDsListDisabledEvent::deSelectionChanged));

  // A form closed whose unit is not in the project: nothing to resolve.
  Project->ModuleInfos.erase(Project->ModuleInfos.begin() + 1);  // Unit1
  // The active designer belongs to the form about to be closed, so it is deactivated before it
  // goes away.
  ide::SetActiveRoot(nullptr);
  Ide.ModuleServices.CloseModule(Ide.ModuleServices.FindModule("/p/Unit1.pas"));
  // Asking for the type would normally open the unit again. Since the project no longer lists it,
  // the answer is ctOther and the unit stays closed.
  EXPECT_EQ(a->IntfGetControlType(), ctOther);
  EXPECT_EQ(Ide.ModuleServices.FindModule("/p/Unit1.pas"), nullptr);
}

}  // namespace
