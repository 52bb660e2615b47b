// A field-like attribute with what the tree and the drag code read of it,
// for tests that need no model behind their nodes.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "Rowbench/RwbInterfaces.h"

namespace zeltest {

using namespace zel;

// The public fields are the controls of the fake: a test sets them to steer the answers, and what
// is not backed by a field gives a fixed neutral answer. Instances are reference counted, so
// create them with new and hold them in a TIntf.
class TFakeAttr : public TInterfacedObject<IRwbCustomComponentAttr>,
                  public IRwbFieldAttr,
                  public IRwbFieldDefAttr {
public:
  TFakeAttr(int guid, WideString name, int fieldIndex = 0)
      : Guid(guid), Name(std::move(name)), Index(fieldIndex) {}
  // AddRef and Release both forward to the counter of the TInterfacedObject base, so references
  // taken through the field interfaces and through the component interface share one lifetime.
  void AddRef() noexcept override { TInterfacedObject<IRwbCustomComponentAttr>::AddRef(); }
  void Release() noexcept override { TInterfacedObject<IRwbCustomComponentAttr>::Release(); }
  int Guid;
  WideString Name;
  int Index;
  bool Deleted = false;
  bool CanCreate = true;
  // Independent of the control index here. A test that needs a refused attribute sets ccmNone
  // directly.
  TCtrlCreationMode Mode = ccmDataGridView;
  // Borrowed, and null when a test does not care about calls. Several fakes may point to one
  // vector, which then shows the order of calls across them; it must outlive the last call.
  std::vector<std::string>* Calls = nullptr;
  // Height of the pretended control. It is added to y to give the bottom edge that the caller
  // stacks the next control under.
  int Height = 21;
  bool DotNetAccepts = true;

  bool IntfInheritsFrom(const WideString&) override { return false; }
  WideString IntfComponentClassName() override { return u"TField"; }
  WideString IntfComponentName(bool) override { return Name; }
  WideString IntfFormName() override { return u"Form1"; }
  WideString IntfUnitName() override { return u"Unit1"; }
  TIntf<IRwbCustomComponentAttr> IntfGetOwner() override { return {}; }
  void IntfSelect(bool) override {}
  void IntfGetCtrlMenu(IRwbMenu*) override {}
  int IntfGetCtrlIndex() override { return 0; }
  WideString IntfGetCurrentCtrlClassName() override { return u"TDBEdit"; }
  // The index is dropped and the getter keeps answering 0; TFakeField overrides both to remember
  // it.
  void IntfSetCtrlIndex(int) override {}
  void IntfSetCtrlCreationMode(TCtrlCreationMode mode) override { Mode = mode; }
  TCtrlCreationMode IntfGetCtrlCreationMode() override { return Mode; }
  // Records the arguments as received and returns the bottom of the control. With y = 105 and the
  // default height the result is 126, and the drag code adds its gap of 5 to reach 131 for the
  // next one.
  int IntfCreateControl(const WideString& target, const WideString& form, int x, int y, bool label) override {
    Record("create " + U8(Name) + " " + U8(target) + " " + U8(form) + " " + std::to_string(x) + " " +
           std::to_string(y) + (label ? " label" : ""));
    return y + Height;
  }
  // The window handle is ignored, so the answer is the same wherever the cursor is.
  bool IntfDotNetAcceptedDragAndDrop(intptr_t) override { return DotNetAccepts; }
  // Same stacking result as IntfCreateControl, but the record starts with "dotnet" and carries the
  // window instead of names. The label flag is not recorded.
  int IntfDotNetCreateControl(intptr_t window, int x, int y, bool) override {
    Record("dotnet " + U8(Name) + " " + std::to_string(window) + " " + std::to_string(x) + " " +
           std::to_string(y));
    return y + Height;
  }
  TControlType IntfGetControlType() override { return ctField; }
  void IntfGetMenu(IRwbMenu*) override {}
  void IntfExecuteVerb(int, int) override {}
  void IntfEdit() override {}
  TPersistent* IntfGetPersistent() override { return nullptr; }
  int GetGuid() override { return Guid; }
  bool GetSelected() override { return false; }
  bool IsDeleted() override { return Deleted; }
  bool IsInserted() override { return false; }
  void SetIsInserted(bool) override {}

  WideString IntfGetDisplayName() override { return Name; }
  int IntfGetFieldIndex() override { return Index; }
  WideString IntfGetFieldName() override { return Name; }
  void IntfSetFieldIndex(int index) override { Index = index; }

  WideString GetDisplayName(bool) override { return Name; }
  // Name also answers for the component name and the field name, so a rename shows in all of them
  // and in later records.
  void SetDisplayName(const WideString& name) override { Name = name; }
  int GetDefFieldType() override { return 0; }
  int GetPrecision() override { return 0; }
  int GetSize() override { return 0; }
  int GetFieldNo() override { return 0; }
  TPersistent* GetFieldDefsProxy() override { return nullptr; }
  bool EnableCreateControl() override { return CanCreate; }

  // Narrows unit by unit without any encoding, so names used in tests should stay plain ASCII to
  // compare equal in the records.
  static std::string U8(const WideString& w) { return std::string(w.begin(), w.end()); }

private:
  void Record(const std::string& s) {
    if (Calls) Calls->push_back(s);
  }
};

// A data set of fakes: creation and deletion of fields are recorded and
// answered by the test.
class TFakeDataSet : public TFakeAttr, public IRwbDataSetAttr {
public:
  using TFakeAttr::TFakeAttr;
  // Only reported through AllowCreateField. Creation does not check it, so a caller that ignores a
  // false answer still leaves a "create" entry in the log.
  bool Allow = true;
  // Just a number to report: the field getters return empty references whatever it says.
  int FieldCount = 1;
  // Optional. Without it a creation is logged and yields an empty reference, the way for a test to
  // play a failed creation.
  std::function<TIntf<IRwbFieldAttr>(const WideString& name)> OnCreate;
  // Optional as well; without it a deletion answers 0.
  std::function<int(const WideString& name)> OnDelete;
  // Kept apart from Calls: this one holds operations on the data set, while Calls holds the
  // controls created.
  std::vector<std::string> Log;

