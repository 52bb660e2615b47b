// A scripted project in the IDE stand-in for the data-set model: the unit
// Unit1 with the form Form1 (queries on a connection of the data module,
// a plain table), the data module DM with the connection Conn1, the
// configuration service on a Windows root with the debug log on, and an
// event sink that records what the model reports.
#pragma once

#include <gtest/gtest.h>

#include <sstream>

#include "Rowbench/RwbClasses.h"
#include "RwbFixture.h"
#include "components/KdAccess.h"
#include "ide/Ide.h"

namespace zeltest {

using namespace zel;

class TTestConnection : public TCustomKdConnection {
public:
  using TCustomKdConnection::TCustomKdConnection;
  String ClassName() const override { return "TTestConnection"; }
  void SetOpen(bool on) { FOpen = on; }
  bool Open() const { return FOpen; }

protected:
  TVqConnectionClass GetIConnectionClass() const override { return nullptr; }

private:
  bool FOpen = false;
};

// A query of the component layer whose field definitions the test gives;
// it publishes its master source.
class TTestQuery : public TCustomKdDataSet {
public:
  explicit TTestQuery(TComponent* owner) : TCustomKdDataSet(owner) {}
  ~TTestQuery() override { Destroying(); }
  String ClassName() const override { return "TTestQuery"; }
  const TPublishedInfo* PublishedInfo() const override;
  static const TPublishedInfo& Info();
  TDataSource* MasterSource = nullptr;
  TDataSource* GetDataSource() const override { return MasterSource; }
  // What UpdateFieldDefs reads.
  std::function<void(TFieldDefs&)> Describe;
  void UpdateFieldDefs() override {
    FieldDefs().Clear();
    if (Describe) Describe(FieldDefs());
    FieldDefs().Updated = true;
  }

protected:
  void InternalOpen() override { throw EDatabaseError("not opened in tests"); }
};

// A data set of the framework that is not one of the component layer's.
class TPlainTable : public TDataSet {
public:
  using TDataSet::TDataSet;
  ~TPlainTable() override { Destroying(); }
  String ClassName() const override { return "TPlainTable"; }

protected:
  void InternalOpen() override { throw EDatabaseError("not opened in tests"); }
};

// Controls as the class registry describes them.
class TTestGrid : public TControl {
public:
  explicit TTestGrid(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 320, 120); }
  String ClassName() const override { return "TDBGrid"; }
  const TPublishedInfo* PublishedInfo() const override;
  TDataSource* DataSource = nullptr;
};
class TTestEdit : public TControl {
public:
  explicit TTestEdit(TComponent* owner) : TControl(owner) { SetBounds(0, 0, 121, 21); }
  String ClassName() const override { return "TDBEdit"; }
  const TPublishedInfo* PublishedInfo() const override;
  TDataSource* DataSource = nullptr;
  String DataField;
};
class TTestLabel : public TLabel {
public:
  explicit TTestLabel(TComponent* owner) : TLabel(owner) { Height = 13; }
  const TPublishedInfo* PublishedInfo() const override;
};

const TPublishedInfo& GridInfo();
const TPublishedInfo& EditInfo();
const TPublishedInfo& LabelInfo();

