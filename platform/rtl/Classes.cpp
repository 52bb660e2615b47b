/*
 * Holds the registry of published classes, the ownership and notification links between
 * components, and the writing and reading of component trees as form text. Writing walks an
 * object's published properties, then its owned components, and prints those that count as stored.
 * Reading creates children through the registry, so a class must be registered before text that
 * names it is read. Component references are queued during the read and set once the whole tree
 * exists; Loaded runs last. The registry is shared between threads under a mutex, while the active
 * reader is kept per thread.
 */
#include "rtl/Classes.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <map>
#include <mutex>
#include <sstream>

#include "rtl/StrUtils.h"

namespace zel {

// ---- class registry

const TPropInfo* TPublishedInfo::FindProp(const String& name) const {
  // Own properties are searched before inherited ones, so a derived class that declares a name
  // again hides the ancestor's entry.
  for (const TPublishedInfo* c = this; c; c = c->Parent)
    for (const TPropInfo& p : c->Props)
      if (SameText(p.Name, name)) return &p;
  return nullptr;
}

const TMethodInfo* TPublishedInfo::FindMethod(const String& name) const {
  for (const TPublishedInfo* c = this; c; c = c->Parent)
    for (const TMethodInfo& m : c->Methods)
      if (SameText(m.Name, name)) return &m;
  return nullptr;
}

bool TPublishedInfo::InheritsFrom(const String& className) const {
  for (const TPublishedInfo* c = this; c != nullptr; c = c->Parent)
    if (SameText(c->ClassName, className)) return true;
  return false;
}

std::vector<const TPropInfo*> TPublishedInfo::AllProps() const {
  std::vector<const TPublishedInfo*> chain;
  for (const TPublishedInfo* c = this; c; c = c->Parent) chain.push_back(c);
  std::vector<const TPropInfo*> out;
  // The chain was collected from derived to base; walking it backwards puts the ancestors'
  // properties first.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it)
    for (const TPropInfo& p : (*it)->Props) out.push_back(&p);
  return out;
}

namespace {
// Created on first use, as the map below is, so classes can register from static initialisers in
// other source files.
std::mutex& RegistryLock() {
  static std::mutex m;
  return m;
}
std::map<String, const TPublishedInfo*>& Registry() {
  static std::map<String, const TPublishedInfo*> r;
  return r;
}
String Trim(const String& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == String::npos) return String();
  size_t e = s.find_last_not_of(" \t");
  return s.substr(b, e - b + 1);
}
String UpperKey(const String& s) {
  String k = s;
  for (char& c : k) c = char(std::toupper(static_cast<unsigned char>(c)));
  return k;
}
}  // namespace

void RegisterPublishedClass(const TPublishedInfo* info) {
  std::lock_guard<std::mutex> g(RegistryLock());
  // Keeps the pointer itself, so info must stay alive until it is unregistered. A second
  // registration under the same name, ignoring case, replaces the first.
  Registry()[UpperKey(info->ClassName)] = info;
}

void UnRegisterPublishedClass(const TPublishedInfo* info) {
  std::lock_guard<std::mutex> g(RegistryLock());
  auto it = Registry().find(UpperKey(info->ClassName));
  // Erases the entry only while it is still this info; otherwise a late call would remove the
  // class that has taken over the name.
  if (it != Registry().end() && it->second == info) Registry().erase(it);
}

const TPublishedInfo* FindPublishedClass(const String& className) {
  std::lock_guard<std::mutex> g(RegistryLock());
  auto it = Registry().find(UpperKey(className));
  return it == Registry().end() ? nullptr : it->second;
}

// ---- TPersistent

void TPersistent::AssignFrom(const TPersistent& source) { source.AssignTo(*this); }

// Fallback for AssignFrom, which turns the call round and lets the source copy itself into dest.
// It refuses every pair of classes.
void TPersistent::AssignTo(TPersistent& dest) const {
  throw EConvertError("Cannot assign a " + ClassName() + " to a " + dest.ClassName());
}

