/*
 * Maps server encoding names to code pages and back through the CodePages table, and converts text
 * between UTF-8 and a server encoding. Converters are made by code page but work by encoding name,
 * so the lookup comes first.
 */
#include "Zelwire/Zelwire.h"

#include "Zelcharsets/Zelcharsets.h"
#include "rtl/StrUtils.h"

namespace zel {

uint32_t EncodingToCodePage(std::string_view name) {
  if (name.empty()) return 0;
  for (const auto& rec : CodePages)
    if (SameText(name, rec.Name)) return rec.CodePage;
  return 0;
}

namespace {

class TServerEncodingConverter final : public TPgCharsetConverter {
public:
  explicit TServerEncodingConverter(String name) : FName(std::move(name)) {}
  RawByteString FromUtf8(std::string_view utf8) const override { return Utf8ToServerEncoding(FName, utf8); }
  String ToUtf8(std::string_view bytes) const override { return ServerEncodingToUtf8(FName, bytes); }

private:
  String FName;
};

}  // namespace

std::shared_ptr<const TPgCharsetConverter> ServerEncodingConverter(uint32_t codePage) {
  // A null result tells the caller to pass the bytes through: the code page is unset, already
  // UTF-8, or not in the table.
  if (codePage == 0 || codePage == CP_UTF8) return nullptr;
  String name = CodePageToEncoding(codePage);
  if (name.empty()) return nullptr;
  return std::make_shared<TServerEncodingConverter>(std::move(name));
}

String DecodeServerText(uint32_t codePage, std::string_view bytes) {
  if (auto converter = ServerEncodingConverter(codePage)) {
    try {
      return converter->ToUtf8(bytes);
    } catch (const EEncodingError&) {
      return String(bytes);  // a message is shown as it came rather than lost
    }
  }
  return String(bytes);
}

// Where several names share a code page, the first in the table wins.
String CodePageToEncoding(uint32_t codePage) {
  for (const auto& rec : CodePages)
    if (rec.CodePage == codePage) return rec.Name;
  return String();
}

}  // namespace zel
