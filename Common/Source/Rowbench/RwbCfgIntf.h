// The configuration service and the objects it owns: the preference store
// and, per IDE personality, the control bindings of data sets and of each
// field group, kept in the XML file "Rowbench.cfg".
#pragma once

#include <utility>
#include <vector>

#include "Rowbench/RwbInterfaces.h"
#include "rtl/Types.h"
#include "xml/XmlWriter.h"

namespace zel {

inline constexpr const char* ConfigFileName = "Rowbench.cfg";

// The built-in default configuration, as it is stored (CRLF line ends, none
// after the last line).
RawByteString DefaultConfiguration();

// UTF-16 <-> UTF-8 for the file; ill-formed UTF-16 raises EXmlError.
String RwbToUtf8(const WideString& text);
WideString RwbFromUtf8(const String& text);
bool SameTextW(const WideString& a, const WideString& b);

class TBindableControlInfo : public TInterfacedObject<IRwbBindableControlInfo> {
public:
  TBindableControlInfo() = default;
  TBindableControlInfo(WideString caption, WideString className)
      : FCaption(std::move(caption)), FClassName(std::move(className)) {}
  static TIntf<IRwbBindableControlInfo> Create(const WideString& caption, const WideString& className);

  WideString GetClassName() const override { return FClassName; }
  WideString GetCaption() const override { return FCaption; }
  void SetClassName(const WideString& value) override { FClassName = value; }
  void SetCaption(const WideString& value) override { FCaption = value; }
  void Assign(IRwbBindableControlInfo* source) override;

private:
  WideString FCaption;
  WideString FClassName;
};

class TBindableControlInfoList : public TInterfacedObject<IRwbBindableControlInfoList> {
public:
  static TIntf<IRwbBindableControlInfoList> Create();

  TIntf<IRwbBindableControlInfo> GetItem(int index) const override;
  TIntf<IRwbBindableControlInfo> GetDefaultItem() override;
  void SetDefaultItem(const TIntf<IRwbBindableControlInfo>& item) override;
  void Assign(IRwbBindableControlInfoList* source) override;
  int IndexOf(IRwbBindableControlInfo* item) const override;
  int IndexOf(const WideString& className) const override;
  int GetCount() const override { return static_cast<int>(FItems.size()); }
  int Add(const TIntf<IRwbBindableControlInfo>& item) override;
  void Delete(const WideString& className) override;
  void Clear() override;
  TIntf<IRwbBindableControlInfo> ItemByClassName(const WideString& className) const override;

private:
  std::vector<TIntf<IRwbBindableControlInfo>> FItems;
  TIntf<IRwbBindableControlInfo> FDefaultItem;
};

class TRwbConfigurationService;

// One field group: its name and the field-type number it serves.
struct TFieldGroup {
  WideString Name;
  int Number = 0;
};

// The 60 field groups in their order: by number, highest first; of the two
// groups numbered 50 the field-type enumeration's member comes first.
const std::vector<TFieldGroup>& FieldGroups();

class TRwbPersonality : public TInterfacedObject<IRwbPersonalityUISettings> {
public:
  TRwbPersonality(TRwbConfigurationService* owner, TPersonality personality);

  int GetDataSetCtrlCount() const override;
  int FieldGroupCount() const override { return static_cast<int>(FFieldGroupList.size()); }
  WideString GetFieldGroup(int index) const override;
  TIntf<IRwbBindableControlInfoList> GetDataSetBindCtrlInfoList() const override {
    return FDataSetBindControlList;
  }
  TIntf<IRwbBindableControlInfoList> GetFieldBindCtrlInfoList(int index) const override;
  void DeleteDataSetInfo(const WideString& className) override;
  void DeleteFieldInfo(int groupIndex, const WideString& className) override;
  void AddDataSetInfo(const WideString& caption, const WideString& className) override;
  void AddFieldInfo(int groupIndex, const WideString& caption, const WideString& className) override;
  void SetDefaultDataSetInfo(const WideString& className) override;
  void SetDefaultFieldInfo(int groupIndex, const WideString& className) override;
  bool Modified() const override { return FModified; }
  void Load() override;
  void LoadDefault() override;
  int GetFieldGroupIndex(const WideString& name) const override;
  void InternalSave(TXmlTextWriter& writer) override;
  void Clear() override;