// ---- TComponent

TComponent::TComponent(TComponent* owner) {
  if (owner != nullptr) owner->Insert(this);
}

void TComponent::Destroying() {
  // Makes the steps below run once, however often this is called; the destructor calls it in any
  // case.
  if (FNotified) return;
  FNotified = true;
  FComponentState |= csDestroying;
  // Walks a copy, because a handler may change the list. The link back is cut before other is
  // told, so other will not later notify an object that is gone.
  for (TComponent* other : std::vector<TComponent*>(FFreeNotifies)) {
    auto& back = other->FFreeNotifies;
    back.erase(std::remove(back.begin(), back.end(), this), back.end());
    other->Notification(this, opRemove);
  }
  FFreeNotifies.clear();
  if (FOwner != nullptr) FOwner->Remove(this);
}

TComponent::~TComponent() {
  // Notices go out while the children still exist. Each child deleted below then takes itself out
  // of FComponents through its own Destroying and Remove, which is what ends the loop. Deletion
  // runs from the newest child to the oldest.
  Destroying();
  while (!FComponents.empty()) delete FComponents.back();
}

TComponent* TComponent::FindComponent(const String& name) const {
  // Unnamed components have an empty Name, so an empty search would otherwise match one of them.
  if (name.empty()) return nullptr;
  for (TComponent* c : FComponents)
    if (SameText(c->Name, name)) return c;
  return nullptr;
}

void TComponent::InsertComponent(TComponent* child) {
  if (child == nullptr || child->FOwner == this) return;
  // The old owner lets go first and sends its opRemove notices, so child is not left in two lists.
  if (child->FOwner) child->FOwner->Remove(child);
  Insert(child);
}

void TComponent::RemoveComponent(TComponent* child) {
  if (child != nullptr && child->FOwner == this) Remove(child);
}

void TComponent::Insert(TComponent* child) {
  child->FOwner = this;
  FComponents.push_back(child);
}

void TComponent::Remove(TComponent* child) {
  FComponents.erase(std::remove(FComponents.begin(), FComponents.end(), child), FComponents.end());
  child->FOwner = nullptr;
  // An owner being destroyed sends no notices from here, since its remaining components are about
  // to be deleted too.
  if (FComponentState & csDestroying) return;
  Notification(child, opRemove);
  // A copy again, as a handler may add or remove components. Child has already left the list, so
  // it is not told of its own removal.
  for (TComponent* c : std::vector<TComponent*>(FComponents)) c->Notification(child, opRemove);
}

void TComponent::FreeNotification(TComponent* other) {
  if (other == nullptr || other == this) return;
  // The link is made on both sides, so whichever component is destroyed first tells the other. The
  // two lists change together, so looking in one is enough to prevent duplicates.
  if (std::find(FFreeNotifies.begin(), FFreeNotifies.end(), other) == FFreeNotifies.end()) {
    FFreeNotifies.push_back(other);
    other->FFreeNotifies.push_back(this);
  }
}

void TComponent::RemoveFreeNotification(TComponent* other) {
  if (other == nullptr) return;
  // Ends the link in both directions, even if it was other that asked for it.
  FFreeNotifies.erase(std::remove(FFreeNotifies.begin(), FFreeNotifies.end(), other), FFreeNotifies.end());
  auto& back = other->FFreeNotifies;
  back.erase(std::remove(back.begin(), back.end(), this), back.end());
}

void TComponent::Notification(TComponent*, TOperation) {}

// ---- form text

