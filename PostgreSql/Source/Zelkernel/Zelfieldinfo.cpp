// Extended field information of the engine record set: one catalog query
// over every table of the SELECT gives each field its real column and
// table, its default, and whether it is required, in the primary key,
// auto-incremented or generated.
#include "Zelkernel/Zelrecordset.h"

#include <optional>

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "rtl/NumberText.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// One catalog row, in the query's column order.
struct TExtInfoRow {
  String AttName;
  // Position of the table in FTablesInfo, as the query's CASE expression gives it; -1 when the
  // column is null or not a number.
  int Idx = -1;
  bool AttNotNull = false;
  String AdSrc;
  bool InPrimaryKey = false;
  int64_t Oid = 0;
  int64_t AttNum = 0;
  // The identity kind from pg_attribute: "a" for ALWAYS, "d" for BY DEFAULT, empty for a column
  // that is no identity and on servers before 10.
  String Ident;
  String IsGenerated;
};

// A select-list item as the matching sees it.
struct TExtColumn {
  String Name;
  String Alias;
  // Position in FTablesInfo, or -1 when the select list names no table for the column.
  int TableIndex = -1;
  String DefaultExpr;
  bool Required = false;
  bool IsGenerated = false;
  // Set when a field has claimed this item, so that items of the same name go to successive
  // fields.
  bool Used = false;
};

bool TextIsTrue(const String& s) { return s == "t" || SameText(s, "true") || s == "1"; }

// Text that is no integer gives -1, which matches no table position.
int64_t TextToInt(const String& s) {
  int64_t v = 0;
  return TryStrToInt64(s, v) ? v : -1;
}

bool IsGeneratedAlways(const String& s) { return SameText(s, "ALWAYS"); }

// Reads the whole result into memory. The column numbers must follow the select list of
// GetExtFieldsInfoSQL; a column added there in the middle shifts every later one here.
std::vector<TExtInfoRow> ReadRows(TVqRecordSet& rs) {
  std::vector<TExtInfoRow> rows;
  uint8_t* rec = rs.AllocRecBuf();
  // Frees the record buffer on every way out, including an exception while a row is read.
  struct Free {
    TVqRecordSet& Rs;
    uint8_t* Rec;
    ~Free() { Rs.FreeRecBuf(Rec); }
  } release{rs, rec};
  // Null comes back as nullopt and stays distinct from an empty string, which the primary key test
  // below depends on.
  auto text = [&](int column) -> std::optional<String> {
    const TFieldDesc* f = rs.GetField(column);
    if (rs.GetNull(f, rec)) return std::nullopt;
    return rs.GetFieldAsVariant(f, rec).AsString();
  };
  rs.SetToBegin();
  while (rs.GetNextRecord(rec)) {
    TExtInfoRow r;
    r.AttName = text(0).value_or(String());
    r.Idx = int(TextToInt(text(1).value_or("-1")));
    r.AttNotNull = TextIsTrue(text(2).value_or(String()));
    r.AdSrc = text(3).value_or(String());
    // Rows join the primary key's index only: any value means the column
    // is in it.
    r.InPrimaryKey = text(4).has_value();
    r.Oid = TextToInt(text(5).value_or("0"));
    r.AttNum = TextToInt(text(6).value_or("0"));
    r.Ident = text(7).value_or(String());
    r.IsGenerated = text(8).value_or(String());
    rows.push_back(std::move(r));
  }
  return rows;
}

}  // namespace

bool TPgSQLRecordSet::NeedExtFieldsInfo() const {
  return FExtendedFieldsInfo || FDefaultValues || FFieldOrigins;
}

