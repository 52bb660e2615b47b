/*
 * Builds the script for views, routines, sequences, defaults, constraints, triggers and indexes.
 * Each section sets the session's search_path to pg_catalog through TCatalogPath, loads catalog
 * rows, turns them into lists of text pieces and sends these to the dump through Emit. The
 * statement functions need only a row and a TDumpForm, so they never touch the connection. Their
 * statements name the object without its schema, so SwitchSchema has to run before each Emit.
 * Sections also share work by flags: with views dumped, BackupViews writes sequences and routines
 * as well, and with indexes dumped, BackupIndexes writes the foreign keys.
 */
#include "Zelassist/Zeldump.h"

#include <charconv>
#include <limits>
#include <map>
#include <set>

#include "Zeldumpobjects.h"
#include "Zeldumprows.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "access/VqSQLInfo.h"
#include "data/DB.h"

namespace zel {

namespace {

// The doubled backslash reaches the server as \_, which makes LIKE take the underscore literally:
// pg_toast is excluded while a user's schema pgdata stays. A query using this text must give
// pg_namespace the alias n.
const char* const SchemaExclusion = "NOT (n.nspname IN ('information_schema') OR n.nspname LIKE 'pg\\_%') ";

using dumprows::Bool;
using dumprows::Int;
using dumprows::NotExtensionMember;
using dumprows::Num;
using dumprows::Str;

// An empty list means no restriction, so nothing is added. Otherwise the list goes in as it stands
// and must already be SQL literals: column n.nspname with 'a', 'b' gives AND n.nspname IN ('a',
// 'b'). The text starts with AND, so it can only follow an existing WHERE condition.
String Filter(const char* column, const String& list) {
  return list.empty() ? String() : "\r\nAND " + String(column) + " IN (" + list + ")";
}

// A catalog query of the sections, fetched whole on the dump's own session
// (whose search_path makes the server's texts name every object outside
// pg_catalog with its schema).
std::unique_ptr<TCustomKdDataSet> OpenCatalog(TCustomPgDumpProcessor& p, const String& sql) {
  std::unique_ptr<TCustomKdDataSet> q = p.CreateQuery();
  // Has to be set before Open. Sections run further queries on the same session while they walk
  // these rows.
  q->FetchAll = true;
  q->SetSQL(sql);
  q->Open();
  return q;
}

// For one section the dump's session resolves names in pg_catalog alone, so
// that the server's texts of views, routines, defaults, constraints,
// triggers and indexes name every other object with its schema; the
// session's own path comes back afterwards.
class TCatalogPath {
public:
  // The current path must be read before it is overwritten, as the destructor has no other source
  // for it. Declare the object before the section's first catalog query, since texts fetched
  // earlier would be written under the session's own path.
  explicit TCatalogPath(TCustomPgDumpProcessor& p) : FProcessor(p) {
    FSaved = Str(*OpenCatalog(p, "SELECT pg_catalog.current_setting('search_path') AS sp"), 0);
    Set("pg_catalog");
  }
  // Runs on normal exit and while an exception unwinds the section. An exception leaving it during
  // unwinding would end the program, so a failure to restore the path is swallowed here.
  ~TCatalogPath() {
    try {
      Set(FSaved);
    } catch (const Exception&) {
      // An error of the section is the one to report.
    }
  }
  // A copy would put the path back twice, the first time while the section is still running.
  TCatalogPath(const TCatalogPath&) = delete;
  TCatalogPath& operator=(const TCatalogPath&) = delete;

private:
  // The whole path travels as one string, the same form current_setting returned, so it needs no
  // splitting. The false argument makes the setting last for the session and not just for the
  // current transaction.
  void Set(const String& path) {
    OpenCatalog(FProcessor, "SELECT pg_catalog.set_config('search_path', " + PgSQLInfo().ToStringConst(path) +
                                ", false) AS a");
  }
  TCustomPgDumpProcessor& FProcessor;
  String FSaved;
};

// Keeps the order of the pieces. Block pieces carry text that may span several lines, such as
// bodies and definitions, and take a different route into the script from single lines.
void Emit(TKdDumpProcessor& p, const TDumpPieces& pieces) {
  for (const TDumpPiece& piece : pieces) {
    if (piece.Block)
      p.AddLineToSQL(piece.Text);
    else
      p.Add(piece.Text);
  }
}

TDumpForm FormOf(const TKdDumpProcessor& p, bool redshift) {
  TDumpForm form;
  form.Redshift = redshift;
  form.Drop = p.Owner()->AddDrop;
  // The lambda holds a reference to the processor, so the form must not outlive it.
  form.Quote = [&p](const String& name) { return p.QuoteName(name); };
  return form;
}

// Line is for text composed here as one line, Block for text that may contain line breaks of its
// own. An empty Line puts a blank line between statements.
void Line(TDumpPieces& out, const String& text) { out.push_back({text, false}); }
void Block(TDumpPieces& out, const String& text) { out.push_back({text, true}); }

// A name other than int2 and int4 gets the 8-byte range. That includes the empty name, which
// sequences have when the server is older than 10 and no type was read.
void TypeBounds(const String& type, int64_t& lo, int64_t& hi) {
  if (type == "int2") {
    lo = std::numeric_limits<int16_t>::min();
    hi = std::numeric_limits<int16_t>::max();
  } else if (type == "int4") {
    lo = std::numeric_limits<int32_t>::min();
    hi = std::numeric_limits<int32_t>::max();
  } else {
    lo = std::numeric_limits<int64_t>::min();
    hi = std::numeric_limits<int64_t>::max();
  }
}

// A view or a routine of the dependency-ordered writing.
struct TObjectItem {
  // Tells which of View and Routine is filled; the other keeps its defaults.
  bool IsView = false;
  // The key by which OrderByDepends matches this item to dependency rows.
  int64_t Oid = 0;
  // The unquoted name; it is quoted only when the schema is switched.
  String Schema;
  TViewRow View;           // views
  bool Populated = false;  // a materialized view that holds rows
  TRoutineRow Routine;     // routines
};

}  // namespace

// ---------------------------------------------------------------------------
// Statement texts

std::vector<String> SplitCatalogList(const String& text, char delimiter) {
  std::vector<String> out;
  // Empty text means no elements, whereas an empty piece between two delimiters is kept: "a,,b"
  // gives three entries, so positions still match the catalog's. Delimiters inside quotes are not
  // recognised, which suits the OIDs and one-letter modes it is used for.
  if (text.empty()) return out;
  size_t start = 0;
  for (;;) {
    size_t end = text.find(delimiter, start);
    String piece = text.substr(start, end == String::npos ? String::npos : end - start);
    out.push_back(piece == "\"\"" ? String() : piece);
    if (end == String::npos) break;
    start = end + 1;
  }
  return out;
}

// Finds a dollar quote that the body cannot close early, adding one underscore per round until the
// first match is the closing quote itself. For the body x$BODY the joined text has $BODY$ at
// position 1, before the body's end at 6, so the tag becomes $_BODY$, first found at 6, and the
// loop stops. On Redshift $$ grows to $_$ in the same way.
String BodyQuote(const String& body, bool redshift) {
  String quote = redshift ? "$$" : "$BODY$";
  // Nor may the body's end and the closing quote make the quote early
  // (a body ending in "$BODY").
  while ((body + quote).find(quote) < body.size()) quote.insert(1, "_");
  return quote;
}

namespace {

// Settings whose values are lists of names: the catalog holds them as the
// names' SQL text, and SET takes one literal per name.
String Lower(String text) {
  // Changes ASCII letters only and ignores the locale, so bytes of multi-byte characters pass
  // through untouched.
  for (char& c : text) c = char(c >= 'A' && c <= 'Z' ? c + 32 : c);
  return text;
}

// The comparison ignores case, as setting names do on the server. The distinction matters because
// SET search_path TO 'public, app' would name a single schema with a comma in it, while TO
// 'public', 'app' names two.
bool IsNameListSetting(const String& name) {
  static const char* const lists[] = {"search_path",
                                      "temp_tablespaces",
                                      "local_preload_libraries",
                                      "session_preload_libraries",
                                      "shared_preload_libraries",
                                      "unix_socket_directories"};
  const String lower = Lower(name);
  for (const char* l : lists)
    if (lower == l) return true;
  return false;
}

// The names of a list setting's catalog text ("\"a b\", public").
std::vector<String> SplitNameList(const String& text) {
  std::vector<String> out;
  size_t i = 0;
  // Checks the bound itself, so the loops that skip blanks may run up to the end of the text.
  auto space = [&](size_t at) { return at < text.size() && (text[at] == ' ' || text[at] == '\t'); };
  for (;;) {
    while (space(i)) ++i;
    // Reached after trailing blanks or a trailing comma, neither of which adds an empty name.
    if (i >= text.size()) break;
    String name;
    // Quoted names keep their blanks and commas. The text "a ""b", public yields the two names a
    // "b and public. Without a closing quote the name runs to the end of the text.
    if (text[i] == '"') {
      for (++i; i < text.size(); ++i) {
        if (text[i] == '"') {
          // Two quotes in a row stand for one quote inside the name; a single one ends it.
          if (i + 1 < text.size() && text[i + 1] == '"') {
            name += '"';
            ++i;
          } else {
            ++i;
            break;
          }
        } else {
          name += text[i];
        }
      }
    } else {
      while (i < text.size() && text[i] != ',' && !space(i)) name += text[i++];
    }
    out.push_back(name);
    while (space(i)) ++i;
    if (i < text.size() && text[i] == ',') ++i;
  }
  return out;
}

// " SET name TO 'value'" for one entry of proconfig.
String SettingClause(const String& entry, const TDumpForm& form) {
  // Splits at the first equals sign only, so a value may contain further ones. An entry without
  // any becomes a name with an empty value.
  size_t eq = entry.find('=');
  const String name = entry.substr(0, eq);
  const String value = eq == String::npos ? String() : entry.substr(eq + 1);
  String text = " SET " + form.Quote(name) + " TO ";
  if (IsNameListSetting(name)) {
    std::vector<String> names = SplitNameList(value);
    // SET needs at least one value after TO, so an empty list is written as an empty literal.
    if (names.empty()) return text + "''";
    for (size_t i = 0; i < names.size(); ++i) text += (i ? ", " : "") + PgSQLInfo().ToStringConst(names[i]);
    return text;
  }
  return text + PgSQLInfo().ToStringConst(value);
}

}  // namespace

// Writes drop, create, owner, owning column and current value, in that order, because each later
// statement needs the sequence to exist. Attributes equal to the server's default are left out,
// and those defaults depend on both the direction and the data type.
TDumpPieces SequenceStatements(const TSequenceRow& row, const TDumpForm& form) {
  TDumpPieces out;
  const String name = form.Quote(row.Name);
  if (form.Drop) {
    Line(out, String());
    Line(out, (form.Redshift ? "DROP SEQUENCE " : "DROP SEQUENCE IF EXISTS ") + name + ";");
  }
  Line(out, String());
  int64_t lo = 0, hi = 0;
  // The bounds of the type serve as defaults: hi is the implied maximum of an ascending sequence,
  // lo the implied minimum of a descending one.
  TypeBounds(row.TypeName, lo, hi);
  const bool up = row.Increment > 0;
  String text = (row.Unlogged ? "CREATE UNLOGGED SEQUENCE " : "CREATE SEQUENCE ") + name;
  if (!row.TypeName.empty() && row.TypeName != "int8")
    text += row.TypeName == "int2" ? " AS smallint" : " AS integer";
  // A sequence starts by default at its minimum when ascending and at its maximum when descending.
  // Ascending from minimum 1, a start of 1 adds nothing and a start of 100 adds START WITH 100.
  // HasStart stays unset on servers before 10, and then no clause is written.
  if (row.HasStart && row.Start != (up ? row.MinValue : row.MaxValue))
    text += " START WITH " + Num(row.Start);
  if (row.Increment != 1) text += " INCREMENT BY " + Num(row.Increment);
  // Ascending sequences default to 1 up to hi, descending ones to lo up to -1. An ascending int4
  // sequence from 1 to 2147483647 thus gets neither clause, while a maximum of 5000 gives MAXVALUE
  // 5000.
  if (!((up && row.MinValue == 1) || (!up && row.MinValue == lo))) text += " MINVALUE " + Num(row.MinValue);
  if (!((up && row.MaxValue == hi) || (!up && row.MaxValue == -1))) text += " MAXVALUE " + Num(row.MaxValue);
  if (row.Cache != 1) text += " CACHE " + Num(row.Cache);
  if (row.Cycled) text += " CYCLE";
  Line(out, text + ";");
  Line(out, String());
  // PostgreSQL accepts ALTER TABLE for the owner of a sequence too.
  Line(out, "ALTER TABLE " + name + " OWNER TO " + form.Quote(row.Owner) + ";");
  // The table has to exist when this statement runs. It is named without a schema because the
  // server requires an owning table to be in the sequence's own schema.
  if (!row.OwnedTable.empty()) {
    Line(out, String());
    Line(out, "ALTER SEQUENCE " + name + " OWNED BY " + form.Quote(row.OwnedTable) + "." +
                  form.Quote(row.OwnedColumn) + ";");
  }
  Line(out, String());
  // The quoted name is put inside a string literal, since setval parses its argument as an
  // identifier and would otherwise fold capitals. The last argument decides what comes next: with
  // value 5 and increment 1, true makes nextval return 6 and false makes it return 5.
  Line(out, "SELECT pg_catalog.setval(" + PgSQLInfo().ToStringConst(name) + ", " + Num(row.LastValue) + ", " +
                (row.Called ? "true" : "false") + ");");
  return out;
}

TDumpPieces RoutineStatements(const TRoutineRow& row, const TDumpForm& form) {
  TDumpPieces out;
  const String name = form.Quote(row.Name);
  // Arguments of mode t are the result columns of RETURNS TABLE and are gathered in columns; those
  // of the other modes go into the parameter list.
  String args, columns;
  for (size_t i = 0; i < row.ArgTypes.size(); ++i) {
    // The catalog stores no modes when every argument is an input, so a missing mode counts as IN.
    char mode = i < row.ArgModes.size() && !row.ArgModes[i].empty() ? row.ArgModes[i][0] : 'i';
    const char* prefix = "";
    switch (mode) {
      case 'b': prefix = "INOUT "; break;
      case 'i': prefix = "IN "; break;
      case 'v': prefix = "VARIADIC "; break;
      case 'o': prefix = "OUT "; break;
      case 't': break;
      default:
        AssertionFailed(("Unknown argument mode '" + String(1, mode) + "' of routine " + row.Name).c_str(),
                        __FILE__, __LINE__);
    }
    // Names are optional. Without one the blank after it is dropped as well, giving "IN integer"
    // instead of "IN a integer".
    String argName = i < row.ArgNames.size() && !row.ArgNames[i].empty() ? form.Quote(row.ArgNames[i]) : "";
    String text = String(prefix) + argName + (argName.empty() ? "" : " ") + row.ArgTypes[i];
    if (i < row.ArgDefaults.size() && !row.ArgDefaults[i].empty()) text += " DEFAULT " + row.ArgDefaults[i];
    String& list = mode == 't' ? columns : args;
    if (!list.empty()) list += ", ";
    list += text;
  }
  String returns = row.ReturnType;
  // A set with table columns is written as TABLE(id integer, ...), one without them as SETOF and
  // the type. Procedures never use this text.
  if (row.ReturnsSet) returns = columns.empty() ? "SETOF " + row.ReturnType : "TABLE(" + columns + ")";
  const bool procedure = row.Kind == 'p' && !form.Redshift;
  const char* kind = procedure ? "PROCEDURE" : "FUNCTION";
  // Outside Redshift the drop names the input types only, since these tell overloaded routines
  // apart; names, defaults and output arguments play no part in that.
  if (form.Drop) {
    Line(out, String());
    if (form.Redshift)
      Line(out, "DROP PROCEDURE " + name + "(" + args + ");");
    else
      Line(out, "DROP " + String(kind) + " IF EXISTS " + name + "(" + row.InputTypes + ");");
  }
  Line(out, String());
  Line(out, String(form.Redshift || procedure ? "CREATE PROCEDURE " : "CREATE FUNCTION ") + name + "(" +
                args + ")");
  // The attributes are collected once because they go before a SQL-standard body but after a
  // quoted one. CREATE PROCEDURE rejects volatility, STRICT, LEAKPROOF, PARALLEL, COST, ROWS and
  // SUPPORT, hence the repeated tests of procedure; SECURITY DEFINER and the settings are valid
  // for both kinds.
  String trailer = "  LANGUAGE " + form.Quote(row.Language);
  if (!form.Redshift && !procedure) {
    switch (row.Volatility) {
      case 'i': trailer += " IMMUTABLE"; break;
      case 's': trailer += " STABLE"; break;
      case 'v': trailer += " VOLATILE"; break;
      default: break;
    }
  }
  if (row.Strict && !procedure) trailer += " STRICT";
  if (row.SecurityDefiner) trailer += " SECURITY DEFINER";
  if (!form.Redshift) {
    if (!procedure) {
      if (row.Leakproof) trailer += " LEAKPROOF";
      if (row.Parallel == 's') trailer += " PARALLEL SAFE";
      if (row.Parallel == 'r') trailer += " PARALLEL RESTRICTED";
      // The server's defaults: 1 for C and internal routines, else 100;
      // 1000 rows for a set.
      const String lang = Lower(row.Language);
      const char* defaultCost = lang == "c" || lang == "internal" ? "1" : "100";
      // Cost 100 on a plpgsql function is the default and is left out, but on a C function it is
      // written as COST 100.
      if (!row.Cost.empty() && row.Cost != "0" && row.Cost != defaultCost) trailer += " COST " + row.Cost;
      // The server refuses ROWS for a function that does not return a set.
      if (row.ReturnsSet && !row.Rows.empty() && row.Rows != "0" && row.Rows != "1000")
        trailer += " ROWS " + row.Rows;
      // A column of function references shows "-" when it refers to none.
      if (!row.Support.empty() && row.Support != "-") trailer += " SUPPORT " + row.Support;
    }
    for (const String& entry : row.Config) trailer += SettingClause(entry, form);
  }
  if (form.Redshift) {
    Line(out, "AS");
  } else if (!row.SqlBody.empty()) {
    // A body in SQL-standard form follows the routine's attributes.
    if (!procedure) Line(out, "  RETURNS " + returns);
    // No semicolon yet, because the body that follows is part of the same statement.
    Line(out, trailer);
    Block(out, row.SqlBody + ";");
    Line(out, String());
    Line(out, "ALTER " + String(kind) + " " + name + "(" + row.InputTypes + ") OWNER TO " +
                  form.Quote(row.Owner) + ";");
    // The remaining code is for bodies given as a string after AS, so this form finishes here with
    // its own owner statement.
    return out;
  } else {
    // The clauses of CREATE FUNCTION may come in any order, so the body can stand before LANGUAGE
    // and the other attributes.
    Line(out, procedure ? String("  AS") : "  RETURNS " + returns + " AS");
  }
  if (!form.Redshift && !row.ObjectFile.empty() && row.ObjectFile != "-") {
    // A C routine: its library and the symbol in it.
    Block(out, PgSQLInfo().ToStringConst(row.ObjectFile) + ", " + PgSQLInfo().ToStringConst(row.Source));
  } else {
    // The body goes in unescaped: inside dollar quotes neither apostrophes nor backslashes have a
    // meaning.
    const String quote = BodyQuote(row.Source, form.Redshift);
    Block(out, quote + row.Source + quote);
  }
  Line(out, trailer + ";");
  Line(out, String());
  if (!form.Redshift)
    Line(out, "ALTER " + String(kind) + " " + name + "(" + row.InputTypes + ") OWNER TO " +
                  form.Quote(row.Owner) + ";");
  return out;
}

TDumpPieces ViewStatements(const TViewRow& row, const TDumpForm& form) {
  TDumpPieces out;
  const String view = form.Quote(row.Name);
  const String kind = row.Materialized ? "MATERIALIZED VIEW " : "VIEW ";
  if (form.Drop) {
    Line(out, String());
    Line(out, "DROP " + kind + (form.Redshift ? "" : "IF EXISTS ") + view + ";");
  }
  Line(out, String());
  Line(out, "CREATE " + kind + view + (row.Options.empty() ? "" : " WITH (" + row.Options + ")") + " AS");
  // The server's text usually ends in a semicolon. It has to go so that WITH NO DATA can follow
  // inside the same statement, and so that a plain view does not end in two: "SELECT 1;" is cut to
  // "SELECT 1" before the ending is added.
  String text = row.Definition;
  while (!text.empty() && (text.back() == ' ' || text.back() == '\n' || text.back() == ';')) text.pop_back();
  // A materialized view is filled once every routine it may call exists.
  Block(out, text + (row.Materialized ? "\r\nWITH NO DATA;" : ";"));
  Line(out, String());
  // The server takes ALTER TABLE for a plain view's owner as well.
  Line(out, (row.Materialized ? "ALTER MATERIALIZED VIEW " : "ALTER TABLE ") + view + " OWNER TO " +
                form.Quote(row.Owner) + ";");
  return out;
}

TDumpPieces ViewStatements(const String& name, const String& owner, const String& definition,
                           const TDumpForm& form) {
  // Fields not set here keep the row's defaults, so this form passes on no options.
  TViewRow row;
  row.Name = name;
  row.Owner = owner;
  row.Definition = definition;
  return ViewStatements(row, form);
}

TDumpPieces DefaultStatements(const String& table, const String& column, const String& expression,
                              const TDumpForm& form) {
  TDumpPieces out;
  // Both the drop and the new default start with this text. DROP DEFAULT does not fail on a column
  // that has none, so it needs no IF EXISTS.
  const String head = "ALTER TABLE " + form.Quote(table) + " ALTER COLUMN " + form.Quote(column);
  if (form.Drop) {
    Line(out, String());
    Line(out, head + " DROP DEFAULT;");
  }
  Line(out, String());
  Line(out, head);
  Block(out, "SET DEFAULT " + expression + ";");
  return out;
}

TDumpPieces ConstraintStatements(const String& table, const String& name, const String& definition,
                                 const TDumpForm& form) {
  TDumpPieces out;
  const String t = form.Quote(table), c = form.Quote(name);
  if (form.Drop) {
    Line(out, String());
    Line(out, "ALTER TABLE " + t + (form.Redshift ? " DROP CONSTRAINT " : " DROP CONSTRAINT IF EXISTS ") + c +
                  ";");
  }
  Line(out, String());
  // ONLY confines the constraint to this table and does not pass it down to tables that inherit
  // from it. The definition follows as a block of the same statement, which is why this line has
  // no semicolon.
  Line(out, (form.Redshift ? "ALTER TABLE " : "ALTER TABLE ONLY ") + t + " ADD CONSTRAINT " + c);
  Block(out, definition + ";");
  return out;
}

TDumpPieces TriggerStatements(const String& table, const String& name, const String& definition,
                              const TDumpForm& form, char enabled) {
  TDumpPieces out;
  if (form.Drop) {
    Line(out, String());
    // Trigger names are unique only within a table, so the drop has to name the table too.
    Line(out, (form.Redshift ? "DROP TRIGGER " : "DROP TRIGGER IF EXISTS ") + form.Quote(name) + " ON " +
                  form.Quote(table) + ";");
  }
  Line(out, String());
  // The definition is already a complete CREATE TRIGGER statement and lacks only the semicolon.
  Block(out, definition + ";");
  // A trigger is created enabled; its other states follow.
  const char* state = enabled == 'D'   ? "DISABLE TRIGGER "
                      : enabled == 'R' ? "ENABLE REPLICA TRIGGER "
                      : enabled == 'A' ? "ENABLE ALWAYS TRIGGER "
                                       : nullptr;
  // The other values, among them 'O' for an ordinarily enabled trigger, leave state null and need
  // no statement.
  if (state) Line(out, "ALTER TABLE " + form.Quote(table) + " " + state + form.Quote(name) + ";");
  return out;
}

// Only records the index for later CLUSTER commands and does not reorder rows. The index must
// exist by then, so callers emit this right after the constraint or index that creates it.
TDumpPieces ClusterStatements(const String& table, const String& index, const TDumpForm& form) {
  TDumpPieces out;
  Line(out, "ALTER TABLE " + form.Quote(table) + " CLUSTER ON " + form.Quote(index) + ";");
  return out;
}

TDumpPieces IndexStatements(const String& name, const String& definition, const TDumpForm& form) {
  TDumpPieces out;
  if (form.Drop) {
    Line(out, String());
    Line(out, (form.Redshift ? "DROP INDEX " : "DROP INDEX IF EXISTS ") + form.Quote(name) + ";");
  }
  Line(out, String());
  // The definition is a whole CREATE INDEX statement, table and method included.
  Block(out, definition + ";");
  return out;
}

// Places each object after those it depends on; deps[i] holds the positions that object i needs.
// For {{1}, {2}, {}} the result is 2, 1, 0. Objects without dependencies keep their input order,
// so the sorting done by the queries survives where it can.
std::vector<size_t> DependencyOrder(const std::vector<std::vector<size_t>>& deps) {
  std::vector<size_t> order;
  std::vector<uint8_t> state(deps.size(), 0);  // 0 new, 1 on the path, 2 placed
  // Depth first without recursion: a frame is (object, next dependency).
  std::vector<std::pair<size_t, size_t>> stack;
  for (size_t root = 0; root < deps.size(); ++root) {
    if (state[root]) continue;
    stack.push_back({root, 0});
    state[root] = 1;
    while (!stack.empty()) {
      // These are references into the top frame, and push_back below may move the stack's storage.
      // That is why next is advanced before the push and neither reference is used after it; the
      // continue fetches them afresh.
      auto& [obj, next] = stack.back();
      if (next < deps[obj].size()) {
        size_t dep = deps[obj][next++];
        // A dependency already placed is skipped, which takes care of duplicates, and so is one
        // still on the path, which breaks cycles. If 0 and 1 need each other, the walk from 0
        // reaches 1, ignores its link back, and yields 1, 0.
        if (dep < deps.size() && state[dep] == 0) {
          state[dep] = 1;
          stack.push_back({dep, 0});
        }
        continue;
      }
      // Every dependency has been handled at this point, so the object may be placed. It is copied
      // to the order before the frame it is read from is popped.
      state[obj] = 2;
      order.push_back(obj);
      stack.pop_back();
    }
  }
  return order;
}

// LoadRoutines reads these columns by number, so each version branch has to supply the same
// columns in the same order. A column an older server lacks is replaced by a constant, never
// dropped. Versions are asked through atLeast, which lets the text be built without a connection.
String RoutineCatalogQuery(const std::function<bool(int, int)>& atLeast, const String& schemaList,
                           const String& objectList) {
  const bool has81 = atLeast(8, 1), has83 = atLeast(8, 3), has84 = atLeast(8, 4), has92 = atLeast(9, 2),
             has96 = atLeast(9, 6), has11 = atLeast(11, 0), has12 = atLeast(12, 0), has14 = atLeast(14, 0);
  String sql =
      "SELECT p.proname, n.nspname, pg_get_userbyid(p.proowner) AS owner,   l.lanname, p.prosecdef, "
      "p.proisstrict, p.proretset, p.provolatile, ";
  sql += has81
             ? "  p.prorettype, p.proargtypes, p.proallargtypes, p.proargmodes, p.proargnames, "
             : "  p.prorettype, p.proargtypes, null as proallargtypes, null as proargmodes, p.proargnames, ";
  sql += "  p.prosrc, p.oid, oidvectortypes(p.proargtypes) ";
  sql += has11   ? ", p.prokind "
         : has84 ? ", CASE WHEN p.proisagg THEN 'a' WHEN p.proiswindow THEN 'w' ELSE 'f' END "
                 : ", CASE WHEN p.proisagg THEN 'a' ELSE 'f' END ";
  sql += has14 ? ", CASE WHEN p.prosqlbody IS NOT NULL THEN pg_get_function_sqlbody(p.oid) END AS body "
               : ", null AS body ";
  sql += ", format_type(p.prorettype, NULL) AS rettype";
  sql += has84 ? ", p.pronargdefaults " : ", 0 AS pronargdefaults ";
  sql += has83 ? ", p.procost, p.prorows " : ", null AS procost, null AS prorows ";
  sql += has92 ? ", p.proleakproof " : ", false AS proleakproof ";
  sql += has96 ? ", p.proparallel " : ", 'u' AS proparallel ";
  // Only the number of settings is taken here; LoadRoutines fetches the entries one by one
  // afterwards.
  sql += has83 ? ", array_upper(p.proconfig, 1) AS settings " : ", 0 AS settings ";
  sql += has12 ? ", p.prosupport " : ", null AS prosupport ";
  sql += ", p.probin ";
  sql +=
      "FROM pg_proc p   INNER JOIN pg_namespace n ON n.oid = p.pronamespace   INNER JOIN pg_language l ON "
      "l.oid = p.prolang WHERE ";
  sql += SchemaExclusion + NotExtensionMember("pg_proc", "p.oid");
  // Aggregates are kept out because CREATE FUNCTION cannot make them. The test follows the
  // catalog: prokind replaced the two boolean columns in server 11, and proiswindow is used only
  // from 8.4.
  sql += has11   ? "  AND p.prokind IN ('f', 'p') "
         : has84 ? "  AND NOT p.proisagg AND NOT p.proiswindow "
                 : "  AND NOT p.proisagg ";
  sql += Filter("n.nspname", schemaList) + Filter("p.proname", objectList);
  // The OID settles the order of overloaded routines, which share schema and name.
  sql += "\r\nORDER BY n.nspname, p.proname, p.oid ";
  return sql;
}

// ---------------------------------------------------------------------------
// Sections

namespace {

// The relation's options as "name='value', ..." (from server 8.4).
String OptionsColumn(TCustomPgDumpProcessor& p) {
  // The query must have pg_class under the alias c. Values are quoted as literals, so
  // security_barrier=true becomes security_barrier='true', ready for WITH (...). Older servers get
  // a null to keep the column count.
  return p.GetIConnection()->VersionIsEqualOrHigher(8, 4)
             ? ", array_to_string(ARRAY(SELECT quote_ident(o.option_name) || '=' || "
               "quote_literal(o.option_value) FROM pg_options_to_table(c.reloptions) o), ', ') AS options "
             : ", null AS options ";
}

std::vector<TObjectItem> LoadViews(TCustomPgDumpProcessor& p) {
  // The object list takes precedence; the table list limits the views only when no objects were
  // chosen.
  const String names = p.ObjectList().empty() ? p.TableList() : p.ObjectList();
  String sql =
      "SELECT v.schemaname, v.viewname, v.viewowner, v.definition, c.oid" + OptionsColumn(p) +
      ", false AS materialized, false AS populated FROM pg_views v   INNER JOIN "
      "pg_namespace n ON n.nspname = v.schemaname   INNER JOIN pg_class c ON c.relnamespace = n.oid AND "
      "c.relname = v.viewname WHERE NOT (v.schemaname IN ('information_schema') OR v.schemaname LIKE "
      "'pg\\_%') " +
      NotExtensionMember("pg_class", "c.oid") + Filter("v.schemaname", p.SchemaList()) +
      Filter("v.viewname", names);
  // Materialized views (from server 9.3) are written with the views, in one
  // order with them.
  if (p.GetIConnection()->VersionIsEqualOrHigher(9, 3))
    sql +=
        "\r\nUNION ALL SELECT n.nspname, c.relname, pg_get_userbyid(c.relowner), pg_get_viewdef(c.oid), "
        "c.oid" +
        OptionsColumn(p) +
        ", true, c.relispopulated FROM pg_class c   INNER JOIN pg_namespace n ON n.oid = c.relnamespace "
        "WHERE c.relkind = 'm'   AND " +
        String(SchemaExclusion) + NotExtensionMember("pg_class", "c.oid") +
        Filter("n.nspname", p.SchemaList()) + Filter("c.relname", names);
  // After a UNION the order can only refer to output columns, here schema and name by their
  // positions. Both halves must therefore keep the same column list.
  sql += "\r\nORDER BY 1, 2 ";
  std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(p, sql);
  std::vector<TObjectItem> out;
  while (!q->Eof()) {
    TObjectItem item;
    item.IsView = true;
    item.Schema = Str(*q, 0);
    item.View.Name = Str(*q, 1);
    item.View.Owner = Str(*q, 2);
    item.View.Definition = Str(*q, 3);
    item.Oid = Int(*q, 4);
    item.View.Options = Str(*q, 5);
    item.View.Materialized = Bool(*q, 6);
    // Both this and Materialized are constant false in the plain-view half of the query.
    item.Populated = Bool(*q, 7);
    out.push_back(std::move(item));
    q->Next();
  }
  return out;
}

std::vector<TObjectItem> LoadRoutines(TCustomPgDumpProcessor& p) {
  TPgSQLConnection* connection = p.GetIConnection();
  auto atLeast = [connection](int major, int minor) {
    return connection->VersionIsEqualOrHigher(major, minor);
  };
  // pg_get_function_arg_default exists from server 9.4, so older servers are never asked for
  // defaults.
  const bool has94 = atLeast(9, 4);
  const String sql = RoutineCatalogQuery(atLeast, p.SchemaList(), p.ObjectList());
  std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(p, sql);
  std::vector<TObjectItem> out;
  while (!q->Eof()) {
    TObjectItem item;
    TRoutineRow& r = item.Routine;
    r.Name = Str(*q, 0);
    item.Schema = Str(*q, 1);
    r.Owner = Str(*q, 2);
    r.Language = Str(*q, 3);
    r.SecurityDefiner = Bool(*q, 4);
    r.Strict = Bool(*q, 5);
    r.ReturnsSet = Bool(*q, 6);
    String vol = Str(*q, 7);
    r.Volatility = vol.empty() ? 'v' : vol[0];
    // With output or table arguments the full list arrives as array text: {23,25} loses its braces
    // and is split at commas. Otherwise that column is null and the input types are used, whose
    // text "23 25" is split at blanks.
    String all = Str(*q, 10);
    std::vector<String> types = all.size() >= 2 ? SplitCatalogList(all.substr(1, all.size() - 2), ',')
                                                : SplitCatalogList(Str(*q, 9), ' ');
    for (String& t : types) r.ArgTypes.push_back(t);  // OIDs for now
    String modes = Str(*q, 11);
    // Text such as {i,o,t} becomes one letter per argument. Without it the vector stays empty and
    // RoutineStatements takes all arguments as inputs.
    if (modes.size() >= 2) r.ArgModes = SplitCatalogList(modes.substr(1, modes.size() - 2), ',');
    r.Source = Str(*q, 13);
    item.Oid = Int(*q, 14);
    r.InputTypes = Str(*q, 15);
    String kind = Str(*q, 16);
    r.Kind = kind.empty() ? 'f' : kind[0];
    r.SqlBody = Str(*q, 17);
    r.ReturnType = TCustomPgDumpProcessor::ConvertType(Str(*q, 18));
    // Being non-empty also serves as the flag that makes the query below ask for default
    // expressions.
    if (has94 && Int(*q, 19) > 0) r.ArgDefaults.assign(r.ArgTypes.size(), String());
    r.Cost = Str(*q, 20);
    r.Rows = Str(*q, 21);
    r.Leakproof = Bool(*q, 22);
    const String parallel = Str(*q, 23);
    r.Parallel = parallel.empty() ? 'u' : parallel[0];
    // Reserves one empty entry per setting; the second pass reads this size to know how many to
    // fetch.
    r.Config.assign(size_t(std::max<int64_t>(Int(*q, 24), 0)), String());
    r.Support = Str(*q, 25);
    r.ObjectFile = Str(*q, 26);
    out.push_back(std::move(item));
    q->Next();
  }
  // The same data set is reused for the queries of the second pass, so the first pass must have
  // read all its rows.
  q->Close();
  // Argument type names, names and defaults, and the settings, per
  // routine; names and settings are read as array elements, so no quoting of
  // the array text matters.
  for (TObjectItem& item : out) {
    TRoutineRow& r = item.Routine;
    if (!r.Config.empty()) {
      q->SetSQL("SELECT p.proconfig[i] FROM pg_proc p, generate_series(1, " + Num(int64_t(r.Config.size())) +
                ") i WHERE p.oid = " + Num(item.Oid) + " ORDER BY i");
      q->Open();
      for (size_t i = 0; i < r.Config.size() && !q->Eof(); ++i, q->Next()) r.Config[i] = Str(*q, 0);
      q->Close();
    }
    // Nothing to look up without arguments, and an array with no elements would make a pointless
    // query.
    if (r.ArgTypes.empty()) continue;
    // Collects the OIDs in argument order, duplicates included, because the rows that come back
    // are matched to arguments by position.
    String oids;
    for (const String& t : r.ArgTypes)
      oids += (oids.empty() ? "" : ",") + Num(std::stoll(t.empty() ? "0" : t));
    const String oid = Num(item.Oid);
    // Translates all arguments of a routine in one query. Here i counts from 1, as PostgreSQL
    // arrays do, and the ordering by i makes row k belong to element k-1 of the vectors. An
    // argument without a name or default gives null in that column.
    q->SetSQL("SELECT format_type(a.t, NULL), " +
              String(r.ArgDefaults.empty() ? "NULL" : "pg_get_function_arg_default(" + oid + ", a.i::int)") +
              ", (SELECT p.proargnames[a.i] FROM pg_proc p WHERE p.oid = " + oid + ") FROM (SELECT (ARRAY[" +
              oids + "]::oid[])[i] AS t, i FROM generate_series(1, " + Num(int64_t(r.ArgTypes.size())) +
              ") i) a ORDER BY a.i");
    q->Open();
    size_t i = 0;
    // Sized in full before the loop, so each index up to the last argument is valid even if fewer
    // rows arrive.
    r.ArgNames.assign(r.ArgTypes.size(), String());
    while (!q->Eof() && i < r.ArgTypes.size()) {
      r.ArgTypes[i] = TCustomPgDumpProcessor::ConvertType(Str(*q, 0));
      if (!r.ArgDefaults.empty()) r.ArgDefaults[i] = Str(*q, 1);
      r.ArgNames[i] = Str(*q, 2);
      ++i;
      q->Next();
    }
    q->Close();
  }
  return out;
}

// Views after the views and routines they use; routines after the views
// whose row types they name.
std::vector<size_t> OrderByDepends(TCustomPgDumpProcessor& p, const std::vector<TObjectItem>& items) {
  // Turns an OID into the item's position. Dependencies on objects outside the dump find no entry
  // and drop out.
  std::map<int64_t, size_t> index;
  for (size_t i = 0; i < items.size(); ++i) index[items[i].Oid] = i;
  std::vector<std::vector<size_t>> deps(items.size());
  // A single item has nothing to be ordered against, so the query is spared.
  if (items.size() > 1) {
    // A view's dependencies are recorded on its rewrite rule, so the first half goes from the rule
    // to the view. The second half covers routines: one returning rows of view v depends on v's
    // row type, whose typrelid leads back to v, and for an array of v the way goes through the
    // element type. NULLIF turns a zero typrelid into null so that COALESCE tries the next
    // candidate.
    std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(
        p,
        "SELECT r.ev_class AS obj, d.refobjid AS ref FROM pg_depend d   INNER JOIN pg_rewrite r ON r.oid = "
        "d.objid WHERE d.classid = 'pg_rewrite'::regclass   AND d.refclassid IN ('pg_class'::regclass, "
        "'pg_proc'::regclass) AND d.refobjid <> r.ev_class "
        "UNION SELECT d.objid, COALESCE(NULLIF(t.typrelid, 0), NULLIF(et.typrelid, 0), d.refobjid) FROM "
        "pg_depend d   LEFT JOIN pg_type t ON d.refclassid = 'pg_type'::regclass AND t.oid = d.refobjid   "
        "LEFT "
        "JOIN pg_type et ON et.oid = t.typelem WHERE d.classid = 'pg_proc'::regclass   AND d.refclassid IN "
        "('pg_class'::regclass, 'pg_proc'::regclass, 'pg_type'::regclass) AND d.deptype = 'n'");
    while (!q->Eof()) {
      auto obj = index.find(Int(*q, 0)), ref = index.find(Int(*q, 1));
      // Both ends must be in the dump, and an object's link to itself says nothing about order.
      if (obj != index.end() && ref != index.end() && obj->second != ref->second)
        deps[obj->second].push_back(ref->second);
      q->Next();
    }
  }
  return DependencyOrder(deps);
}

}  // namespace

void TCustomPgDumpProcessor::BackupViews() {
  // Views may call nextval: the sequences come first.
  if (FDumpSequences || FDumpTables) WriteSequences();
  TCatalogPath catalogPath(*this);
  // With routines in the dump they are written here too, in one order with
  // the views.
  std::vector<TObjectItem> items = LoadViews(*this);
  if (FDumpProcs) {
    std::vector<TObjectItem> routines = LoadRoutines(*this);
    for (TObjectItem& r : routines) items.push_back(std::move(r));
  }
  Add(String());
  const TDumpForm form = FormOf(*this, FIsRedshiftServer);
  // The order holds positions in items, so it may be computed only after the routines have been
  // appended, and items must not change afterwards.
  std::vector<size_t> order = OrderByDepends(*this, items);
  int64_t n = 0;
  for (size_t i : order) {
    const TObjectItem& item = items[i];
    SwitchSchema(QuoteName(item.Schema));
    if (item.IsView) {
      Emit(*this, ViewStatements(item.View, form));
      DoBackupProgress(QuoteName(item.View.Name), ++n, int64_t(items.size()), 0);
    } else {
      Emit(*this, RoutineStatements(item.Routine, form));
      DoBackupProgress(QuoteName(item.Routine.Name), ++n, int64_t(items.size()), 0);
    }
  }
  // The materialized views that held rows are filled, in the same order.
  for (size_t i : order) {
    const TObjectItem& item = items[i];
    // False for routines and plain views too, so only materialized views get past this line.
    // Following the same order means that a view reading another materialized view is refreshed
    // after it.
    if (!item.Populated) continue;
    SwitchSchema(QuoteName(item.Schema));
    Add(String());
    Add("REFRESH MATERIALIZED VIEW " + QuoteName(item.View.Name) + ";");
  }
}

void TCustomPgDumpProcessor::BackupProcedures() {
  if (FDumpViews) return;  // written with the views
  TCatalogPath catalogPath(*this);
  std::vector<TObjectItem> items = LoadRoutines(*this);
  Add(String());
  const TDumpForm form = FormOf(*this, FIsRedshiftServer);
  // With no views in the list this orders routines among themselves, a routine following those it
  // is recorded as using.
  std::vector<size_t> order = OrderByDepends(*this, items);
  int64_t n = 0;
  for (size_t i : order) {
    SwitchSchema(QuoteName(items[i].Schema));
    Emit(*this, RoutineStatements(items[i].Routine, form));
    DoBackupProgress(QuoteName(items[i].Routine.Name), ++n, int64_t(items.size()), 0);
  }
}

void TCustomPgDumpProcessor::BackupSequences() {
  if (FDumpViews) return;  // written before the views
  WriteSequences();
}

void TCustomPgDumpProcessor::WriteSequences() {
  TCatalogPath catalogPath(*this);
  TPgSQLConnection* connection = GetIConnection();
  const bool has10 = Has10();
  // Identity columns exist from server 10; on older ones each sequence is written as an ordinary
  // one.
  const bool identity = FUseIdentity && has10;
  String sql = "SELECT c.relname, n.nspname, pg_get_userbyid(c.relowner) AS owner, c.oid" +
               String(GetIConnection()->VersionIsEqualOrHigher(9, 1) ? ", c.relpersistence"
                                                                     : ", 'p' AS relpersistence") +
               " FROM pg_class c   INNER JOIN "
               "pg_namespace n ON n.oid = c.relnamespace WHERE c.relkind = 'S'   AND " +
               String(SchemaExclusion) + NotExtensionMember("pg_class", "c.oid") +
               Filter("n.nspname", FSchemaList) + Filter("c.relname", FObjectList);
  // With the sequences section off, only sequences tied to a table are wanted, as the tables'
  // defaults call them. The table list narrows this further to sequences of the chosen tables.
  if (!FDumpSequences) {
    sql +=
        "\r\nAND EXISTS ( SELECT 1 FROM pg_depend d   INNER JOIN pg_class t ON t.oid = d.refobjid WHERE "
        "d.objid "
        "= c.oid   AND d.refclassid = (SELECT oid FROM pg_class WHERE relname = 'pg_class') ";
    if (!FTableList.empty()) sql += "\r\n  AND t.relname IN (" + FTableList + ")";
    sql += "\r\n)";
  }
  sql += "\r\nORDER BY n.nspname, c.relname ";
  std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(*this, sql);
  Add(String());
  // A second data set, because q is still being walked; it is reused for both detail queries of
  // each sequence.
  std::unique_ptr<TCustomKdDataSet> detail = CreateQuery();
  detail->FetchAll = true;
  const TDumpForm form = FormOf(*this, FIsRedshiftServer);
  (void)connection;
  while (!q->Eof()) {
    TSequenceRow row;
    row.Name = Str(*q, 0);
    const String rawSchema = Str(*q, 1);
    row.Owner = Str(*q, 2);
    row.Unlogged = Str(*q, 4) == "u";
    const int64_t oid = Int(*q, 3);
    const String schema = QuoteName(rawSchema), name = QuoteName(row.Name);
    // This name goes into a query sent to the server and is passed through ServerText, while
    // schema and name go into the script. It carries the schema because the session's path holds
    // pg_catalog alone.
    const String relation = ServerText(schema) + "." + ServerText(name);

    // Owned by a column: an identity column's sequence is its table's.
    detail->Close();
    detail->SetSQL(
        "SELECT t.relname, a.attname, d.deptype FROM pg_depend d   INNER JOIN pg_class t ON t.oid = "
        "d.refobjid "
        "  INNER JOIN pg_attribute a ON a.attrelid = d.refobjid AND a.attnum = d.refobjsubid WHERE d.objid "
        "= " +
        Num(oid) + "   AND d.classid = 'pg_class'::regclass AND d.refclassid = 'pg_class'::regclass ");
    detail->Open();
    // Dependency type i marks an identity column's sequence. One tied to a serial column or by
    // OWNED BY has another type and is written with its owning column.
    bool identityOwned = false;
    if (!detail->Eof()) {
      row.OwnedTable = Str(*detail, 0);
      row.OwnedColumn = Str(*detail, 1);
      identityOwned = Str(*detail, 2) == "i";
    }
    detail->Close();
    // Creating the table with its identity column creates this sequence too, so writing it again
    // would clash. The row has to be advanced before continue, or the loop would never end.
    if (identityOwned && identity) {
      q->Next();
      continue;
    }

    // From server 10 a sequence's parameters are in pg_sequence and the sequence itself holds only
    // its state, hence the two subselects. The first seven columns come in the same order in both
    // queries, so the reads below serve both.
    if (has10)
      detail->SetSQL(
          "SELECT (SELECT last_value FROM " + relation +
          ") AS last_value, seqincrement, seqmax, "
          "seqmin, seqcache, seqcycle, (SELECT is_called FROM " +
          relation +
          ") AS is_called, format_type(seqtypid, NULL) AS type, seqstart, "
          "(SELECT typname FROM pg_type WHERE oid = seqtypid) AS typname FROM pg_sequence WHERE seqrelid = " +
          Num(oid));
    else
      detail->SetSQL(
          "SELECT last_value, increment_by, max_value, min_value, cache_value, is_cycled, is_called FROM " +
          relation);
    detail->Open();
    row.LastValue = Int(*detail, 0);
    row.Increment = Int(*detail, 1);
    row.MaxValue = Int(*detail, 2);
    row.MinValue = Int(*detail, 3);
    row.Cache = Int(*detail, 4);
    row.Cycled = Bool(*detail, 5);
    row.Called = Bool(*detail, 6);
    // Older servers leave the type empty and HasStart as it was, so SequenceStatements assumes
    // 8-byte bounds and writes neither AS nor START WITH.
    if (has10) {
      row.TypeName = Str(*detail, 9);
      row.Start = Int(*detail, 8);
      row.HasStart = true;
    }
    detail->Close();

    SwitchSchema(schema);
    Emit(*this, SequenceStatements(row, form));
    DoBackupProgress(name, q->RecNo(), q->RecordCount(), 0);
    q->Next();
  }
  q->Close();
}

void TCustomPgDumpProcessor::BackupDefaults() {
  TCatalogPath catalogPath(*this);
  // Generated columns also keep their expression in pg_attrdef, but SET DEFAULT fails on them. The
  // column that tells them apart exists from server 12.
  const bool has12 = GetIConnection()->VersionIsEqualOrHigher(12, 0);
  // Views can have column defaults as well; these are included only when views are dumped, since
  // the statement needs the view to exist. Dropped columns and system columns, whose numbers are
  // not positive, are left out.
  String sql =
      "SELECT c.relname, n.nspname, a.attname, pg_get_expr(ad.adbin, ad.adrelid) FROM pg_attrdef ad   INNER "
      "JOIN pg_class c ON ad.adrelid = c.oid   INNER JOIN pg_namespace n ON n.oid = c.relnamespace   INNER "
      "JOIN pg_attribute a ON a.attrelid = ad.adrelid and a.attnum = ad.adnum WHERE a.attnum > 0 AND not "
      "a.attisdropped   AND " +
      String(FDumpViews ? "c.relkind IN ('r', 'v')" : "c.relkind = 'r'") + "   AND " +
      String(SchemaExclusion) + NotExtensionMember("pg_class", "c.oid") +
      (has12 ? "  AND a.attgenerated = '' " : "") + Filter("n.nspname", FSchemaList) +
      Filter("c.relname", FTableList) + "\r\nORDER BY n.nspname, c.relname, a.attnum ";
  std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(*this, sql);
  Add(String());
  const TDumpForm form = FormOf(*this, FIsRedshiftServer);
  while (!q->Eof()) {
    SwitchSchema(QuoteName(Str(*q, 1)));
    Emit(*this, DefaultStatements(Str(*q, 0), Str(*q, 2), Str(*q, 3), form));
    q->Next();
  }
  q->Close();
}

namespace {

// Table constraints: keys, exclusions and checks (foreign = false), or the
// foreign keys, which need the unique constraints and indexes they refer to.
// The fifth column names the constraint's index when the table is clustered
// on it.
String ConstraintQuery(const TCustomPgDumpProcessor& p, bool foreign) {
  // For a foreign key conindid is the index of the table referred to, which must not be reported
  // as this table's clustering, so that case always yields null.
  const String clustered =
      !foreign && p.GetIConnection()->VersionIsEqualOrHigher(9, 0)
          ? ", (SELECT ci.relname FROM pg_index x INNER JOIN pg_class ci ON ci.oid = "
            "x.indexrelid WHERE x.indexrelid = c.conindid AND x.indisclustered) AS clustered "
          : ", null AS clustered ";
  // Primary keys come first, then unique and exclusion constraints, then the rest, whatever the
  // schema. Only ordinary tables are read, and the catalog holds one row per table and constraint.
  return "SELECT cls.relname, n.nspname, c.conname, pg_get_constraintdef(c.oid)" + clustered +
         "FROM pg_constraint c   INNER "
         "JOIN pg_class cls ON cls.oid = c.conrelid   INNER JOIN pg_namespace n ON n.oid = cls.relnamespace "
         "WHERE cls.relkind = 'r'   AND " +
         String(SchemaExclusion) + NotExtensionMember("pg_class", "cls.oid") +
         (foreign ? "  AND c.contype = 'f' " : "  AND c.contype IN ('p', 'u', 'x', 'c') ") +
         Filter("n.nspname", p.SchemaList()) + Filter("cls.relname", p.TableList()) +
         "\r\nORDER BY CASE WHEN contype = 'p' THEN 0 WHEN contype IN ('u', 'x') THEN 1 ELSE 2 END, "
         "n.nspname, "
         "cls.relname, c.conname ";
}

}  // namespace

void TCustomPgDumpProcessor::BackupConstraints() {
  if (!FCreateConstraints) return;
  TCatalogPath catalogPath(*this);
  const TDumpForm form = FormOf(*this, FIsRedshiftServer);
  // Foreign keys wait for the indexes when those are written.
  for (bool foreign : {false, true}) {
    // BackupIndexes then writes the foreign keys, since one may refer to a unique index that is
    // not a constraint and has not been created at this point.
    if (foreign && FDumpIndexes) break;
    std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(*this, ConstraintQuery(*this, foreign));
    Add(String());
    while (!q->Eof()) {
      SwitchSchema(QuoteName(Str(*q, 1)));
      Emit(*this, ConstraintStatements(Str(*q, 0), Str(*q, 2), Str(*q, 3), form));
      // The constraint just written has created the index, so the table can be marked at once.
      // BackupIndexes leaves such indexes out and could not do it.
      if (!Str(*q, 4).empty()) Emit(*this, ClusterStatements(Str(*q, 0), Str(*q, 4), form));
      q->Next();
    }
    q->Close();
  }
}

void TCustomPgDumpProcessor::BackupTriggers() {
  TCatalogPath catalogPath(*this);
  const bool has90 = GetIConnection()->VersionIsEqualOrHigher(9, 0);
  // Before 8.3 tgenabled is a boolean; it is mapped to 'O' and 'D' so that TriggerStatements sees
  // letters in either case.
  const bool has83 = GetIConnection()->VersionIsEqualOrHigher(8, 3);
  // Constraint triggers made by CREATE CONSTRAINT TRIGGER are the users';
  // those of foreign keys and deferrable keys come with their constraints.
  String sql =
      "SELECT n.nspname, pg_get_triggerdef(tr.oid), tr.tgname, cls.relname" +
      String(has83 ? ", tr.tgenabled" : ", CASE WHEN tr.tgenabled THEN 'O' ELSE 'D' END") +
      " FROM pg_trigger tr   INNER JOIN "
      "pg_class cls ON cls.oid = tr.tgrelid   INNER JOIN pg_namespace n ON n.oid = cls.relnamespace WHERE " +
      String(SchemaExclusion) +
      (has90 ? "  AND (tgconstraint = 0 OR EXISTS (SELECT 1 FROM pg_constraint tc WHERE tc.oid = "
               "tr.tgconstraint AND tc.contype = 't')) "
             : "  AND NOT tgisconstraint ") +
      NotExtensionMember("pg_class", "cls.oid") + Filter("n.nspname", FSchemaList) +
      Filter("tr.tgname", FObjectList) + Filter("cls.relname", FTableList) +
      "\r\nORDER BY n.nspname, cls.relname, tr.tgname ";
  std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(*this, sql);
  Add(String());
  const TDumpForm form = FormOf(*this, FIsRedshiftServer);
  while (!q->Eof()) {
    SwitchSchema(QuoteName(Str(*q, 0)));
    const String enabled = Str(*q, 4);
    Emit(*this,
         TriggerStatements(Str(*q, 3), Str(*q, 2), Str(*q, 1), form, enabled.empty() ? 'O' : enabled[0]));
    q->Next();
  }
  // Each trigger has been written with its state directly after it, so one that was disabled does
  // not stay active for later parts of the script.
  q->Close();
}

void TCustomPgDumpProcessor::BackupIndexes() {
  TCatalogPath catalogPath(*this);
  // An index with an internal dependency belongs to a constraint and is created along with it;
  // writing it here would make it twice. Indexes on materialized views are included only when
  // views are dumped, since otherwise the script would not create their relation.
  String sql =
      "SELECT n.nspname, pg_get_indexdef(c.oid), c.relname, i.indisclustered, cls.relname AS tablename FROM "
      "pg_class c   "
      "INNER JOIN pg_namespace n ON "
      "n.oid = c.relnamespace   INNER JOIN pg_index i ON i.indexrelid = c.oid   INNER JOIN pg_class cls ON "
      "cls.oid = i.indrelid WHERE c.relkind = 'i'   AND " +
      String(FDumpViews ? "cls.relkind IN ('r', 'm')" : "cls.relkind = 'r'") + "   AND " +
      String(SchemaExclusion) +
      "  AND NOT EXISTS (     SELECT 1 FROM pg_depend     WHERE objid = c.oid AND deptype = 'i'   ) " +
      NotExtensionMember("pg_class", "cls.oid") + Filter("n.nspname", FSchemaList) +
      Filter("c.relname", FObjectList) + Filter("cls.relname", FTableList) +
      "\r\nORDER BY n.nspname, c.relname ";
  std::unique_ptr<TCustomKdDataSet> q = OpenCatalog(*this, sql);
  Add(String());
  const TDumpForm form = FormOf(*this, FIsRedshiftServer);
  while (!q->Eof()) {
    SwitchSchema(QuoteName(Str(*q, 0)));
    Emit(*this, IndexStatements(Str(*q, 2), Str(*q, 1), form));
    // Follows the index directly because the statement needs it to exist. At most one index of a
    // table carries this mark.
    if (Bool(*q, 3)) Emit(*this, ClusterStatements(Str(*q, 4), Str(*q, 2), form));
    q->Next();
  }
  q->Close();
  // The foreign keys, now that every key they may refer to exists.
  if (FDumpTables && FCreateConstraints && FMode != _TPgDumpMode::_dmData) {
    // The counterpart of the early exit in BackupConstraints. The fifth column is always null for
    // foreign keys, so no clustering is looked at here.
    std::unique_ptr<TCustomKdDataSet> fk = OpenCatalog(*this, ConstraintQuery(*this, true));
    Add(String());
    while (!fk->Eof()) {
      SwitchSchema(QuoteName(Str(*fk, 1)));
      Emit(*this, ConstraintStatements(Str(*fk, 0), Str(*fk, 2), Str(*fk, 3), form));
      fk->Next();
    }
    fk->Close();
  }
}

}  // namespace zel