namespace {

// Puts printable runs in quotes and control characters outside them as codes: a, line feed, b
// becomes 'a'#10'b'. A quote is doubled, and empty text becomes ''. ParseValue reads the same form
// back.
String QuoteText(const String& s) {
  String out;
  bool open = false;
  for (char ch : s) {
    // Goes through unsigned char, since bytes above 127 may be negative as char and would pass for
    // control codes.
    auto u = static_cast<unsigned char>(ch);
    if (u < 32) {
      if (open) out += '\'';
      open = false;
      out += "#" + std::to_string(u);
    } else {
      if (!open) out += '\'';
      open = true;
      out += ch;
      if (ch == '\'') out += '\'';
    }
  }
  if (open || out.empty()) out += open ? "'" : "''";
  return out;
}

String ValueText(const Variant& v) {
  switch (v.VarType()) {
    case varBoolean: return v.AsBoolean() ? "True" : "False";
    case varSingle:
    case varDouble: {
      std::ostringstream os;
      // 17 significant digits are enough to bring a finite double back exactly.
      os.precision(17);
      os << v.AsDouble();
      String s = os.str();
      // Keeps a whole number a float on the way back: 2 is written as 2.0, which ParseValue turns
      // into a double and not an int64_t.
      if (s.find_first_of(".eE") == String::npos && std::isfinite(v.AsDouble())) s += ".0";
      return s;
    }
    default:
      if (v.IsNumeric()) return std::to_string(v.AsInt64());
      return QuoteText(v.AsString());
  }
}

bool SameValue(const Variant& a, const Variant& b) {
  // Empty and null match only their own type, so neither equals 0 or an empty string.
  if (a.IsEmpty() || b.IsEmpty() || a.IsNull() || b.IsNull()) return a.VarType() == b.VarType();
  // Comes before the numeric test so that True does not equal 1.
  if (a.VarType() == varBoolean || b.VarType() == varBoolean)
    return a.VarType() == b.VarType() && a.AsBoolean() == b.AsBoolean();
  if (a.IsNumeric() && b.IsNumeric()) return a.AsDouble() == b.AsDouble();
  if (a.IsString() && b.IsString()) return a.AsString() == b.AsString();
  return false;
}

class TWriterFiler : public TFiler {
public:
  explicit TWriterFiler(std::vector<std::pair<String, Variant>>& out) : FOut(out) {}
  void DefineProperty(const String& name, TReadProc, TWriteProc writer) override {
    if (!writer) return;
    // A writer may return nothing, which leaves the property out of the text.
    if (auto v = writer()) FOut.emplace_back(name, *v);
  }

private:
  std::vector<std::pair<String, Variant>>& FOut;
};

// A line of the form text: a value, or (Method) the name of a root's method.
struct TFormEntry {
  String Name;
  Variant Value;
  // Tells WriteObject to print the name bare, where a string value would be quoted.
  bool Method = false;
};

void CollectProps(TPersistent& obj, const String& prefix, const TComponent& root,
                  std::vector<TFormEntry>& out) {
  if (const TPublishedInfo* ci = obj.PublishedInfo()) {
    for (const TPropInfo* p : ci->AllProps()) {
      if (p->Sub) {
        // Properties of a sub-object are flattened into dotted names, which ApplyProp and
        // MethodProp take apart again when reading.
        if (TPersistent* sub = p->Sub(obj)) CollectProps(*sub, prefix + p->Name + ".", root, out);
        continue;
      }
      if (p->GetMethod) {
        String method = p->GetMethod(obj, root);
        if (!method.empty()) out.push_back({prefix + p->Name, Variant(method), true});
        continue;
      }
      if (!p->Get) continue;
      Variant v = p->Get(obj);
      // A Stored function decides alone. Without one, a value equal to Default is left out and the
      // reader will not touch that property, so Default must match what a newly created object
      // holds.
      bool stored = p->Stored ? p->Stored(obj) : !SameValue(v, p->Default);
      if (stored) out.push_back({prefix + p->Name, v});
    }
  }
  std::vector<std::pair<String, Variant>> defined;
  TWriterFiler filer(defined);
  // Properties the object defines in code follow the published ones, under the same prefix.
  obj.DefineProperties(filer);
  for (auto& d : defined) out.push_back({prefix + d.first, d.second});
}

void WriteObject(const TComponent& c, const TComponent& root, int depth, String& out) {
  String indent(size_t(depth) * 2, ' ');
  out += indent + "object " + (c.Name.empty() ? String() : c.Name + ": ") + c.ClassName() + "\n";
  std::vector<TFormEntry> props;
  // The cast is needed because Sub and DefineProperties work on a non-const object.
  CollectProps(const_cast<TComponent&>(c), String(), root, props);
  for (auto& p : props)
    out += indent + "  " + p.Name + " = " + (p.Method ? p.Value.AsString() : ValueText(p.Value)) + "\n";
  // Only children whose class has a Create function are written, as the reader could not build the
  // others. A skipped child takes its whole subtree with it.
  for (int i = 0; i < c.ComponentCount(); ++i)
    if (c.Components(i)->PublishedInfo() && c.Components(i)->PublishedInfo()->Create)
      WriteObject(*c.Components(i), root, depth + 1, out);
  out += indent + "end\n";
}

// The component a reference names: the owner itself or one of its
// components; nullptr when there is no such name.
TComponent* FindReferenced(const TComponent& self, const String& target) {
  TComponent* owner = self.Owner();
  if (!owner) return nullptr;
  return SameText(owner->Name, target) ? owner : owner->FindComponent(target);
}

class TFormReader;
// The form being read on this thread, whose references wait until the
// whole tree is there.
thread_local TFormReader* tReading = nullptr;

// Reading: a line-oriented parser.
class TFormReader {
public:
  explicit TFormReader(const String& text) {
    std::istringstream is(text);
    String line;
    while (std::getline(is, line)) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      String t = Trim(line);
      // Blank lines are kept, so FPos + 1 remains the line number in the original text. Trimming
      // makes indentation meaningless; blanks inside quotes survive.
      FLines.push_back(t);
    }
  }

