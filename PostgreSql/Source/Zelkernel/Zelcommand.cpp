// The command's text: named parameters to positional placeholders, the
// statement kind, the bound and returned parameters, the final text with
// the values written in, and the command's properties.
#include "Zelkernel/Zelcommand.h"

#include "Zelkernel/Zelkernel.h"
#include "Zellexer/Zellexer.h"
#include "Zelmessages/Zelmessages.h"
#include "Zeltypes/CursorValues.h"
#include "access/KdConsts.h"
#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// Lexemes after which a colon inside square brackets separates two slice
// bounds: the end of an operand.
bool EndsOperand(int code) {
  // Keyword codes count as operands because a column may be spelled like a keyword, as in
  // "arr[name:hi]", and the colon after it must still be taken as a separator.
  return code == lcIdent || code == lcNumber || code == lcString || code == lxRightBracket ||
         code == lxRightSqBracket || (code >= lxFirstKeyword && code < 1100);
}

}  // namespace

TPgSQLCommand::TPgSQLCommand() {
  FCursor = new TPgCursor();
  // FCursorRef equal to FCursor marks the command as working on its own cursor, which is what
  // NativeCursor() tests. No second reference is taken for this alias.
  FCursorRef = FCursor;
}

TPgSQLCommand::~TPgSQLCommand() {
  // A statement prepared on the server goes with the command.
  try {
    // Unprepare needs a live protocol and the command's own cursor. On a borrowed cursor the
    // prepared state does not describe a statement of this command. An exception must not leave a
    // destructor, so failures end here.
    if (FCursorRef == FCursor && GetPrepared() && Statement() && Statement()->FPrepared && FUsedConnection &&
        FUsedConnection->GetConnected() && FUsedConnection->GetProtocol())
      Unprepare();
  } catch (...) {
  }
  // A borrowed cursor carries its own reference and is released here. When both pointers are equal
  // there is one reference, and the release of FCursor below drops it.
  if (FCursorRef && FCursorRef != FCursor) FCursorRef->Release();
  FCursorRef = nullptr;
  FNextCursorRef = nullptr;
  if (FCursor) FCursor->Release();
  FCursor = nullptr;
  // A used connection that differs from the assigned one was obtained for fetching, so it is
  // handed back, without a rollback.
  if (FConnection && FUsedConnection != FConnection) {
    try {
      ReleaseFetchConnection(false);
    } catch (...) {
    }
  }
}

// ---- parsing

void TPgSQLCommand::ParseSQL() { FSQL = ParseSQL(FUserSQL, FParams, String()); }

