/*
 * Translates between server type OIDs and engine data types and caches the user types read from
 * the catalog. A column's modifier goes through DecodeTypeLength first; DetectDataType then takes
 * the OID's type from GetInternalType and adjusts it to the connection's options and the caller's
 * flags. GetInternalType answers from a fixed table where it can and otherwise asks GetType, which
 * looks in the cache before it describes the type on a connection. DataTypeToOID goes the other
 * way for parameters. The two lists, known descriptions and OIDs found to be unknown, are shared
 * state behind their own locks.
 */
#include "Zelkernel/Zeltypemap.h"

#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zelsqlinfo.h"
#include "Zeltypes/TypeDescriptions.h"

namespace zel {

namespace {

// The value types describe composite attributes through this type map.
void InstallTypeServices() {
  // The static initializer runs once per process, on the first call, even when several threads
  // construct a type map together. The services hold no connection of their own; each call passes
  // one in.
  static const bool installed = [] {
    TPgTypeServices services;
    services.DetectAttributeType = [](TVqConnection& connection, uint32_t typeOID, int32_t typeModifier,
                                      TPgAttributeTypeInfo& info) {
      auto* conn = dynamic_cast<TPgSQLConnection*>(&connection);
      ZEL_ASSERT(conn && conn->GetTypes());
      int32_t length = 0, scale = 0;
      TPgSQLTypes::DecodeTypeLength(typeOID, typeModifier, length, scale);
      info.Scale = scale;
      // Attributes are read with longStrings and oidAsInt on and the other flags off: a
      // varchar(300) attribute stays a string instead of becoming a memo, and an oid becomes
      // dtInt32 rather than a large-object reference.
      conn->GetTypes()->DetectDataType(typeOID, nullptr, info.DataType, info.SubDataType, length, info.Length,
                                       info.Scale, info.Size, info.Fixed, info.ObjectType, true, false, true,
                                       false, false, false, false, false);
    };
    services.GetCurrentSchema = [](TVqConnection& connection) {
      auto* conn = dynamic_cast<TPgSQLConnection*>(&connection);
      ZEL_ASSERT(conn);
      return conn->GetCurrentSchema();
    };
    services.SQLInfo = &PgSQLInfo();
    SetPgTypeServices(std::move(services));
    return true;
  }();
  (void)installed;
}

}  // namespace

TPgSQLTypes::TPgSQLTypes(TPgSQLConnection* connection) : FConnection(connection) { InstallTypeServices(); }

TPgSQLTypes::~TPgSQLTypes() {
  FUnknownTypes.Clear();
  FTypes.Locked([](std::vector<TPgType*>& types) {
    // Gives up the cache's one reference per description; a row type that is still held elsewhere
    // as an object type outlives the map.
    for (TPgType* type : types) type->Free();
    types.clear();
  });
}

// ---- The map --------------------------------------------------------------------

namespace {

// The types every server has, by OID; 0 for any other.
uint16_t BuiltInType(uint32_t oid) {
  switch (oid) {
    case oidBool: return dtBoolean;
    case oidBytea: return dtBlob;
    case oidChar: return dtPgChar;
    case oidName: return dtPgName;
    case oidInt8: return dtInt64;
    case oidInt2: return dtInt16;
    case oidInt4: return dtInt32;
    case oidText: return dtMemo;
    case oidOid: return dtPgOID;
    case oidPoint: return dtPgPoint;
    case oidLSeg: return dtPgLSeg;
    case oidPath: return dtPgPath;
    case oidBox: return dtPgBox;
    case oidPolygon: return dtPgPolygon;
    case oidLine: return dtPgLine;
    case oidFloat4: return dtPgSingle;
    case oidFloat8: return dtFloat;
    case oidCircle: return dtPgCircle;
    case oidMoney: return dtCurrency;
    case oidBpchar: return dtFixedChar;
    case oidVarchar: return dtString;
    case oidDate: return dtPgDate;
    case oidTime: return dtPgTime;
    case oidTimeStamp: return dtPgTimeStamp;
    case oidTimeStampTZ: return dtPgTimeStampTZ;
    case oidInterval: return dtPgInterval;
    case oidTimeTZ: return dtPgTimeTZ;
    case oidBit: return dtPgBit;
    case oidVarBit: return dtPgVarBit;
    case oidNumeric: return dtPgNumeric;
    case oidRefCursor: return dtCursor;
    case oidVoid: return dtPgVoid;
    case oidUuid: return dtGuid;
    case oidJsonb: return dtPgJsonb;
    // dtUnknown is 0, which GetInternalType takes as "not in the table". An OID without a case,
    // such as json (114), ends up as dtUnknown there, and DetectDataType then reads it as text.
    default: return dtUnknown;
  }
}

// The row types of the system catalogs that keep their OIDs below 10000.
bool IsCatalogRowType(uint32_t oid) { return oid == 71 || oid == 75 || oid == 81 || oid == 83; }

}  // namespace

uint16_t TPgSQLTypes::GetInternalType(uint32_t typeCode) {
  TSharedRef<TObjectType> objectType;
  return GetInternalType(typeCode, objectType);
}

uint16_t TPgSQLTypes::GetInternalType(uint32_t typeCode, TSharedRef<TObjectType>& objectType) {
  objectType.Reset();
  if (uint16_t dataType = BuiltInType(typeCode)) return dataType;

  TPgSQLConnection& conn = *FConnection;
  // With all three options off, no OID outside the table costs a catalog query.
  if (!conn.FEnableComposites && !conn.FEnableDomains && !conn.FEnableZelgeo) return dtUnknown;
  // Tried before the unknown list is consulted. A miss is still cheap the second time, because
  // GetType caches the undescribed entry of each class and returns it without asking the server
  // again.
  if (conn.FEnableZelgeo) {
    if (IsDescribed(GetType(typeCode, TPgTypeClass::tcGeometryType))) return dtZelgeo;
    if (IsDescribed(GetType(typeCode, TPgTypeClass::tcGeographyType))) return dtZelgeo;
  }
  // Below 10000 only the four catalog row types go on to the look-ups; from 10000 on, an OID that
  // has already failed them is skipped.
  if (typeCode < 10000 ? !IsCatalogRowType(typeCode) : IsUnknownType(typeCode)) return dtUnknown;
  if (conn.FEnableComposites) {
    TPgType* rowType = GetType(typeCode, TPgTypeClass::tcRowType);
    if (IsDescribed(rowType)) {
      objectType = AsObjectType(rowType);
      return dtObject;
    }
  }
  if (conn.FEnableDomains) {
    TPgType* domain = GetType(typeCode, TPgTypeClass::tcDomainType);
    // A domain takes the type of its base, so a domain over varchar gives dtString. The recursion
    // also resolves a domain over a domain, and fills objectType when the base is a composite.
    if (IsDescribed(domain)) return GetInternalType(BaseTypeOID(domain), objectType);
  }
  // Reached only after each enabled class has failed, so later columns of this type return at the
  // range test above.
  FUnknownTypes.Add(typeCode);
  return dtUnknown;
}

// Works in stages whose order matters: find the type, turn it to text if asked, apply the
// connection's options, fix lengths by subDataType, and compute the buffer size last. subDataType
// mostly keeps the server's type while dataType becomes what the engine stores, so the later
// stages can still tell a numeric read as text from a varchar.
void TPgSQLTypes::DetectDataType(uint32_t typeOID, const TFetchConverter* fetchConverter, uint16_t& dataType,
                                 uint16_t& subDataType, int32_t dbLength, int32_t& length, int32_t& scale,
                                 int32_t& size, bool& fixed, TSharedRef<TObjectType>& objectType,
                                 bool longStrings, bool flatBuffers, bool oidAsInt, bool enableBCD,
                                 bool enableFMTBCD, bool cursorAsString, bool unknownAsString,
                                 bool fieldsAsText) {
  const TPgSQLConnection& conn = *FConnection;
  objectType.Reset();
  fixed = typeOID == oidBpchar;
  length = dbLength;

  if (fetchConverter) {
    // A converter dictates the stored type, so the option handling below is skipped; the length
    // rules by subDataType after it still apply.
    dataType = fetchConverter->DestDataType;
    subDataType = GetInternalType(typeOID, objectType);
    if (dataType == dtString && conn.FCharLength >= 2) length *= conn.FCharLength;
  } else {
    dataType = subDataType = GetInternalType(typeOID, objectType);
    bool asText = fieldsAsText;
    // These types have no engine form of their own here, or only one that an option enables; the
    // rest become text only through fieldsAsText.
    switch (dataType) {
      case dtUnknown:
      case dtFixedChar:
      case dtPgVoid:
      case dtPgName:
      case dtPgChar:
      case dtPgBit:
      case dtPgVarBit: asText = true; break;
      case dtCursor: asText = asText || cursorAsString; break;
      case dtPgInterval: asText = asText || conn.FIntervalAsString; break;
      case dtPgPoint:
      case dtPgLSeg:
      case dtPgBox:
      case dtPgPath:
      case dtPgPolygon:
      case dtPgCircle:
      case dtPgLine: asText = asText || !conn.FEnableGeometrics; break;
      case dtZelgeo: asText = asText || !conn.FEnableZelgeo; break;
      default: break;
    }
    if (asText) dataType = dtString;

    switch (dataType) {
      case dtPgDate: dataType = conn.FEnablePgTimeStamps ? dtPgDate : dtDate; break;
      case dtPgTime: dataType = conn.FEnablePgTimeStamps ? dtPgTime : dtTime; break;
      case dtPgTimeStamp: dataType = conn.FEnablePgTimeStamps ? dtPgTimeStamp : dtDateTime; break;
      // The zone survives only in subDataType, which stays dtPgTimeStampTZ; DataTypeToOID reads it
      // there to send timestamptz again. dtPgTimeTZ works the same way.
      case dtPgTimeStampTZ: dataType = conn.FEnablePgTimeStamps ? dtPgTimeStamp : dtDateTime; break;
      case dtPgTimeTZ: dataType = conn.FEnablePgTimeStamps ? dtPgTime : dtTime; break;
      case dtPgOID: dataType = oidAsInt ? dtInt32 : dtPgLargeObject; break;
      case dtPgSingle: dataType = dtFloat; break;
      case dtPgJsonb: dataType = conn.FUseUnicode ? dtWideMemo : dtMemo; break;
      case dtMemo:
        if (conn.FUseUnicode) dataType = dtWideMemo;
        break;
      case dtPgNumeric:
      case dtPgNumericUnbounded:
        if (conn.FEnableNumerics) {
          dataType = dtPgNumeric;
          // Precision and scale are both 0 when the column has no modifier, which marks a NUMERIC
          // without declared precision.
          if (length + scale == 0) subDataType = dtPgNumericUnbounded;
        } else {
          // BCD is taken when wanted and the number fits the connection's limits, else FMTBCD if
          // enabled. With neither wanted the value becomes a float; with BCD wanted but too small
          // and FMTBCD off, it stays BCD.
          bool bcdWanted = enableBCD || conn.FEnableBCD;
          if (bcdWanted && conn.FBCDPrecision >= 1 && length + scale <= conn.FBCDPrecision &&
              scale <= conn.FBCDScale)
            dataType = dtBCD;
          else if (enableFMTBCD || conn.FEnableFMTBCD)
            dataType = dtFMTBCD;
          else if (!bcdWanted)
            dataType = dtFloat;
          else
            dataType = dtBCD;
        }
        break;
      case dtString:
        // Turns a length in characters into one in bytes: varchar(10) with FCharLength 4 gives 40.
        // All limits below compare the enlarged length.
        if (conn.FCharLength >= 2) length *= conn.FCharLength;
        if (subDataType == dtPgNumeric && length >= 1) {
          // Room for the sign and the point; a scale of the precision or more
          // also writes a leading zero ("-0.00123" for numeric(3,5)).
          if (scale >= length)
            length = scale + 3;
          else
            length += 2;
        }
        // Text without a declared length becomes a memo, or gets 8191 with unknownAsString; that
        // is over 255, so without longStrings it still ends as a memo. The four excluded types
        // stay strings because the switch on subDataType below gives them a length.
        if (length == 0 && subDataType != dtCursor && subDataType != dtPgVoid && subDataType != dtPgName &&
            subDataType != dtPgChar) {
          if (unknownAsString)
            length = 8191;
          else
            dataType = dtMemo;
        }
        if (dataType != dtMemo) {
          // From 65536 on the length is dropped with the change to memo; from 256 to 65535 a memo
          // keeps its length, and longStrings prevents the change.
          if (length >= 65536) {
            dataType = dtMemo;
            length = 0;
          } else if (length >= 256 && !longStrings) {
            dataType = dtMemo;
          }
        }
        if (conn.FUseUnicode) {
          if (dataType == dtString) {
            dataType = dtWideString;
          } else if (dataType == dtMemo) {
            dataType = dtWideMemo;
            if (subDataType == dtString) subDataType = dtWideString;
          }
        }
        break;
      default: break;
    }
  }

  switch (subDataType) {
    case dtPgName: length = conn.FRedshiftConnection ? 127 : 63; break;
    case dtGuid: length = 38; break;
    case dtCursor: length = 63; break;
    case dtPgVoid: length = 0; break;
    case dtPgChar: length = 1; break;
    case dtPgNumeric:
    case dtPgNumericUnbounded:
      // Digits are capped at 32, and a scale above the precision raises the precision:
      // numeric(3,5) becomes 5 and 5. PostgreSQL keeps a negative scale in 11 bits of the
      // modifier, so numeric(5,-2) arrives here with scale 2046, which is no count of decimals and
      // becomes 0.
      if (dataType == dtFMTBCD) {
        if (length > 32) length = 32;
        if (scale > length) {
          if (scale < 1001) {
            if (scale > 32) scale = 32;
            length = scale;
          } else {
            scale = 0;
          }
        }
      } else if (dataType == dtBCD) {
        // The caps work separately: numeric(20,6) comes out as 18 digits with 4 decimals.
        if (length > 18) length = 18;
        if (scale > 4) scale = 4;
      } else if (dataType == dtFloat && scale >= 1001) {
        scale = 0;
      }
      break;
    default: break;
  }

  // Declared strings of length 32 or more move to the Ext types unless flatBuffers is set:
  // varchar(50) does, varchar(20) does not. Unknown and fixed-char types follow only with
  // unknownAsString.
  if (!flatBuffers && length >= 32 &&
      (subDataType == dtString || subDataType == dtWideString ||
       ((subDataType == dtUnknown || subDataType == dtFixedChar) && unknownAsString))) {
    if (dataType == dtString)
      dataType = dtExtString;
    else if (dataType == dtWideString)
      dataType = dtExtWideString;
  }

  // Must stay last, since both the type and the length may change up to this point.
  size = GetBufferSize(dataType, length);
}

// Several server types share one engine type, so subDataType decides between them: dtDateTime is
// sent as timestamptz only if the sub type says so. The server has no unsigned integers, so
// dtUInt16 goes as int4 and dtUInt32 as int8, which hold their full range.
uint32_t TPgSQLTypes::DataTypeToOID(uint16_t dataType, uint16_t subDataType) {
  switch (dataType) {
    case dtUnknown: return oidUnknown;
    case dtInt8:
    case dtInt16:
    case dtUInt8: return oidInt2;
    case dtInt32: return subDataType == dtPgOID ? oidOid : oidInt4;
    case dtInt64:
    case dtUInt32: return oidInt8;
    case dtUInt16: return oidInt4;
    case dtFloat: return oidFloat8;
    case dtCurrency: return oidMoney;
    case dtBCD:
    case dtFMTBCD: return oidNumeric;
    case dtDate: return oidDate;
    case dtTime: return subDataType == dtPgTimeTZ ? oidTimeTZ : oidTime;
    case dtDateTime: return subDataType == dtPgTimeStampTZ ? oidTimeStampTZ : oidTimeStamp;
    case dtBoolean: return oidBool;
    case dtBlob: return oidBytea;
    case dtMemo:
    case dtWideMemo: return oidText;
    case dtGuid: return oidUuid;
    case dtCursor: return oidRefCursor;
    case dtPgNumeric:
    case dtPgNumericUnbounded: return oidNumeric;
    case dtPgLargeObject: return oidOid;
    case dtPgDate: return oidDate;
    case dtPgTime: return subDataType == dtPgTimeTZ ? oidTimeTZ : oidTime;
    case dtPgTimeStamp: return subDataType == dtPgTimeStampTZ ? oidTimeStampTZ : oidTimeStamp;
    case dtPgInterval: return oidInterval;
    case dtPgTimeStampTZ: return oidTimeStampTZ;
    case dtPgTimeTZ: return oidTimeTZ;
    case dtPgPoint: return oidPoint;
    case dtPgLSeg: return oidLSeg;
    case dtPgBox: return oidBox;
    case dtPgPath: return oidPath;
    case dtPgPolygon: return oidPolygon;
    case dtPgCircle: return oidCircle;
    case dtPgLine: return oidLine;
    // Takes the string types and whatever else has no case, such as dtPgJsonb.
    default: return oidVarchar;
  }
}

void TPgSQLTypes::DecodeTypeLength(uint32_t typeOID, int32_t typeModifier, int32_t& length, int32_t& scale) {
  length = 0;
  scale = 0;
  switch (typeOID) {
    case oidBpchar:
    case oidVarchar:
      // The modifier counts a 4-byte header: varchar(20) carries 24. A modifier of -1 means none
      // was declared and leaves the length 0. Bit types have no such header.
      if (typeModifier != -1) length = typeModifier - 4;
      break;
    case oidBit:
    case oidVarBit:
      if (typeModifier != -1) length = typeModifier;
      break;
    case oidNumeric:
      if (typeModifier != -1) {
        // Precision sits in the high 16 bits and scale in the low ones: numeric(10,2) carries
        // 655366, less 4 is 655362, which splits into 10 and 2.
        uint32_t m = static_cast<uint32_t>(typeModifier) - 4u;
        length = static_cast<int32_t>(m >> 16);
        scale = static_cast<int32_t>(m & 0xFFFFu);
      }
      break;
    case oidTime:
    case oidTimeStamp:
    case oidTimeStampTZ:
    // Counts from the full six fractional digits: timestamp(3) gives -3, while timestamp(6) and a
    // column without modifier both give 0.
    case oidTimeTZ: scale = typeModifier >= 0 ? typeModifier - 6 : 0; break;
    default: break;
  }
}

// ---- The type cache ----------------------------------------------------------------

bool TPgSQLTypes::IsDescribed(TPgType* type) { return type && type->FIsDescribed; }

uint32_t TPgSQLTypes::BaseTypeOID(TPgType* domain) { return domain->FBaseTypeOID; }

TSharedRef<TObjectType> TPgSQLTypes::AsObjectType(TPgType* rowType) {
  return TSharedRef<TObjectType>::Share(rowType);
}

bool TPgSQLTypes::IsOfClass(TPgType* type, TPgTypeClass typeClass) {
  switch (typeClass) {
    // Accepts entries of whatever class, so a look-up for tcType can return a row type or a
    // domain.
    case TPgTypeClass::tcType: return true;
    case TPgTypeClass::tcRowType: return dynamic_cast<TPgRowType*>(type) != nullptr;
    case TPgTypeClass::tcDomainType: return dynamic_cast<TPgDomainType*>(type) != nullptr;
    case TPgTypeClass::tcGeometryType: return dynamic_cast<TZelgeoGeometryType*>(type) != nullptr;
    case TPgTypeClass::tcGeographyType: return dynamic_cast<TZelgeoGeographyType*>(type) != nullptr;
  }
  return false;
}

TPgType* TPgSQLTypes::CreateType(uint32_t typeCode, TPgTypeClass typeClass) {
  switch (typeClass) {
    case TPgTypeClass::tcRowType: return new TPgRowType(typeCode);
    case TPgTypeClass::tcDomainType: return new TPgDomainType(typeCode);
    case TPgTypeClass::tcGeometryType: return new TZelgeoGeometryType(typeCode);
    case TPgTypeClass::tcGeographyType: return new TZelgeoGeographyType(typeCode);
    case TPgTypeClass::tcType: break;
  }
  return new TPgType(typeCode);
}

TPgType* TPgSQLTypes::FindType(uint32_t typeCode, TPgTypeClass typeClass) {
  return FTypes.Locked([&](std::vector<TPgType*>& types) {
    TPgType* found = nullptr;
    // One OID may have several entries, since GetInternalType tries one class after another and
    // each miss leaves an undescribed one. The search therefore goes on past undescribed entries
    // until it meets a described one.
    for (TPgType* type : types) {
      if (type->FTypeOID != typeCode || !IsOfClass(type, typeClass)) continue;
      found = type;
      if (type->FIsDescribed) break;
    }
    return found;
  });
}

// The caller passes the name already in the form "schema"."name"; entries without a name are
// passed over.
TPgType* TPgSQLTypes::FindType(const String& name, TPgTypeClass typeClass) {
  // Names compare in one form: every part quoted, as the server spells it.
  return FTypes.Locked([&](std::vector<TPgType*>& types) -> TPgType* {
    for (TPgType* type : types)
      if (IsOfClass(type, typeClass) && !type->Name.empty() &&
          PgSQLInfo().NormalizeName(type->Name, true, false) == name)
        return type;
    return nullptr;
  });
}

bool TPgSQLTypes::IsUnknownType(uint32_t typeCode) {
  return FUnknownTypes.Locked([&](std::vector<uint32_t>& oids) {
    for (uint32_t oid : oids)
      if (oid == typeCode) return true;
    return false;
  });
}

TPgSQLConnection* TPgSQLTypes::DescribeConnection(bool& borrowed) {
  TZelwire* protocol = FConnection->GetProtocol();
  // A query can start only on a protocol that is ready; while a result is still being read, for
  // instance, the description has to run on another connection.
  borrowed = FConnection->FMultipleConnections || !protocol ||
             protocol->GetProtocolState() != TPgProtocolState::psIsReadyForQuery;
  return borrowed ? FConnection->QuerySwapConnection() : FConnection;
}

namespace {

// Gives a borrowed fetch connection back on every path.
class TDescribeConnection {
public:
  TDescribeConnection(TPgSQLConnection* owner, TPgSQLConnection* conn, bool borrowed)
      : FOwner(owner), FConn(conn), FBorrowed(borrowed) {}
  // A copy would hand the same borrowed connection back twice.
  TDescribeConnection(const TDescribeConnection&) = delete;
  TDescribeConnection& operator=(const TDescribeConnection&) = delete;
  ~TDescribeConnection() {
    if (FBorrowed) FOwner->ReturnSwapConnection(FConn);
  }
  TPgSQLConnection* Get() const { return FConn; }

private:
  TPgSQLConnection* FOwner;
  TPgSQLConnection* FConn;
  bool FBorrowed;
};

}  // namespace

// Never returns null: an OID the server does not know gives an entry that is not described, and
// caching it keeps the next call from asking again. The list is not locked while the server is
// queried, so two threads may each add an entry for the same OID; both stay until the map is
// destroyed.
TPgType* TPgSQLTypes::GetType(uint32_t typeCode, TPgTypeClass typeClass) {
  if (TPgType* cached = FindType(typeCode, typeClass)) return cached;
  bool borrowed = false;
  TPgSQLConnection* conn = DescribeConnection(borrowed);
  TDescribeConnection guard(FConnection, conn, borrowed);
  // The reference frees the new object if Describe throws; Detach then passes that reference on to
  // the list.
  TSharedRef<TPgType> type = TSharedRef<TPgType>::Adopt(CreateType(typeCode, typeClass));
  type->Describe(conn, typeCode);
  TPgType* result = type.Detach();
  FTypes.Add(result);
  return result;
}

TPgType* TPgSQLTypes::GetType(const String& name, TPgTypeClass typeClass) {
  const TPgSQLInfo& info = PgSQLInfo();
  String schema, objName;
  info.SplitObjectName(name, schema, objName);
  // A name without a schema is looked up in the connection's cached schema: address with public
  // becomes "public"."address".
  String schemaPart = schema.empty() ? info.Quote(FConnection->GetCachedSchema(), '"', '"')
                                     : info.NormalizeName(schema, true, false);
  String fullName = schemaPart + "." + info.NormalizeName(objName, true, false);
  if (TPgType* cached = FindType(fullName, typeClass)) return cached;

  bool borrowed = false;
  TPgSQLConnection* conn = DescribeConnection(borrowed);
  TDescribeConnection guard(FConnection, conn, borrowed);
  // The OID is not known yet, hence 0; the check after Describe relies on FTypeOID being filled by
  // then.
  TSharedRef<TPgType> type = TSharedRef<TPgType>::Adopt(CreateType(0, typeClass));
  // Unlike a miss by OID, this one is not cached, so asking for the same name again goes back to
  // the server.
  if (!type->Describe(conn, name)) return nullptr;
  // A type already known by its OID keeps its one description.
  TPgType* known = FindType(type->FTypeOID, typeClass);
  // The new object is dropped here with its reference, so pointers handed out earlier remain the
  // ones in use.
  if (known && known->FIsDescribed) return known;
  TPgType* result = type.Detach();
  FTypes.Add(result);
  return result;
}

TPgRowType* TPgSQLTypes::GetRowType(uint32_t typeCode) {
  // The cast holds because FindType filters by class and CreateType builds that very class; the
  // other typed getters depend on the same pairing.
  return static_cast<TPgRowType*>(GetType(typeCode, TPgTypeClass::tcRowType));
}

TPgRowType* TPgSQLTypes::GetRowType(const String& name) {
  // May be nullptr when the server does not know the name, unlike the look-up by OID.
  return static_cast<TPgRowType*>(GetType(name, TPgTypeClass::tcRowType));
}

TPgDomainType* TPgSQLTypes::GetDomainType(uint32_t typeCode) {
  return static_cast<TPgDomainType*>(GetType(typeCode, TPgTypeClass::tcDomainType));
}

TZelgeoGeometryType* TPgSQLTypes::GetZelgeoGeometryType(uint32_t typeCode) {
  return static_cast<TZelgeoGeometryType*>(GetType(typeCode, TPgTypeClass::tcGeometryType));
}

TZelgeoGeographyType* TPgSQLTypes::GetZelgeoGeographyType(uint32_t typeCode) {
  return static_cast<TZelgeoGeographyType*>(GetType(typeCode, TPgTypeClass::tcGeographyType));
}

}  // namespace zel