  void ReadRoot(TComponent& root) {
    SkipBlank();
    String name, cls;
    ReadHeader(name, cls);
    if (!SameText(cls, root.ClassName())) Fail("the root is a " + root.ClassName() + ", not a " + cls);
    root.Name = name;
    // Set before the body is read, because event lines bind to methods of the root.
    FRoot = &root;
    ReadBody(root);
  }

  // Filled on entry to each object, so an owner stands before its components.
  std::vector<TComponent*> Read;

  // A reference read from the line being read, set once the tree is read.
  void Defer(TPersistent& obj, const String& target, std::function<void(TPersistent&, TComponent*)> set) {
    // The component is kept beside the object, which may be a sub-object that has no owner to
    // search. Line and property name are kept for the error message.
    FFixups.push_back({&obj, FCurrent, target, std::move(set), FPos, FProp});
  }

  // Sets every reference read; a name that is not there fails the read at
  // the line that holds it.
  void ResolveReferences() {
    for (TFixup& f : FFixups) {
      // Without an owner there is nowhere to look the name up, so the reference is passed over.
      if (!f.Component->Owner()) continue;
      // Fail reports FPos, so it goes back to the line that held the reference.
      FPos = f.Line;
      TComponent* found = FindReferenced(*f.Component, f.Target);
      if (!found) Fail("property " + f.Prop + ": component " + f.Target + " not found");
      try {
        f.Set(*f.Object, found);
      } catch (const Exception& e) {
        Fail("property " + f.Prop + ": " + e.GetMessage());
      }
    }
    FFixups.clear();
  }

private:
  struct TFixup {
    TPersistent* Object;
    TComponent* Component;
    String Target;
    std::function<void(TPersistent&, TComponent*)> Set;
    size_t Line;
    String Prop;
  };
  std::vector<TFixup> FFixups;
  TComponent* FCurrent = nullptr;
  String FProp;

