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

inline std::vector<Lexeme> LexAll(zel::TParser& p) {
  std::vector<Lexeme> out;
  std::string l;
  // Every lexeme takes at least one byte, so this bounds a lexer that loops.
  for (size_t guard = 0; guard <= p.GetText().size() + 1; ++guard) {
    int code = p.GetNext(l);
    if (code == zel::lcEnd) return out;
    out.push_back({code, l});
  }
  out.push_back({zel::lcEnd, "<no end>"});
  return out;
}

inline std::ostream& operator<<(std::ostream& os, const Lexeme& l) {
  return os << "{" << l.Code << ", \"" << l.Text << "\"}";
}

}  // namespace zeltest