  TPersonality Personality() const { return FPersonality; }
  void SetModified(bool value) { FModified = value; }

  // What one load builds; Commit puts it in place.
  struct TState {
    TIntf<IRwbBindableControlInfoList> DataSet;
    std::vector<TFieldGroup> Groups;
    std::vector<TIntf<IRwbBindableControlInfoList>> GroupLists;
  };
  TState Parse(const RawByteString& document) const;
  void Commit(TState state);

private:
  TRwbConfigurationService* FConfigurationService;
  TPersonality FPersonality;
  bool FModified = false;
  TIntf<IRwbBindableControlInfoList> FDataSetBindControlList;
  std::vector<TFieldGroup> FFieldGroupList;
  std::vector<TIntf<IRwbBindableControlInfoList>> FFieldBindControlList;

  const TIntf<IRwbBindableControlInfoList>& GroupList(int index) const;
};

class TRwbPreferences : public TInterfacedObject<IRwbPreferences> {
public:
  explicit TRwbPreferences(TRwbConfigurationService* owner) : FConfigurationService(owner) {}

  WideString GetValueByName(const WideString& name) const override;
  void SetValueByName(const WideString& name, const WideString& value) override;
  bool Modified() const override { return FModified; }
  void Load() override;
  void LoadDefault() override;
  void InternalSave(TXmlTextWriter& writer) override;
  void Clear() override {}

  void SetModified(bool value) { FModified = value; }
  using TEntries = std::vector<std::pair<WideString, WideString>>;
  const TEntries& Entries() const { return FParamList; }
  static TEntries Parse(const RawByteString& document);
  void Commit(TEntries entries);

private:
  TRwbConfigurationService* FConfigurationService;
  TEntries FParamList;
  bool FModified = false;
};

class TRwbConfigurationService : public TInterfacedObject<IRwbConfigurationService> {
public:
  // Locates the file (creating it from the default configuration when it is
  // missing) and loads it; raises what fails.
  TRwbConfigurationService();

  TIntf<IRwbPreferences> GetPreferences() const override { return FPreferences; }
  TIntf<IRwbPersonalityUISettings> GetCurrentPersonality() const override;
  // Reads the file once; the preference store and the personalities take
  // what it holds only when all of it reads, else all stay as they were.
  void Load() override;
  void LoadDefault() override;
  // Writes the file anew, or leaves the old file as it was on failure.
  void Save() override;
  bool Modified() const override;
  void SetAcitvePersonality(TPersonality personality) override { FActivePersonality = personality; }
  TPersonality GetActivePersonality() const override { return FActivePersonality; }

  // The folder of the file, with a trailing "\", or empty for the current
  // folder; and the file's full Windows name.
  const String& ConfigFilePath() const { return FConfigFilePath; }
  String ConfigFile() const;
  RawByteString ReadConfigFile() const;
  TIntf<IRwbPersonalityUISettings> Personality(TPersonality personality) const;
  // True when the default file could not be written to the configured
  // folder and went to the current folder.
  bool FellBackToCurrentDir() const { return FFellBack; }

private:
  std::vector<TIntf<IRwbPersonalityUISettings>> FPersonalityList;
  TIntf<IRwbPreferences> FPreferences;
  TPersonality FActivePersonality = prVCL;
  String FConfigFilePath;
  bool FFellBack = false;

  TRwbPersonality& PersonalityObject(int index) const;
};

// The plug-in's configuration service; empty when it could not be created.
extern TIntf<IRwbConfigurationService> RwbConfigurationService;
// The module's start and stop: create the service (a failure leaves the
// global empty), and save a modified configuration and release it.
void RwbCfgIntfInitialize();
void RwbCfgIntfFinalize();

}  // namespace zel