// Records the model's events as text lines.
class TRecorder : public TInterfacedObject<IRwbEvents> {
public:
  std::vector<std::string> Lines;
  // An event whose line starts with this fails after it is recorded.
  std::string FailOn;
  void Add(const std::string& s) {
    Lines.push_back(s);
    if (!FailOn.empty() && s.rfind(FailOn, 0) == 0) throw Exception("sink failed");
  }
  static std::string Name(const TIntf<IRwbDataSetAttr>& a);
  void OnProjectOpened() override { Add("ProjectOpened"); }
  void OnProjectClosed() override { Add("ProjectClosed"); }
  void OnComponentDelete() override { Add("ComponentDelete"); }
  void OnComponentInsert(const TIntf<IRwbCustomComponentAttr>& a) override {
    Add("ComponentInsert " + N(a->IntfComponentName(false)));
  }
  void OnComponentRename(const WideString& o, const WideString& n, const TIntf<IRwbDataSetAttr>& a) override {
    Add("ComponentRename " + N(o) + " " + N(n) + " " + Name(a));
  }
  void OnRefreshDatasetList(const WideString& n, TRwbRefreshMode m) override {
    Add("RefreshDatasetList " + N(n) + " " + std::to_string(int(m)));
  }
  void OnRefreshChildObject(const TIntf<IRwbDataSetAttr>& a, const WideString& n, int code) override {
    Add("RefreshChild " + Name(a) + (n.empty() ? "" : " " + N(n)) + " " + std::to_string(code));
  }
  void OnRefreshFieldDefs(const TIntf<IRwbDataSetAttr>& a) override { Add("RefreshFieldDefs " + Name(a)); }
  void OnFieldIndexModified(const TIntf<IRwbDataSetAttr>& a, const TIntf<IRwbFieldAttr>& f, int o,
                            int n) override {
    Add("FieldIndexModified " + Name(a) + " " + N(f->IntfGetFieldName()) + " " + std::to_string(o) + " " +
        std::to_string(n));
  }
  void OnProjectRenamed(const WideString& n) override { Add("ProjectRenamed " + N(n)); }
  void RegisterForm(TForm*) override {}
  void UnRegisterForm() override {}
  void OnSessionChanged() override { Add("SessionChanged"); }
  void OnFormRenamed(const WideString& o, const WideString& n) override {
    Add("FormRenamed " + N(o) + " " + N(n));
  }
  void OnSessionRenamed(const WideString& o, const WideString& n) override {
    Add("SessionRenamed " + N(o) + " -> " + N(n));
  }
  void OnSelectionChanged() override { Add("SelectionChanged"); }
  void OnFormSelected(const WideString& n) override { Add("FormSelected " + N(n)); }
  void SendRefreshMessage(const WideString&, TRwbRefreshMode) override { Add("SendRefreshMessage"); }
  void ShowMainForm() override { Add("ShowMainForm"); }
  void DisableEvents(uint8_t e) override { Add("DisableEvents " + std::to_string(e)); }
  void EnableEvents(uint8_t e) override { Add("EnableEvents " + std::to_string(e)); }
  void BeginUpdate() override { Add("BeginUpdate"); }
  void EndUpdate(uint16_t v) override { Add(std::string("EndUpdate ") + (v ? "true" : "false")); }
  void BeginDelete() override { Add("BeginDelete"); }
  void EndDelete() override { Add("EndDelete"); }
  // The lines recorded since the last Take.
  std::vector<std::string> Take() {
    std::vector<std::string> out;
    out.swap(Lines);
    return out;
  }
};

class TModelProject : public TRwbRoot {
protected:
  ide::TIDEServices& Ide = ide::TIDEServices::Instance();
  std::shared_ptr<ide::TProject> Project;
  ide::TFormEditor* Form1 = nullptr;
  ide::TFormEditor* DM = nullptr;
  TTestConnection* Conn1 = nullptr;
  TTestQuery* Query1 = nullptr;
  TTestQuery* Query2 = nullptr;
  TPlainTable* Table1 = nullptr;
  TIntf<TDataSetList> List;
  TIntf<TRecorder> Events;

  void SetUp() override;
  void TearDown() override;

  // Adds a unit with its form (a TForm or a TDataModule root) to the project;
  // open: the module is open in the IDE now.
  ide::TFormEditor* AddUnit(const std::string& unit, const std::string& rootName, bool dataModule, bool open);
  // The roots the project's closed units hold when opened.
  std::map<std::string, std::function<void(TComponent& root)>> Contents;
  void MakeList();
  TDataSetAttr* Attr(const TComponent* c) { return List->GetDataSetAttrByObj(c); }
  TIntf<IRwbPreferences> Prefs() { return RwbConfigurationService->GetPreferences(); }
  // The debug log's messages (ASCII) since the last call.
  std::vector<std::string> LogLines();
  void Advance(int ms) { TVirtualClock::Advance(ms); }

private:
  size_t FLogSeen = 0;
};

// ID, ADDR (an object of CITY and ZIP), TAGS (an array of two strings).
void DescribeTree(TFieldDefs& defs, bool unnamedAddr = false, int tagsSize = 2);

}  // namespace zeltest