// Rebuilds the text lexeme by lexeme. ParseStatement copies or replaces one item and reports its
// code, and the loop uses the code to track VALUES brackets and refine the statement kind. The
// placeholder positions in FParamsInfo refer to the returned text, not to sql.
String TPgSQLCommand::ParseSQL(const String& sql, TParamDescs& params, const String& /*renamePrefix*/) {
  FParamsInfo.clear();
  // With the scan off the caller's list is kept, and names in the text are looked up in it
  // instead.
  if (FScanParams) params.Clear();
  FParsedSQLType = ParseSQLType(sql);

  String builder;
  builder.reserve(sql.size() + sql.size() / 2);
  TZellexer lexer(sql);
  lexer.DecSeparator = '.';
  lexer.ToBegin();
  FLeftmostBracket = 0;
  FRightmostBracket = 0;
  FSquareDepth = 0;
  FLastSignificant = 0;
  // The VALUES list of an INSERT: the top-level brackets after the VALUES
  // keyword, up to ON CONFLICT or RETURNING (brackets there are no rows).
  int depth = 0;
  bool inValues = false;
  bool valuesEnded = false;
  int code;
  do {
    code = ParseStatement(lexer, builder, params, false);
    if (depth == 0 && !valuesEnded) {
      if (code == lxVALUES && !inValues && FLeftmostBracket == 0) inValues = true;
      if (inValues && (code == lxCONFLICT || code == lxRETURNING || code == lcEnd || code == lxSemicolon)) {
        inValues = false;
        valuesEnded = true;
      }
    }
    // The whole subscript is consumed here, so round brackets inside it never reach the depth
    // count. If the text ends inside it, lcEnd comes back and ends the loop.
    if (code == lxLeftSqBracket) code = ParseSquareBrackets(lexer, builder, params);
    if (code == lxLeftBracket) {
      // The bracket is already in builder, so its size is the bracket's 1-based position. The
      // final text "VALUES ($1), ($2)" gives 8 for the leftmost and 17 for the rightmost. The
      // leftmost is set once, while the rightmost moves on with each closed row.
      if (inValues && depth == 0 && FLeftmostBracket == 0)
        FLeftmostBracket = static_cast<int>(builder.size());
      ++depth;
    } else if (code == lxRightBracket) {
      --depth;
      if (inValues && depth == 0) FRightmostBracket = static_cast<int>(builder.size());
    }
    // The two refinements can stack: an INSERT with ON CONFLICT first becomes qtInsertOnConflict
    // below, and a later RETURNING turns that into qtInsertOnConflictReturning.
    if (code == lxRETURNING) {
      switch (FParsedSQLType) {
        case qtInsert: FParsedSQLType = qtInsertReturning; break;
        case qtUpdate: FParsedSQLType = qtUpdateReturning; break;
        case qtDelete: FParsedSQLType = qtDeleteReturning; break;
        case qtInsertOnConflict: FParsedSQLType = qtInsertOnConflictReturning; break;
        default: break;
      }
    }
    if (code == lxCONFLICT && FParsedSQLType == qtInsert) FParsedSQLType = qtInsertOnConflict;
  } while (code != lcEnd);
  return builder;
}

// Handles one lexeme, or a colon together with what follows it, and returns the code of the last
// lexeme read. Callers rely on that code to notice brackets, keywords and the end of the text,
// even when they come right after a colon.
int TPgSQLCommand::ParseStatement(TZellexer& lexer, String& builder, TParamDescs& params, bool inBrackets) {
  String lexeme;
  int code = lexer.GetNext(lexeme);
  if (code != lxColon) {
    builder += lexeme;
    if (code != lcBlank && code != lcComment) FLastSignificant = code;
    return code;
  }
  String prefix = ":";
  bool doubled = false;
  code = lexer.GetNext(lexeme);
  if (inBrackets && code == lxColon) {
    prefix = "::";
    code = lexer.GetNext(lexeme);
    doubled = true;
  }
  // A number after a colon is a parameter name, as in ":1", except after a single colon inside
  // square brackets, where it is a slice bound, as in "arr[1:2]".
  bool isParam = code == lcIdent || (code >= lxFirstKeyword && code < 1100) ||
                 (code == lcNumber && !(inBrackets && !doubled));
  if (isParam && !FScanParams && params.Count() == 0) {
    // With the scan off and no parameters given, the text has no
    // placeholders: ":name" (a cast "::x" inside brackets among them) stays
    // as written.
    builder += prefix;
    builder += lexeme;
    FLastSignificant = code;
    return code;
  }
  if (isParam) {
    // Inside square brackets a colon after a bound separates it from the
    // next one ("arr[:lo:hi]", "arr[1:hi]"): it stays, and so does the
    // first colon of "::".
    if (doubled || (FSquareDepth > 0 && EndsOperand(FLastSignificant))) builder += ':';
    ParseParam(builder, params, lexeme);
    // A placeholder ends an operand, so the next colon is seen as a separator. In "arr[:lo:hi]"
    // the first colon follows "[" and is dropped, the second follows this operand and is kept,
    // giving "arr[$1:$2]".
    FLastSignificant = lcIdent;
  } else {
    // Outside square brackets the second colon of a cast ends up here: both colons are copied, and
    // the type name arrives in the next call as an ordinary lexeme.
    builder += prefix;
    builder += lexeme;
    if (code != lcBlank && code != lcComment) FLastSignificant = code;
  }
  return code;
}

