// Reading catalog rows in the dump's sections: values by position, as text
// (empty for NULL), integers or Booleans, and the condition that leaves out
// an extension's members.
#pragma once

#include <charconv>
#include <cstdint>
#include <string>

#include "data/DB.h"

namespace zel::dumprows {

inline String Str(const TDataSet& q, int i) {
  const TField* f = q.Fields(i);
  return f->IsNull() ? String() : f->GetAsString();
}

inline int64_t Int(const TDataSet& q, int i) {
  const TField* f = q.Fields(i);
  if (f->IsNull()) return 0;
  String s = f->GetAsString();
  int64_t v = 0;
  std::from_chars(s.data(), s.data() + s.size(), v);
  return v;
}

inline bool Bool(const TDataSet& q, int i) {
  const TField* f = q.Fields(i);
  if (f->IsNull()) return false;
  if (f->DataType() == ftBoolean) return f->GetAsBoolean();
  String s = f->GetAsString();
  return s == "t" || s == "true" || s == "True" || s == "1";
}

inline String Num(int64_t v) { return std::to_string(v); }

// Objects that belong to an extension are the extension's to create.
inline String NotExtensionMember(const char* catalog, const char* oidExpr) {
  return String("  AND NOT EXISTS (SELECT 1 FROM pg_depend ext WHERE ext.classid = '") + catalog +
         "'::regclass AND ext.objid = " + oidExpr + " AND ext.deptype = 'e') ";
}

}  // namespace zel::dumprows
