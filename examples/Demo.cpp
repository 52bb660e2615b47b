// The demo program that scripts/run builds and runs. It shows what the
// library offers so far: the server encodings it knows, with the code page
// behind each and a sample converted through it.
#include <cstdio>
#include <cstdlib>

#include "Zelcharsets/Zelcharsets.h"
#include "Zelmessages/Zelmessages.h"
#include "Zelwire/Zelwire.h"
#include "rtl/CodePages.h"
#include "rtl/Format.h"

using namespace zel;

int main() {
  const char* host = std::getenv("PGHOST");
  const char* port = std::getenv("PGPORT");
  std::printf("Server: %s:%s\n\n", host ? host : "(none)", port ? port : "5432");
  std::printf("%-14s %9s  %-12s %s\n", "encoding", "code page", "charset", "\"Gr\u00fc\u00dfe\" as bytes");
  for (const auto& rec : CodePages) {
    RawByteString bytes;
    String hex = "(not representable)";
    if (TryUnicodeToCodePage(rec.CodePage, u"Gr\u00fc\u00dfe", bytes)) {
      hex.clear();
      for (unsigned char c : bytes) hex += Format("%.2X", {c});
    }
    std::printf("%-14s %9u  %-12s %s\n", rec.Name, rec.CodePage, CodePageCharset(rec.CodePage), hex.c_str());
  }
  std::printf("\nEncodingToCodePage(\"utf8\") = %u, CodePageToEncoding(50221) = %s\n",
              EncodingToCodePage("utf8"), CodePageToEncoding(50221).c_str());
  std::printf("%s\n", LoadResString(SServerClosedTheConnection).c_str());
  return 0;
}
