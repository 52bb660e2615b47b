/*
 * Looks up PostgreSQL types in the system catalog and, for row types, computes the buffer layout
 * of their attributes. Both Describe overloads reduce their argument to restriction lines of the
 * form KEY=value, which InternalDescribe passes to GetMetaData; an installed service hook or the
 * catalog queries here answer them. The first row found fills in the OIDs and the name. A row type
 * then asks for the columns of its relation, has the engine's type map detect each one, and
 * appends them in order, so each offset depends on the attributes added before it.
 */
#include "Zeltypes/TypeDescriptions.h"

#include <algorithm>
#include <string>

#include "access/KdConsts.h"
#include "access/VqSQLInfo.h"
#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

const TPgTypeServices& Services() { return GetPgTypeServices(); }

// Names fold to lower case unless quoted, as the server folds them.
class TCatalogNames : public TSQLInfo {
public:
  TIdentCase IdentCase() const override { return icLower; }
};

// The engine's SQLInfo wins when installed; otherwise one shared static, built on first use,
// stands in, so callers get a reference they never own.
const TSQLInfo& NameInfo() {
  const TSQLInfo* info = Services().SQLInfo;
  if (info) return *info;
  static const TCatalogNames names;
  return names;
}

const char* const LineBreak = "\r\n";

// A type name goes into a restriction line: a line break in it would add
// restrictions of its own, so no control character may pass.
void CheckTypeName(const String& name) {
  // The unsigned cast matters where char is signed: bytes of 128 and above, as in UTF-8 names,
  // would otherwise be negative and count as control characters.
  for (char c : name)
    if (static_cast<unsigned char>(c) < 32 || c == 127)
      throw EConvertError("Invalid type name: control characters are not allowed");
}

// Strips spaces and control characters from both ends; text made only of those becomes empty. The
// casts keep bytes of 128 and above from being taken for blanks.
String Trimmed(const String& s) {
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= 32) ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= 32) --e;
  return s.substr(b, e - b);
}

// The value of a restriction: its first line, trimmed.
String Restriction(const TStringList& restrictions, const String& key) {
  String value = restrictions.GetValue(key);
  size_t eol = value.find_first_of("\r\n");
  if (eol != String::npos) value.resize(eol);
  return Trimmed(value);
}

// Turns a spelled-out kind into the letter stored in pg_type.typtype, ignoring case: "Composite"
// gives "c". Other text, such as a letter already in that form, passes through in lower case, and
// empty stays empty so that no condition results.
String KindLetter(String value) {
  for (char& c : value) c = LowCaseAscii(c);
  if (value == "base") return "b";
  if (value == "composite") return "c";
  if (value == "domain") return "d";
  if (value == "enum") return "e";
  if (value == "pseudo") return "p";
  return value;
}

// An empty value adds nothing, so a missing restriction widens the query instead of matching an
// empty string. The first condition brings " WHERE ", later ones " AND "; the leading space lets
// the text follow the FROM clause directly.
void AddCondition(String& where, const String& column, const String& value) {
  if (value.empty()) return;
  where += where.empty() ? " WHERE " : " AND ";
  where += column + " = " + NameInfo().ToStringConst(value);
}

std::unique_ptr<TMemData> RunCatalogQuery(TVqConnection& connection, const String& sql) {
  std::unique_ptr<TVqRecordSet> rs = connection.NewRecordSet();
  if (!rs->GetCommand()) rs->SetCommand(connection.CreateCommand());
  rs->GetCommand()->SetConnection(&connection);
  rs->GetCommand()->SetTransaction(connection.GetInternalTransaction());
  connection.InitRecordSetProp(*rs);
  rs->SetSQL(sql);
  rs->Open();
  // Fetches everything before returning, since callers test the record count before they read any
  // row.
  rs->FetchAll();
  return rs;
}

