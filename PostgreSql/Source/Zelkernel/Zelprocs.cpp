// Stored routines: the signature read from pg_proc, one parameter per
// argument, the CALL or SELECT that runs the routine, and the values the
// server returns for output parameters copied into them.
#include "Zelkernel/Zelcommand.h"

#include <algorithm>

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/LargeObjects.h"
#include "Zeltypes/RowValues.h"
#include "access/Blob.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/ResStrings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// The return type of a function that yields no value; InitProcParams makes no result parameter
// when it meets this OID.
constexpr uint32_t VoidOID = 2278;

// Cuts s at every sep: empty s gives no piece, empty pieces are kept.
std::vector<String> Split(const String& s, char sep) {
  std::vector<String> out;
  // Without this test an empty text would come back as one empty piece. GetProcParamsInfo drops
  // empty pieces itself, so repeated blanks in a type list do no harm there.
  if (s.empty()) return out;
  size_t from = 0;
  for (;;) {
    size_t at = s.find(sep, from);
    out.push_back(s.substr(from, at == String::npos ? String::npos : at - from));
    if (at == String::npos) break;
    from = at + 1;
  }
  return out;
}

// The elements of a one-dimensional array in the server's text form
// ({a,"b,c",NULL}): quoted elements unescaped, NULL as an empty text. The
// names of arguments may hold commas, quotes and blanks.
std::vector<String> ParseTextArray(const String& text) {
  std::vector<String> out;
  // Reading starts at the first brace, so bounds the server may write in front, as in [0:1]={a,b},
  // are passed over. A text without a closing brace at its end gives an empty list.
  size_t begin = text.find('{');
  if (begin == String::npos || text.size() < begin + 2 || text.back() != '}') return out;
  size_t i = begin + 1, end = text.size() - 1;
  // {} means no elements; entering the loop would push one empty item instead.
  if (i == end) return out;
  for (;;) {
    String item;
    if (i < end && text[i] == '"') {
      ++i;
      while (i < end && text[i] != '"') {
        // A backslash is dropped and the character after it is taken as it stands, so an escaped
        // quote does not end the element: "a\"b" gives a"b.
        if (text[i] == '\\' && i + 1 < end) ++i;
        item += text[i++];
      }
      ++i;  // the closing quote
      while (i < end && text[i] != ',') ++i;
    } else {
      while (i < end && text[i] != ',') item += text[i++];
      // This applies to the unquoted word alone. A quoted "NULL" takes the other branch and stays
      // the four letters, so an argument really named NULL keeps its name.
      if (item == "NULL") item.clear();
    }
    out.push_back(item);
    // The test comes after the push, so the last element is stored before the loop ends. For
    // {a,"b,c",NULL} the items are a, then b,c, then an empty text, and positions still match the
    // arguments.
    if (i >= end) break;
    ++i;  // the comma
  }
  return out;
}

