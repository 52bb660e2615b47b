// An older and a newer real server (started beside the default cluster by
// scripts/test): md5 and SCRAM in plaintext and over TLS.
#include <gtest/gtest.h>

#include <cstdlib>

#include "WireTestSupport.h"

namespace zel {
namespace {

using zeltest::ConnOptions;
using zeltest::ConnSettings;

class RecordingWire : public TZelwire30 {
public:
  std::vector<TScramAuthType> Used;
  void AuthenticateScram(const String& userName, const String& password, TScramAuthType authType) override {
    Used.push_back(authType);
    TZelwire30::AuthenticateScram(userName, password, authType);
  }
};

struct Release {
  const char* PortVariable;
  int Major;
  bool OffersScramPlus;
};

TEST(WireVersions, Md5ScramAndTlsOnOlderAndNewerServers) {
  ZEL_REQUIRE_SERVER(env);
  const Release releases[] = {{"ZEL_PG10_PORT", 10, false}, {"ZEL_PG18_PORT", 18, true}};
  for (const Release& release : releases) {
    SCOPED_TRACE(release.PortVariable);
    const char* port = std::getenv(release.PortVariable);
    ASSERT_NE(port, nullptr) << release.PortVariable << " is not set: run the tests through scripts/test";
    zeltest::ServerEnv other = *env;
    other.Port = std::atoi(port);
    for (const std::string& user : {env->Md5User, env->ScramUser, env->SslUser})
      for (_TSSLMode mode : {_TSSLMode::_smDisable, _TSSLMode::_smRequire, _TSSLMode::_smVerifyFull}) {
        if (user == env->SslUser && mode == _TSSLMode::_smDisable) continue;
        SCOPED_TRACE(user + " " + zeltest::LibpqModeName(mode));
        ConnSettings s = zeltest::Settings(other, user);
        s.Host = "localhost";
        s.Mode = mode;
        s.WithCA = true;
        RecordingWire wire;
        ConnOptions options;
        zeltest::ConnectWire(wire, other, s, options);
        EXPECT_EQ(wire.FMajorServerVersion, release.Major);
        EXPECT_EQ(zeltest::WireScalar(wire, "SHOW server_version_num").substr(0, 2),
                  std::to_string(release.Major));
        bool tls = mode != _TSSLMode::_smDisable;
        EXPECT_EQ(wire.GetSecureVio() != nullptr, tls);
        EXPECT_EQ(zeltest::WireScalar(wire, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()"),
                  tls ? "t" : "f");
        if (user == env->Md5User) {
          EXPECT_TRUE(wire.Used.empty());
        } else {
          ASSERT_EQ(wire.Used.size(), 1u);
          EXPECT_EQ(wire.Used[0],
                    tls && release.OffersScramPlus ? TScramAuthType::stSha256Plus : TScramAuthType::stSha256);
        }
        wire.Disconnect();
      }
    // A wrong password still fails as the server says.
    ConnSettings s = zeltest::Settings(other, env->Md5User);
    s.Password = "wrong";
    TZelwire30 wire;
    ConnOptions options;
    try {
      zeltest::ConnectWire(wire, other, s, options);
      ADD_FAILURE() << "connected with a wrong password";
    } catch (const EPgError& e) {
      EXPECT_EQ(e.SqlState(), "28P01");
    }
  }
}

}  // namespace
}  // namespace zel