// The catalog requests when the engine installs no metadata service. Every
// restriction is a quoted literal (an OID is compared as text, so a value
// that is no number finds nothing rather than failing).
std::unique_ptr<TMemData> CatalogMetaData(TVqConnection& connection, const String& kind,
                                          const TStringList& restrictions) {
  String where;
  if (SameText(kind, "DataTypes")) {
    AddCondition(where, "n.nspname", Restriction(restrictions, "DATATYPE_SCHEMA"));
    AddCondition(where, "t.typname", Restriction(restrictions, "DATATYPE_NAME"));
    AddCondition(where, "t.oid::text", Restriction(restrictions, "DATATYPE_OID"));
    AddCondition(where, "t.typtype::text", KindLetter(Restriction(restrictions, "DATATYPE_TYPE")));
    // typrelid is 0 for a type without a relation, and typbasetype is 0 for anything but a domain.
    // The sort makes the first row, the only one InternalDescribe reads, predictable.
    return RunCatalogQuery(
        connection,
        "SELECT t.oid AS \"DATATYPE_OID\", t.typrelid AS \"TABLE_OID\", "
        "n.nspname AS \"DATATYPE_SCHEMA\", t.typname AS \"DATATYPE_NAME\", "
        "t.typbasetype AS \"DATATYPE_BASETYPE\" "
        "FROM pg_catalog.pg_type t JOIN pg_catalog.pg_namespace n ON n.oid = t.typnamespace" +
            where + " ORDER BY n.nspname, t.typname");
  }
  if (SameText(kind, "Columns")) {
    String table = Restriction(restrictions, "TABLE_OID");
    if (table.empty()) throw Exception("The Columns request needs TABLE_OID");
    // Positive attnum leaves out system columns, and dropped columns keep their pg_attribute row,
    // so they are filtered too. The order by attnum must stay: slot offsets are handed out in row
    // order.
    return RunCatalogQuery(connection,
                           "SELECT a.attname AS \"COLUMN_NAME\", a.atttypid AS \"DATA_TYPE\", "
                           "a.atttypmod AS \"TYPE_MODIFIER\", a.attnum AS \"POSITION\" "
                           "FROM pg_catalog.pg_attribute a WHERE a.attrelid::text = " +
                               NameInfo().ToStringConst(table) +
                               " AND a.attnum > 0 AND NOT a.attisdropped ORDER BY a.attnum");
  }
  throw Exception("Unsupported metadata kind: " + kind);
}

std::unique_ptr<TMemData> GetMetaData(TVqConnection* connection, const String& kind,
                                      const String& restrictions) {
  if (!connection) throw Exception(LoadResString(SConnectionNotDefined));
  TStringList list;
  list.SetText(restrictions);
  const auto& hook = Services().GetMetaData;
  return hook ? hook(*connection, kind, list) : CatalogMetaData(*connection, kind, list);
}

// Reads the rows of a request, releasing its record buffer on every path.
class TRowReader {
public:
  explicit TRowReader(TMemData& data) : FData(data), FRec(data.AllocRecBuf()) {}
  // A copy would free the same record buffer a second time.
  TRowReader(const TRowReader&) = delete;
  TRowReader& operator=(const TRowReader&) = delete;
  ~TRowReader() { FData.FreeRecBuf(FRec); }

  bool Next() { return FData.GetNextRecord(FRec); }
  Variant Value(const String& name) const { return FData.GetFieldAsVariant(FData.FieldByName(name), FRec); }
  String Text(const String& name) const { return Value(name).AsString(); }
  int64_t Int(const String& name) const { return Value(name).AsInt64(); }

private:
  TMemData& FData;
  uint8_t* FRec;
};

// OIDs are unsigned 32-bit numbers, so they are read as 64-bit and checked before narrowing:
// 4294967295 passes, 4294967296 raises.
uint32_t ToOID(int64_t value) {
  if (value < 0 || value > int64_t(UINT32_MAX))
    throw EConvertError("OID out of range: " + std::to_string(value));
  return static_cast<uint32_t>(value);
}

// A row slot of text keeps a 16-bit length before its characters (or before
// the pointer to them): it needs that much room beside the data layer's size.
int32_t SlotSize(const TPgAttributeTypeInfo& info) {
  // Works in 64 bits so that doubling a large length cannot overflow before the range check below.
  // With Length 10, a dtString slot takes at least 12 bytes and a dtWideString slot at least 22; a
  // negative Length counts as 0.
  int64_t size = info.Size;
  int64_t length = std::max(info.Length, 0);
  switch (info.DataType) {
    case dtString: size = std::max<int64_t>(size, 2 + length); break;
    case dtWideString: size = std::max<int64_t>(size, 2 + 2 * length); break;
    case dtExtString:
    case dtExtWideString: size = std::max<int64_t>(size, 2 + int64_t(sizeof(void*))); break;
    default: break;
  }
  if (size < 0 || size > INT32_MAX / 2) throw EConvertError("Attribute size out of range");
  return static_cast<int32_t>(size);
}

// The service hook is asked first; only without it must the connection be open already. A query
// that yields no row gives an empty schema.
String CurrentSchema(TVqConnection& connection) {
  if (Services().GetCurrentSchema) return Services().GetCurrentSchema(connection);
  if (!connection.GetConnected()) throw Exception(LoadResString(SConnectionIsClosed));
  std::optional<Variant> v = connection.QueryFirstValue("SELECT CURRENT_SCHEMA()");
  return v ? v->AsString() : String();
}

}  // namespace

// ---- TPgType

bool TPgType::Describe(TVqConnection* connection, const String& typeName) {
  CheckTypeName(typeName);
  if (!connection) throw Exception(LoadResString(SConnectionNotDefined));
  const TSQLInfo& info = NameInfo();
  String schema, name;
  size_t dot = typeName.find('.');
  if (dot != String::npos) {
    schema = info.NormalizeName(typeName.substr(0, dot), false, true);
    name = info.NormalizeName(typeName.substr(dot + 1), false, true);
  } else {
    schema = CurrentSchema(*connection);
    name = info.NormalizeName(typeName, false, true);
  }
  // Unquoting may turn an escaped character back into a control character.
  CheckTypeName(schema);
  CheckTypeName(name);
  return InternalDescribe(connection, "DATATYPE_SCHEMA=" + schema + LineBreak + "DATATYPE_NAME=" + name +
                                          LineBreak + "DATATYPE_TYPE=" + TypeCodeChar());
}