// Builds the text in pieces that depend on the server version but keep the same nine result
// columns. For tables orders and items, the CASE gives idx 0 and 1, the same positions they have
// in tablesInfo.
String TPgSQLRecordSet::GetExtFieldsInfoSQL(const TSQLInfo& sqlInfo, const TVqTablesInfo& tablesInfo,
                                            bool server81, bool server10) {
  String cases, tables, wheres;
  for (int i = 0; i < tablesInfo.Count(); ++i) {
    String schema, name;
    sqlInfo.SplitObjectName(tablesInfo[i]->TableName, schema, name);
    String tbl = sqlInfo.ToStringConst(sqlInfo.NormalizeName(name, false, true));
    // A table written without a schema is looked up in the current one.
    String sch = schema.empty() ? String("current_schema()")
                                : sqlInfo.ToStringConst(sqlInfo.NormalizeName(schema, false, true));
    cases += " WHEN pc.relname = " + tbl + " THEN " + std::to_string(i);
    tables += i == 0 ? tbl : ", " + tbl;
    if (i > 0) wheres += " OR ";
    // Temporary tables live in schemas named pg_temp_ and a number, so these are accepted next to
    // the schema asked for.
    wheres +=
        "((pc.relname = " + tbl + ")" + " AND ((pn.nspname = " + sch + ") OR (pn.nspname LIKE 'pg_temp_%')))";
  }
  String sql;
  // Collects the sequences that depend on one of the tables; the join to pg_sequence below picks
  // from them by the name table_column_seq.
  if (server10)
    sql += "WITH seq AS (" + String(" SELECT DISTINCT c.oid, c.relname, c.relnamespace FROM pg_class c") +
           " WHERE c.relkind = 'S' AND" + " EXISTS (SELECT 1  FROM pg_depend d" +
           " INNER JOIN pg_class t ON t.oid = d.refobjid" + " WHERE d.objid = c.oid" +
           " AND d.refclassid = (SELECT oid FROM pg_class WHERE relname = 'pg_class')" +
           " AND t.relname IN (" + tables + "))) ";
  sql += "SELECT pa.attname, CASE " + cases + " END AS idx, pa.attnotnull";
  // An identity column has no default expression, so from version 10 on one is made from its
  // sequence: orders_id_seq gives nextval($$orders_id_seq$$). ProcessExtFieldsInfo finds
  // auto-increment columns by that word. Without a sequence the concatenation is null, and so is
  // the default.
  sql +=
      server10
          ? ", COALESCE (pg_get_expr(pd.adbin, pd.adrelid), pt.typdefault, 'nextval($$'||pc2.relname||'$$)') "
            "AS adsrc"
          : ", COALESCE (pg_get_expr(pd.adbin, pd.adrelid), pt.typdefault) AS adsrc";
  sql += ", pi.indisprimary, pc.oid, pa.attnum";
  // Older servers deliver empty strings here, so ReadRows finds both columns at the same
  // positions.
  sql += server10 ? ", pa.attidentity AS ident, col.is_generated::VARCHAR(10)"
                  : ", '' AS ident, '' AS is_generated";
  sql +=
      " FROM pg_attribute pa JOIN pg_catalog.pg_type pt ON (pa.atttypid = pt.oid) JOIN pg_catalog.pg_class "
      "pc ON "
      "(pa.attrelid = pc.oid) JOIN pg_catalog.pg_namespace pn ON (pc.relnamespace = pn.oid)";
  // The column of information_schema is the one of the same schema's table:
  // a table of that name elsewhere must not give its rows.
  if (server10)
    sql +=
        " JOIN information_schema.columns col ON (pa.attname = col.column_name) AND (col.table_name = "
        "pc.relname) "
        "AND (col.table_schema = pn.nspname) LEFT JOIN pg_catalog.pg_sequence ps ON (ps.seqtypid = "
        "pa.atttypid) AND "
        "(ps.seqrelid = (SELECT seq.oid FROM seq WHERE seq.relnamespace = pc.relnamespace AND seq.relname "
        "LIKE "
        "pc.relname||'\\_'||pa.attname||'\\_seq')) LEFT JOIN pg_catalog.pg_class pc2 ON (ps.seqrelid = "
        "pc2.oid)";
  // Only the primary key's index joins: the key flag means the primary key,
  // and each column gives one row.
  sql +=
      " LEFT JOIN pg_catalog.pg_attrdef pd ON (pd.adnum = pa.attnum) AND (pd.adrelid = pc.oid) LEFT JOIN "
      "pg_catalog.pg_index pi ON (pi.indrelid = pc.oid) AND (pi.indisprimary) AND ";
  // Before 8.1 the key columns are compared one by one, which covers keys of up to 16 columns.
  sql += server81 ? "(pa.attnum = any(pi.indkey))"
                  : "(pa.attnum IN (pi.indkey[0], pi.indkey[1], pi.indkey[2], pi.indkey[3], pi.indkey[4], "
                    "pi.indkey[5], pi.indkey[6], pi.indkey[7], pi.indkey[8], pi.indkey[9], pi.indkey[10], "
                    "pi.indkey[11], pi.indkey[12], pi.indkey[13], pi.indkey[14], pi.indkey[15]))";
  // System columns have negative numbers and are left out.
  sql += " WHERE (pa.attnum > 0) AND (" + wheres + ")";
  // The order matters to the matching: a name without a table takes the first row that fits, and a
  // star expands in the column order of its table.
  sql += " ORDER BY idx, pa.attnum";
  return sql;
}