  WideString IntfGetSessionName() override { return u""; }
  TIntf<IRwbFieldAttr> IntfFieldByName(const WideString&, TSearchMode) override { return {}; }
  TIntf<IRwbFieldDefAttr> IntfFieldDefsByName(const WideString&) override { return {}; }
  TIntf<IRwbFieldAttr> IntfGetFieldByIndex(int) override { return {}; }
  // Logged before the callback runs, so the attempt is on record even if the callback gives
  // nothing back, and anything the callback logs comes after it.
  TIntf<IRwbFieldAttr> IntfCreateFieldComponent(const WideString& name) override {
    Log.push_back("create " + U8(name));
    return OnCreate ? OnCreate(name) : TIntf<IRwbFieldAttr>();
  }
  bool AllowCreateField() override { return Allow; }
  int IntfDeleteFieldComponent(const WideString& name) override {
    Log.push_back("delete " + U8(name));
    return OnDelete ? OnDelete(name) : 0;
  }
  void IntfUpdateFieldDefs() override {}
  TIntf<IRwbFieldAttr> IntfGetField(int) override { return {}; }
  int IntfGetFieldCount() override { return FieldCount; }
  TIntf<IRwbFieldDefAttr> IntfGetFieldDef(int) override { return {}; }
  int IntfGetFieldDefCount() override { return 0; }
  void IntfPreviewData() override {}
  void IntfUpdateFields() override {}
  void IntfShowForm() override {}
  void IntfSelectParent(bool) override {}
  void IntfSelectConnection() override {}
  void IntfExecuteConnectionVerb(int) override {}
  void IntfGetConnectionMenu(IRwbMenu*) override {}
  void IntfAddAllFields() override { Log.push_back("add all"); }
  void IntfCreateNewField() override { Log.push_back("new field"); }
  TIntf<IRwbConnectionAttr> IntfGetConnectionAttr() override { return {}; }
  TIntf<IRwbFormAttr> IntfGetFormAttr() override { return {}; }
  TIntf<IRwbFieldDefAttr> GetFieldDefByFieldName(const WideString&) override { return {}; }
  void ForceUpdateFieldDefs() override { Log.push_back("describe"); }
  // Form and component are joined with a dot, so "Form1" and "Conn" are logged as "connect
  // Form1.Conn".
  void SetConnection(const WideString& form, const WideString& name) override {
    Log.push_back("connect " + U8(form) + "." + U8(name));
  }
  bool IsSessionChanged() override { return false; }
  void SetSessionChanged(bool) override {}
};

// A field or field definition of a fake data set.
class TFakeField : public TFakeAttr, public IRwbCommonFieldAttr {
public:
  // The data set is passed as a plain pointer and no reference is taken, so the test must keep it
  // alive as long as its fields are used.
  TFakeField(int guid, WideString name, int index, TFakeDataSet* dataSet)
      : TFakeAttr(guid, std::move(name), index), DataSet(dataSet) {}
  TFakeDataSet* DataSet;
  int FieldType = 1;
  // Remembered between set and get, unlike in the base fake, and without any effect on Mode.
  int CtrlIndex = 0;
  int GetFieldType() override { return FieldType; }
  // Fake fields are flat: no parent, no children, so nested fields are outside what this class can
  // stand for.
  bool HasChild() override { return false; }
  bool HasParent(TIntf<IRwbCommonFieldAttr>&) override { return false; }
  int GetChildCount() override { return 0; }
  TIntf<IRwbCommonFieldAttr> GetChild(int) override { return {}; }
  // Hands out a counted reference made from the plain pointer. The test needs its own reference to
  // the data set, or releasing this one would be the last release.
  TIntf<IRwbDataSetAttr> GetDataSet() override {
    return TIntf<IRwbDataSetAttr>::Share(static_cast<IRwbDataSetAttr*>(DataSet));
  }
  int FieldNo() override { return 0; }
  int IntfGetCtrlIndex() override { return CtrlIndex; }
  void IntfSetCtrlIndex(int index) override { CtrlIndex = index; }
};

}  // namespace zeltest