  [[noreturn]] void Fail(const String& why) const {
    throw EReadError("Form text, line " + std::to_string(FPos + 1) + ": " + why);
  }

  void SkipBlank() {
    while (FPos < FLines.size() && FLines[FPos].empty()) ++FPos;
  }

  void ReadHeader(String& name, String& cls) {
    if (FPos >= FLines.size()) Fail("\"object\" expected");
    const String& l = FLines[FPos];
    if (l.rfind("object ", 0) != 0) Fail("\"object\" expected");
    String rest = Trim(l.substr(7));
    size_t colon = rest.find(':');
    // The name is optional: "object Ok: TButton" gives both parts, while "object TButton" leaves
    // name as the caller passed it, which is empty.
    if (colon == String::npos) {
      cls = rest;
    } else {
      name = Trim(rest.substr(0, colon));
      cls = Trim(rest.substr(colon + 1));
    }
    if (cls.empty()) Fail("class name expected");
    ++FPos;
  }

  void ReadBody(TComponent& obj) {
    obj.SetLoading(true);
    obj.SetReading(true);
    Read.push_back(&obj);
    for (;;) {
      // Set on every round, because reading a nested object leaves FCurrent on that child and
      // later references belong to obj again.
      FCurrent = &obj;
      SkipBlank();
      if (FPos >= FLines.size()) Fail("\"end\" expected");
      const String& l = FLines[FPos];
      if (l == "end") {
        ++FPos;
        return;
      }
      if (l.rfind("object ", 0) == 0) {
        String name, cls;
        ReadHeader(name, cls);
        const TPublishedInfo* ci = FindPublishedClass(cls);
        if (!ci || !ci->Create) throw EClassNotFound("Class " + cls + " not found");
        // Passes obj as the owner; references in the child's lines are later looked up through
        // that owner.
        TComponent* child = ci->Create(&obj);
        child->Name = name;
        ReadBody(*child);
        continue;
      }
      // Splits at the first "=", so one inside a quoted value does no harm: Caption = 'a=b'.
      size_t eq = l.find('=');
      if (eq == String::npos) Fail("\"=\" expected");
      String prop = Trim(l.substr(0, eq));
      String text = Trim(l.substr(eq + 1));
      FProp = prop;
      // Events are recognised first, because their value is a bare name that ParseValue would
      // refuse.
      if (const TPropInfo* event = MethodProp(obj, prop))
        ApplyMethod(obj, *event, prop, text);
      else
        ApplyProp(obj, prop, ParseValue(text));
      // Moves on only after the value is applied, so that an error names the line being read.
      ++FPos;
    }
  }

  class TReaderFiler : public TFiler {
  public:
    TReaderFiler(const String& name, const Variant& value) : FName(name), FValue(value) {}
    void DefineProperty(const String& name, TReadProc reader, TWriteProc) override {
      // Only the first definition with a matching name gets the value. FDone also tells ApplyProp
      // that the property exists.
      if (!FDone && reader && SameText(name, FName)) {
        FDone = true;
        reader(FValue);
      }
    }
    bool FDone = false;

  private:
    // These are references, so the filer must not outlive the name and value it was built with.
    const String& FName;
    const Variant& FValue;
  };

  // The event property a path names (inside sub-objects too), or nullptr.
  static const TPropInfo* MethodProp(TPersistent& obj, const String& path, TPersistent** owner = nullptr) {
    // Follows the path one part at a time: for "Font.OnChange" the part "Font" must have a Sub,
    // whose object is then searched for "OnChange". The owner result is the object reached last.
    TPersistent* at = &obj;
    String rest = path;
    for (;;) {
      const TPublishedInfo* ci = at->PublishedInfo();
      size_t dot = rest.find('.');
      const TPropInfo* p = ci ? ci->FindProp(dot == String::npos ? rest : rest.substr(0, dot)) : nullptr;
      if (!p) return nullptr;
      if (dot == String::npos) {
        if (!p->SetMethod) return nullptr;
        if (owner) *owner = at;
        return p;
      }
      if (!p->Sub || !(at = p->Sub(*at))) return nullptr;
      rest = rest.substr(dot + 1);
    }
  }