String Trimmed(const String& s) {
  // Control characters count as blanks too. The cast to unsigned char keeps bytes above 127, such
  // as those of UTF-8 letters, from comparing as negative and being cut off where char is signed.
  size_t b = 0, e = s.size();
  while (b < e && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  while (e > b && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return s.substr(b, e - b);
}

// An empty text, which GetProcParamsInfo passes in place of NULL, counts as false.
bool IsTrueText(const String& t) { return t == "t" || t == "true" || t == "True" || t == "1" || t == "-1"; }

// A plain identifier a named parameter may be written with; any other name
// is written quoted.
bool IsPlainParamName(const String& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    char c = name[i];
    // A digit is allowed anywhere but in front. The name 2, which InitProcParams gives to an
    // unnamed second argument, is therefore not plain and appears in the user's SQL as :"2".
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || (i > 0 && c >= '0' && c <= '9');
    if (!ok) return false;
  }
  return true;
}

String ParamNameForSQL(const String& name) {
  if (IsPlainParamName(name)) return name;
  String out = "\"";
  for (char c : name) {
    // A quote inside the name is doubled, so a"b becomes "a""b" and the name cannot end early.
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

// The first ":" outside double quotes, or npos.
size_t OverloadSeparator(const String& name) {
  bool quoted = false;
  for (size_t i = 0; i < name.size(); ++i) {
    // A doubled quote inside a quoted name toggles the state twice and so leaves it unchanged. In
    // "a:b":2 the colon at index 2 is skipped and the one at index 5 is returned.
    if (name[i] == '"') quoted = !quoted;
    if (!quoted && name[i] == ':') return i;
  }
  return String::npos;
}

// The modes i, o and b are the catalog's letters; r is not one of them but is passed by
// InitProcParams for a function's return value. Variadic v must already have been turned into i by
// the caller.
TParamDirection DirectionOf(char mode) {
  switch (mode) {
    case 'i': return pdInput;
    case 'o': return pdOutput;
    case 'b': return pdInputOutput;
    case 'r': return pdResult;
    default: ZEL_ASSERT(false && "unknown parameter mode"); return pdUnknown;
  }
}

// A value object that holds the value of from: held when it is an object of
// the same kind, else a new one.
Variant OwnCopy(const Variant* held, const TFieldDesc& field, TSharedObject& from) {
  // Reusing the held object changes it in place, so whoever else shares that object sees the new
  // value as well. If the assignment reports that the kinds do not match, a new object is made
  // below.
  TSharedObject* existing = held && held->IsObject() ? held->AsObject() : nullptr;
  if (existing) {
    if (auto* row = dynamic_cast<TPgRow*>(existing); row && field.ObjectType)
      row->SetRowType(static_cast<TPgRowType*>(field.ObjectType.Get()));
    if (AssignPgValueObject(*existing, from)) return Variant::ShareObject(existing);
  }
  TSharedRef<TSharedObject> made;
  if (dynamic_cast<TBlob*>(&from))
    made = TSharedRef<TSharedObject>::Adopt(new TCompressedBlob(field.DataType == dtWideMemo));
  else
    made = TSharedRef<TSharedObject>::Adopt(
        CreatePgValueObject(field.DataType, field.SubDataType, field.ObjectType.Get()));
  // Both outcomes are refused: no object could be created for the field's type, or the created one
  // does not accept the value. The returned Variant holds its own share, so the object outlives
  // the local reference.
  if (!made || !AssignPgValueObject(*made, from)) throw Exception("Invalid parameter data type");
  return Variant::ShareObject(made.Get());
}

}  // namespace

// The relation is not symmetric: a memo parameter accepts a string column, but a blob parameter
// does not. The engine's own value types need exactly the same type, while types outside these
// cases accept any column and leave the conversion to ReadOutParams.
bool CheckTypeCorrespondence(uint16_t paramDataType, uint16_t fieldDataType) {
  switch (paramDataType) {
    case dtBlob: return fieldDataType == dtBlob || fieldDataType == dtMemo || fieldDataType == dtWideMemo;
    case dtMemo:
    case dtWideMemo:
      return fieldDataType == dtString || fieldDataType == dtWideString || fieldDataType == dtBlob ||
             fieldDataType == dtMemo || fieldDataType == dtWideMemo;
    case dtObject:
    case dtPgNumeric:
    case dtPgDate:
    case dtPgTime:
    case dtPgTimeStamp:
    case dtPgInterval:
    case dtPgTimeStampTZ:
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgSingleNumeric:
    case dtPgLine:
    case dtZelgeo: return fieldDataType == paramDataType;
    default: return true;
  }
}

// ---- the catalog

void TPgSQLCommand::GetProcParamsInfo(const String& schema, const String& name, int overload,
                                      TProcParamsInfo& info) {
  TPgSQLConnection* conn = GetPgConnection();
  info = TProcParamsInfo();
  TZelwire* protocol = conn->GetProtocol();
  bool redshift = protocol && protocol->FIsRedshiftServer;
  const TSQLInfo& sqlInfo = PgSQLInfo();
  // The columns are read by position further down, so each variant must deliver the same ten in
  // the same order, with null standing in for what the server does not have: return type, set
  // flag, input types, all types, modes, argument names, schema, routine name, kind, type names.
  String sql;
  if (redshift)
    sql =
        "SELECT p.prorettype, p.proretset, p.proargtypes, null as proallargtypes, null as proargmodes, "
        "proargnames, n.nspname ";
  else if (!conn->VersionIsEqualOrHigher(8, 1))
    sql =
        "SELECT p.prorettype, p.proretset, p.proargtypes, null as proallargtypes, null as proargmodes, null "
        "as "
        "proargnames, n.nspname ";
  else
    sql =
        "SELECT p.prorettype, p.proretset, p.proargtypes, p.proallargtypes, p.proargmodes, p.proargnames, "
        "n.nspname ";
  // The routine's own name, whether it is a procedure, and each argument's
  // type as the server writes it (for a pseudo-type nothing: no cast).
  sql += ", p.proname, ";
  // pg_proc has prokind from server 11 on. Elsewhere the constant 'f' makes the routine count as a
  // function, so IsProcedure is false and the call is built as a SELECT.
  sql += !redshift && conn->VersionIsEqualOrHigher(11, 0) ? "p.prokind" : "'f'";
  // WITH ORDINALITY, available from 9.4, numbers the arguments so that the names come out in
  // argument order. The outer join keeps an entry for an OID without a pg_type row, so
  // TypeNames[i] still belongs to TypeOIDs[i].
  if (!redshift && conn->VersionIsEqualOrHigher(9, 4))
    sql +=
        ", ARRAY(SELECT CASE WHEN ty.typtype = 'p' THEN '' ELSE format_type(a.o, -1) END "
        "FROM unnest(coalesce(p.proallargtypes, p.proargtypes::oid[])) WITH ORDINALITY AS a(o, i) "
        "LEFT JOIN pg_type ty ON ty.oid = a.o ORDER BY a.i) ";
  else
    sql += ", null ";
  // One fixed order of the overloads, the same whenever overload k is
  // asked for: the search path's order, then the routine's OID.
  if (schema.empty() && conn->FMultipleSchema)
    sql += Format(
        "FROM pg_proc p   INNER JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname in (%s) AND "
        "p.proname = %s ORDER BY CASE n.nspname %s END, p.oid OFFSET %d LIMIT 1",
        {conn->GetSchemaNamesForSQL(0), sqlInfo.ToStringConst(name), conn->GetSchemaNamesForSQL(1),
         overload - 1});
  else
    sql += Format(
        "FROM pg_proc p   INNER JOIN pg_namespace n ON n.oid = p.pronamespace WHERE n.nspname = %s AND "
        "p.proname = %s ORDER BY p.oid OFFSET %d LIMIT 1",
        {sqlInfo.ToStringConst(schema), sqlInfo.ToStringConst(name), overload - 1});

  // Gives back the record buffer and the borrowed record set on every way out, the throw for a
  // missing routine included. The buffer is freed first because that needs the record set.
  struct Lease {
    TVqConnection* Conn;
    TVqRecordSet* Rs;
    uint8_t* Rec = nullptr;
    ~Lease() {
      if (Rec) Rs->FreeRecBuf(Rec);
      Conn->ReleaseRecordSet(Rs);
    }
  } lease{conn, conn->GetRecordSet()};
  // The type columns are parsed as numbers by toOID, so OIDs have to arrive as integers. The
  // property is set before the query is opened.
  lease.Rs->SetProp(prOIDAsInt, true);
  lease.Rs->SetSQL(sql);
  lease.Rs->Open();
  lease.Rec = lease.Rs->AllocRecBuf();
  // An overload number past the last one also ends here: with two overloads, number 3 gives OFFSET
  // 2 and no row.
  if (lease.Rs->FieldCount() < 10 || !lease.Rs->GetNextRecord(lease.Rec))
    throw Exception(Format(LoadResString(SStoredProcNotFound), {schema, name}));
  // NULL is kept apart from an empty text, because a missing proallargtypes, proargmodes or
  // proargnames selects a fallback below.
  auto column = [&](int i) -> std::optional<String> {
    Variant v = lease.Rs->GetFieldAsVariant(lease.Rs->GetField(i), lease.Rec);
    if (v.IsNull() || v.IsEmpty()) return std::nullopt;
    return v.AsString();
  };
  auto toOID = [](const String& t) -> uint32_t {
    String trimmed = Trimmed(t);
    return trimmed.empty() ? 0 : static_cast<uint32_t>(std::stoul(trimmed));
  };
  info.RetTypeOID = toOID(column(0).value_or("0"));
  info.IsReturnSet = IsTrueText(column(1).value_or(""));
  // proallargtypes is filled only when there are arguments other than plain inputs. For f(a int,
  // OUT b text) it is {23,25} with modes {i,o}, whereas proargtypes holds just 23. For inputs
  // alone it is NULL and the blank-separated proargtypes is complete.
  if (std::optional<String> all = column(3)) {
    for (const String& t : ParseTextArray(*all)) info.TypeOIDs.push_back(toOID(t));
  } else {
    for (const String& t : Split(column(2).value_or(""), ' '))
      if (!t.empty()) info.TypeOIDs.push_back(toOID(t));
  }
  // Modes stays empty when the catalog has none; InitProcParams then takes each argument as an
  // input.
  if (std::optional<String> modes = column(4)) info.Modes = ParseTextArray(*modes);
  // A NULL here means that no argument has a name, and p1, p2 and so on are made up. When only
  // some are named, the array holds empty texts for the others, which InitProcParams replaces by
  // their position.
  if (std::optional<String> names = column(5))
    info.Names = ParseTextArray(*names);
  else
    for (size_t i = 0; i < info.TypeOIDs.size(); ++i) info.Names.push_back("p" + std::to_string(i + 1));
  if (std::optional<String> s = column(6)) info.Schema = *s;
  info.Name = column(7).value_or(name);
  info.IsProcedure = column(8).value_or("f") == "p";
  if (std::optional<String> types = column(9)) info.TypeNames = ParseTextArray(*types);
}

void TPgSQLCommand::LookUpRoutine(const String& name, int overload, TProcParamsInfo& info) {
  TPgSQLConnection* conn = GetPgConnection();
  const TSQLInfo& sqlInfo = PgSQLInfo();
  String schemaPart, namePart;
  sqlInfo.SplitObjectName(name, schemaPart, namePart);
  // Schema and routine are normalised separately, after the split. An unquoted part is folded to
  // lower case and a quoted one keeps its case: "Sales".Get looks for get in the schema Sales.
  String routine = sqlInfo.NormalizeName(namePart, false, true);
  String schema;
  if (!schemaPart.empty())
    schema = sqlInfo.NormalizeName(schemaPart, false, true);
  else if (!conn->FMultipleSchema)
    schema = conn->GetCachedSchema();
  // Without a schema and with several on the search path the search path
  // decides (an empty schema).
  GetProcParamsInfo(schema, routine, overload < 1 ? 1 : overload, info);
}

bool TPgSQLCommand::IsProcedure(const String& name, int overload) {
  // The description made last answers without another catalog query. Names are compared as
  // written, so a different spelling of the same routine is looked up again; that result is not
  // kept.
  if (FDescribedProc && FDescribedProc->Name == name && FDescribedProc->Overload == overload)
    return FDescribedProc->Info.IsProcedure;
  TProcParamsInfo info;
  LookUpRoutine(name, overload, info);
  return info.IsProcedure;
}

void TPgSQLCommand::MakeSPParam(const String& name, uint32_t typeOID, char mode) {
  TParamDirection direction = DirectionOf(mode);
  // Parameters are appended, so the order of the calls to this method is the order in which
  // CreateProcCall numbers them.
  TParamDesc* p = AddParam();
  p->SetName(name);
  p->SetParamType(direction);
  int32_t length = 0, scale = 0;
  // A routine's signature stores no type modifier, hence -1. The type is found from the OID alone,
  // and only type and subtype are handed to the parameter.
  TPgSQLTypes::DecodeTypeLength(typeOID, -1, length, scale);
  uint16_t dataType = dtUnknown, subDataType = dtUnknown;
  int32_t outLength = 0, size = 0;
  bool fixed = false;
  TSharedRef<TObjectType> objectType;
  GetPgConnection()->GetTypes()->DetectDataType(typeOID, nullptr, dataType, subDataType, length, outLength,
                                                scale, size, fixed, objectType, true, true, FOIDAsInt,
                                                FEnableBCD, FEnableFMTBCD, false, true, false);
  p->SetDataType(dataType);
  p->SetSubDataType(subDataType);
}

void TPgSQLCommand::InitProcParams(const String& name, int overload) {
  auto described = std::make_unique<TDescribedProc>();
  described->Name = name;
  described->Overload = overload;
  TProcParamsInfo& info = described->Info;
  // The lookup comes before anything is cleared: if the routine is not found, the exception leaves
  // the existing parameters and description as they were.
  LookUpRoutine(name, overload, info);

  FParamsInfo.clear();
  FParams.Clear();
  FDescribedProc.reset();
  // VARIADIC arguments are inputs.
  bool allIn =
      std::all_of(info.Modes.begin(), info.Modes.end(), [](const String& m) { return m == "i" || m == "v"; });
  // A separate result exists only for a function returning one value through its return type. With
  // OUT arguments the same value already appears as those parameters, and a set comes back as
  // rows. The result is made first, so it leads the list.
  if (!info.IsReturnSet && !info.IsProcedure && info.RetTypeOID != VoidOID && allIn)
    MakeSPParam("result", info.RetTypeOID, 'r');
  for (size_t i = 0; i < info.TypeOIDs.size(); ++i) {
    String paramName;
    if (i < info.Names.size()) {
      paramName = info.Names[i];
      // Blanks become underscores, so two different arguments can end up with one name; the search
      // below takes care of that.
      std::replace(paramName.begin(), paramName.end(), ' ', '_');
    }
    if (paramName.empty()) paramName = std::to_string(i + 1);
    // Numbers are tried until one is free. Arguments "x y" and x_y give x_y and x_y_1, and an
    // argument named result becomes result_1 when the function's own result has taken that name.
    if (FindParam(paramName)) {
      for (int k = 1;; ++k) {
        String candidate = paramName + "_" + std::to_string(k);
        if (!FindParam(candidate)) {
          paramName = candidate;
          break;
        }
      }
    }
    char mode = i < info.Modes.size() && !info.Modes[i].empty() ? info.Modes[i][0] : 'i';
    bool variadic = mode == 'v';
    if (variadic) mode = 'i';
    // For a set-returning routine only the input half of an INOUT argument remains a parameter.
    // Its output half is a column of the rows, and the next test would otherwise drop the argument
    // altogether.
    if (info.IsReturnSet && mode == 'b') mode = 'i';
    // A set-returning routine's output columns come back as its rows.
    if (info.IsReturnSet && mode != 'i') continue;
    if (mode != 'i' && mode != 'o' && mode != 'b')
      throw Exception(Format("Stored procedure \"%s\".\"%s\": argument %d has the unknown mode \"%s\"",
                             {info.Schema, info.Name, int(i + 1), info.Modes[i]}));
    MakeSPParam(paramName, info.TypeOIDs[i], mode);
    // The final parameter name is stored, after renaming, since CreateProcCall finds the type and
    // the VARIADIC flag by that name. The result parameter gets no entry.
    described->Args.push_back(
        {paramName, i < info.TypeNames.size() ? info.TypeNames[i] : String(), variadic});
  }
  // The description is published only once all arguments were accepted. After an unknown mode none
  // is left, and the next call looks the routine up again.
  FDescribedProc = std::move(described);
}

String TPgSQLCommand::CreateProcCall(const String& name, bool needDescribe, bool /*isQuery*/) {
  int overload = 1;
  String procName = name;
  // A name may carry an overload number after a colon: f:2 asks for the second overload, while f,
  // f: and f:0 all mean the first. A negative number, or text that does not start with a number,
  // is refused.
  size_t colon = OverloadSeparator(name);
  if (colon != String::npos) {
    String number = Trimmed(name.substr(colon + 1));
    try {
      overload = number.empty() ? 0 : std::stoi(number);
    } catch (const std::exception&) {
      throw Exception(Format("Invalid overload number \"%s\"", {number}));
    }
    if (overload < 0) throw Exception(Format("Invalid overload number \"%s\"", {number}));
    if (overload == 0) overload = 1;
    procName = name.substr(0, colon);
  }
  if (needDescribe) InitProcParams(procName, overload);
  // The routine the call names is the one the catalog described.
  if (!FDescribedProc || FDescribedProc->Name != procName || FDescribedProc->Overload != overload) {
    // Reached when no description was asked for and the one held belongs to another routine or
    // overload. The parameters the caller set up are left alone; only the catalog data is read.
    auto described = std::make_unique<TDescribedProc>();
    described->Name = procName;
    described->Overload = overload;
    LookUpRoutine(procName, overload, described->Info);
    FDescribedProc = std::move(described);
  }
  // The reference stays valid through the call of IsProcedure below, which finds this same
  // description and does not replace it.
  const TProcParamsInfo& info = FDescribedProc->Info;

  int outCount = 0;
  // Only the difference between exactly one and any other number matters, so counting stops at
  // two.
  for (int i = 0; i < FParams.Count() && outCount < 2; ++i)
    if (FParams[i]->GetParamType() >= pdOutput) ++outCount;
  bool isProc = GetPgConnection()->VersionIsEqualOrHigher(11, 0) && IsProcedure(procName, overload);
  String head;
  if (isProc) {
    head = "CALL ";
    FParsedSQLType = qtCall;
  } else {
    // One output value can be selected directly. With none or several, SELECT * FROM spreads the
    // result into columns, which ReadOutParams then matches to the parameters one by one.
    head = outCount == 1 ? "SELECT " : "SELECT * FROM ";
    FParsedSQLType = qtFunctionCall;
  }
  const TSQLInfo& sqlInfo = PgSQLInfo();
  // Schema and name come from the catalog row, not from the caller's text, so the call names the
  // routine that was found even when the search path chose it.
  String routine = sqlInfo.QuoteIfNeed(info.Schema) + "." + sqlInfo.QuoteIfNeed(info.Name);
  String userSQL = head + routine + "(";
  String finalSQL = userSQL;
  FParamsInfo.clear();
  int n = 1;
  bool first = true;
  for (int i = 0; i < FParams.Count(); ++i) {
    TParamDesc* p = FParams[i];
    TParamDirection d = p->GetParamType();
    // A function receives no argument for its outputs or its result, as they come back in the row.
    // CALL needs an argument in each output position too, so for a procedure nothing is skipped.
    if (!(d == pdUnknown || d == pdInput || d == pdInputOutput || isProc)) continue;
    if (!first) {
      userSQL += ", ";
      finalSQL += ", ";
    }
    first = false;
    const TProcArg* arg = nullptr;
    for (const TProcArg& a : FDescribedProc->Args)
      if (SameText(a.Param, p->GetName())) arg = &a;
    if (arg && arg->Variadic) {
      userSQL += "VARIADIC ";
      finalSQL += "VARIADIC ";
    }
    userSQL += ":" + ParamNameForSQL(p->GetName());
    // Positions count from 1 and the end lies one past the placeholder. After "SELECT s.f(", 11
    // characters long, $1 starts at 12 and ends at 14. They refer to finalSQL, not to the user's
    // text with its :name markers.
    int start = static_cast<int>(finalSQL.size()) + 1;
    finalSQL += "$" + std::to_string(n);
    AddParamPosition(p, start, static_cast<int>(finalSQL.size()) + 1);
    // The argument's own type picks the overload that was described.
    if (arg && !arg->TypeName.empty()) {
      userSQL += "::" + arg->TypeName;
      finalSQL += "::" + arg->TypeName;
    }
    // The number advances only for parameters that are written, so the placeholders have no gaps
    // when outputs are skipped.
    ++n;
  }
  userSQL += ")";
  finalSQL += ")";
  FSQL = finalSQL;
  FUserSQL = userSQL;
  return userSQL;
}

// ---- output parameters

bool TPgSQLCommand::OutParamsReturn() const {
  CheckConnection();
  if (!GetPrepared() || !NativeCursor() || !Statement()) return false;
  TZelwire* protocol = GetProtocol();
  if (!protocol->RowsReturn(*Statement())) return false;
  // With no output parameters, rows of a routine that is not void count as output only if the
  // attached record set has FDescribeExecute set. A void function, or a command without a record
  // set, falls through to true.
  if (FOutParamsCount < 1 && !protocol->IsVoidFunc(*Statement()) && FRecordSet)
    return FRecordSet->FDescribeExecute;
  return true;
}

void TPgSQLCommand::ReadOutParams() {
  auto rs = std::make_unique<TPgSQLRecordSet>();
  auto reader = std::make_unique<TPgSQLCommand>();
  // The reader must use the connection on which the statement ran, because it takes over that
  // statement's cursor below.
  reader->SetConnection(FUsedConnection);
  reader->FTrimFixedChar = FTrimFixedChar;
  reader->FOIDAsInt = true;
  // Switched off before the text is set, as FUserSQL still contains the :name markers and the
  // reader has no parameters of its own to bind.
  reader->FScanParams = false;
  reader->SetSQL(FUserSQL);
  // The record set takes ownership of the reader in the next line; this pointer stays usable for
  // as long as rs lives.
  TPgSQLCommand* rc = reader.get();
  rs->SetCommand(std::move(reader));
  rs->FCursorAsString = true;
  rs->FFetchAll = true;
  // The reader works on this command's cursor: it reads the rows of the
  // statement just executed.
  rc->SetCursor(FCursor);
  rc->FForcedProtocol = FForcedProtocol;
  rc->FUseSimpleProtocol = FUseSimpleProtocol;

  // The parameters the columns fill, and the row of their arrays the first
  // result row goes to.
  std::vector<TParamDesc*> window;
  // Rows fill consecutive array items from here on. In a batch the parameters belong to the owner
  // command and filling starts at its offset: with an offset of 10, three rows go to items 10, 11
  // and 12.
  int row = FExecuteRow;
  TVqCommand* owner = FBatchOwner ? FBatchOwner : this;
  if (FBatchOwner) row = FBatchOffset;
  for (int i = 0; i < owner->Params().Count(); ++i) {
    TParamDesc* p = owner->Params()[i];
    TParamDirection d = p->GetParamType();
    if (d == pdOutput || d == pdInputOutput || d == pdResult) window.push_back(p);
  }

  uint8_t* rec = nullptr;
  try {
    rs->Open();
    rec = rs->AllocRecBuf();
    // Hidden fields and fields nested in another are left out, so a composite value counts as one
    // column and its attributes do not shift the parameters after it.
    std::vector<const TFieldDesc*> fields;
    for (int i = 0; i < rs->FieldCount(); ++i)
      if (!rs->GetField(i)->Hidden && !rs->GetField(i)->HasParent()) fields.push_back(rs->GetField(i));
    while (rs->GetNextRecord(rec)) {
      size_t column = 0;
      for (TParamDesc* p : window) {
        // Parameters without a matching column keep the value they had.
        if (column >= fields.size()) break;
        // Rows beyond the end of the arrays are still read but not stored.
        if (row >= p->GetArraySize()) break;
        const TFieldDesc* f = fields[column++];
        // The types are compared before the NULL test, so a mismatch is reported even when the
        // value is NULL.
        if (!CheckTypeCorrespondence(p->GetDataType(), f->DataType))
          throw Exception(Format(LoadResString(SInvalidOutParamDataType), {p->GetName()}));
        if (rs->GetNull(f, rec)) {
          p->SetItemValue(row, Variant::Null());
          continue;
        }
        uint16_t ft = f->DataType;
        // The extended string types are excluded here and take the plain value path further down,
        // although the record set may class them as complex.
        bool complex = rs->IsComplexDataType(ft) && ft != dtExtString && ft != dtExtWideString;
        if (complex) {
          TSharedObject* obj = rs->GetFieldObject(f, rec);
          uint16_t pt = p->GetDataType();
          bool isBlob = ft == dtBlob || ft == dtMemo || ft == dtWideMemo;
          if (!obj) {
            p->SetItemValue(row, Variant::Null());
          } else if (isBlob && (pt == dtString || pt == dtWideString || pt == dtMemo || pt == dtWideMemo ||
                                pt == dtExtString || pt == dtExtWideString)) {
            p->SetItemValue(row, Variant(rs->GetFieldBlob(f, rec)->GetAsString()));
          } else if (isBlob && (pt == dtBytes || pt == dtVarBytes)) {
            p->SetItemValue(row, rs->GetFieldAsVariant(f, rec));
          } else if (isBlob && !(pt == dtBlob || pt == dtPgLargeObject || pt == dtUnknown)) {
            throw Exception("Invalid parameter data type");
          } else if (!isBlob && pt != ft && pt != dtUnknown && (pt == dtString || pt == dtWideString)) {
            // A value read into a text parameter: the value's text.
            if (auto* r = dynamic_cast<TPgRow*>(obj))
              p->SetItemValue(row, Variant(r->GetAsString()));
            else if (auto* value = dynamic_cast<TPgSharedObject*>(obj))
              p->SetItemValue(row, Variant(value->GetAsString()));
            else
              p->SetItemValue(row, OwnCopy(p->GetItemPtr(row), *f, *obj));
          } else {
            // The parameter keeps a copy of its own, in the object it holds
            // when that is of the same kind: the record's object goes with
            // the record.
            p->SetItemValue(row, OwnCopy(p->GetItemPtr(row), *f, *obj));
          }
          continue;
        }
        Variant v = rs->GetFieldAsVariant(f, rec);
        if (p->GetDataType() == dtCursor) {
          auto* existing = dynamic_cast<TPgRefCursor*>(
              p->GetItemPtr(row)->IsObject() ? p->GetItemPtr(row)->AsObject() : nullptr);
          TSharedRef<TPgRefCursor> cursor = existing ? TSharedRef<TPgRefCursor>::Share(existing)
                                                     : TSharedRef<TPgRefCursor>::Adopt(new TPgRefCursor());
          // The column holds the cursor's name, delivered as text because FCursorAsString was set
          // before opening. A cursor object already in the parameter is reused, so references the
          // application holds to it follow the new cursor.
          cursor->Assign(FUsedConnection, v.AsString());
          p->SetItemValue(row, Variant::ShareObject(cursor.Get()));
        } else if (p->GetDataType() == dtPgLargeObject) {
          auto* existing = dynamic_cast<TPgSQLLargeObject*>(
              p->GetItemPtr(row)->IsObject() ? p->GetItemPtr(row)->AsObject() : nullptr);
          TSharedRef<TPgSQLLargeObject> lo =
              existing ? TSharedRef<TPgSQLLargeObject>::Share(existing)
                       : TSharedRef<TPgSQLLargeObject>::Adopt(new TPgSQLLargeObject());
          // The number is the large object's OID, readable as an integer because the reader was
          // given FOIDAsInt. Only the OID is set here; no contents are read.
          lo->SetOID(static_cast<uint32_t>(v.AsInt64()));
          p->SetItemValue(row, Variant::ShareObject(lo.Get()));
        } else {
          p->SetItemValue(row, v);
        }
      }
      ++row;
    }
  } catch (...) {
    // The buffer goes before the record set is closed, and an error from closing is swallowed so
    // that the caller receives the original exception.
    if (rec) rs->FreeRecBuf(rec);
    try {
      rs->Close();
    } catch (...) {
    }
    throw;
  }
  rs->FreeRecBuf(rec);
  rs->Close();
}

}  // namespace zel
