// Lexing a large SQL script: the PostgreSQL lexer against a plain
// byte-by-byte scan of the same buffer (the floor).
//
// The script is a dump-like text of about 10 MB made here (tables, data rows
// as INSERT statements with strings, escape strings, numbers and NULLs,
// functions with dollar-quoted bodies, comments). ZEL_LEXER_BENCH_FILE names
// another script to use instead, for instance the output of pg_dump.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>
#include <string>

#include "Zellexer/Zellexer.h"

using namespace zel;

namespace {

std::string MakeScript(size_t Target) {
  std::mt19937 Rng(7);
  std::string S;
  S.reserve(Target + 4096);
  S += "--\n-- PostgreSQL database dump\n--\n\nSET statement_timeout = 0;\n"
       "SET client_encoding = 'UTF8';\nSET standard_conforming_strings = on;\n\n";
  static const char* const Words[] = {"alpha", "beta", "gamma", "d\xC3\xA9j\xC3\xA0",
                                      "it''s", "x:y",  "100%",  "\xE2\x82\xAC 5",
                                      "line",  "tab"};
  int Table = 0;
  while (S.size() < Target) {
    std::string T = "public.t" + std::to_string(Table++);
    S += "\n--\n-- Name: " + T + "; Type: TABLE; Schema: public; Owner: zel\n--\n\n";
    S += "CREATE TABLE " + T +
         " (\n    id integer NOT NULL,\n    name character varying(40),\n"
         "    price numeric(12,2),\n    noted timestamp with time zone,\n"
         "    flags bytea,\n    tags text[]\n);\n\n";
    S += "CREATE FUNCTION " + T +
         "_touch() RETURNS trigger\n    LANGUAGE plpgsql\n"
         "    AS $$\nBEGIN\n  NEW.noted := now(); -- stamp\n  RETURN NEW;\nEND;\n$$;\n\n";
    for (int Row = 0; Row < 200; ++Row) {
      S += "INSERT INTO " + T + " VALUES (" + std::to_string(Row) + ", '";
      S += Words[Rng() % 10];
      S += " ";
      S += Words[Rng() % 10];
      S += "', " + std::to_string(Rng() % 100000) + "." + std::to_string(Rng() % 100) + ", ";
      S += (Rng() % 5) ? "'2026-12-21 14:00:00+00'" : "NULL";
      S += ", E'\\\\x" + std::to_string(Rng()) + "', '{a,\"b c\"}');\n";
    }
    S += "\n/* constraints */\nALTER TABLE ONLY " + T + "\n    ADD CONSTRAINT " + T.substr(7) +
         "_pkey PRIMARY KEY (id);\n";
  }
  return S;
}

const std::string& Script() {
  static const std::string S = [] {
    if (const char* F = std::getenv("ZEL_LEXER_BENCH_FILE")) {
      std::ifstream In(F, std::ios::binary);
      std::stringstream Buf;
      Buf << In.rdbuf();
      if (In && !Buf.str().empty()) return Buf.str();
    }
    return MakeScript(10 * 1000 * 1000);
  }();
  return S;
}

void Finish(benchmark::State& State, size_t Lexemes) {
  State.SetBytesProcessed(static_cast<int64_t>(State.iterations()) * static_cast<int64_t>(Script().size()));
  State.counters["lexemes"] = static_cast<double>(Lexemes);
  State.counters["MB"] = static_cast<double>(Script().size()) / 1e6;
}

// The floor: every byte read once, through a dependency the compiler cannot
// vectorise away.
void BM_ByteScan(benchmark::State& State) {
  const std::string& S = Script();
  for (auto _ : State) {
    uint32_t H = 0;
    for (unsigned char C : S) H = H * 31 + C;
    benchmark::DoNotOptimize(H);
  }
  Finish(State, 0);
}
BENCHMARK(BM_ByteScan)->Unit(benchmark::kMillisecond);

// Every lexeme with its text: with Omit, blanks and comments skipped
// (statement classification, schema lists), else included (command parsing).
void LexWith(benchmark::State& State, bool Omit) {
  const std::string& S = Script();
  size_t N = 0;
  for (auto _ : State) {
    TZellexer P(S);
    P.OmitBlank = Omit;
    P.OmitComment = Omit;
    String L;
    N = 0;
    while (P.GetNext(L) != lcEnd) ++N;
    benchmark::DoNotOptimize(L.data());
  }
  Finish(State, N);
}

void BM_LexAll(benchmark::State& State) { LexWith(State, false); }
BENCHMARK(BM_LexAll)->Unit(benchmark::kMillisecond);

void BM_LexOmitBlank(benchmark::State& State) { LexWith(State, true); }
BENCHMARK(BM_LexOmitBlank)->Unit(benchmark::kMillisecond);

// Statement ends only, as a script splitter walks: no lexeme texts.
void BM_SplitAtSemicolons(benchmark::State& State) {
  const std::string& S = Script();
  size_t N = 0;
  for (auto _ : State) {
    TZellexer P(S);
    N = 0;
    while (P.ToLexem(lxSemicolon)) ++N;
    benchmark::DoNotOptimize(N);
  }
  Finish(State, N);
}
BENCHMARK(BM_SplitAtSemicolons)->Unit(benchmark::kMillisecond);

}  // namespace
