// Connection set-up against the scratch cluster: every authentication
// method and SSL mode, with libpq's outcome for the same settings as the
// oracle.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "WireTestSupport.h"
#include "support/PgOracle.h"

namespace zel {
namespace {

using zeltest::ConnOptions;
using zeltest::ConnSettings;

// Opens real connections with TZelwire30 and checks how they succeed, fail and end. One
// ConnSettings value drives both sides: ConnectWire applies it to the wire, and LibpqConnInfo
// turns it into a string for PQconnectdb. The first test reduces both results to an Outcome and
// compares them over a whole table; the others look closer at error details, session state,
// address families, the SCRAM variant and disconnecting. Each test starts with ZEL_REQUIRE_SERVER,
// which supplies env with the server's address and users.
struct Outcome {
  bool Ok = false;
  bool Ssl = false;
  std::string Error;
};

// A refused connection is an expected result here, so the library's exception becomes the Error
// text; an exception of another kind still fails the test.
Outcome ConnectOurs(const zeltest::ServerEnv& env, const ConnSettings& s) {
  Outcome o;
  TZelwire30 wire;
  ConnOptions options;
  try {
    zeltest::ConnectWire(wire, env, s, options);
    o.Ok = true;
    o.Ssl = wire.GetSecureVio() != nullptr;
    // The server's own view of the session.
    std::string ssl = zeltest::WireScalar(wire, "SELECT ssl FROM pg_stat_ssl WHERE pid = pg_backend_pid()");
    // The server must agree with the client about encryption. A mismatch is recorded against the
    // calling test, and the function goes on.
    EXPECT_EQ(ssl, o.Ssl ? "t" : "f");
    wire.Disconnect();
  } catch (const Exception& e) {
    o.Error = e.GetMessage();
  }
  return o;
}

Outcome ConnectLibpq(const zeltest::ServerEnv& env, const ConnSettings& s) {
  Outcome o;
  // PQconnectdb gives a connection object even when connecting fails, which is why the error text
  // can be read from it below. PqConn frees it in either case.
  zeltest::PqConn c(PQconnectdb(zeltest::LibpqConnInfo(env, s).c_str()));
  o.Ok = PQstatus(c.get()) == CONNECTION_OK;
  if (o.Ok)
    o.Ssl = PQsslInUse(c.get()) != 0;
  else
    o.Error = PQerrorMessage(c.get());
  return o;
}

TEST(WireConnect, EveryMethodAndSslModeAsLibpq) {
  ZEL_REQUIRE_SERVER(env);
  const std::string users[] = {env->TrustUser, env->PasswordUser, env->Md5User, env->ScramUser, env->SslUser};
  const std::string hosts[] = {"localhost", "127.0.0.1"};
  int oks = 0, fails = 0;
  // Five users, six modes, with and without a CA, and two host names give 120 settings, each tried
  // by both clients.
  for (const std::string& user : users)
    for (int mode = 0; mode <= 5; ++mode)
      for (bool withCA : {false, true})
        for (const std::string& host : hosts) {
          ConnSettings s = zeltest::Settings(*env, user);
          s.Host = host;
          // Relies on the enum's values running from 0 to 5.
          s.Mode = static_cast<_TSSLMode>(mode);
          s.WithCA = withCA;
          Outcome theirs = ConnectLibpq(*env, s);
          Outcome ours = ConnectOurs(*env, s);
          SCOPED_TRACE(user + " " + zeltest::LibpqModeName(s.Mode) + (withCA ? " ca " : " no-ca ") + host);
          // Agreement is what counts, not success, since many of these settings are meant to fail.
          EXPECT_EQ(ours.Ok, theirs.Ok) << "ours: " << ours.Error << "\nlibpq: " << theirs.Error;
          // After a failure Ssl only holds its default, so it is compared when both sides
          // connected.
          if (ours.Ok && theirs.Ok) {
            EXPECT_EQ(ours.Ssl, theirs.Ssl);
          }
          (theirs.Ok ? oks : fails)++;
        }
  // The table reaches both outcomes (a broken oracle would give one only).
  EXPECT_GT(oks, 0);
  EXPECT_GT(fails, 0);
}

TEST(WireConnect, VerifyFullNamesTheCertificateFailure) {
  ZEL_REQUIRE_SERVER(env);
  ConnSettings s = zeltest::Settings(*env, env->ScramUser);
  s.Host = "127.0.0.1";  // the certificate is for localhost only
  s.Mode = _TSSLMode::_smVerifyFull;
  s.WithCA = true;
  TZelwire30 wire;
  ConnOptions options;
  try {
    zeltest::ConnectWire(wire, *env, s, options);
    FAIL() << "connected to a server whose certificate names another host";
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
    EXPECT_NE(e.GetMessage().find("certificate verify failed"), std::string::npos) << e.GetMessage();
    // The reason has to be in the message too, as the general text alone would also fit an
    // untrusted chain.
    EXPECT_NE(e.GetMessage().find("IP address mismatch"), std::string::npos) << e.GetMessage();
  }
  // A CA that did not sign the server's certificate fails the chain.
  s.Host = "localhost";
  s.Mode = _TSSLMode::_smVerifyCA;
  // A fresh options object replaces the CA used in the first attempt, while the same wire is used
  // again after its failure.
  options.SSLOptions = std::make_shared<TSSLOptions>();
  options.SSLOptions->CACert = "/etc/ssl/certs/ca-certificates.crt";
  // Set directly, and before Connect, because ConnectWire would derive the options from the
  // settings and not take this CA file.
  wire.SetSSLOptions(s.Mode, options.IOHandler, nullptr, nullptr, options.SSLOptions);
  try {
    wire.Connect(s.Host, env->Port, 10, s.Database, s.User, s.Password, "", TIPVersion::ivIPBoth);
    FAIL() << "connected with a certificate no trusted CA signed";
  } catch (const EPgError& e) {
    EXPECT_NE(e.GetMessage().find("certificate verify failed"), std::string::npos) << e.GetMessage();
  }
}

TEST(WireConnect, WrongPasswordsFailAsTheServerSays) {
  ZEL_REQUIRE_SERVER(env);
  // Only the methods where the server itself judges the password; SCRAM fails differently and
  // follows below.
  for (const std::string& user : {env->PasswordUser, env->Md5User}) {
    ConnSettings s = zeltest::Settings(*env, user);
    s.Password = "wrong";
    zeltest::PqConn c(PQconnectdb(zeltest::LibpqConnInfo(*env, s).c_str()));
    ASSERT_NE(PQstatus(c.get()), CONNECTION_OK);
    TZelwire30 wire;
    ConnOptions options;
    try {
      zeltest::ConnectWire(wire, *env, s, options);
      FAIL() << user << " connected with a wrong password";
    } catch (const EPgError& e) {
      // 28P01 is the SQLSTATE for an invalid password.
      EXPECT_EQ(e.SqlState(), "28P01");
      EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
      // libpq's text ends with the server's message.
      EXPECT_NE(std::string(PQerrorMessage(c.get())).find(e.GetMessage()), std::string::npos)
          << e.GetMessage() << " | " << PQerrorMessage(c.get());
    }
  }
  ConnSettings s = zeltest::Settings(*env, env->ScramUser);
  s.Password = "wrong";
  TZelwire30 wire;
  ConnOptions options;
  try {
    zeltest::ConnectWire(wire, *env, s, options);
    FAIL() << "SCRAM with a wrong password connected";
  } catch (const EPgError& e) {
    // This handler must stand before the general one, which would otherwise accept a server error
    // as well.
    FAIL() << "SCRAM failures are not server errors: " << e.GetMessage();
  } catch (const Exception& e) {
    // The client's own message, with no SQLSTATE or severity from the server.
    EXPECT_EQ(e.GetMessage(), "Authentication failed");
  }
}

TEST(WireConnect, ReportedParametersBackendKeyAndVersion) {
  ZEL_REQUIRE_SERVER(env);
  ConnSettings s = zeltest::Settings(*env, env->TrustUser);
  // A name of its own gives the application_name comparison below something to find.
  s.ApplicationName = "zel wire test";
  TZelwire30 wire;
  ConnOptions options;
  zeltest::ConnectWire(wire, *env, s, options);
  zeltest::PqConn c(PQconnectdb(zeltest::LibpqConnInfo(*env, s).c_str()));
  ASSERT_EQ(PQstatus(c.get()), CONNECTION_OK);
  for (const char* name :
       {"server_version", "server_encoding", "client_encoding", "DateStyle", "integer_datetimes", "TimeZone",
        "application_name", "standard_conforming_strings", "IntervalStyle"})
    EXPECT_EQ(wire.GetServerParameter(name), PQparameterStatus(c.get(), name)) << name;
  // Parameter names are found without regard to case, and the next check shows that an unknown one
  // gives empty text.
  EXPECT_EQ(wire.GetServerParameter("datestyle"), PQparameterStatus(c.get(), "DateStyle"));
  EXPECT_EQ(wire.GetServerParameter("no_such_parameter"), "");
  EXPECT_EQ(std::to_string(wire.GetBackendPID()), zeltest::WireScalar(wire, "SELECT pg_backend_pid()"));
  EXPECT_NE(wire.GetCancelKey(), 0);
  EXPECT_EQ(wire.FServerVersionFull, zeltest::WireScalar(wire, "SELECT version()"));
  // stoi stops at the first character that is no digit, so a version such as 16.3 gives 16.
  int num = std::stoi(PQparameterStatus(c.get(), "server_version"));
  EXPECT_EQ(wire.FMajorServerVersion, num);
  std::string reported = PQparameterStatus(c.get(), "server_version");
  // Keeps the text up to the first blank, dropping any packaging note after it. Without a blank,
  // find gives npos and substr keeps everything.
  EXPECT_EQ(wire.FServerVersion, reported.substr(0, reported.find(' ')));
  EXPECT_EQ(wire.GetProtocolState(), TPgProtocolState::psIsReadyForQuery);
  EXPECT_EQ(wire.GetTransactionStatus(), 'I');
  EXPECT_FALSE(wire.FIsRedshiftServer);
}

TEST(WireConnect, Ipv4AndIpv6) {
  ZEL_REQUIRE_SERVER(env);
  struct Case {
    const char* Host;
    TIPVersion Version;
    // The server's text form of an inet includes the mask length: /32 for a single IPv4 address,
    // /128 for IPv6.
    const char* ClientAddr;
  } cases[] = {{"127.0.0.1", TIPVersion::ivIPv4, "127.0.0.1/32"},
               {"::1", TIPVersion::ivIPv6, "::1/128"},
               {"localhost", TIPVersion::ivIPv4, "127.0.0.1/32"}};
  for (const Case& c : cases) {
    ConnSettings s = zeltest::Settings(*env, env->TrustUser);
    s.Host = c.Host;
    s.IPVersion = c.Version;
    TZelwire30 wire;
    ConnOptions options;
    zeltest::ConnectWire(wire, *env, s, options);
    // The address the server saw proves which family was used; for localhost, which may resolve to
    // both, it shows that the setting decides.
    EXPECT_EQ(zeltest::WireScalar(wire, "SELECT inet_client_addr()::text"), c.ClientAddr) << c.Host;
  }
  // An IPv6 literal asked for over IPv4 resolves to nothing.
  ConnSettings s = zeltest::Settings(*env, env->TrustUser);
  s.Host = "::1";
  s.IPVersion = TIPVersion::ivIPv4;
  TZelwire30 wire;
  ConnOptions options;
  EXPECT_THROW(zeltest::ConnectWire(wire, *env, s, options), EPgError);
}

// Records which SCRAM variant the exchange used.
class RecordingWire : public TZelwire30 {
public:
  std::vector<TScramAuthType> Used;
  // Notes the variant before the exchange runs, so an attempt that fails is recorded too.
  void AuthenticateScram(const String& userName, const String& password, TScramAuthType authType) override {
    Used.push_back(authType);
    TZelwire30::AuthenticateScram(userName, password, authType);
  }
};

TEST(WireConnect, ScramPlusOverTlsPlainScramWithout) {
  ZEL_REQUIRE_SERVER(env);
  for (_TSSLMode mode : {_TSSLMode::_smDisable, _TSSLMode::_smRequire, _TSSLMode::_smVerifyFull}) {
    ConnSettings s = zeltest::Settings(*env, env->ScramUser);
    s.Host = "localhost";
    s.Mode = mode;
    s.WithCA = true;
    RecordingWire wire;
    ConnOptions options;
    zeltest::ConnectWire(wire, *env, s, options);
    // The exchange must run once per connection, with no second try using the other variant.
    ASSERT_EQ(wire.Used.size(), 1u);
    // The Plus variant binds the exchange to the TLS channel, so it can only be used where there
    // is one.
    EXPECT_EQ(wire.Used[0],
              mode == _TSSLMode::_smDisable ? TScramAuthType::stSha256 : TScramAuthType::stSha256Plus);
  }
}

TEST(WireConnect, DisconnectLeavesNoBackend) {
  ZEL_REQUIRE_SERVER(env);
  // A separate session, which can still look for the backend once the wire is closed.
  zeltest::PgOracle admin;
  for (_TSSLMode mode : {_TSSLMode::_smDisable, _TSSLMode::_smRequire}) {
    ConnSettings s = zeltest::Settings(*env, env->Md5User);
    s.Mode = mode;
    TZelwire30 wire;
    ConnOptions options;
    zeltest::ConnectWire(wire, *env, s, options);
    std::string pid = std::to_string(wire.GetBackendPID());
    // Shows that the pid is right while connected; without this, a count of 0 later would prove
    // nothing.
    ASSERT_EQ(admin.Exec("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid).Scalar(), "1");
    wire.Disconnect();
    EXPECT_EQ(wire.GetNet()->GetVio(), nullptr);
    // The backend ends on its own time after Terminate; wait for it.
    std::string left = "1";
    // Asks again for at most ten seconds and stops as soon as the backend is gone. The steady
    // clock keeps the limit true if the system time is changed.
    for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
         left != "0" && std::chrono::steady_clock::now() < until;)
      left = admin.Exec("SELECT count(*) FROM pg_stat_activity WHERE pid = " + pid).Scalar();
    EXPECT_EQ(left, "0");
    wire.Disconnect();  // twice is harmless
  }
}

TEST(WireConnect, SslWithoutHandlerAndRefusedTransport) {
  ZEL_REQUIRE_SERVER(env);
  TZelwire30 wire;
  // Even the mode that merely prefers SSL fails without a handler; it does not fall back to a
  // plain connection.
  wire.SetSSLOptions(_TSSLMode::_smPrefer, nullptr, nullptr, nullptr, nullptr);
  try {
    wire.Connect(env->Host, env->Port, 5, env->Database, env->TrustUser, "", "", TIPVersion::ivIPv4);
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevError);
    EXPECT_EQ(e.GetMessage(), "Can't create SSL connection");
  }
  auto http = std::make_shared<THttpOptions>();
  http->Enabled = true;
  // With HTTP enabled the refusal has a text of its own, which tells this case from the one above.
  wire.SetSSLOptions(_TSSLMode::_smRequire, nullptr, http, nullptr, nullptr);
  try {
    wire.Connect(env->Host, env->Port, 5, env->Database, env->TrustUser, "", "", TIPVersion::ivIPv4);
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetMessage(), "Can't create SSL connection via HTTP");
  }
  // Nothing listens on port 1.
  wire.SetSSLOptions(_TSSLMode::_smDisable, nullptr, nullptr, nullptr, nullptr);
  try {
    wire.Connect("127.0.0.1", 1, 5, env->Database, env->TrustUser, "", "", TIPVersion::ivIPv4);
    FAIL();
  } catch (const EPgError& e) {
    EXPECT_EQ(e.GetSeverity(), TPgSeverity::sevFatal);
    // For a failure below the protocol there is no SQLSTATE, so the system's error number stands
    // in its place as text.
    EXPECT_EQ(e.SqlState(), "111");  // ECONNREFUSED
    EXPECT_NE(e.GetMessage().find("Connection refused"), std::string::npos) << e.GetMessage();
  }
}

}  // namespace
}  // namespace zel
