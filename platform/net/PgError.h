// Server and protocol errors: EPgError carries every field of an
// ErrorResponse or NoticeResponse; TPgErrors is an owning list of them (the
// notices of one message loop).
#pragma once

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "rtl/Exceptions.h"
#include "rtl/Types.h"

namespace zel {

// The severities of a server message, in this order; sevUnknown stands for a
// severity word that is none of the others.
enum class TPgSeverity : uint8_t {
  sevError = 0,
  sevFatal = 1,
  sevPanic = 2,
  sevWarning = 3,
  sevNotice = 4,
  sevDebug = 5,
  sevInfo = 6,
  sevLog = 7,
  sevUnknown = 8
};

// The English severity word ("ERROR", ...); "" for sevUnknown.
const char* PgSeverityName(TPgSeverity severity);

class EPgError : public EKdError {
public:
  EPgError(TPgSeverity severity, String message);
  // Code is kept as its decimal text (a transport's system error number).
  EPgError(TPgSeverity severity, int32_t code, String message);
  EPgError(TPgSeverity severity, String errorCode, String message, String detailMsg, String hint,
           String where, String fileName, String routine, int32_t position, int32_t line);

  const char* ClassName() const noexcept override { return "EPgError"; }

  // True when the connection cannot go on after this error (FATAL, PANIC):
  // a message loop stops reading at it.
  virtual bool IsFatalError() const {
    return FSeverity == TPgSeverity::sevFatal || FSeverity == TPgSeverity::sevPanic;
  }

  TPgSeverity GetSeverity() const { return FSeverity; }
  const String& GetErrorCode() const { return FErrorCode; }
  // The SQLSTATE (the error code text).
  const String& SqlState() const { return FErrorCode; }
  const String& GetDetailMsg() const { return FDetailMsg; }
  const String& GetHint() const { return FHint; }
  const String& GetCallStack() const { return FWhere; }  // the server's context text
  const String& GetWhere() const { return FWhere; }
  const String& GetFileName() const { return FFileName; }
  const String& GetProcedureName() const { return FRoutine; }
  const String& GetRoutine() const { return FRoutine; }
  int32_t GetPosition() const { return FPosition; }
  int32_t GetLine() const { return FLine; }

  // Every field of the server's message by its field-type byte, as received
  // (after decoding); fields the server did not send are absent.
  const std::vector<std::pair<char, String>>& GetFields() const { return FFields; }
  // The value of one field ('s' schema, 't' table, 'c' column, 'd' data
  // type, 'n' constraint, 'q' internal query, 'p' internal position, 'V'
  // non-localised severity, ...); "" when absent.
  String GetField(char type) const;
  bool HasField(char type) const;
  void SetFields(std::vector<std::pair<char, String>> fields) { FFields = std::move(fields); }
  String GetSchemaName() const { return GetField('s'); }
  String GetTableName() const { return GetField('t'); }
  String GetColumnName() const { return GetField('c'); }
  String GetDataTypeName() const { return GetField('d'); }
  String GetConstraintName() const { return GetField('n'); }

  // The component the error is reported for, set by the engine; not owned.
  std::weak_ptr<void> GetComponent() const { return FComponent; }
  void SetComponent(std::weak_ptr<void> component) { FComponent = std::move(component); }

private:
  TPgSeverity FSeverity;
  String FErrorCode;
  String FDetailMsg;
  String FHint;
  String FWhere;
  String FFileName;
  String FRoutine;
  int32_t FPosition = 0;
  int32_t FLine = 0;
  std::vector<std::pair<char, String>> FFields;
  std::weak_ptr<void> FComponent;
};

// A list of errors or notices that owns its items.
class TPgErrors {
public:
  void Add(std::unique_ptr<EPgError> error) { FItems.push_back(std::move(error)); }
  void Clear() { FItems.clear(); }
  int32_t GetCount() const { return static_cast<int32_t>(FItems.size()); }
  EPgError& operator[](int32_t index) const { return *FItems.at(static_cast<size_t>(index)); }
  auto begin() const { return FItems.begin(); }
  auto end() const { return FItems.end(); }

private:
  std::vector<std::unique_ptr<EPgError>> FItems;
};

}  // namespace zel
