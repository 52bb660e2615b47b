// The data layer's message texts, raised with the general exception class
// (EConvertError for SCannotConvertType).
#pragma once

#include "rtl/ResStrings.h"

namespace zel {

inline constexpr ResString SNotInitialized{"SNotInitialized", "%s is not initialized. Set Key first"};
inline constexpr ResString SInvalidIV{"SInvalidIV", "Invalid Initialization Vector"};
inline constexpr ResString SInvalidKeySize{
    "SInvalidKeySize", "Length from Encryption key is invalid.\r\nKeysize for %s must be %d-%d bytes"};
inline constexpr ResString SGCMBlockSize{
    "SGCMBlockSize", "GCM supports only symmetric block ciphers whose block size is 128 bits"};
inline constexpr ResString SEncryptedDataCorrupt{"SEncryptedDataCorrupt", "Encrypted data is corrupt"};
inline constexpr ResString SInvalidInputArgs{"SInvalidInputArgs", "Invalid input arguments"};
inline constexpr ResString SNumericOverflow{"SNumericOverflow", "Numeric overflow"};
inline constexpr ResString SConnectionIsClosed{"SConnectionIsClosed", "Connection is closed"};
inline constexpr ResString SConnectionNotDefined{"SConnectionNotDefined", "Connection is not defined"};
inline constexpr ResString SConnectionNotConnected{"SConnectionNotConnected", "Connection is not connected"};
inline constexpr ResString SCannotConvertType{"SCannotConvertType", "Cannot convert type"};
inline constexpr ResString SEmptySQLStatement{"SEmptySQLStatement", "No SQL statement provided"};
inline constexpr ResString SNotRows{"SNotRows", "SQL statement doesn't return rows"};

inline constexpr ResString SFieldNotFound{"SFieldNotFound", "Field '%s' not found"};
inline constexpr ResString SDataTypeNotSupported{"SDataTypeNotSupported", "Data type %d is not supported"};
inline constexpr ResString SNoConnectionsInTransaction{"SNoConnectionsInTransaction",
                                                       "No connections in transaction"};
inline constexpr ResString SConnectionInTransactionNotActive{"SConnectionInTransactionNotActive",
                                                             "Connection in transaction is not active"};
inline constexpr ResString SUnsupportedIsolationLevel{"SUnsupportedIsolationLevel",
                                                      "Unsupported transaction isolation level"};
inline constexpr ResString STransactionNotActive{"STransactionNotActive", "Transaction is not active"};
inline constexpr ResString SFetchBlockTooSmall{"SFetchBlockTooSmall",
                                               "Fetch block size must be from 1 to 65535"};

inline constexpr ResString SNoTransform{"SNoTransform", "%s has no transform routine"};
inline constexpr ResString SWholeBlocksOnly{"SWholeBlocksOnly",
                                            "%s in ECB mode transforms whole blocks of %d bytes only"};
inline constexpr ResString SKeystreamModesOnly{"SKeystreamModesOnly",
                                               "%s works in the CTR and authenticated modes only"};

}  // namespace zel
