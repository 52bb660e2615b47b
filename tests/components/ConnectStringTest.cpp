// Connection strings against libpq's own parser.
#include <gtest/gtest.h>
#include <libpq-fe.h>

#include <map>

#include "FakeEngine.h"

using namespace zel;
using namespace zeltest;

namespace {

// libpq's reading of a conninfo string: the keywords that got a value.
std::map<String, String> LibpqParse(const String& text, String& error) {
  char* err = nullptr;
  PQconninfoOption* opts = PQconninfoParse(text.c_str(), &err);
  std::map<String, String> out;
  if (!opts) {
    // The parser returns null on failure; the message is null as well when memory ran out, hence
    // the fallback text.
    error = err ? err : "out of memory";
    PQfreemem(err);
    return out;
  }
  // The array ends at an entry with a null keyword. An empty value such as dbname='' is not null
  // and is kept. Values are copied before the array is freed.
  for (PQconninfoOption* o = opts; o->keyword; ++o)
    if (o->val) out[o->keyword] = o->val;
  PQconninfoFree(opts);
  return out;
}

}  // namespace

TEST(ConnectString, ReadsWhatLibpqReads) {
  const char* cases[] = {
      "host=localhost port=5432 dbname=app user=alice",
      "host = 'db host'  user='o\\'brien' password='a b\\\\c'",
      "dbname='' user=x",
      "password=p\\ w sslmode=verify-full connect_timeout=10",
      "  application_name='zel app'\tclient_encoding=UTF8\n",
      "options='-c search_path=a,b'",
      "user=\xC3\xA9t\xC3\xA9",
      "host=h user=back\\\\slash\\ x",
  };
  for (const char* text : cases) {
    String err;
    auto oracle = LibpqParse(text, err);
    ASSERT_EQ(err, "") << text;
    auto ours = TPgConnectionStringBuilder::Parse(text);
    // Copied into a map so that the order of the keys doesn't matter, while a missing or extra key
    // still fails.
    std::map<String, String> mine(ours.begin(), ours.end());
    EXPECT_EQ(mine, oracle) << text;

    EngineLog log;
    FakeKdConnection c(nullptr, log);
    c.SetConnectString(text);
    // The count is checked first because operator[] would add an empty entry for a missing key.
    if (oracle.count("user")) {
      EXPECT_EQ(c.Username(), oracle["user"]) << text;
    }
    if (oracle.count("host")) {
      EXPECT_EQ(c.Server(), oracle["host"]) << text;
    }
    if (oracle.count("password")) {
      EXPECT_EQ(c.Password(), oracle["password"]) << text;
    }

    // What we write, libpq reads back the same; the password stays out.
    String built = c.ConnectString();
    auto again = LibpqParse(built, err);
    ASSERT_EQ(err, "") << built;
    EXPECT_EQ(again.count("password"), 0u) << built;
    if (oracle.count("user")) {
      EXPECT_EQ(again["user"], oracle["user"]) << built;
    }
    if (oracle.count("host")) {
      EXPECT_EQ(again["host"], oracle["host"]) << built;
    }
  }
}

TEST(ConnectString, RejectsWhatLibpqRejects) {
  // A key without a value, the same after a valid pair, a quote left open, and a value without a
  // key.
  const char* cases[] = {"host", "host=localhost port", "user='open", "=x"};
  for (const char* text : cases) {
    String err;
    LibpqParse(text, err);
    EXPECT_NE(err, "") << "libpq accepts " << text;
    EXPECT_THROW(TPgConnectionStringBuilder::Parse(text), EDatabaseError) << text;
  }
  EngineLog log;
  FakeKdConnection c(nullptr, log);
  c.SetUsername("keep");
  // The valid user=x comes before the unknown key, so an unchanged name shows that the whole
  // string is checked before any setting is applied.
  EXPECT_THROW(c.SetConnectString("user=x nosuchkey=1"), EDatabaseError);
  EXPECT_EQ(c.Username(), "keep") << "nothing changes on a bad string";
}