// Runs the query and keeps the open record set in FExtFieldsInfoState, which holds it until
// ReleaseExtFieldsInfo; callers must not release the result themselves. Null means that there are
// no tables to ask about.
TVqRecordSet* TPgSQLRecordSet::GetExtFieldsInfo() {
  if (FTablesInfo.Count() == 0) {
    ReleaseExtFieldsInfo();
    return nullptr;
  }
  TPgSQLCommand* cmd = GetPgCommand();
  TPgSQLConnection* conn = cmd->GetPgConnection();
  TVqRecordSet* rs = conn->GetRecordSet();
  // The record set comes from the connection's pool, so its two properties are saved here and put
  // back on success as well as on failure.
  Variant fetchAll, oidAsInt;
  rs->GetProp(prFetchAll, fetchAll);
  rs->GetProp(prOIDAsInt, oidAsInt);
  try {
    rs->SetProp(prFetchAll, true);
    // ReadRows parses the table OID as a number, so it is requested as an integer.
    rs->SetProp(prOIDAsInt, true);
    rs->SetSQL(GetExtFieldsInfoSQL(PgSQLInfo(), FTablesInfo, conn->VersionIsEqualOrHigher(8, 1),
                                   conn->VersionIsEqualOrHigher(10, 0)));
    rs->Open();
  } catch (...) {
    // A pooled record set goes back as it came.
    rs->SetProp(prFetchAll, fetchAll);
    rs->SetProp(prOIDAsInt, oidAsInt);
    conn->ReleaseRecordSet(rs);
    throw;
  }
  rs->SetProp(prFetchAll, fetchAll);
  rs->SetProp(prOIDAsInt, oidAsInt);
  FExtFieldsInfoState.InfoRecordSet = rs;
  return rs;
}

void TPgSQLRecordSet::ReleaseExtFieldsInfo() {
  FExtFieldsInfoState.NeedInfo = TNeedExtFieldsInfo::efiNotNeed;
  TVqRecordSet* rs = FExtFieldsInfoState.InfoRecordSet;
  // The pointer is cleared before the record set is returned, so a second call finds nothing and
  // releases nothing twice.
  FExtFieldsInfoState.InfoRecordSet = nullptr;
  if (!rs) return;
  TPgSQLCommand* cmd = GetPgCommand();
  TVqConnection* conn = cmd ? cmd->GetConnection() : nullptr;
  ZEL_ASSERT(conn != nullptr);
  conn->ReleaseRecordSet(rs);
}

// Any earlier result is dropped, even when nothing is to be read. The efiOnPrepare mark is set
// last, so a failed query does not leave it behind.
void TPgSQLRecordSet::ReadExtFieldsInfoOnPrepare(bool read) {
  ReleaseExtFieldsInfo();
  if (!read) return;
  FTablesInfo.Clear();
  PgSQLInfo().ParseTablesInfo(GetPgCommand()->GetFinalSQL(), FTablesInfo);
  if (GetExtFieldsInfo()) FExtFieldsInfoState.NeedInfo = TNeedExtFieldsInfo::efiOnPrepare;
}

