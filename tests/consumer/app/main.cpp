// Hashes a password and lexes a statement through the installed modules.
#include <cstdio>
#include <string>

#include "Zellexer/Zellexer.h"
#include "Zelpwhash/Zelpwhash.h"

int main() {
  const std::string text = "abc";
  zel::TMD5 md5;
  const zel::TBytes digest = md5.ComputeHash(zel::TBytes(text.begin(), text.end()));
  for (uint8_t b : digest) std::printf("%02x", b);
  std::printf("\n");

  zel::TZellexer lexer("SELECT a FROM t WHERE b = :p");
  lexer.OmitBlank = true;
  std::string lexem;
  int count = 0;
  while (lexer.GetNext(lexem) != zel::lcEnd) ++count;
  std::printf("%d lexemes\n", count);
  return 0;
}