// Called once the opening bracket has been copied. FSquareDepth is above zero for the duration,
// which lets ParseStatement treat a colon as a slice separator.
int TPgSQLCommand::ParseSquareBrackets(TZellexer& lexer, String& builder, TParamDescs& params) {
  ++FSquareDepth;
  FLastSignificant = lxLeftSqBracket;
  int code;
  for (;;) {
    code = ParseStatement(lexer, builder, params, true);
    if (code == lxRightSqBracket || code == lcEnd) break;
    if (code == lxLeftSqBracket && ParseSquareBrackets(lexer, builder, params) == lxRightSqBracket) {
      code = ParseStatement(lexer, builder, params, false);
      if (code == lxRightSqBracket || code == lcEnd) break;
    }
  }
  --FSquareDepth;
  return code;
}

void TPgSQLCommand::ParseParam(String& builder, TParamDescs& params, String name) {
  if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
    // A quoted name: its doubled quotes stand for one.
    String inner;
    // The loop stops before the closing quote and skips the second of two adjacent quotes, so
    // "a""b" in quotes yields a"b.
    for (size_t i = 1; i + 1 < name.size(); ++i) {
      inner += name[i];
      if (name[i] == '"' && name[i + 1] == '"') ++i;
    }
    name = inner;
  }
  // With distinct parameters a repeated name shares one number: ":a + :a" becomes "$1 + $1",
  // otherwise "$1 + $2". The number comes from the place in the list, so a given list of a, b
  // turns ":b, :a" into "$2, $1".
  int index = FDistinctParams ? IndexOfParam(params, name) : -1;
  TParamDesc* param = index >= 0 ? params[index] : nullptr;
  if (FScanParams && index == -1) {
    param = params.Add(CreateParamDesc());
    param->SetName(name);
    index = params.Count() - 1;
  }
  int start = static_cast<int>(builder.size()) + 1;
  // No parameter matched and none was added, so the placeholder takes its ordinal in the text. The
  // item keeps a null reference, which ParamOfItem later resolves by the same ordinal.
  if (index == -1) index = static_cast<int>(FParamsInfo.size());
  builder += '$';
  builder += std::to_string(index + 1);
  // Positions are 1-based and the end is one past the last digit: for "a = :x" the placeholder
  // "$1" starts at 5 and ends at 7.
  AddParamPosition(param, start, static_cast<int>(builder.size()) + 1);
}

int TPgSQLCommand::IndexOfParam(const TParamDescs& params, const String& name) const {
  // Names compare without regard to case, so ":ID" and ":id" are the same parameter. The first
  // match wins.
  for (int i = 0; i < params.Count(); ++i)
    if (params[i] && SameText(params[i]->GetName(), name)) return i;
  return -1;
}

void TPgSQLCommand::ParseSQLType() {
  // A kind already known is kept, including the RETURNING and ON CONFLICT refinements that
  // ParseSQL made.
  if (FParsedSQLType == qtUnparsed) FParsedSQLType = ParseSQLType(FUserSQL);
}

uint8_t TPgSQLCommand::ParseSQLType(const String& sql) {
  TZellexer lexer(sql);
  lexer.OmitBlank = true;
  lexer.OmitComment = true;
  lexer.DecSeparator = '.';
  String lexeme;
  int code = lexer.GetNext(lexeme);
  switch (code) {
    case lxDO: return qtSimpleOnly;
    case lxCALL: return qtCall;
    case lxWITH: {
      uint8_t kind = qtSelect;
      // Each round steps over one "name AS (...)" and a comma starts another. In "WITH a AS
      // (SELECT 1), b AS (SELECT 2) DELETE FROM t" the loop stops at DELETE, and the text from
      // there decides the kind. If nothing follows the list, the kind stays qtSelect.
      for (;;) {
        if (!lexer.ToLexem(lxAS)) break;
        code = lexer.GetNext(lexeme);
        // [NOT] MATERIALIZED may stand between AS and the query.
        while (code == lxNOT || (code == lcIdent && SameText(lexeme, "MATERIALIZED")))
          code = lexer.GetNext(lexeme);
        if (code != lxLeftBracket) break;
        lexer.ToEndBracket();
        code = lexer.GetNext(lexeme);
        if (code != lxComma) break;
      }
      if (code != lcEnd) kind = TVqCommand::ParseSQLType(sql.substr(lexer.PrevPos()));
      return kind;
    }
    case lxSHOW: {
      code = lexer.GetNext(lexeme);
      if (code != lcIdent) {
        if (code != lcEnd) return TVqCommand::ParseSQLType(sql.substr(lexer.PrevPos()));
        return qtSelect;
      }
      code = lexer.GetNext(lexeme);
      if (code != lcEnd) return TVqCommand::ParseSQLType(sql.substr(lexer.PrevPos()));
      return qtSelect;
    }
    default: return TVqCommand::ParseSQLType(sql);
  }
}

