// The SSL options' certificate switches and expected host name, set from
// the SSL mode, reach the TLS handshake: against the scratch cluster's
// certificate (made by OpenSSL for "localhost" only, signed by the test CA).
#include <gtest/gtest.h>

#include "KernelServerSupport.h"
#include "net/VqVioTcp.h"

namespace zel {
namespace {

// Connects the TLS-only role; "" when it connected, else the error text.
std::string TryConnect(TPgSQLConnection& conn) {
  try {
    conn.Connect("");
  } catch (const Exception& e) {
    return e.GetMessage().empty() ? std::string("failed") : e.GetMessage();
  }
  std::string ssl =
      zeltest::EngineScalar(conn, "SELECT ssl::text FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
  conn.Disconnect();
  return ssl == "true" ? "" : "connected without TLS";
}

TEST(KernelSsl, ModeSwitchesAndHostNameReachTheHandshake) {
  ZEL_REQUIRE_SERVER(env);
  const std::string otherCA = "/etc/ssl/certs/ca-certificates.crt";  // none of these signed the server
  struct Case {
    const char* what;
    TSSLMode mode;
    std::string host, caCert;
    // Applied after the mode and the server have been set.
    std::function<void(TSSLOptions&)> change;
    bool connects;
  };
  const Case cases[] = {
      {"verify-full, the certificate's host", TSSLMode::_smVerifyFull, "localhost", env->CaCert, {}, true},
      {"verify-full, an address the certificate does not name",
       TSSLMode::_smVerifyFull,
       "127.0.0.1",
       env->CaCert,
       {},
       false},
      {"verify-full, a wrong expected host name", TSSLMode::_smVerifyFull, "localhost", env->CaCert,
       [](TSSLOptions& o) { o.ExpectedHostName = "wrong.example"; }, false},
      {"verify-full, the expected name the certificate has", TSSLMode::_smVerifyFull, "127.0.0.1",
       env->CaCert, [](TSSLOptions& o) { o.ExpectedHostName = "localhost"; }, true},
      {"verify-full ignores accept-any", TSSLMode::_smVerifyFull, "localhost", otherCA,
       [](TSSLOptions& o) { o.AcceptAnyCertificate = true; }, false},
      {"require with a root file that did not sign", TSSLMode::_smRequire, "localhost", otherCA, {}, false},
      {"require, accept-any", TSSLMode::_smRequire, "127.0.0.1", otherCA,
       [](TSSLOptions& o) { o.AcceptAnyCertificate = true; }, true},
      {"require, validate beats accept-any", TSSLMode::_smRequire, "localhost", otherCA,
       [](TSSLOptions& o) {
         o.AcceptAnyCertificate = true;
         o.ValidateCertificate = true;
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto conn = zeltest::MakeConnection(*env, env->SslUser);
    conn->FIOHandler = std::make_shared<TSslIOHandler>();
    conn->FSSLOptions = std::make_shared<TSSLOptions>();
    conn->FSSLOptions->CACert = c.caCert;
    conn->SetServer(c.host);
    conn->SetProp(prSSLMode, static_cast<int32_t>(c.mode));
    bool verifies = c.mode == TSSLMode::_smVerifyFull;
    EXPECT_EQ(conn->FSSLOptions->ValidateCertificate, verifies);
    EXPECT_EQ(conn->FSSLOptions->ExpectedHostName, verifies ? c.host : "");
    if (c.change) c.change(*conn->FSSLOptions);
    std::string error = TryConnect(*conn);
    EXPECT_EQ(error.empty(), c.connects) << error;
  }

  // The expected host follows the server in verify-full; switching to a mode
  // that does not verify turns the validating switch off again.
  auto conn = zeltest::MakeConnection(*env, env->SslUser);
  conn->SetProp(prSSLMode, static_cast<int32_t>(TSSLMode::_smVerifyFull));
  ASSERT_TRUE(conn->FSSLOptions);
  EXPECT_TRUE(conn->FSSLOptions->ValidateCertificate);
  conn->SetServer("localhost");
  EXPECT_EQ(conn->FSSLOptions->ExpectedHostName, "localhost");
  conn->SetProp(prSSLMode, static_cast<int32_t>(TSSLMode::_smPrefer));
  EXPECT_FALSE(conn->FSSLOptions->ValidateCertificate);
}

}  // namespace
}  // namespace zel
