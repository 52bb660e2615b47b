// Arbitrary bytes as the server's side of a connection, from the start-up
// through a simple query, over an in-memory transport. The first byte picks
// the SSL mode; the rest is what the "server" sends. Whatever the bytes, the
// client must end in one of its own exceptions: an assertion failure, a
// crash or a hang is a finding.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "Zelwire/Zelwire.h"
#include "net/PgError.h"
#include "net/VioOptions.h"

namespace {

using namespace zel;

// Reads come from the input, writes go nowhere.
class TMemoryVio : public TVqVio {
public:
  TMemoryVio(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  bool GetConnected() const override { return true; }
  void Connect() override {}
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override {
    // Small pieces, so that messages arrive split as they may over TCP.
    size_t n = std::min<size_t>({static_cast<size_t>(count), FSize - FPos, 61});
    std::memcpy(buffer + offset, FData + FPos, n);
    FPos += n;
    return static_cast<int32_t>(n);
  }
  int32_t WriteNoWait(const uint8_t*, int32_t, int32_t count) override { return count; }
  bool WaitForData(int32_t) override { return FPos < FSize; }

private:
  const uint8_t* FData;
  size_t FSize;
  size_t FPos = 0;
};

class TMemoryHandler : public TVqIOHandler {
public:
  TMemoryHandler(const uint8_t* data, size_t size) : FData(data), FSize(size) {}
  String GetHandlerType() const override { return "memory"; }
  std::unique_ptr<TVqVio> CreateChannel(const String&, int32_t, TIPVersion) override {
    return std::make_unique<TMemoryVio>(FData, FSize);
  }

private:
  const uint8_t* FData;
  size_t FSize;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  static const _TSSLMode modes[] = {_TSSLMode::_smDisable, _TSSLMode::_smPrefer, _TSSLMode::_smAllow,
                                    _TSSLMode::_smRequire};
  _TSSLMode mode = modes[data[0] % 4];
  auto handler = std::make_shared<TMemoryHandler>(data + 1, size - 1);
  TZelwire30 wire;
  wire.FOnNotice = [](TPgErrors&) {};
  wire.FOnNotification = [](const String&, int32_t, const String&) {};
  wire.SetSSLOptions(mode, handler, nullptr, nullptr, nullptr);
  try {
    wire.Connect("server", 5432, 0, "db", "user", "password", "app", TIPVersion::ivIPv4);
    TPgSQLResultSet rs(&wire);
    rs.Open("SELECT 1");
    for (int32_t r = 0; r < rs.GetRecordsCount(); ++r)
      for (int32_t f = 0; f < rs.GetFieldsCount(); ++f) (void)rs.GetValue(f, r);
    wire.Disconnect();
  } catch (const EAssertionFailed& e) {
    // The peer's bytes reached a state that correct use cannot.
    std::fprintf(stderr, "%s\n", e.what());
    std::abort();
  } catch (const Exception&) {
    // the client's own, clear failure
  }
  return 0;
}
