// An engine of the tests' own: a connection, command, transaction and
// record set that keep their rows in memory and write every setting and
// call into one log.
#pragma once

#include <memory>
#include <vector>

#include "access/VqAccess.h"
#include "components/KdAccess.h"

namespace zeltest {

using namespace zel;

// One log is shared by reference between the component, its connection and the objects that
// connection makes, so their calls stand in one common order. It must outlive them all.
struct EngineLog {
  std::vector<String> Calls;
  int Connects = 0;
  int Disconnects = 0;
  int Rows = 60;  // rows every query answers
  void Add(const String& s) { Calls.push_back(s); }
};

class FakeCommand : public TVqCommand {
public:
  explicit FakeCommand(EngineLog& log) : FLog(log) {}
  // Writes one line: the statement, then name=value for each parameter, then the number of
  // iterations if above 1. The values are those of the item at offset, so an array run shows only
  // its first item.
  void Execute(int iters, int offset) override {
    String line = "execute " + FSQL;
    for (int i = 0; i < Params().Count(); ++i)
      line += " " + Params()[i]->GetName() + "=" + Params()[i]->GetItemValue(offset).AsString();
    if (iters > 1) line += " x" + std::to_string(iters);
    FLog.Add(line);
    // One affected row per iteration, so a single run reports 1.
    FRowsAffected = iters;
  }

private:
  EngineLog& FLog;
};

class FakeRecordSet : public TVqRecordSet {
public:
  explicit FakeRecordSet(EngineLog& log) : FLog(log) {}
  bool SetProp(int id, const Variant& value) override {
    FLog.Add("recordset " + std::to_string(id) + "=" + value.AsString());
    // The base still gets the value after it is logged, so the setting takes effect.
    return TVqRecordSet::SetProp(id, value);
  }
  // Counts calls of FetchBlock, including one that finds no rows.
  int Blocks = 0;

protected:
  // The columns are the same for every statement. FetchBlock fills them by position, so the order
  // here must match its use of fields 0 and 1.
  void CreateFieldDescs() override {
    AddField("id", dtInt32);
    AddField("name", dtString, 20);
  }
  void ExecCommand(int, int) override {
    // Starts again at the first row, or a second execution would go on where the last one ended.
    FNext = 0;
    FLog.Add("open " + GetCommand()->GetFinalSQL());
  }
  int FetchBlock(TBlockHeader* block, bool) override {
    ++Blocks;
    int n = 0;
    // Stops when the block is full or the rows run out; FNext keeps the place between calls. With
    // 60 rows and blocks of 25 the calls return 25, 25 and 10. Values count from 1, so FNext 0
    // gives id 1 and "row 1".
    for (; n < block->ItemCount && FNext < FLog.Rows; ++n, ++FNext) {
      PutFieldAsVariant(GetField(0), RecordOf(block, n), Variant(FNext + 1));
      PutFieldAsVariant(GetField(1), RecordOf(block, n), Variant("row " + std::to_string(FNext + 1)));
    }
    return n;
  }

private:
  EngineLog& FLog;
  int FNext = 0;
};

class FakeTransaction : public TVqTransaction {
public:
  explicit FakeTransaction(EngineLog& log) : FLog(log) {}
  void StartTransaction() override {
    // The base is not called, so the flag has to be kept here and cleared by Commit and Rollback.
    FActive = true;
    FLog.Add("BEGIN");
  }
  void Commit() override {
    FActive = false;
    FLog.Add("COMMIT");
  }
  void Rollback() override {
    FActive = false;
    FLog.Add("ROLLBACK");
  }
  // Savepoints are only logged; the transaction stays active through all three calls.
  void Savepoint(const String& n) override { FLog.Add("SAVEPOINT " + n); }
  void ReleaseSavepoint(const String& n) override { FLog.Add("RELEASE " + n); }
  void RollbackToSavepoint(const String& n) override { FLog.Add("ROLLBACK TO " + n); }

private:
  EngineLog& FLog;
};

class FakeConnection : public TVqConnection {
public:
  explicit FakeConnection(EngineLog& log) : FLog(log) {}
  bool SetProp(int id, const Variant& value) override {
    FLog.Add("set " + std::to_string(id) + "=" + value.AsString());
    return TVqConnection::SetProp(id, value);
  }
  void SetUsername(const String& v) override {
    FLog.Add("username=" + v);
    TVqConnection::SetUsername(v);
  }
  void SetPassword(const String& v) override {
    FLog.Add("password=" + v);
    TVqConnection::SetPassword(v);
  }
  void SetServer(const String& v) override {
    FLog.Add("server=" + v);
    TVqConnection::SetServer(v);
  }
  void Connect(const String& s) override {
    // Counted before the base runs, so this is the number of attempts that reach the engine.
    ++FLog.Connects;
    FLog.Add("connect");
    TVqConnection::Connect(s);
  }
  void Disconnect() override {
    ++FLog.Disconnects;
    FLog.Add("disconnect");
    TVqConnection::Disconnect();
  }
  // The three factories pass on the connection's own log, which keeps the calls of their products
  // in the same sequence.
  std::unique_ptr<TVqCommand> NewCommand() override { return std::make_unique<FakeCommand>(FLog); }
  std::unique_ptr<TVqRecordSet> NewRecordSet() override { return std::make_unique<FakeRecordSet>(FLog); }
  std::unique_ptr<TVqTransaction> NewTransaction() override {
    return std::make_unique<FakeTransaction>(FLog);
  }

private:
  EngineLog& FLog;
};

// Answers the kind "tables" with one row per name of Tables, filtered by
// the restriction TABLE_SCHEMA.
class FakeMetaData : public TVqMetaData {
public:
  std::vector<String> GetMetaDataKinds() const override { return {"tables"}; }

protected:
  std::unique_ptr<TMemData> InternalGetMetaData(const String&, const TStringList& restrictions) override {
    auto data = std::make_unique<TMemData>();
    TDataHelper h(*data);
    h.AddField("TABLE_SCHEMA", dtString, 30);
    h.AddField("TABLE_NAME", dtString, 30);
    String schema = restrictions.GetValue("TABLE_SCHEMA");
    const char* rows[][2] = {{"public", "a"}, {"public", "b"}, {"other", "c"}};
    for (auto& r : rows) {
      // An empty restriction lets all three rows through; "public" leaves a and b.
      if (!schema.empty() && schema != r[0]) continue;
      h.InitRecord();
      h.SetFieldValue(0, Variant(String(r[0])));
      h.SetFieldValue(1, Variant(String(r[1])));
      h.AppendRecord();
    }
    // The caller gets the data open, whether or not appending has already opened it.
    if (!data->Active()) data->Open();
    return data;
  }
};

// A connection component over the fake engine; it pushes two settings of
// its own after the base's.
class FakeKdConnection : public TCustomKdConnection {
public:
  FakeKdConnection(TComponent* owner, EngineLog& log) : TCustomKdConnection(owner), FLog(log) {}
  String ClassName() const override { return "FakeKdConnection"; }
  std::unique_ptr<TVqMetaData> CreateIMetaData() const override { return std::make_unique<FakeMetaData>(); }

protected:
  TVqConnectionClass GetIConnectionClass() const override {
    // The factory captures this to reach the log, so it must not be called after the component is
    // gone.
    return [this] { return std::make_unique<FakeConnection>(FLog); };
  }
  void SetBaseConnectionProps(TVqConnection& c) override {
    // The base goes first, which puts the user name, password and server ahead of 24 in the log.
    TCustomKdConnection::SetBaseConnectionProps(c);
    c.SetProp(24, Variant(String("db")));
  }
  void SetConnectionProps(TVqConnection& c) override { c.SetProp(1005, Variant(true)); }
  void SetIConnection(TVqConnection* c) override {
    TCustomKdConnection::SetIConnection(c);
    // A null pointer means the engine connection is being let go, and is logged as such.
    FLog.Add(c ? "hook-up" : "hook-down");
  }

private:
  EngineLog& FLog;
};

class FakeKdDataSet : public TCustomKdDataSet {
public:
  using TCustomKdDataSet::TCustomKdDataSet;
};

}  // namespace zeltest
