// The library's message texts: named, translatable resource strings.
// Load them with LoadResString at the moment of raising; "%s" places are
// filled in order by Format.
#pragma once

#include "rtl/ResStrings.h"

namespace zel {

inline constexpr ResString sUnexpectedServerResponse{"sUnexpectedServerResponse",
                                                     "Unexpected server response"};
inline constexpr ResString sUnknownAuthMethod{"sUnknownAuthMethod", "Unknown auth method"};
inline constexpr ResString sUnsupportedAuthMethod{"sUnsupportedAuthMethod", "Unsupported auth method"};
inline constexpr ResString SStoredProcNotFound{"SStoredProcNotFound",
                                               "Stored procedure \"%s\".\"%s\" not found"};
inline constexpr ResString SInvalidFieldType{"SInvalidFieldType", "Invalid field type"};
inline constexpr ResString SInvalidInputSyntax{"SInvalidInputSyntax", "Invalid input syntax for type %s"};
inline constexpr ResString SInvalidOutParamDataType{
    "SInvalidOutParamDataType",
    "DataType of %s output parameter does not correspond to the type returned by query"};
inline constexpr ResString SRowTypeNotSet{"SRowTypeNotSet", "Row type not set"};
inline constexpr ResString SBlobNeedTransaction{
    "SBlobNeedTransaction", "Active transaction is required for operations with large objects"};
inline constexpr ResString SRefCursorNeedTransaction{
    "SRefCursorNeedTransaction", "Active transaction is required for operations with REFCURSOR"};
inline constexpr ResString SFetchAllFalseNeedTransaction{
    "SFetchAllFalseNeedTransaction", "Active transaction is required for using FetchAll = False mode"};
inline constexpr ResString SInvalidParams{"SInvalidParams", "Invalid parameters specified"};
inline constexpr ResString SAuthenticationFailed{"SAuthenticationFailed", "Authentication failed"};
inline constexpr ResString SServerClosedTheConnection{"SServerClosedTheConnection",
                                                      "The server forcibly closed the connection"};
inline constexpr ResString STryToSpecifyDatabase{
    "STryToSpecifyDatabase", "Try to specify the database name in the connection settings."};
inline constexpr ResString SPostreSQLNotSupported{"SPostreSQLNotSupported",
                                                  "PostgreSQL servers are not supported"};
inline constexpr ResString SRedshiftNotSupported{"SRedshiftNotSupported",
                                                 "Redshift servers are not supported"};
inline constexpr ResString SSSLModeNotSuppoted{"SSSLModeNotSuppoted",
                                               "The SSLMode = %s is not supported when using OpenSSL"};
inline constexpr ResString SParamNameUnknown{"SParamNameUnknown", "Parameter name is unknown - %s"};
inline constexpr ResString SParamNameMissing{"SParamNameMissing", "Parameter name missing"};
inline constexpr ResString SParamValueMissing{"SParamValueMissing", "Parameter value missing"};
inline constexpr ResString SInvalidChar{"SInvalidChar", "Invalid character in non-quoted parameter value"};
inline constexpr ResString SInvalidNumericValue{"SInvalidNumericValue", "Invalid numeric value"};

// All of the module's texts, in their order (for translation tools and tests).
inline constexpr const ResString* ZelMessageTexts[] = {&sUnexpectedServerResponse,
                                                       &sUnknownAuthMethod,
                                                       &sUnsupportedAuthMethod,
                                                       &SStoredProcNotFound,
                                                       &SInvalidFieldType,
                                                       &SInvalidInputSyntax,
                                                       &SInvalidOutParamDataType,
                                                       &SRowTypeNotSet,
                                                       &SBlobNeedTransaction,
                                                       &SRefCursorNeedTransaction,
                                                       &SFetchAllFalseNeedTransaction,
                                                       &SInvalidParams,
                                                       &SAuthenticationFailed,
                                                       &SServerClosedTheConnection,
                                                       &STryToSpecifyDatabase,
                                                       &SPostreSQLNotSupported,
                                                       &SRedshiftNotSupported,
                                                       &SSSLModeNotSuppoted,
                                                       &SParamNameUnknown,
                                                       &SParamNameMissing,
                                                       &SParamValueMissing,
                                                       &SInvalidChar,
                                                       &SInvalidNumericValue};

}  // namespace zel
