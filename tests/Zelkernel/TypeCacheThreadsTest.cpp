// One connection's type cache used by several threads at once: every
// thread gets the same answers, and each user type ends up with one
// described entry that all of them share.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "KernelServerSupport.h"
#include "Zelkernel/Zeltypemap.h"
#include "Zeltypes/TypeDescriptions.h"

namespace zel {
namespace {

using zeltest::PgOracle;

// Six threads make 20 passes of four look-ups over one type cache that starts without the new
// types, so first descriptions and cached answers overlap. Mismatches are added up in an atomic
// counter and judged after the threads have ended.
TEST(KernelTypeCacheThreads, ThreadsShareOneConnectionsCache) {
  ZEL_REQUIRE_SERVER(env);
  PgOracle admin;
  ASSERT_TRUE(admin.Exec("SET client_min_messages = warning").Ok);
  ASSERT_TRUE(admin.Exec("DROP TYPE IF EXISTS tm_thr_comp, tm_thr_enum CASCADE").Ok);
  ASSERT_TRUE(admin.Exec("DROP DOMAIN IF EXISTS tm_thr_dom").Ok);
  ASSERT_TRUE(admin.Exec("CREATE TYPE tm_thr_comp AS (a int4, b text)").Ok);
  ASSERT_TRUE(admin.Exec("CREATE TYPE tm_thr_enum AS ENUM ('a')").Ok);
  ASSERT_TRUE(admin.Exec("CREATE DOMAIN tm_thr_dom AS int8").Ok);
  auto oid = [&](const char* type) {
    return uint32_t(std::stoul(admin.Exec(std::string("SELECT '") + type + "'::regtype::oid").Scalar()));
  };
  const uint32_t comp = oid("tm_thr_comp"), enm = oid("tm_thr_enum"), dom = oid("tm_thr_dom");

  auto conn = zeltest::MakeConnection(*env, env->TrustUser);
  conn->SetProp(prEnableComposites, true);
  conn->SetProp(prEnableDomains, true);
  conn->Connect("");
  ASSERT_TRUE(conn->GetConnected());
  TPgSQLTypes& types = *conn->GetTypes();

  std::atomic<int> wrong{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t)
    threads.emplace_back([&] {
      // An exception that leaves a thread's function ends the whole process, so it is caught here
      // and turned into a test failure.
      try {
        for (int i = 0; i < 20; ++i) {
          // Declared inside the loop, so that an object type from an earlier pass cannot hide a
          // look-up that returns none.
          TSharedRef<TObjectType> objectType;
          if (types.GetInternalType(comp, objectType) != dtObject || !objectType) ++wrong;
          if (types.GetInternalType(enm) != dtUnknown) ++wrong;
          // A domain answers with the type it is based on, here int8.
          if (types.GetInternalType(dom) != dtInt64) ++wrong;
          if (types.GetInternalType(oidInt4) != dtInt32) ++wrong;
        }
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
        ++wrong;
      }
    });
  // The threads hold references to locals of this test and to the connection's types, so they must
  // end before either goes away.
  for (auto& t : threads) t.join();
  EXPECT_EQ(wrong.load(), 0);
  // Whoever described first, every later look-up finds the described entry.
  TPgRowType* row = types.GetRowType(comp);
  ASSERT_TRUE(row && row->FIsDescribed);
  EXPECT_EQ(row->GetAttributeCount(), 2);
  // Comparing pointers shows that both look-ups reach the same entry, not two equal ones.
  EXPECT_EQ(types.FindType(comp, TPgTypeClass::tcRowType), row);
  EXPECT_TRUE(types.IsUnknownType(enm));
  conn->Disconnect();
}

}  // namespace
}  // namespace zel
