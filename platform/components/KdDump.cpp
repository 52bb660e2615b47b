/*
 * Backs up a database as an SQL script and runs such scripts again. Every backup entry point ends
 * in InternalBackup, which gets the processor from the connection's driver, pushes the options
 * into it and calls its Backup. Each script line then passes through Add, which writes to the
 * owner's stream while one is set and to the SQL list otherwise. The processor is cached together
 * with the connection it was made for, and is dropped when that connection changes or is freed. A
 * restore does not use the processor: it runs a temporary script component on the same connection.
 */
#include "components/KdDump.h"

#include <cerrno>
#include <cstdio>

#include "access/VqSQLInfo.h"
#include "rtl/Exceptions.h"
#include "rtl/Format.h"
#include "rtl/StrUtils.h"

namespace zel {

namespace {

// A file written through a large buffer.
class TDumpFileStream final : public TStream {
public:
  explicit TDumpFileStream(const String& fileName) : FFile(std::fopen(fileName.c_str(), "wb")) {
    if (!FFile) DatabaseError(Format(LoadResString(SDumpFileOpen), {fileName, SysErrorMessage(errno)}));
    // The buffer size has to be set before the first read or write on the file. With a null buffer
    // the C library allocates the 1 MiB itself.
    std::setvbuf(FFile, nullptr, _IOFBF, 1 << 20);
  }
  ~TDumpFileStream() override {
    // The handle is still open here only when Finish was not reached, as when a backup raised. The
    // result of fclose is ignored because a destructor must not throw.
    if (FFile) std::fclose(FFile);
  }
  // Flushes and closes; raises when the data did not reach the file.
  void Finish() {
    std::FILE* f = FFile;
    // Cleared before fclose, since the handle is gone even when fclose fails; otherwise the
    // destructor would close it a second time.
    FFile = nullptr;
    if (std::fclose(f) != 0) RaiseLastOSError();
  }
  int64_t Read(void*, int64_t) override { throw EStreamError("The dump file is write-only"); }
  int64_t Write(const void* buffer, int64_t count) override {
    size_t n = std::fwrite(buffer, 1, static_cast<size_t>(count), FFile);
    // Because of the buffer, a full disk may show up only in a later write or in the final fclose,
    // so both places check for failure.
    if (n != static_cast<size_t>(count)) RaiseLastOSError();
    return count;
  }
  int64_t Seek(int64_t offset, TSeekOrigin origin) override {
    int whence = origin == TSeekOrigin::soBeginning ? SEEK_SET
                 : origin == TSeekOrigin::soCurrent ? SEEK_CUR
                                                    : SEEK_END;
    if (std::fseek(FFile, static_cast<long>(offset), whence) != 0) RaiseLastOSError();
    return static_cast<int64_t>(std::ftell(FFile));
  }

private:
  std::FILE* FFile;
};

// The script of a restore: split by the connection's driver.
class TDumpScript final : public TKdScript {
public:
  explicit TDumpScript(TCustomKdConnection* connection) : TKdScript(nullptr) { SetConnection(connection); }

protected:
  TKdScriptProcessorClass GetProcessorClass() const override {
    // The driver's splitter is preferred; without a connection, or when the driver gives none, the
    // base class's splitter is used.
    TKdScriptProcessorClass make = GetConnection() ? GetConnection()->GetScriptProcessorClass() : nullptr;
    return make ? make : TKdScript::GetProcessorClass();
  }
};

// The member pointer is captured by value, so one helper serves every boolean option. The casts
// are unchecked: the property may be applied only to a TKdDump.
TPropInfo DumpBoolProp(const char* name, bool TKdDump::*field, bool def) {
  return TPropInfo{
      name,
      [field](const TPersistent& o) { return Variant(static_cast<const TKdDump&>(o).*field); },
      [field](TPersistent& o, const Variant& v) { static_cast<TKdDump&>(o).*field = v.AsBoolean(); },
      Variant(def),
      {},
      {}};
}

TPropInfo DumpTextProp(const char* name, String TKdDump::*field) {
  return TPropInfo{
      name,
      [field](const TPersistent& o) { return Variant(static_cast<const TKdDump&>(o).*field); },
      [field](TPersistent& o, const Variant& v) { static_cast<TKdDump&>(o).*field = v.AsString(); },
      Variant(String()),
      {},
      {}};
}

// Runs during static initialisation. StaticPublishedInfo builds its table inside the function on
// first use, so the table is ready here whatever the initialisation order.
const bool Registered = [] {
  RegisterPublishedClass(&TKdDump::StaticPublishedInfo());
  return true;
}();

}  // namespace

// ---------------------------------------------------------------------------
// The processor

TKdDumpProcessor::TKdDumpProcessor(TKdDump* owner) : FOwner(owner) {}

TKdDumpProcessor::~TKdDumpProcessor() = default;

void TKdDumpProcessor::Add(const String& line) {
  // The stream is looked up for every line, so the same processor can serve a list backup and then
  // a stream backup. Only stream output gets an explicit CRLF.
  if (TStream* stream = GetStream()) {
    stream->WriteBuffer(line.data(), static_cast<int64_t>(line.size()));
    stream->WriteBuffer("\r\n", 2);
  } else {
    FOwner->SQL.Add(line);
  }
}

void TKdDumpProcessor::AddLineToSQL(const String& text) { Add(text); }

void TKdDumpProcessor::Backup(const String& query) {
  // Must come first, because CreateQuery needs a connection. CheckTables in turn precedes
  // AddSettings, so an error it raises leaves no header in the output.
  CheckQuery();
  FQuery = CreateQuery();
  try {
    CheckTables(query);
    AddSettings();
    BackupObjects(query);
    RestoreSettings();
  } catch (...) {
    // FQuery is released on failure as well as on success, so the cached processor holds no open
    // catalog query between backups.
    FQuery.reset();
    throw;
  }
  FQuery.reset();
}

std::unique_ptr<TCustomKdDataSet> TKdDumpProcessor::CreateQuery() {
  TCustomKdConnection* connection = GetConnection();
  // Created without an owner component, so the unique_ptr alone is responsible for freeing it.
  // Rows are read once, front to back, which is why read-only and unidirectional are enough.
  std::unique_ptr<TCustomKdDataSet> query(connection->CreateDataSet(nullptr));
  if (!query) DatabaseError(LoadResString(SNoDumpProcessor));
  query->ReadOnly = true;
  query->SetUniDirectional(true);
  return query;
}

// Writes one INSERT per row behind a head built once. With CompleteInsert and columns ID and NAME,
// each line reads INSERT INTO T(ID, NAME) VALUES (...);. The table name goes into the text exactly
// as passed, so the caller must already have quoted it where needed.
void TKdDumpProcessor::BackupData(const String& tableName, const String& query, int64_t tableNum,
                                  int64_t tableCount) {
  std::unique_ptr<TCustomKdDataSet> data = CreateDataQuery();
  data->SetSQL(query.empty() ? "SELECT * FROM " + tableName : query);
  data->Open();
  Add(String());
  String head = "INSERT INTO " + tableName;
  if (FOwner->CompleteInsert) {
    String list;
    for (int i = 0; i < data->FieldCount(); ++i) {
      if (i > 0) list += ", ";
      list += QuoteName(data->Fields(i)->FieldName);
    }
    head += "(" + list + ")";
  }
  head += " VALUES (";
  int64_t recNo = 0;
  while (!data->Eof()) {
    String line = head;
    // Runs over the fields in the same index order as the column list in the head, which keeps
    // names and values matched.
    for (int i = 0; i < data->FieldCount(); ++i) {
      if (i > 0) line += ", ";
      line += GetFieldValueForDump(*data->Fields(i));
    }
    line += ");";
    Add(line);
    ++recNo;
    int64_t count = data->RecordCount();
    // Whole percent, rounded down: row 1 of 3 reports 33. A count of zero or less cannot be
    // divided by and reports 100.
    DoBackupProgress(tableName, tableNum, tableCount, count > 0 ? int(recNo * 100 / count) : 100);
    data->Next();
  }
  data->Close();
}

String TKdDumpProcessor::GetFieldValueForDump(const TField& field) {
  // NULL is written as a bare word to keep it distinct from an empty string. Other values, numbers
  // included, go through ToStringConst in their text form.
  if (field.IsNull()) return "NULL";
  return SQLInfo().ToStringConst(field.GetAsString());
}

const TSQLInfo& TKdDumpProcessor::SQLInfo() const {
  static const TSQLInfo info;
  return info;
}

String TKdDumpProcessor::QuoteName(const String& name) const {
  // Unquoting first keeps a name that is already quoted from being quoted twice.
  if (FOwner->QuoteNames) return SQLInfo().Quote(SQLInfo().UnQuote(name));
  return SQLInfo().QuoteIfNeed(name);
}

// The base class accepts no property. SetProcessorProps ignores the result, so a driver may leave
// out the options it has no use for.
bool TKdDumpProcessor::SetProp(int /*prop*/, const Variant& /*value*/) { return false; }

bool TKdDumpProcessor::GetProp(int /*prop*/, Variant& /*value*/) const { return false; }

void TKdDumpProcessor::DoBackupProgress(const String& objectName, int64_t objectNum, int64_t objectCount,
                                        int percent) {
  if (FOwner->OnBackupProgress)
    FOwner->OnBackupProgress(*FOwner, objectName, objectNum, objectCount, percent);
}

void TKdDumpProcessor::CheckQuery() {
  TCustomKdConnection* connection = FOwner->Connection();
  if (!connection) DatabaseError(LoadResString(SNoConnection));
  // A closed connection is opened here instead of being reported as an error; only a missing one
  // raises.
  if (!connection->Connected()) connection->Connect();
}

TStream* TKdDumpProcessor::GetStream() const { return FOwner->Stream(); }

TCustomKdConnection* TKdDumpProcessor::GetConnection() const {
  if (!FOwner->Connection()) DatabaseError(LoadResString(SNoConnection));
  return FOwner->Connection();
}

// ---------------------------------------------------------------------------
// The component

TKdDump::TKdDump(TComponent* owner) : TComponent(owner) {}

TKdDump::~TKdDump() {
  // The processor holds a pointer back to this component, so it goes first.
  FProcessor.reset();
  SetConnection(nullptr);
}

void TKdDump::SetConnection(TCustomKdConnection* value) {
  if (value == FConnection) return;
  if (FConnection) FConnection->RemoveFreeNotification(this);
  FConnection = value;
  if (value) value->FreeNotification(this);
  // The processor came from the old connection's driver and may not fit the new one, so the next
  // use makes another.
  FProcessor.reset();
  FProcessorConnection = nullptr;
}

void TKdDump::Notification(TComponent* component, TOperation operation) {
  TComponent::Notification(component, operation);
  if (operation == opRemove && component == FConnection) {
    FConnection = nullptr;
    FProcessor.reset();
    // Cleared too, because a later connection could be allocated at the same address and be
    // mistaken for the one the processor was made for.
    FProcessorConnection = nullptr;
  }
}

void TKdDump::GetTables(TStrings& list) const {
  list.Clear();
  static const TSQLInfo info;
  for (const String& name : info.NamesFromList(TableNames)) list.Add(name);
}

TKdDumpProcessorClass TKdDump::GetProcessorClass() const {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  return FConnection->GetDumpProcessorClass();
}

// Returns the cached processor, or makes one for the current connection, opening that connection
// first. FProcessorConnection is set only after creation succeeds, so a failed attempt is retried
// on the next call.
TKdDumpProcessor& TKdDump::Processor() {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  if (!FConnection->Connected()) FConnection->Connect();
  if (!FProcessor || FProcessorConnection != FConnection) {
    FProcessor.reset();
    TKdDumpProcessorClass make = GetProcessorClass();
    if (!make) DatabaseError(LoadResString(SNoDumpProcessor));
    FProcessor = make(this);
    FProcessorConnection = FConnection;
  }
  return *FProcessor;
}

// Pushes only the options that have property ids. Others, such as CompleteInsert and QuoteNames,
// are read by the processor straight from its owner.
void TKdDump::SetProcessorProps(TKdDumpProcessor& processor) {
  processor.SetProp(prUseIdentity, Variant(UseIdentity));
  processor.SetProp(prAddDelete, Variant(AddDelete));
  processor.SetProp(prDumpMode, Variant(int32_t(Mode)));
  processor.SetProp(prCreateConstraints, Variant(CreateConstraints));
  const int ids[] = {prDumpDatabase, prDumpSchemas,  prDumpLanguages, prDumpDomains,
                     prDumpTypes,    prDumpTables,   prDumpViews,     prDumpSequences,
                     prDumpProcs,    prDumpTriggers, prDumpIndexes};
  // The position in ids is the bit number in TDumpObject, so both must keep the same order: bit 5
  // is doTables and ids[5] is prDumpTables. The default 0x7FE has bit 0 clear and bits 1 to 10
  // set, which sends false for the database and true for the other ten.
  for (int i = 0; i < 11; ++i) processor.SetProp(ids[i], Variant((ObjectTypes & (1u << i)) != 0));
  processor.SetProp(prDumpSchemaNames, Variant(Schemas));
  processor.SetProp(prDumpObjectNames, Variant(Objects));
}

void TKdDump::InternalBackup(const String& query) {
  TKdDumpProcessor& processor = Processor();
  // Repeated for each backup, so options changed since the last one reach a cached processor.
  SetProcessorProps(processor);
  processor.Backup(query);
}

void TKdDump::Backup() { BackupQuery(String()); }

void TKdDump::BackupQuery(const String& query) {
  SQL.Clear();
  InternalBackup(query);
}

void TKdDump::BackupToStream(TStream& stream, const String& query) {
  // Set only for the length of the backup and cleared on both exits; a pointer left behind would
  // send the next list backup into a stream that may no longer exist.
  FStream = &stream;
  try {
    InternalBackup(query);
  } catch (...) {
    FStream = nullptr;
    throw;
  }
  FStream = nullptr;
}

std::unique_ptr<TKdScript> TKdDump::CreateScript() {
  if (!FConnection) DatabaseError(LoadResString(SNoConnection));
  return std::make_unique<TDumpScript>(FConnection);
}

void TKdDump::Restore() {
  std::unique_ptr<TKdScript> script = CreateScript();
  script->SQL.Assign(SQL);
  script->Execute();
}

// The temporary script lives until the end of the full expression, so it outlasts the run.
void TKdDump::RestoreFromStream(TStream& stream) { CreateScript()->ExecuteStream(stream); }

void TKdDump::RestoreFromFile(const String& fileName) { CreateScript()->ExecuteFile(fileName); }

const TPublishedInfo& TKdDump::StaticPublishedInfo() {
  using C = TKdDump;
  static const TPublishedInfo info{
      "TKdDump",
      nullptr,
      {{"Connection",
        [](const TPersistent& o) {
          TCustomKdConnection* c = static_cast<const C&>(o).Connection();
          return Variant(c ? c->Name : String());
        },
        [](TPersistent& o, const Variant& v) {
          // A reference by name to a component of the same form; a dump
          // read alone (no owner) keeps its connection.
          auto& self = static_cast<C&>(o);
          TComponent* owner = self.Owner();
          if (!owner) return;
          const String target = v.AsString();
          TComponent* found = nullptr;
          if (!target.empty()) {
            // The owner itself may be the connection, so its name is compared before its
            // components are searched. An empty name leaves found null and clears the connection.
            found = SameText(owner->Name, target) ? owner : owner->FindComponent(target);
            if (!dynamic_cast<TCustomKdConnection*>(found))
              throw EReadError("Component " + target + " not found");
          }
          self.SetConnection(static_cast<TCustomKdConnection*>(found));
        },
        Variant(String()),
        {},
        {}},
       DumpTextProp("TableNames", &C::TableNames),
       {"Mode",
        [](const TPersistent& o) { return Variant(int32_t(static_cast<const C&>(o).Mode)); },
        [](TPersistent& o, const Variant& v) {
          int32_t m = v.AsInteger();
          // Checked before the cast, so Mode can hold only a declared TDumpMode value.
          if (m < 0 || m > 2) throw EArgumentOutOfRangeException("Dump mode out of range");
          static_cast<C&>(o).Mode = static_cast<TDumpMode>(m);
        },
        Variant(int32_t(TDumpMode::dmAll)),
        {},
        {}},
       {"ObjectTypes",
        [](const TPersistent& o) { return Variant(int32_t(static_cast<const C&>(o).ObjectTypes)); },
        [](TPersistent& o, const Variant& v) {
          int32_t m = v.AsInteger();
          // 0x7FF is all eleven TDumpObject bits set, so a higher bit or a negative number is
          // refused.
          if (m < 0 || m > 0x7FF) throw EArgumentOutOfRangeException("Dump object types out of range");
          static_cast<C&>(o).ObjectTypes = static_cast<TDumpObjects>(m);
        },
        Variant(int32_t(AllDumpObjectsButDatabase)),
        {},
        {}},
       DumpTextProp("Schemas", &C::Schemas),
       DumpTextProp("Objects", &C::Objects),
       DumpBoolProp("AddDrop", &C::AddDrop, false),
       DumpBoolProp("QuoteNames", &C::QuoteNames, false),
       DumpBoolProp("CompleteInsert", &C::CompleteInsert, false),
       DumpBoolProp("QueryRecCount", &C::QueryRecCount, false),
       DumpBoolProp("ExactNames", &C::ExactNames, false),
       DumpBoolProp("UseIdentity", &C::UseIdentity, false),
       DumpBoolProp("AddDelete", &C::AddDelete, false),
       DumpBoolProp("CreateConstraints", &C::CreateConstraints, true),
       {"SQL",
        [](const TPersistent& o) { return Variant(static_cast<const C&>(o).SQL.GetText()); },
        [](TPersistent& o, const Variant& v) { static_cast<C&>(o).SQL.SetText(v.AsString()); },
        Variant(String()),
        {},
        {}}},
      [](TComponent* owner) -> TComponent* { return new TKdDump(owner); }};
  return info;
}

const TPublishedInfo* TKdDump::PublishedInfo() const { return &StaticPublishedInfo(); }

void TKdDump::BackupToFile(const String& fileName, const String& query) {
  TDumpFileStream file(fileName);
  BackupToStream(file, query);
  // Reached only when the backup succeeded. It writes out what is still buffered and reports a
  // failure that the destructor would swallow.
  file.Finish();
}

}  // namespace zel