void TPgSQLRecordSet::RequestExtFieldsInfo() {
  // Read while the statement was prepared: applied now.
  if (FExtFieldsInfoState.NeedInfo == TNeedExtFieldsInfo::efiOnPrepare) {
    if (FExtFieldsInfoState.InfoRecordSet)
      LoadExtFieldsInfo();
    else
      ReleaseExtFieldsInfo();
    return;
  }
  // Leftovers of an earlier statement go first. Without a wish for the information, without fields
  // or without tables, the state stays efiNotNeed and a later LoadExtFieldsInfo does nothing.
  ReleaseExtFieldsInfo();
  FTablesInfo.Clear();
  if (!NeedExtFieldsInfo() || FieldCount() == 0) return;
  TPgSQLCommand* cmd = GetPgCommand();
  PgSQLInfo().ParseTablesInfo(cmd->GetFinalSQL(), FTablesInfo);
  if (FTablesInfo.Count() == 0) return;
  FExtFieldsInfoState.NeedInfo = TNeedExtFieldsInfo::efiOnCreateFields;
  // Before execution the connection has nothing pending: read it now.
  // Afterwards the rows come first, and Open or FetchAll reads it at the end.
  if (cmd->GetCursorState() < csExecuted) LoadExtFieldsInfo();
}

// Applies the information once: the record set and the mark are released afterwards, whether it
// worked or not, so a repeated call returns at the first test.
void TPgSQLRecordSet::LoadExtFieldsInfo() {
  if (FExtFieldsInfoState.NeedInfo == TNeedExtFieldsInfo::efiNotNeed) return;
  try {
    TPgSQLCommand* cmd = GetPgCommand();
    std::unique_ptr<TVqColumnsInfo> columnsInfo = cmd->GetColumnsInfo(FTablesInfo);
    // Any version setting other than pv20 counts as 3.0 here, pvAuto included.
    bool useProtocol30 = cmd->GetPgConnection()->GetProtocolVersion() != TProtocolVersion::pv20;
    TVqRecordSet* info = FExtFieldsInfoState.InfoRecordSet;
    // Rows read during Prepare are used as they are; otherwise the query runs now.
    if (!info) info = GetExtFieldsInfo();
    if (info) ProcessExtFieldsInfo(*info, *columnsInfo, useProtocol30);
  } catch (...) {
    ReleaseExtFieldsInfo();
    throw;
  }
  ReleaseExtFieldsInfo();
}

