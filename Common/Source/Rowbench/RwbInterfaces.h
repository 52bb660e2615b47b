// The plug-in's interfaces. Each is an abstract class whose objects are
// reference counted through AddRef and Release (hold them in TIntf); the
// operations are declared in their slot order. Texts are UTF-16, out
// arguments are results.
#pragma once

#include <atomic>

#include "Rowbench/RwbConst.h"
#include "rtl/SharedObject.h"
#include "rtl/Types.h"

namespace zel {

class IInterface {
public:
  virtual ~IInterface() = default;
  virtual void AddRef() noexcept = 0;
  virtual void Release() noexcept = 0;
};

template <typename T>
using TIntf = TSharedRef<T>;

// The counted base of the classes that implement an interface I. A new
// object has no reference: hold it at once, TIntf<I>::Share(new T(...)).
template <typename I>
class TInterfacedObject : public I {
public:
  void AddRef() noexcept override { FRefCount.fetch_add(1, std::memory_order_relaxed); }
  void Release() noexcept override {
    if (FRefCount.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
  }
  int RefCount() const noexcept { return FRefCount.load(std::memory_order_relaxed); }

private:
  std::atomic<int> FRefCount{0};
};

class IRwbBindableControlInfo : public IInterface {
public:
  virtual WideString GetClassName() const = 0;
  virtual WideString GetCaption() const = 0;
  virtual void SetClassName(const WideString& value) = 0;
  virtual void SetCaption(const WideString& value) = 0;
  virtual void Assign(IRwbBindableControlInfo* source) = 0;
};

class IRwbBindableControlInfoList : public IInterface {
public:
  // index must lie in 0 .. GetCount() - 1.
  virtual TIntf<IRwbBindableControlInfo> GetItem(int index) const = 0;
  virtual TIntf<IRwbBindableControlInfo> GetDefaultItem() = 0;
  virtual void SetDefaultItem(const TIntf<IRwbBindableControlInfo>& item) = 0;
  virtual void Assign(IRwbBindableControlInfoList* source) = 0;
  virtual int IndexOf(IRwbBindableControlInfo* item) const = 0;
  virtual int IndexOf(const WideString& className) const = 0;
  virtual int GetCount() const = 0;
  virtual int Add(const TIntf<IRwbBindableControlInfo>& item) = 0;
  virtual void Delete(const WideString& className) = 0;
  virtual void Clear() = 0;
  virtual TIntf<IRwbBindableControlInfo> ItemByClassName(const WideString& className) const = 0;
};

class TXmlTextWriter;

// The operations that take a component attribute (the default binding and
// the binding list of a data set or field, a field's binding count) come
// with the attribute interfaces of the data-set model.
class IRwbPersonalityUISettings : public IInterface {
public:
  virtual int GetDataSetCtrlCount() const = 0;
  virtual int FieldGroupCount() const = 0;
  virtual WideString GetFieldGroup(int index) const = 0;
  virtual TIntf<IRwbBindableControlInfoList> GetDataSetBindCtrlInfoList() const = 0;
  virtual TIntf<IRwbBindableControlInfoList> GetFieldBindCtrlInfoList(int index) const = 0;
  virtual void DeleteDataSetInfo(const WideString& className) = 0;
  virtual void DeleteFieldInfo(int groupIndex, const WideString& className) = 0;
  virtual void AddDataSetInfo(const WideString& caption, const WideString& className) = 0;
  virtual void AddFieldInfo(int groupIndex, const WideString& caption, const WideString& className) = 0;
  virtual void SetDefaultDataSetInfo(const WideString& className) = 0;
  virtual void SetDefaultFieldInfo(int groupIndex, const WideString& className) = 0;
  virtual bool Modified() const = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual int GetFieldGroupIndex(const WideString& name) const = 0;
  virtual void InternalSave(TXmlTextWriter& writer) = 0;
  virtual void Clear() = 0;
};

class IRwbPreferences : public IInterface {
public:
  virtual WideString GetValueByName(const WideString& name) const = 0;
  virtual void SetValueByName(const WideString& name, const WideString& value) = 0;
  virtual bool Modified() const = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual void InternalSave(TXmlTextWriter& writer) = 0;
  virtual void Clear() = 0;
};

class IRwbConfigurationService : public IInterface {
public:
  virtual TIntf<IRwbPreferences> GetPreferences() const = 0;
  virtual TIntf<IRwbPersonalityUISettings> GetCurrentPersonality() const = 0;
  virtual void Load() = 0;
  virtual void LoadDefault() = 0;
  virtual void Save() = 0;
  virtual bool Modified() const = 0;
  virtual void SetAcitvePersonality(TPersonality personality) = 0;
  virtual TPersonality GetActivePersonality() const = 0;
};

}  // namespace zel
