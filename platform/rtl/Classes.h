// Persistent objects and components: ownership, component state, free
// notification, published properties in a class registry, and a small
// text form stream that writes and reads a component tree.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"
#include "rtl/Variant.h"

namespace zel {

enum : uint32_t {
  csLoading = 1,
  csDesigning = 2,
  csDestroying = 4,
  csReading = 8,
  csAncestor = 16,  // inherited from an ancestor form
  csInline = 32,    // the root of a frame placed on a form
};

// What kind of value a published property holds.
enum TPropKind {
  pkUnknown,
  pkInteger,
  pkFloat,
  pkString,
  pkBoolean,
  pkEnumeration,
  pkSet,
  pkClass,
  pkMethod
};
enum TOperation { opInsert, opRemove };

ZEL_DECLARE_EXCEPTION(EReadError, EStreamError);
ZEL_DECLARE_EXCEPTION(EClassNotFound, EStreamError);

class TPersistent;
class TComponent;
class TFiler;

// A published property: read and written through the object, with the
// default that is not stored. A property with a Sub getter is an owned
// object whose own properties are stored as "Prop.SubProp".
struct TPropInfo {
  String Name;
  std::function<Variant(const TPersistent&)> Get;
  std::function<void(TPersistent&, const Variant&)> Set;
  Variant Default;
  std::function<bool(const TPersistent&)> Stored;  // empty: stored when not the default
  std::function<TPersistent*(TPersistent&)> Sub;
  TPropKind Kind = pkUnknown;
  String TypeName = String();  // the class name for pkClass properties
  // The object a pkClass property refers to, and its setter.
  std::function<TPersistent*(const TPersistent&)> GetObject = {};
  std::function<void(TPersistent&, TPersistent*)> SetObject = {};
  // A pkMethod property (an event): the name of the root's method that its
  // handler is (empty when the handler is none of root's), and the setter
  // of a handler that a root's method table made (TMethodInfo::Bind).
  std::function<String(const TPersistent&, const TComponent& root)> GetMethod = {};
  std::function<void(TPersistent&, const std::any& handler)> SetMethod = {};
};

// A method a root (a form, a data module) publishes for the events of the
// components it holds: the form text names it, and reading binds it to
// the root being read. Bind answers the handler as a std::function of the
// method's signature inside a std::any.
struct TMethodInfo {
  String Name;
  std::function<std::any(TComponent& root)> Bind;
};

// A class's published properties in published order, its parent's first.
struct TPublishedInfo {
  String ClassName;
  const TPublishedInfo* Parent = nullptr;
  std::vector<TPropInfo> Props;
  std::function<TComponent*(TComponent* owner)> Create;  // empty for classes not made by streams
  // Methods for events, found by name (any case) here and in the parents.
  std::vector<TMethodInfo> Methods = {};

  const TPropInfo* FindProp(const String& name) const;
  const TMethodInfo* FindMethod(const String& name) const;
  // Every property, the parents' first.
  std::vector<const TPropInfo*> AllProps() const;
  // This class or one of its parents is named className (any case).
  bool InheritsFrom(const String& className) const;
};

// A published reference to another component, stored by the component's
// name. Read from a form, the name is looked up among the components of the
// referring component's owner (or the owner itself) once the whole tree is
// read, so that a reference may name a component written after it; a name
// the owner does not hold fails the read. A component read without an
// owner keeps its reference. TypeName is the class the property refers to
// (for the designer); set may raise for a component of another class.
TPropInfo ComponentRefProp(const String& name, const String& typeName,
                           std::function<TComponent*(const TPersistent&)> get,
                           std::function<void(TPersistent&, TComponent*)> set);

// The class registry the streams and the plug-in host use.
void RegisterPublishedClass(const TPublishedInfo* info);
void UnRegisterPublishedClass(const TPublishedInfo* info);
const TPublishedInfo* FindPublishedClass(const String& className);

class TPersistent {
public:
  TPersistent() = default;
  TPersistent(const TPersistent&) = delete;
  TPersistent& operator=(const TPersistent&) = delete;
  virtual ~TPersistent() = default;

  // Copies source's state (through AssignFrom, then source's AssignTo);
  // raises when neither side knows the other.
  void Assign(const TPersistent& source) { AssignFrom(source); }
  virtual String ClassName() const { return "TPersistent"; }
  // Published properties; nullptr when the class publishes none.
  virtual const TPublishedInfo* PublishedInfo() const { return nullptr; }
  // Entries of the form stream that are not published properties.
  virtual void DefineProperties(TFiler& /*filer*/) {}

protected:
  virtual void AssignFrom(const TPersistent& source);
  virtual void AssignTo(TPersistent& dest) const;
};

// A component: owned components are destroyed with their owner; a
// component destroyed tells its owner's components and everyone that asked
// for a free notification, so that they clear their links to it.
class TComponent : public TPersistent {
public:
  explicit TComponent(TComponent* owner);
  ~TComponent() override;

