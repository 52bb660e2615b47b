// Parameter values on their way to the server: as SQL literals inside the
// text of a simple query, or as Bind values in the format chosen at prepare.
#include <charconv>
#include <cmath>

#include "Zelkernel/Zelcommand.h"
#include "Zelkernel/Zelkernel.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zelmessages/Zelmessages.h"
#include "rtl/Exceptions.h"
#include "rtl/ResStrings.h"

namespace zel {

namespace {

String DoubleText(double v) {
  if (std::isnan(v)) return "'NaN'";
  if (std::isinf(v)) return v > 0 ? "'Infinity'" : "'-Infinity'";
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  return String(buf, r.ptr);
}

String QuotedText(const String& s, bool escapeSign) {
  bool backslash = s.find('\\') != String::npos;
  String out;
  out.reserve(s.size() + 3);
  if (backslash && escapeSign) out += 'E';
  out += '\'';
  for (char c : s) {
    if (c == '\'') out += '\'';
    if (c == '\\' && escapeSign) out += '\\';
    out += c;
  }
  out += '\'';
  return out;
}

[[noreturn]] void Unsupported(uint16_t dataType) {
  throw Exception("Unsupported parameter data type " + std::to_string(dataType));
}

}  // namespace

String TPgSQLCommand::InlineValue(const TParamDesc& param) const {
  const Variant v = param.GetValue();
  TPgSQLConnection* conn = FUsedConnection ? FUsedConnection : FConnection;
  bool escapeSign = !conn || conn->VersionIsEqualOrHigher(8, 2);
  switch (v.VarType()) {
    case varBoolean: return v.AsBoolean() ? "true" : "false";
    case varSingle:
    case varDouble: return DoubleText(v.AsDouble());
    default: break;
  }
  if (v.IsNumeric()) return v.AsString();
  if (v.IsObject()) Unsupported(param.GetDataType());
  return QuotedText(v.AsString(), escapeSign);
}

void TPgSQLCommand::BindValue(TPgSQLNet& dest, const Variant& value, uint16_t dataType,
                              uint16_t /*subDataType*/, TObjectType* /*objectType*/,
                              bool useBinaryFormat) const {
  if (value.IsNull() || value.IsEmpty()) {
    dest.WriteInt32(-1);
    return;
  }
  if (!useBinaryFormat) {
    String text = value.VarType() == varBoolean ? String(value.AsBoolean() ? "t" : "f") : value.AsString();
    dest.WriteInt32(static_cast<int32_t>(text.size()));
    dest.WriteBytes(reinterpret_cast<const uint8_t*>(text.data()), 0, static_cast<int32_t>(text.size()));
    return;
  }
  switch (dataType) {
    case dtInt8:
    case dtInt16:
    case dtUInt8:
      dest.WriteInt32(2);
      dest.WriteInt16(value.AsSmallint());
      return;
    case dtInt32:
    case dtUInt16:
    case dtPgOID:
      dest.WriteInt32(4);
      dest.WriteInt32(value.AsInteger());
      return;
    case dtInt64:
    case dtUInt32:
      dest.WriteInt32(8);
      dest.WriteInt64(value.AsInt64());
      return;
    case dtFloat:
      dest.WriteInt32(8);
      dest.WriteDouble(value.AsDouble());
      return;
    case dtPgSingle:
      dest.WriteInt32(4);
      dest.WriteSingle(value.AsSingle());
      return;
    case dtBoolean:
      dest.WriteInt32(1);
      dest.WriteByte(value.AsBoolean() ? 1 : 0);
      return;
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtMemo:
    case dtWideMemo:
    case dtBlob: {
      TBytes bytes =
          value.IsString() ? TBytes(value.AsString().begin(), value.AsString().end()) : value.AsBytes();
      dest.WriteInt32(static_cast<int32_t>(bytes.size()));
      dest.WriteBytes(bytes);
      return;
    }
    default: Unsupported(dataType);
  }
}

}  // namespace zel
