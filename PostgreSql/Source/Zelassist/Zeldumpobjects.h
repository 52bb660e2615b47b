// Statement texts of the dump's later sections (views, sequences, routines,
// defaults, constraints, triggers, indexes), made from catalog rows already
// read, so that every form can be checked without a server of that kind.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "rtl/Variant.h"

namespace zel {

// One piece of script: a line (Add) or a text of several lines
// (AddLineToSQL).
struct TDumpPiece {
  String Text;
  bool Block = false;
  bool operator==(const TDumpPiece&) const = default;
};
using TDumpPieces = std::vector<TDumpPiece>;

// What a text depends on besides the row.
struct TDumpForm {
  bool Redshift = false;
  bool Drop = false;
  std::function<String(const String&)> Quote;  // a catalog name for the script
};

// A sequence as the catalog gives it (names unquoted).
struct TSequenceRow {
  String Name, Owner;
  String TypeName;  // "" below server 10, else int2, int4 or int8
  int64_t LastValue = 1, Increment = 1, MaxValue = 0, MinValue = 1, Cache = 1, Start = 0;
  bool HasStart = false;
  bool Cycled = false, Called = false;
  bool Unlogged = false;
  String OwnedTable, OwnedColumn;  // empty when no column owns it
};
TDumpPieces SequenceStatements(const TSequenceRow& row, const TDumpForm& form);

// A routine as the catalog gives it (names unquoted).
struct TRoutineRow {
  String Name, Owner, Language;
  bool SecurityDefiner = false, Strict = false, ReturnsSet = false;
  char Volatility = 'v';
  char Kind = 'f';                  // prokind: f, p (a, w are not written)
  String ReturnType;                // format_type text
  std::vector<String> ArgTypes;     // format_type text, all arguments
  std::vector<String> ArgModes;     // empty: all IN
  std::vector<String> ArgNames;     // may be shorter
  std::vector<String> ArgDefaults;  // per argument, empty when none
  String InputTypes;                // oidvectortypes of the input arguments
  String Source;                    // prosrc
  String SqlBody;                   // pg_get_function_sqlbody, or empty
  String ObjectFile;                // probin of a C function, else empty
  String Cost, Rows;                // procost, prorows as text; empty when unknown
  char Parallel = 'u';              // proparallel
  bool Leakproof = false;
  std::vector<String> Config;  // proconfig: "name=value" per setting
  String Support;              // prosupport as text; empty or "-" for none
};
TDumpPieces RoutineStatements(const TRoutineRow& row, const TDumpForm& form);
// The routines section's catalog query for a server for which atLeast(major,
// minor) tells whether it is that release or later.
String RoutineCatalogQuery(const std::function<bool(int, int)>& atLeast, const String& schemaList,
                           const String& objectList);
// The dollar quote for a body: $BODY$ (or $$ on Redshift) with "_" after its
// first character until the body does not hold it.
String BodyQuote(const String& body, bool redshift);
// proargtypes and the like: the pieces between delimiters; "" for a piece
// that is two double quotes.
std::vector<String> SplitCatalogList(const String& text, char delimiter);

// A view or a materialized view as the catalog gives it (names unquoted).
struct TViewRow {
  String Name, Owner, Definition;
  String Options;  // reloptions as "name='value', ..." (quoted), or empty
  bool Materialized = false;
};
TDumpPieces ViewStatements(const TViewRow& row, const TDumpForm& form);
TDumpPieces ViewStatements(const String& name, const String& owner, const String& definition,
                           const TDumpForm& form);
TDumpPieces DefaultStatements(const String& table, const String& column, const String& expression,
                              const TDumpForm& form);
TDumpPieces ConstraintStatements(const String& table, const String& name, const String& definition,
                                 const TDumpForm& form);
// enabled is pg_trigger.tgenabled: O (the default), D, R or A.
TDumpPieces TriggerStatements(const String& table, const String& name, const String& definition,
                              const TDumpForm& form, char enabled = 'O');
TDumpPieces IndexStatements(const String& name, const String& definition, const TDumpForm& form);
// The table (or materialized view) is clustered on the index.
TDumpPieces ClusterStatements(const String& table, const String& index, const TDumpForm& form);

// Orders objects so that each comes after those it depends on; ties and
// cycles keep the given order. deps[i] holds the indexes i depends on.
std::vector<size_t> DependencyOrder(const std::vector<std::vector<size_t>>& deps);

}  // namespace zel