  // "Event = MethodName": the root's published method of that name.
  void ApplyMethod(TPersistent& obj, const TPropInfo&, const String& path, const String& text) {
    TPersistent* owner = nullptr;
    // Looked up again to learn which object holds the event, which for a dotted path is the
    // sub-object and not obj.
    const TPropInfo* p = MethodProp(obj, path, &owner);
    // Empty text and a leading digit fail here; the loop below then allows only letters, digits
    // and underscores.
    bool ident = !text.empty() && (std::isalpha(static_cast<unsigned char>(text[0])) || text[0] == '_');
    for (char ch : text) ident = ident && (std::isalnum(static_cast<unsigned char>(ch)) || ch == '_');
    if (!ident) Fail("property " + path + ": a method name expected");
    const TPublishedInfo* rootInfo = FRoot ? FRoot->PublishedInfo() : nullptr;
    const TMethodInfo* method = rootInfo ? rootInfo->FindMethod(text) : nullptr;
    if (!method || !method->Bind) Fail("property " + path + ": method " + text + " not found");
    try {
      p->SetMethod(*owner, method->Bind(*FRoot));
    } catch (const EReadError& e) {
      Fail("property " + path + ": " + e.GetMessage());
    }
  }

  // Tries a published sub-object, then a published setter, then the properties defined in code.
  // Each dotted part is removed on the way down, so the innermost object sees a plain name.
  void ApplyProp(TPersistent& obj, const String& path, const Variant& value) {
    size_t dot = path.find('.');
    String head = dot == String::npos ? path : path.substr(0, dot);
    const TPublishedInfo* ci = obj.PublishedInfo();
    const TPropInfo* p = ci ? ci->FindProp(head) : nullptr;
    if (p && dot != String::npos && p->Sub) {
      TPersistent* sub = p->Sub(obj);
      if (!sub) Fail("property " + head + " holds no object");
      ApplyProp(*sub, path.substr(dot + 1), value);
      return;
    }
    if (p && dot == String::npos && p->Set) {
      try {
        p->Set(obj, value);
      } catch (const EReadError&) {
        // Passed on unchanged, since such an error may already carry its line number and would get
        // a second one from Fail.
        throw;
      } catch (const Exception& e) {
        Fail("property " + path + ": " + e.GetMessage());
      }
      return;
    }
    // The whole remaining path is compared here, so a property defined in code may itself have a
    // dot in its name.
    TReaderFiler filer(path, value);
    obj.DefineProperties(filer);
    if (!filer.FDone) Fail("property " + path + " does not exist");
  }

  Variant ParseValue(const String& s) {
    if (s.empty()) Fail("value expected");
    // Text is a chain of quoted pieces and character codes with nothing between them: 'a'#10'b' is
    // three characters, while a blank before the # fails.
    if (s[0] == '\'' || s[0] == '#') {
      String out;
      size_t i = 0;
      while (i < s.size()) {
        if (s[i] == '\'') {
          ++i;
          for (;;) {
            if (i >= s.size()) Fail("unterminated text");
            if (s[i] == '\'') {
              // Two quotes stand for one, so 'It''s' reads as It's; a single quote closes the
              // piece.
              if (i + 1 < s.size() && s[i + 1] == '\'') {
                out += '\'';
                i += 2;
                continue;
              }
              ++i;
              break;
            }
            out += s[i++];
          }
        } else if (s[i] == '#') {
          size_t j = ++i;
          while (j < s.size() && std::isdigit(static_cast<unsigned char>(s[j]))) ++j;
          // Allows one to three digits, so stoi cannot overflow; #256 is refused just below.
          if (j == i || j - i > 3) Fail("bad character code");
          int code = std::stoi(s.substr(i, j - i));
          if (code > 255) Fail("bad character code");
          out += char(code);
          i = j;
        } else {
          Fail("bad text value");
        }
      }
      return Variant(out);
    }
    if (SameText(s, "True")) return Variant(true);
    if (SameText(s, "False")) return Variant(false);
    // 2.0 and 1e5 become doubles, while 2 becomes an int64_t.
    bool isFloat = s.find_first_of(".eE") != String::npos;
    try {
      size_t used = 0;
      if (isFloat) {
        double d = std::stod(s, &used);
        // Text left over, as in 1.5x, falls through to the Fail at the end, and so does a
        // conversion that throws.
        if (used == s.size()) return Variant(d);
      } else {
        long long n = std::stoll(s, &used);
        if (used == s.size()) return Variant(int64_t(n));
      }
    } catch (const std::exception&) {
    }
    Fail("bad value " + s);
  }

