// A data set over the engine's record set with the PostgreSQL service, a
// connection to a logged database of the scratch cluster, and the server's
// statement log read back.
#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "../Zelportal/PortalSupport.h"
#include "Zelassist/Zelservice.h"
#include "Zelkernel/Zelcommand.h"
#include "Zelkernel/Zelrecordset.h"
#include "Zelportal/PgDataSet.h"
#include "Zelportal/PgFields.h"
#include "Zelportal/Zelportal.h"
#include "Zeltypes/CursorValues.h"

namespace zeltest {

class TestPgDataSet : public zel::TCustomKdDataSet {
public:
  explicit TestPgDataSet(zel::TComponent* owner = nullptr) : zel::TCustomKdDataSet(owner) {}
  zel::TCustomPgDataSetService& Service() {
    return static_cast<zel::TCustomPgDataSetService&>(DataSetService());
  }
  zel::TCustomPgDataSetUpdater& Updater() { return *Service().PgUpdater(); }
  // The query runs in the simple protocol (0), the extended one (1), or as
  // the command chooses (-1).
  int Protocol = -1;
  // When set, the data set calls this routine (its arguments described by
  // the server) instead of running its SQL.
  std::string ProcName;
  void SetCursor(zel::TVqCursor* value) override {
    Close();
    FCursor = zel::TSharedRef<zel::TPgCursor>::Share(dynamic_cast<zel::TPgCursor*>(value));
  }

protected:
  std::unique_ptr<zel::TKdDataSetService> CreateDataSetService() override {
    return std::make_unique<zel::TCustomPgDataSetService>(*this);
  }
  std::unique_ptr<zel::TVqRecordSet> CreateIRecordSet() override {
    zel::TVqConnection* engine = Connection()->IConnection();
    auto rs = std::make_unique<zel::TPgSQLRecordSet>();
    rs->SetCommand(engine->CreateCommand());
    rs->GetCommand()->SetConnection(engine);
    if (Protocol == 0) rs->SetProp(zel::prSimpleQueryExecute, zel::Variant(true));
    if (Protocol == 1) rs->GetCommand()->SetProp(zel::prForceProtocol, zel::Variant(int32_t(1)));
    return rs;
  }
  void SetIRecordSetText(zel::TVqRecordSet& recordSet) override {
    if (ProcName.empty())
      zel::TCustomKdDataSet::SetIRecordSetText(recordSet);
    else
      recordSet.GetCommand()->CreateProcCall(ProcName, true, true);
    if (FCursor) static_cast<zel::TPgSQLCommand*>(recordSet.GetCommand())->SetCursor(FCursor.Get());
  }
  const zel::TKdFieldTypeMap& FieldTypeMap() const override {
    static const zel::TPgFieldTypeMap map;
    return map;
  }
  zel::TFieldClassMaker GetFieldClass(zel::TFieldType type) const override {
    if (zel::TFieldClassMaker make = zel::PgFieldClass(type)) return make;
    return zel::TCustomKdDataSet::GetFieldClass(type);
  }

private:
  zel::TSharedRef<zel::TPgCursor> FCursor;
};

inline constexpr const char* kLoggedDatabase = "zel_svc_logdb";

// One statement of the log: 'S' simple query, 'E' extended execution.
struct Logged {
  char Kind;
  std::string Text;
};

inline std::vector<Logged> LoggedStatements(PgOracle& admin, std::streamoff from, const std::string& user) {
  // The log is written a moment after the statement ran.
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::vector<Logged> out;
  std::istringstream in(ServerLogSince(admin, from));
  std::string line;
  Logged* last = nullptr;
  while (std::getline(in, line)) {
    bool ours = line.find(" " + user + "@" + kLoggedDatabase + " ") != std::string::npos;
    size_t p;
    if (ours && (p = line.find("LOG:  statement: ")) != std::string::npos) {
      out.push_back({'S', line.substr(p + 17)});
      last = &out.back();
    } else if (ours && (p = line.find("LOG:  execute ")) != std::string::npos) {
      out.push_back({'E', line.substr(line.find(": ", p + 14) + 2)});
      last = &out.back();
    } else if (last && !line.empty() && line[0] == '\t') {
      last->Text += "\n" + line.substr(1);
    } else {
      last = nullptr;
    }
  }
  return out;
}

inline std::streamoff LogMark(PgOracle& admin) {
  std::this_thread::sleep_for(std::chrono::milliseconds(150));
  std::streamoff end = 0;
  ServerLogSince(admin, 0, &end);
  return end;
}

// The data set a test posts through: the test subclass of the layer's data
// set with the PostgreSQL service, or the query component.
enum class TDataSetKind { Frame, Query };

inline std::string KindName(const ::testing::TestParamInfo<TDataSetKind>& info) {
  return info.param == TDataSetKind::Frame ? "Frame" : "Query";
}

// Each test works in a schema of its own in the logged database.
class UpdaterServerBase : public ::testing::Test {
protected:
  void SetUp() override {
    ZEL_REQUIRE_SERVER(env);
    FEnv = env;
    admin = std::make_unique<PgOracle>();
    EnsureDatabase(*admin, kLoggedDatabase);
    admin->Exec(std::string("ALTER DATABASE ") + kLoggedDatabase + " SET log_statement = 'all'");
    pg = std::make_unique<PgOracle>(ConnInfo());
    ASSERT_TRUE(pg->Connected());
    // The oracle's own statements stay out of the log: it holds only what
    // the components sent (and no DDL that other tests' log checks trip on).
    ASSERT_TRUE(pg->Exec("SET log_statement = 'none'").Ok);
    schema = std::string("zel_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    for (char& ch : schema)
      ch = std::isalnum(static_cast<unsigned char>(ch)) ? char(std::tolower(static_cast<unsigned char>(ch)))
                                                        : '_';
    if (Kind == TDataSetKind::Query) schema += "_q";
    ASSERT_TRUE(pg->Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE").Ok);
    ASSERT_TRUE(pg->Exec("CREATE SCHEMA " + schema).Ok);
    connection = std::make_unique<zel::TPgConnection>(nullptr);
    Configure(*connection, *env, env->Admin, kLoggedDatabase);
    connection->Connect();
  }
  void TearDown() override {
    connection.reset();
    if (pg) pg->Exec("DROP SCHEMA IF EXISTS " + schema + " CASCADE");
  }
  std::string ConnInfo() const {
    return "host=" + FEnv->Host + " port=" + std::to_string(FEnv->Port) + " dbname=" + kLoggedDatabase +
           " user=" + FEnv->Admin;
  }
  std::unique_ptr<zel::TCustomKdDataSet> Make(const std::string& sql, const std::string& keyFields = "") {
    std::unique_ptr<zel::TCustomKdDataSet> ds;
    if (Kind == TDataSetKind::Query)
      ds = std::make_unique<zel::TPgQuery>(nullptr);
    else
      ds = std::make_unique<TestPgDataSet>();
    ds->SetConnection(connection.get());
    ds->SetSQL(sql);
    ds->KeyFields = keyFields;
    return ds;
  }
  std::unique_ptr<zel::TCustomKdDataSet> Open(const std::string& sql, const std::string& keyFields = "") {
    auto ds = Make(sql, keyFields);
    ds->Open();
    return ds;
  }
  static zel::TCustomPgDataSetService& Service(zel::TCustomKdDataSet& ds) {
    return static_cast<zel::TCustomPgDataSetService&>(ds.DataSetService());
  }
  static zel::TCustomPgDataSetUpdater& Updater(zel::TCustomKdDataSet& ds) { return *Service(ds).PgUpdater(); }
  // The query runs in the simple protocol or the extended one.
  static void UseSimpleProtocol(zel::TCustomKdDataSet& ds, bool simple) {
    if (auto* query = dynamic_cast<zel::TPgQuery*>(&ds))
      query->Options().SetUnpreparedExecute(simple);
    else
      static_cast<TestPgDataSet&>(ds).Protocol = simple ? 0 : 1;
  }
  using Row = std::vector<std::optional<std::string>>;
  std::vector<Row> Rows(const std::string& sql) {
    PgResult r = pg->Exec(sql);
    EXPECT_TRUE(r.Ok) << sql << ": " << r.Error;
    return r.Rows;
  }

  TDataSetKind Kind = TDataSetKind::Frame;
  const ServerEnv* FEnv = nullptr;
  std::unique_ptr<PgOracle> admin, pg;
  std::unique_ptr<zel::TPgConnection> connection;
  std::string schema;
};

}  // namespace zeltest
