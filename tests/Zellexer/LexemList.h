// Test helper: every lexeme of a lexer, in order.
#pragma once

#include <ostream>
#include <string>
#include <vector>

#include "access/VqParser.h"

namespace zeltest {

struct Lexeme {
  int Code;
  std::string Text;
  bool operator==(const Lexeme&) const = default;
};

inline std::vector<Lexeme> LexAll(zel::TParser& P) {
  std::vector<Lexeme> Out;
  std::string L;
  // Every lexeme takes at least one byte, so this bounds a lexer that loops.
  for (size_t Guard = 0; Guard <= P.GetText().size() + 1; ++Guard) {
    int Code = P.GetNext(L);
    if (Code == zel::lcEnd) return Out;
    Out.push_back({Code, L});
  }
  Out.push_back({zel::lcEnd, "<no end>"});
  return Out;
}

inline std::ostream& operator<<(std::ostream& os, const Lexeme& L) {
  return os << "{" << L.Code << ", \"" << L.Text << "\"}";
}

}  // namespace zeltest
