// Descriptions of user-defined server types, read from the server's type
// catalog: TPgType (any type), TPgDomainType (a domain), TPgRowType (a
// composite type with its attributes) and the PostGIS geometry and
// geography types. The engine's type cache creates a description with
// TPgType(TypeOID) on the class it wants and calls Describe(Connection,
// TypeOID), or creates a plain one and calls Describe(Connection, Name).
//
// The catalog is read through the engine's metadata kinds "DataTypes" and
// "Columns" and the engine's type map, which the engine module installs as
// hooks (ValueServices.h).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>

#include "Zeltypes/ValueServices.h"
#include "access/ObjectTypes.h"
#include "access/VqAccess.h"
#include "access/VqMemData.h"
#include "rtl/SharedObject.h"
#include "rtl/StringList.h"
#include "rtl/Types.h"

namespace zel {

// An attribute of a composite type: the data layer's attribute with the
// attribute's server type.
class TPgAttribute : public TAttribute {
public:
  uint32_t GetTypeOID() const noexcept { return FTypeOID; }
  void SetTypeOID(uint32_t value) noexcept { FTypeOID = value; }

  uint32_t FTypeOID = 0;
};

class TPgType : public TObjectType {
public:
  // Not yet described, no OID (a description by name).
  TPgType() = default;
  // Not yet described, for the type with this OID.
  explicit TPgType(uint32_t typeOID) : FTypeOID(typeOID) {}

  uint32_t GetTypeOID() const noexcept { return FTypeOID; }
  uint32_t GetBaseTypeOID() const noexcept { return FBaseTypeOID; }
  uint32_t GetTableOID() const noexcept { return FTableOID; }
  bool GetIsDescribed() const noexcept { return FIsDescribed; }
  // "schema.name" once described.
  const String& GetName() const noexcept { return Name; }

  // The kind restriction of the catalog request: a kind letter, possibly
  // followed by further restriction lines.
  virtual String TypeCodeChar() const { return String(); }
  // Runs the "DataTypes" request with these restriction lines (key=value,
  // separated by CR LF); True when a type was found, and then the OIDs, the
  // name and IsDescribed are set. Catalog errors propagate.
  virtual bool InternalDescribe(TVqConnection* connection, const String& restrictions);
  // By name: "schema.name", or a name alone in the current schema. A name
  // (or schema) that holds a control character is refused with
  // EConvertError before anything is sent.
  virtual bool Describe(TVqConnection* connection, const String& typeName);
  virtual bool Describe(TVqConnection* connection, uint32_t typeOID);

  uint32_t FTypeOID = 0;
  uint32_t FBaseTypeOID = 0;  // a domain's base type, else 0
  uint32_t FTableOID = 0;     // a composite type's relation, else 0
  bool FIsDescribed = false;
};

class TPgDomainType : public TPgType {
public:
  using TPgType::TPgType;
  String TypeCodeChar() const override { return "d"; }
};

// A composite type. After a description its attributes (TPgAttribute) lie
// one after the other in a row buffer, each at its Offset with its Size;
// Size is their sum, DataType is dtObject, and BufferSize is Size plus one
// null-flag byte per attribute.
class TPgRowType : public TPgType {
public:
  using TPgType::TPgType;
  String TypeCodeChar() const override { return "c"; }
  // The inherited description, then the attributes (whatever it found).
  bool InternalDescribe(TVqConnection* connection, const String& restrictions) override;
  // Rebuilds the attributes from the "Columns" request for TableOID.
  void DescribeAttributes(TVqConnection* connection);
  // Appends an attribute of the type the type map gave, at the end of the
  // row buffer (a text slot gets room for its 16-bit length), and updates
  // Size, DataType and BufferSize.
  TPgAttribute* AddPgAttribute(const String& name, uint32_t typeOID, const TPgAttributeTypeInfo& typeInfo);

  int32_t GetBufferSize() const noexcept { return FBufferSize; }
  TPgAttribute* GetPgAttribute(int index) const { return static_cast<TPgAttribute*>(GetAttributes(index)); }

  int32_t FBufferSize = 0;
};

class TZelgeoGeometryType : public TPgType {
public:
  using TPgType::TPgType;
  String TypeCodeChar() const override { return "b \r\nDATATYPE_NAME=geometry"; }
};

class TZelgeoGeographyType : public TPgType {
public:
  using TPgType::TPgType;
  String TypeCodeChar() const override { return "b \r\nDATATYPE_NAME=geography"; }
};

}  // namespace zel
