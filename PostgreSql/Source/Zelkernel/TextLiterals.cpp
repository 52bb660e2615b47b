// Values as PostgreSQL text: SQL literals for statements run through the
// simple query protocol, COPY text fields and the attributes of row literals.
#include "Zelkernel/Zelconverters.h"

#include <charconv>
#include <cmath>

#include "VqFunctions/VqFunctions.h"
#include "Zelkernel/Zelkernel.h"
#include "Zeltypes/RowValues.h"
#include "Zeltypes/ValueServices.h"
#include "access/KdConsts.h"
#include "rtl/CodePages.h"
#include "rtl/FormatSettings.h"
#include "rtl/NumberText.h"

namespace zel {

namespace {

bool IsUtf8Client(uint32_t clientEncoding) { return clientEncoding == 0 || clientEncoding == CP_UTF8; }

// An escape of a byte of 128 or above hands the server that byte in its own
// encoding, which is the character meant only when the client speaks the
// server's encoding. A server that is not UTF-8 is taken to speak what the
// client does unless the client speaks UTF-8.
bool ClientIsServerEncoding(bool unicodeServer, uint32_t clientEncoding) {
  return unicodeServer == IsUtf8Client(clientEncoding);
}

// The escaping itself. escapeHigh: bytes of 127 and above are escaped;
// doubled: the escapes are meant for the bytea input behind a literal or a
// COPY field, so their backslashes are doubled; octal: three octal digits,
// else two hexadecimal ones.
String EscapeBytes(const uint8_t* data, size_t count, bool escapeHigh, bool stringQuote, bool byteaQuote,
                   bool loaderQuote, bool escapeSign, bool octal) {
  String out;
  if (!stringQuote && !byteaQuote && !loaderQuote) {
    out.assign(reinterpret_cast<const char*>(data), count);
    return out;
  }
  out.reserve(count + 2);
  if (stringQuote) out += '\'';
  bool doubled = byteaQuote && (stringQuote || loaderQuote);
  bool escaped = false;
  size_t runStart = 0;
  auto flush = [&](size_t end) {
    if (end > runStart) out.append(reinterpret_cast<const char*>(data) + runStart, end - runStart);
  };
  static const char hexDigits[] = "0123456789ABCDEF";
  for (size_t i = 0; i < count; ++i) {
    uint8_t b = data[i];
    bool plain = b >= 32 && b != '\\' && (b < 127 || !escapeHigh) && !(stringQuote && b == '\'');
    if (plain) continue;
    flush(i);
    runStart = i + 1;
    escaped = true;
    if (b == '\\') {
      out += doubled ? "\\\\\\\\" : "\\\\";
    } else if (b == '\'') {
      out += "''";
    } else if (octal) {
      out += doubled ? "\\\\" : "\\";
      out += static_cast<char>('0' + (b >> 6));
      out += static_cast<char>('0' + ((b >> 3) & 7));
      out += static_cast<char>('0' + (b & 7));
    } else {
      out += doubled ? "\\\\x" : "\\x";
      out += hexDigits[b >> 4];
      out += hexDigits[b & 15];
    }
  }
  flush(count);
  if (stringQuote) {
    out += '\'';
    if (escapeSign && escaped) out.insert(out.begin(), 'E');
  }
  return out;
}

String EscapeText(const String& value, bool useUnicode, bool unicodeServer, bool stringQuote, bool byteaQuote,
                  bool loaderQuote, bool escapeSign, uint32_t clientEncoding) {
  if (!stringQuote && !byteaQuote && !loaderQuote) return value;
  bool escapeHigh =
      byteaQuote || ((useUnicode || unicodeServer) && ClientIsServerEncoding(unicodeServer, clientEncoding));
  // Bytes that stay as they are stay UTF-8 text, which the connection
  // converts on the way out; escaped ones are the client encoding's bytes.
  RawByteString converted;
  const RawByteString* bytes = &value;
  if (escapeHigh && !IsUtf8Client(clientEncoding)) {
    converted = Utf8ToCodePage(clientEncoding, value);
    bytes = &converted;
  }
  return EscapeBytes(reinterpret_cast<const uint8_t*>(bytes->data()), bytes->size(), escapeHigh, stringQuote,
                     byteaQuote, loaderQuote, escapeSign, unicodeServer || byteaQuote);
}

// The local offset from UTC (seconds east) in force at a local day and
// time.
int32_t LocalOffsetAt(int32_t days, int64_t ticks) {
  return GetUTCOffset(TPgTimeStamp::ToDateTime(days, ticks), true);
}

String IntegerText(int64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

String UnsignedText(uint64_t value) {
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

// Four-decimal fixed point in its shortest form.
String CurrencyText(Currency value) { return CurrToStr(value, TFormatSettings::Invariant()); }

// A currency value to the cent, rounded as the binary writer rounds it (halves away from zero);
// no detour through a double, which drops cents from about 9e13 on.
String MoneyText(Currency value) {
  int64_t scaled = value.Scaled;
  int64_t cents = scaled / 100 + (scaled % 100 >= 50 ? 1 : scaled % 100 <= -50 ? -1 : 0);
  uint64_t magnitude = cents < 0 ? 0 - static_cast<uint64_t>(cents) : static_cast<uint64_t>(cents);
  String text = cents < 0 ? "-" : "";
  text += UnsignedText(magnitude / 100);
  text += '.';
  text += static_cast<char>('0' + magnitude % 100 / 10);
  text += static_cast<char>('0' + magnitude % 10);
  return text;
}

String MoneyText(double value) {
  if (!std::isfinite(value))
    throw EConvertError("Invalid money value: " + TPgTextConverter::DoubleToText(value));
  char buf[400];
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed, 2);
  String text(buf, r.ptr);
  if (text == "-0.00") text = "0.00";
  return text;
}

// The text of a value given for a string: numbers without the locale's
// separators, as every number in SQL text.
String StringForm(const Variant& value) {
  switch (value.VarType()) {
    case varSingle: return TPgTextConverter::SingleToText(value.AsSingle());
    case varDouble: return TPgTextConverter::DoubleToText(value.AsDouble());
    case varCurrency: return CurrencyText(value.AsCurrency());
    case varFMTBcdCode: return BcdToStr(value.AsBcd(), TFormatSettings::Invariant());
    default: return VarToStr(value);
  }
}

bool IsSpecialFloatText(const String& text) {
  return text == "NaN" || text == "Infinity" || text == "-Infinity";
}

}  // namespace

String TPgTextConverter::DoubleToText(double value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

String TPgTextConverter::SingleToText(float value) {
  if (std::isnan(value)) return "NaN";
  if (std::isinf(value)) return value > 0 ? "Infinity" : "-Infinity";
  char buf[32];
  auto r = std::to_chars(buf, buf + sizeof buf, value);
  return String(buf, r.ptr);
}

String TPgTextConverter::ValueToText(const Variant& value, uint16_t dataType, uint16_t subDataType,
                                     bool useUnicode, bool unicodeServer, bool quote, bool loaderQuote,
                                     bool escapeSign, bool forceTimezone, uint32_t clientEncoding) {
  String text;
  bool bare = false;  // a number: never quoted
  switch (dataType) {
    case dtUnknown:
    case dtString:
    case dtExtString:
    case dtWideString:
    case dtExtWideString:
    case dtFixedChar: text = StringForm(value); break;
    case dtInt8:
    case dtInt16:
      text = IntegerText(value.AsSmallint());
      bare = true;
      break;
    case dtInt32:
      text = IntegerText(value.AsInteger());
      bare = true;
      break;
    case dtInt64:
      text = IntegerText(value.AsInt64());
      bare = true;
      break;
    case dtUInt8:
      text = UnsignedText(value.AsByte());
      bare = true;
      break;
    case dtUInt16:
      text = UnsignedText(value.AsWord());
      bare = true;
      break;
    case dtUInt32:
      text = UnsignedText(value.AsLongWord());
      bare = true;
      break;
    case dtSingle:
    case dtPgSingle:
      text = SingleToText(value.AsSingle());
      bare = !IsSpecialFloatText(text);
      break;
    case dtFloat:
      text = DoubleToText(value.AsDouble());
      bare = !IsSpecialFloatText(text);
      break;
    case dtCurrency:
      text = value.VarType() == varCurrency ? MoneyText(value.AsCurrency()) : MoneyText(value.AsDouble());
      break;
    case dtBCD:
      text = CurrencyText(value.AsCurrency());
      bare = true;
      break;
    case dtFMTBCD:
      // Text keeps its scale ('1.500' stays 1.500); a BCD value has lost it already.
      text = value.IsString() ? PgNumericToText(value)
                              : BcdToStr(VarToFmtBcd(value), TFormatSettings::Invariant());
      bare = true;
      break;
    case dtDate:
    case dtPgDate: text = DateToText(value); break;
    case dtTime:
    case dtPgTime:
    case dtPgTimeTZ: text = TimeToText(value, subDataType == dtPgTimeTZ); break;
    case dtDateTime:
    case dtSQLTimeStamp:
    case dtSQLTimeStampOffset:
    case dtPgTimeStamp:
    case dtPgTimeStampTZ:
      text = TimeStampToText(value, subDataType == dtPgTimeStampTZ || forceTimezone);
      break;
    case dtBoolean: text = BooleanToText(value); break;
    case dtBytes:
    case dtVarBytes:
    case dtBlob:
    case dtMemo:
    case dtWideMemo: {
      bool binary = dataType == dtBlob || dataType == dtBytes || dataType == dtVarBytes;
      return BlobToText(value, useUnicode && !binary, unicodeServer, quote, binary, loaderQuote, escapeSign,
                        clientEncoding);
    }
    case dtObject: text = PgRowToText(value); break;
    case dtGuid: text = GUIDToText(value); break;
    case dtCursor: text = CursorToText(value, useUnicode); break;
    case dtPgNumeric: text = PgNumericToText(value); break;
    case dtPgLargeObject:
      text = LargeObjectToText(value);
      bare = true;
      break;
    case dtPgInterval: text = IntervalToText(value); break;
    case dtPgPoint:
    case dtPgLSeg:
    case dtPgBox:
    case dtPgPath:
    case dtPgPolygon:
    case dtPgCircle:
    case dtPgLine: text = PgGeometricToText(value, dataType); break;
    case dtZelgeo: text = ZelgeoToText(value, dataType); break;
    default: AssertionFailed(IntegerText(dataType).c_str(), __FILE__, __LINE__);
  }
  if (bare) {
    // A bare negative number inlined after a minus sign would start a
    // comment ("a--1"): it gets a blank of its own.
    if (quote && !text.empty() && text[0] == '-') text.insert(text.begin(), ' ');
    return text;
  }
  return EscapeText(text, useUnicode, unicodeServer, quote, false, loaderQuote, escapeSign, clientEncoding);
}

String TPgTextConverter::EscapeString(const String& value, bool useUnicode, bool unicodeServer,
                                      bool stringQuote, bool byteaQuote, bool loaderQuote, bool escapeSign,
                                      uint32_t clientEncoding) {
  return EscapeText(value, useUnicode, unicodeServer, stringQuote, byteaQuote, loaderQuote, escapeSign,
                    clientEncoding);
}

String TPgTextConverter::EscapeBuffer(const TBytes& value, bool useUnicode, bool unicodeServer,
                                      bool stringQuote, bool byteaQuote, bool loaderQuote, bool escapeSign) {
  return EscapeBytes(value.data(), value.size(), useUnicode || byteaQuote || unicodeServer, stringQuote,
                     byteaQuote, loaderQuote, escapeSign, unicodeServer || byteaQuote);
}

String TPgTextConverter::BlobToText(const Variant& value, bool useUnicode, bool unicodeServer,
                                    bool stringQuote, bool byteaQuote, bool loaderQuote, bool escapeSign,
                                    uint32_t clientEncoding) {
  if (value.VarType() == varBytes) {
    TBytes bytes = value.AsBytes();
    return EscapeBytes(bytes.data(), bytes.size(), true, stringQuote, byteaQuote, loaderQuote, escapeSign,
                       true);
  }
  if (value.IsObject()) {
    TBlob* blob = dynamic_cast<TBlob*>(value.AsObject());
    if (!blob) throw Exception(LoadResString(SCannotConvertType));
    if (byteaQuote) {
      String bytes;
      blob->CheckValue();
      for (PPieceHeader piece = blob->FirstPiece(); piece; piece = piece->Next)
        bytes.append(reinterpret_cast<const char*>(piece->Data()), piece->Used);
      return EscapeBytes(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size(), true, stringQuote,
                         true, loaderQuote, escapeSign, true);
    }
    return EscapeText(blob->GetAsString(), useUnicode, unicodeServer, stringQuote, false, loaderQuote,
                      escapeSign, clientEncoding);
  }
  if (value.IsString()) {
    if (const String* held = value.StringPtr(); held && !byteaQuote)
      return EscapeText(*held, useUnicode, unicodeServer, stringQuote, false, loaderQuote, escapeSign,
                        clientEncoding);
    String text = value.AsString();
    if (byteaQuote) {
      // Text given for binary data stands for its bytes in the client
      // encoding; 8-bit text for the bytes it holds.
      if (value.VarType() != varString && !IsUtf8Client(clientEncoding))
        text = Utf8ToCodePage(clientEncoding, text);
      return EscapeBytes(reinterpret_cast<const uint8_t*>(text.data()), text.size(), true, stringQuote, true,
                         loaderQuote, escapeSign, true);
    }
    return EscapeText(text, useUnicode, unicodeServer, stringQuote, false, loaderQuote, escapeSign,
                      clientEncoding);
  }
  throw Exception(LoadResString(SCannotConvertType));
}

String TPgTextConverter::BooleanToText(const Variant& value) { return value.AsBoolean() ? "t" : "f"; }

String TPgTextConverter::DateToText(const Variant& value) {
  TSharedRef<TCustomPgTimeStamp> date = VarToPgDate(value);
  int32_t days = date->GetDays();
  if (days == PgDaysPosInfinity || date->GetTicks() == PgTicksPosInfinity) return "infinity";
  if (days == PgDaysNegInfinity || date->GetTicks() == PgTicksNegInfinity) return "-infinity";
  return TPgDate::ConvertToString(days, PgDateParamFormat, TFormatSettings::Invariant());
}

String TPgTextConverter::TimeToText(const Variant& value, bool hasTimeZone) {
  TSharedRef<TCustomPgTimeStamp> time = VarToPgTime(value, true);
  int64_t ticks = time->GetTicks();
  if (ticks == PgTicksPosInfinity || ticks == PgTicksNegInfinity)
    throw EConvertError(LoadResString(SCannotConvertType));
  int32_t offset = 0;
  if (hasTimeZone) {
    // A time keeps the zone it was given in (read from the server, parsed
    // from text or the local one of a date-time); a time stamp's time of
    // day is local.
    if (auto* pgTime = dynamic_cast<TPgTime*>(time.Get()))
      offset = pgTime->GetStoredTimeZoneOffset();
    else
      offset = LocalOffsetAt(time->GetDays(), ticks);
    if (offset == PgNoTimeZone) offset = GetCurrentUTCOffset();
  }
  return TPgTime::ConvertToString(ticks, hasTimeZone, offset, PgTimeParamFormat,
                                  TFormatSettings::Invariant());
}

String TPgTextConverter::TimeStampToText(const Variant& value, bool hasTimeZone) {
  TSharedRef<TCustomPgTimeStamp> stamp = VarToPgTimeStamp(value);
  int32_t days = stamp->GetDays();
  int64_t ticks = stamp->GetTicks();
  if (ticks == PgTicksPosInfinity || days == PgDaysPosInfinity) return "infinity";
  if (ticks == PgTicksNegInfinity || days == PgDaysNegInfinity) return "-infinity";
  int32_t offset = 0;
  if (hasTimeZone) {
    offset = LocalOffsetAt(days, ticks);
    // A time stamp read with its zone keeps the offset it was read with:
    // local time near the end of summer time stands for two instants, and
    // one read as UTC has the offset 0. The offset is taken only while it
    // still fits the value (a value changed since is local time again).
    auto* pgStamp = dynamic_cast<TPgTimeStamp*>(stamp.Get());
    if (pgStamp && pgStamp->GetHasTimeZone() && pgStamp->GetStoredTimeZoneOffset() != offset) {
      int32_t stored = pgStamp->GetStoredTimeZoneOffset();
      int32_t utcDays = days;
      int64_t utcTicks = ticks;
      LocalTimeToUTCTime(utcDays, utcTicks, stored);
      if (stored == 0 || GetUTCOffsetByUTCTime(TPgTimeStamp::ToDateTime(utcDays, utcTicks), true) == stored)
        offset = stored;
    }
  }
  return TCustomPgTimeStamp::ConvertToString(days, ticks, hasTimeZone, offset, PgTimeStampParamFormat,
                                             TFormatSettings::Invariant());
}

String TPgTextConverter::IntervalToText(const Variant& value) {
  TSharedRef<TPgInterval> interval = VarToPgInterval(value);
  return TPgInterval::ConvertToString(interval->GetMonthsFull(), interval->GetDays(),
                                      interval->GetSecondsFull());
}

String TPgTextConverter::LargeObjectToText(const Variant& value) { return UnsignedText(VarToOID(value)); }

String TPgTextConverter::GUIDToText(const Variant& value) { return VarToStr(value); }

String TPgTextConverter::PgRowToText(const Variant& value) {
  // A row object; a row literal given as text goes as it is, for the server to read.
  if (value.IsString()) return value.AsString();
  return VarToPgRow(value, nullptr)->GetAsString();
}

void InstallTextLiteralServices() {
  static const bool installed = [] {
    // A row literal's attributes are written as the server reads them
    // inside the literal, which quotes them itself.
    TPgTypeServices services;
    services.ValueToText = [](const Variant& value, uint16_t dataType, uint16_t subDataType) {
      return TPgTextConverter::ValueToText(value, dataType, subDataType, true, true, false, false, false,
                                           false, CP_UTF8);
    };
    SetPgTypeServices(std::move(services));
    return true;
  }();
  (void)installed;
}

String TPgTextConverter::PgNumericToText(const Variant& value) {
  // A numeric object, or any value a numeric is made from (text, numbers, BCD).
  return VarToPgNumeric(value)->ToText(TFormatSettings::Invariant());
}

String TPgTextConverter::PgGeometricToText(const Variant& value, uint16_t dataType) {
  return VarToPgGeometric(value, dataType)->GetAsString();
}

String TPgTextConverter::ZelgeoToText(const Variant& value, uint16_t dataType) {
  return VarToZelgeo(value, dataType)->GetAsString();
}

String TPgTextConverter::CursorToText(const Variant& value, bool) { return VarToCursor(value); }

}  // namespace zel
