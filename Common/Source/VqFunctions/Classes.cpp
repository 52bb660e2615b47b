/*
 * Answers class-membership questions by walking the Parent links of class metadata, either by
 * comparing TClassInfo addresses or by comparing names, and copies string lists together with
 * their objects.
 */
#include "VqFunctions/VqFunctions.h"

#include <cstring>

namespace zel {

bool TObject::InheritsFrom(TClass aClass) const {
  for (TClass c = ClassType(); c; c = c->Parent)
    if (c == aClass) return true;
  return false;
}

bool SameClassOrParent(const TObject* obj, TClass aClass) {
  return obj != nullptr && obj->InheritsFrom(aClass);
}

bool SameClassNameOrParent(const TObject* obj, TClass aClass) {
  // A null class answers false here, before its Name would be read.
  return aClass != nullptr && ClassNameInParents(obj, aClass->Name);
}

bool ClassNameInParents(const TObject* obj, std::string_view name) {
  if (!obj) return false;
  for (TClass c = obj->ClassType(); c; c = c->Parent)
    if (name == c->Name) return true;
  return false;
}

// Constant-initialised, so it holds before any module's start-up code runs and
// whatever such code assigns stays.
#ifdef ZEL_DYNAMIC_LIBRARY
constinit TIsClassFunc IsClass = &SameClassNameOrParent;
#else
constinit TIsClassFunc IsClass = &SameClassOrParent;
#endif

void AssignStrings(const TStrings& source, TStrings& target) {
  // Clearing the target would also empty the source when both are the same list.
  if (&source == &target) return;
  target.Clear();
  for (int i = 0; i < source.Count(); ++i) target.AddObject(source.Get(i), source.GetObject(i));
}

}  // namespace zel
