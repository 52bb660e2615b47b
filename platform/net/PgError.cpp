/*
 * Maps severities to their English words, and builds and queries the exception that carries a
 * server or transport error. The constructors fill the fixed members, while GetField and HasField
 * search a separate list that stays empty until SetFields is called.
 */
#include "net/PgError.h"

#include <string>

namespace zel {

const char* PgSeverityName(TPgSeverity severity) {
  switch (severity) {
    case TPgSeverity::sevError: return "ERROR";
    case TPgSeverity::sevFatal: return "FATAL";
    case TPgSeverity::sevPanic: return "PANIC";
    case TPgSeverity::sevWarning: return "WARNING";
    case TPgSeverity::sevNotice: return "NOTICE";
    case TPgSeverity::sevDebug: return "DEBUG";
    case TPgSeverity::sevInfo: return "INFO";
    case TPgSeverity::sevLog: return "LOG";
    case TPgSeverity::sevUnknown: break;
  }
  // Reached for sevUnknown and for a value outside the enum, so callers never get a null pointer.
  return "";
}

EPgError::EPgError(TPgSeverity severity, String message)
    : EKdError(std::move(message)), FSeverity(severity) {}

EPgError::EPgError(TPgSeverity severity, int32_t code, String message)
    : EKdError(std::move(message)), FSeverity(severity), FErrorCode(std::to_string(code)) {}

EPgError::EPgError(TPgSeverity severity, String errorCode, String message, String detailMsg, String hint,
                   String where, String fileName, String routine, int32_t position, int32_t line)
    : EKdError(std::move(message)),
      FSeverity(severity),
      FErrorCode(std::move(errorCode)),
      FDetailMsg(std::move(detailMsg)),
      FHint(std::move(hint)),
      FWhere(std::move(where)),
      FFileName(std::move(fileName)),
      FRoutine(std::move(routine)),
      FPosition(position),
      FLine(line) {}

// Copies the first match, so a later duplicate type is hidden. An absent field and an empty one
// both give ""; HasField tells them apart.
String EPgError::GetField(char type) const {
  for (const auto& [t, v] : FFields)
    if (t == type) return v;
  return {};
}

bool EPgError::HasField(char type) const {
  for (const auto& f : FFields)
    if (f.first == type) return true;
  return false;
}

}  // namespace zel