  String ClassName() const override { return "TComponent"; }
  TComponent* Owner() const { return FOwner; }
  int ComponentCount() const { return int(FComponents.size()); }
  TComponent* Components(int i) const { return FComponents.at(size_t(i)); }
  TComponent* FindComponent(const String& name) const;
  void InsertComponent(TComponent* child);
  void RemoveComponent(TComponent* child);
  void FreeNotification(TComponent* other);
  void RemoveFreeNotification(TComponent* other);
  virtual void Notification(TComponent* component, TOperation operation);
  // Called when the component and its tree are read.
  virtual void Loaded() { FComponentState &= ~(csLoading | csReading); }

  uint32_t ComponentState() const { return FComponentState; }
  bool IsLoading() const { return (FComponentState & csLoading) != 0; }
  bool IsDesigning() const { return (FComponentState & csDesigning) != 0; }
  bool IsDestroying() const { return (FComponentState & csDestroying) != 0; }
  void SetDesigning(bool on) { SetStateFlag(csDesigning, on); }
  void SetLoading(bool on) { SetStateFlag(csLoading, on); }
  void SetReading(bool on) { SetStateFlag(csReading, on); }
  void SetAncestor(bool on) { SetStateFlag(csAncestor, on); }
  void SetInline(bool on) { SetStateFlag(csInline, on); }

  String Name;
  intptr_t Tag = 0;

protected:
  // Tells the owner's components and the free-notification list that this
  // component goes. Derived classes whose state others read during those
  // notifications call it first thing in their destructors; later calls
  // do nothing.
  void Destroying();
  void SetStateFlag(uint32_t flag, bool on) {
    FComponentState = on ? (FComponentState | flag) : (FComponentState & ~flag);
  }
  uint32_t FComponentState = 0;

private:
  void Insert(TComponent* child);
  void Remove(TComponent* child);
  bool FNotified = false;
  TComponent* FOwner = nullptr;
  std::vector<TComponent*> FComponents;
  std::vector<TComponent*> FFreeNotifies;
};

// The handler that a root's published method becomes: it calls the method
// of that root and keeps the method's name for the form text.
template <typename Sig>
struct TBoundMethod;
template <typename R, typename... A>
struct TBoundMethod<R(A...)> {
  String Name;
  const TComponent* Root = nullptr;
  std::function<R(A...)> Call;
  R operator()(A... args) const { return Call(std::forward<A>(args)...); }
};

// A root's method for the method table: PublishedMethod<TMyForm>("SQL1Done",
// &TMyForm::SQL1Done).
template <typename C, typename R, typename... A>
TMethodInfo PublishedMethod(const String& name, R (C::*method)(A...)) {
  return TMethodInfo{name, [name, method](TComponent& root) -> std::any {
                       C* self = &static_cast<C&>(root);
                       std::function<R(A...)> handler =
                           TBoundMethod<R(A...)>{name, &root, [self, method](A... args) -> R {
                                                   return (self->*method)(std::forward<A>(args)...);
                                                 }};
                       return handler;
                     }};
}

// An event property over a std::function member: stored as the name of the
// root's method that it holds; a handler set in code is not stored. A method
// of another signature raises EReadError.
template <typename C, typename Sig>
TPropInfo EventProp(const String& name, std::function<Sig> C::*member) {
  TPropInfo p{name, {}, {}, Variant(), {}, {}, pkMethod};
  p.GetMethod = [member](const TPersistent& o, const TComponent& root) -> String {
    const std::function<Sig>& f = static_cast<const C&>(o).*member;
    const auto* bound = f.template target<TBoundMethod<Sig>>();
    return bound && bound->Root == &root ? bound->Name : String();
  };
  p.SetMethod = [name, member](TPersistent& o, const std::any& handler) {
    const auto* f = std::any_cast<std::function<Sig>>(&handler);
    if (!f) throw EReadError("Invalid property value: the method for " + name + " has another signature");
    static_cast<C&>(o).*member = *f;
  };
  return p;
}

// The filer that DefineProperties sees: a writer asks each entry for its
// value (none: nothing stored), a reader hands each entry the value read.
class TFiler {
public:
  using TReadProc = std::function<void(const Variant&)>;
  using TWriteProc = std::function<std::optional<Variant>()>;
  virtual ~TFiler() = default;
  virtual void DefineProperty(const String& name, TReadProc reader, TWriteProc writer) = 0;
};

// The form text: "object Name: TClass", a line "Prop = value" for each
// stored property, child objects, "end". Values are integers, floats,
// True/False and 'text' (quotes doubled, control characters as #n).
String WriteComponentText(const TComponent& root);
// Reads a tree into root (its class must match); children are made through
// the registry and owned by the object they are written in. Every component read is in the loading
// and reading state until the whole tree is read; then Loaded runs on each.
void ReadComponentText(TComponent& root, const String& text);

}  // namespace zel