// FParsedSQLType itself is left untouched, so the statement's own kind shows again once the
// command returns to its own cursor.
uint8_t TPgSQLCommand::GetParsedSQLType() const { return NativeCursor() ? FParsedSQLType : qtCursor; }

// ---- parameters

void TPgSQLCommand::SplitParams() {
  ResetParams();
  bool isCall = GetParsedSQLType() == qtCall;
  for (int i = 0; i < FParams.Count(); ++i) {
    TParamDesc* p = FParams[i];
    bool bind = false;
    switch (p->GetParamType()) {
      case pdInputOutput:
        bind = true;
        ++FOutParamsCount;
        break;
      case pdOutput:
      case pdResult:
        ++FOutParamsCount;
        // A CALL has an argument place for output parameters too, while a SELECT of a function
        // does not. With one input, one in-out and one output parameter, a CALL binds three and
        // other statements two; both count two outputs.
        bind = isCall;
        break;
      default: bind = true; break;
    }
    // These are plain pointers into FParams, so the split must be repeated after the list is
    // rebuilt.
    if (bind) FBindParamRefs.push_back(p);
  }
  FBindParamsCount = static_cast<int>(FBindParamRefs.size());
}

void TPgSQLCommand::ResetParams() {
  FBindParamRefs.clear();
  FBindParamsCount = 0;
  FOutParamsCount = 0;
}

String TPgSQLCommand::GetFinalSQL() const {
  // A cursor a function returned is read by its name (the protocol makes
  // the FETCH of it).
  if (!NativeCursor())
    if (auto* ref = dynamic_cast<TPgRefCursor*>(FCursorRef))
      return PgSQLInfo().NormalizeName(ref->GetCursorName(), true, false);
  return FSQL;
}

String TPgSQLCommand::GetFinalSQLWithParamValues() const {
  String s = GetFinalSQL();
  // On a borrowed cursor the text is not the parsed statement, so the recorded positions would not
  // fit it.
  if (!NativeCursor() || FParamsInfo.empty()) return s;
  String result;
  result.reserve(s.size() + 16 * FParamsInfo.size());
  size_t pos = 1;
  for (size_t i = 0; i < FParamsInfo.size(); ++i) {
    const TKdParamsInfoItem& item = FParamsInfo[i];
    size_t start = static_cast<size_t>(item.StartPosition);
    // Copies the text between the previous placeholder and this one. For "a = $1" with start 5 and
    // end 7, four characters are copied, the literal follows, and pos becomes 7, leaving no tail.
    // Items must be in text order, which is how ParseParam adds them.
    result.append(s, pos - 1, start - pos);
    AppendInlineValue(result, *ParamOfItem(i), FExecuteRow);
    pos = static_cast<size_t>(item.EndPosition);
  }
  if (pos - 1 < s.size()) result.append(s, pos - 1, String::npos);
  return result;
}

TParamDesc* TPgSQLCommand::ParamOfItem(size_t index) const {
  TParamDesc* p = FParamsInfo.at(index).ParamRef;
  if (!p) {
    // Fewer parameters than placeholders is an error here, raised before any incomplete text can
    // be sent.
    if (static_cast<int>(index) >= FParams.Count()) throw Exception(LoadResString(SInvalidParams));
    p = FParams[static_cast<int>(index)];
  }
  return p;
}