  std::vector<String> FLines;
  size_t FPos = 0;
  TComponent* FRoot = nullptr;
};

}  // namespace

String WriteComponentText(const TComponent& root) {
  String out;
  WriteObject(root, root, 0, out);
  return out;
}

void ReadComponentText(TComponent& root, const String& text) {
  TFormReader reader(text);
  // Remembered because a read can start inside another one on the same thread, which must get its
  // queue back afterwards.
  TFormReader* outer = tReading;
  tReading = &reader;
  try {
    reader.ReadRoot(root);
    // Put back before the references are set: a setter that assigns another reference by name
    // would otherwise add to the queue while it is being walked.
    tReading = outer;
    reader.ResolveReferences();
  } catch (...) {
    tReading = outer;
    // After a failure Loaded is not called, so the flags ReadBody set are cleared here for each
    // component entered so far. The components themselves are not deleted.
    for (TComponent* c : reader.Read) {
      c->SetLoading(false);
      c->SetReading(false);
    }
    throw;
  }
  // Runs when all properties and references are in place, owners before their components.
  for (TComponent* c : reader.Read) c->Loaded();
}

TPropInfo ComponentRefProp(const String& name, const String& typeName,
                           std::function<TComponent*(const TPersistent&)> get,
                           std::function<void(TPersistent&, TComponent*)> set) {
  TPropInfo p;
  p.Name = name;
  p.Kind = pkClass;
  p.TypeName = typeName;
  // A reference to nothing reads as an empty name and equals this default, so it is not written.
  p.Default = Variant(String());
  p.Get = [get](const TPersistent& o) {
    TComponent* c = get(o);
    return Variant(c ? c->Name : String());
  };
  p.Set = [set](TPersistent& o, const Variant& v) {
    String target = v.AsString();
    // Clearing needs no lookup, so it happens at once even during a read.
    if (target.empty()) {
      set(o, nullptr);
      return;
    }
    // The component named may stand further down in the text, so during a read the name only goes
    // into the queue.
    if (tReading) {
      tReading->Defer(o, target, set);
      return;
    }
    auto* self = dynamic_cast<TComponent*>(&o);
    // An object that is not a component, or has no owner, offers nowhere to search; the name is
    // then ignored without an error.
    if (!self || !self->Owner()) return;
    TComponent* found = FindReferenced(*self, target);
    if (!found) throw EReadError("Component " + target + " not found");
    set(o, found);
  };
  p.GetObject = [get](const TPersistent& o) -> TPersistent* { return get(o); };
  p.SetObject = [set](TPersistent& o, TPersistent* v) {
    auto* c = dynamic_cast<TComponent*>(v);
    // Tells a null v, which clears the reference, from an object of the wrong kind, for which the
    // cast also gives null.
    if (v && !c) throw EReadError("Not a component");
    set(o, c);
  };
  return p;
}

}  // namespace zel