// Works in two ways. With protocol 3.0 a field finds its catalog row by table OID and column
// number; with 2.0 it depends on names, so the select list is first completed from the catalog
// rows.
void TPgSQLRecordSet::ProcessExtFieldsInfo(TVqRecordSet& info, TVqColumnsInfo& columnsInfo,
                                           bool useProtocol30) {
  std::vector<TExtInfoRow> rows = ReadRows(info);
  auto tableAt = [&](int index) -> TVqTableInfo* {
    return index >= 0 && index < FTablesInfo.Count() ? FTablesInfo[index] : nullptr;
  };
  auto fill = [](TExtColumn& column, const TExtInfoRow& row) {
    column.DefaultExpr = row.AdSrc;
    // An identity column gets its value from the server, so it is not required even though it is
    // declared NOT NULL.
    column.Required = row.AttNotNull && row.Ident.empty();
    column.IsGenerated = IsGeneratedAlways(row.IsGenerated);
  };

  std::vector<TExtColumn> columns;
  for (int i = 0; i < columnsInfo.Count(); ++i) {
    const TVqColumnInfo* c = columnsInfo[i];
    TExtColumn column;
    column.Name = c->Name;
    column.Alias = c->Alias;
    column.TableIndex = c->TableIndex;
    column.DefaultExpr = c->DefaultExpr;
    column.Required = c->Required;
    columns.push_back(std::move(column));
  }

  if (!useProtocol30) {
    // Without the columns' origins in the result description, the select
    // list is completed from the catalog: each name takes its row, a star
    // the rows of its table.
    std::vector<TExtColumn> completed;
    for (TExtColumn& column : columns) {
      if (column.Name != "*") {
        // A column of a named table is that table's, not the first of its
        // name among all tables.
        for (const TExtInfoRow& row : rows)
          if (row.AttName == column.Name && (column.TableIndex == -1 || row.Idx == column.TableIndex)) {
            if (column.TableIndex == -1) column.TableIndex = row.Idx;
            fill(column, row);
            break;
          }
        completed.push_back(std::move(column));
        continue;
      }
      for (const TExtInfoRow& row : rows) {
        if (column.TableIndex != -1 && row.Idx != column.TableIndex) continue;
        TExtColumn star;
        star.Name = row.AttName;
        star.TableIndex = row.Idx;
        fill(star, row);
        completed.push_back(std::move(star));
      }
    }
    columns = std::move(completed);
  }

  TPgSQLConnection* conn = GetPgCommand()->GetPgConnection();
  for (auto& owned : FFields) {
    auto* field = dynamic_cast<TPgSQLFieldDesc*>(owned.get());
    // Fields inside another field and fields that hold no table data keep their settings.
    if (!field || field->HasParent() || field->FieldDescKind != TFieldKind::fkData) continue;
    TExtColumn* item = nullptr;
    // An item with an alias is compared by the alias, otherwise by its name. For SELECT a.id, b.id
    // the first field takes the item of a, and the second skips it as used and takes that of b.
    for (TExtColumn& column : columns) {
      if (column.Used) continue;
      if (column.Alias.empty() ? column.Name == field->ActualName : column.Alias == field->ActualName) {
        item = &column;
        column.Used = true;
        break;
      }
    }
    bool integer = field->DataType == dtInt32 || field->DataType == dtInt64;
    if (!useProtocol30) {
      if (!item || item->Name.empty()) continue;
      // For SELECT price AS p the field was found as p and now gets the real column name, price.
      if (!item->Alias.empty()) field->ActualName = item->Name;
      if (TVqTableInfo* table = tableAt(item->TableIndex)) field->TableInfo = table;
      field->FIsGenerated = item->IsGenerated;
      // Other types with a nextval default, such as text built from a sequence number, do not
      // count as auto-increment.
      field->IsAutoIncrement = integer && item->DefaultExpr.find("nextval") != String::npos;
      field->DefaultExpr = item->DefaultExpr;
      field->Required = !field->IsAutoIncrement && item->Required;
      continue;
    }
    // The server sends a zero table OID for expressions, which have no catalog row. On Redshift
    // such a field still gets the table when the statement has just one.
    if (field->FTableOID == 0) {
      if (conn->FRedshiftConnection && FTablesInfo.Count() == 1) field->TableInfo = FTablesInfo[0];
      continue;
    }
    const TExtInfoRow* row = nullptr;
    for (const TExtInfoRow& r : rows)
      if (r.Oid == int64_t(field->FTableOID) && r.AttNum == field->FTableCol) {
        row = &r;
        break;
      }
    if (!row) continue;
    field->ActualName = row->AttName;
    // The select list's table goes first because it can tell the two sides of a self-join apart:
    // for orders a, orders b the row's idx is 0 for both, while an item of b carries 1.
    TVqTableInfo* table = item && item->TableIndex >= 0 ? tableAt(item->TableIndex) : tableAt(row->Idx);
    if (table) field->TableInfo = table;
    field->DefaultExpr = row->AdSrc;
    field->IsAutoIncrement = integer && row->AdSrc.find("nextval") != String::npos;
    field->FIsGenerated = IsGeneratedAlways(row->IsGenerated);
    // This marks an ALWAYS identity without help from the default text; a BY DEFAULT one depends
    // on the nextval expression.
    if (integer && row->Ident == "a") field->IsAutoIncrement = true;
    field->IsKey = row->InPrimaryKey;
    // An auto-increment field keeps the Required value it already had.
    if (!field->IsAutoIncrement) field->Required = row->AttNotNull && row->Ident.empty();
  }
}

}  // namespace zel