// The kind restriction applies here too, so the OID of a type of another kind is not found. The
// number is only digits and needs no name check.
bool TPgType::Describe(TVqConnection* connection, uint32_t typeOID) {
  return InternalDescribe(
      connection, "DATATYPE_OID=" + std::to_string(typeOID) + LineBreak + "DATATYPE_TYPE=" + TypeCodeChar());
}

bool TPgType::InternalDescribe(TVqConnection* connection, const String& restrictions) {
  std::unique_ptr<TMemData> rows = GetMetaData(connection, "DataTypes", restrictions);
  if (!rows || rows->GetRecordCount() == 0) {
    FIsDescribed = false;
    return false;
  }
  // Declared after rows and so destroyed before it, while the record set that frees its buffer
  // still exists.
  TRowReader row(*rows);
  rows->SetToBegin();
  if (!row.Next()) {
    FIsDescribed = false;
    return false;
  }
  // All three OIDs and the name are converted into locals first, so a value that raises leaves the
  // previous description untouched.
  uint32_t typeOID = ToOID(row.Int("DATATYPE_OID"));
  uint32_t tableOID = ToOID(row.Int("TABLE_OID"));
  uint32_t baseTypeOID = ToOID(row.Int("DATATYPE_BASETYPE"));
  const TSQLInfo& info = NameInfo();
  String name = info.NormalizeName(row.Text("DATATYPE_SCHEMA"), false, false) + "." +
                info.NormalizeName(row.Text("DATATYPE_NAME"), false, false);
  FTypeOID = typeOID;
  FTableOID = tableOID;
  FBaseTypeOID = baseTypeOID;
  Name = name;
  FIsDescribed = true;
  return true;
}

// ---- TPgRowType

bool TPgRowType::InternalDescribe(TVqConnection* connection, const String& restrictions) {
  bool found = TPgType::InternalDescribe(connection, restrictions);
  DescribeAttributes(connection);
  return found;
}

void TPgRowType::DescribeAttributes(TVqConnection* connection) {
  // Clearing the list and resetting Size make a repeated describe start again at offset 0 instead
  // of appending to the old layout.
  ClearAttributes();
  Size = 0;
  if (FTableOID == 0) return;  // no relation: no columns to ask for
  std::unique_ptr<TMemData> rows =
      GetMetaData(connection, "Columns", "TABLE_OID=" + std::to_string(FTableOID));
  if (!rows || rows->GetRecordCount() == 0) return;
  const auto& detect = Services().DetectAttributeType;
  if (!detect) throw Exception("The engine's type map is not installed");
  TRowReader row(*rows);
  rows->SetToBegin();
  while (row.Next()) {
    String name = row.Text("COLUMN_NAME");
    uint32_t typeOID = ToOID(row.Int("DATA_TYPE"));
    int32_t typeModifier = row.Value("TYPE_MODIFIER").AsInteger();
    // A fresh record for each column, so nothing detected for the previous one carries over.
    TPgAttributeTypeInfo typeInfo;
    detect(*connection, typeOID, typeModifier, typeInfo);

    AddPgAttribute(name, typeOID, typeInfo);
  }
}

TPgAttribute* TPgRowType::AddPgAttribute(const String& name, uint32_t typeOID,
                                         const TPgAttributeTypeInfo& typeInfo) {
  auto* attr = static_cast<TPgAttribute*>(AddAttribute(std::make_unique<TPgAttribute>()));
  attr->Name = name;
  attr->FTypeOID = typeOID;
  attr->DataType = typeInfo.DataType;
  attr->SubDataType = typeInfo.SubDataType;
  // Clamped because a plain cast would wrap: 70000 becomes 65535 here, not 4464, and a negative
  // length becomes 0.
  attr->Length = static_cast<uint16_t>(std::clamp(typeInfo.Length, 0, int32_t(UINT16_MAX)));
  attr->Scale = static_cast<uint16_t>(std::clamp(typeInfo.Scale, 0, int32_t(UINT16_MAX)));
  attr->Size = SlotSize(typeInfo);
  attr->Fixed = typeInfo.Fixed;
  attr->SetObjectType(typeInfo.ObjectType.Get());
  // The slot starts where the previous ones end, so Offset must be taken before Size grows. Slots
  // of 4 and 12 bytes get offsets 0 and 4 and leave Size at 16.
  attr->Offset = Size;
  Size += attr->Size;
  DataType = dtObject;
  // Adds one null-flag byte per attribute behind the slots, so two attributes with Size 16 need 18
  // bytes. Recomputed on each addition, because both the slots and the flags grow.
  FBufferSize = Size + GetAttributeCount();
  return attr;
}

}  // namespace zel