void TPgSQLCommand::AppendInlineValue(String& dest, const TParamDesc& param, int row) const {
  if (param.GetItemNull(row) || param.GetDataType() == dtCursor) {
    dest += "null";
    return;
  }
  String literal = InlineValue(param, row);
  // "a-:d" with d = -1 must not become the comment "a--1".
  if (!literal.empty() && literal[0] == '-' && !dest.empty() && dest.back() == '-') dest += ' ';
  dest += literal;
}

std::unique_ptr<TVqColumnsInfo> TPgSQLCommand::GetColumnsInfo(const TVqTablesInfo& tablesInfo) const {
  auto result = std::make_unique<TVqColumnsInfo>();
  GetSQLInfo().ParseColumnsInfo(GetFinalSQL(), *result);
  for (int i = 0; i < result->Count(); ++i) {
    TVqColumnInfo* col = (*result)[i];
    // Without a table qualifier there is nothing to match, and the column keeps its default index.
    if (col->Table.empty()) continue;
    for (int t = 0; t < tablesInfo.Count(); ++t) {
      TVqTableInfo* table = tablesInfo[t];
      // Either the alias or the table name may qualify the column, compared case-sensitively, and
      // the first match wins. With tables "orders o, items i", the column "i.qty" gets index 1.
      if (table->TableAlias == col->Table || table->TableName == col->Table) {
        col->TableIndex = t;
        break;
      }
    }
  }
  return result;
}

// ---- properties

bool TPgSQLCommand::SetProp(int id, const Variant& value) {
  switch (id) {
    case prCommandTimeout: FCommandTimeout = value.AsInteger(); return true;
    case prSimpleQueryExecute:
      // Shares its field with prForceProtocol, so the later setting wins. Switching this off
      // returns to pvAuto and does not restore a version forced earlier.
      FForcedProtocol = value.AsBoolean() ? TProtocolVersion::pv20 : TProtocolVersion::pvAuto;
      return true;
    case prOIDAsInt: FOIDAsInt = value.AsBoolean(); return true;
    case prUseParamTypes: FUseParamTypes = value.AsBoolean(); return true;
    case prDistinctParams: {
      bool v = value.AsBoolean();
      // Placeholder numbers depend on this flag, so the user's text is set again when it changes.
      // Assigning the same value leaves the text and parameters alone.
      if (v != FDistinctParams) {
        FDistinctParams = v;
        TVqCommand::SetSQL(FUserSQL);
      }
      return true;
    }
    case prForceProtocol: {
      int v = value.AsInteger();
      // The range must match TProtocolVersion, whose values run from 0 to 2, because the cast
      // below does not check it.
      if (v < 0 || v > 2) throw EArgumentOutOfRangeException(LoadResString(SInvalidInputArgs));
      FForcedProtocol = static_cast<TProtocolVersion>(v);
      return true;
    }
    default: return TVqCommand::SetProp(id, value);
  }
}

bool TPgSQLCommand::GetProp(int id, Variant& value) const {
  switch (id) {
    case prRowsAffected: value = Variant(FRowsAffected); return true;
    case prIsReturning: {
      // Reads the field rather than GetParsedSQLType(), so the answer concerns the command's own
      // statement even while it works on a borrowed cursor.
      uint8_t k = FParsedSQLType;
      value = Variant(k == qtInsertReturning || k == qtUpdateReturning || k == qtDeleteReturning ||
                      k == qtInsertOnConflictReturning);
      return true;
    }
    case prLastInsertOID: value = Variant(FLastInsertOID); return true;
    case prCommandTimeout: value = Variant(FCommandTimeout); return true;
    case prUseParamTypes: value = Variant(FUseParamTypes); return true;
    case prDistinctParams: value = Variant(FDistinctParams); return true;
    case prUseSimpleProtocol: value = Variant(FUseSimpleProtocol); return true;
    default: return TVqCommand::GetProp(id, value);
  }
}

}  // namespace zel
