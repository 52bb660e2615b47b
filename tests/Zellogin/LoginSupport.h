// A connect dialog and connections that record what the login form does.
#pragma once

#include <vector>

#include "Zellogin/Zellogin.h"

namespace zeltest {

// Connects by failing a given number of times with a data-access error.
template <class Base>
class RecordingConnection : public Base {
public:
  RecordingConnection() : Base(nullptr) {}
  std::vector<bool> RetryFlags;
  int FailuresLeft = 0;
  bool FailOther = false;  // fails with an error that is no data-access error
  void PerformConnect(bool retry) override {
    RetryFlags.push_back(retry);
    if (FailOther) throw zel::EConvertError("not a data-access error");
    if (FailuresLeft > 0) {
      --FailuresLeft;
      throw zel::EKdError("could not connect");
    }
  }
};

class PlainConnection : public zel::TCustomKdConnection {
public:
  using zel::TCustomKdConnection::TCustomKdConnection;

protected:
  zel::TVqConnectionClass GetIConnectionClass() const override { return nullptr; }
};

using RecordingPlain = RecordingConnection<PlainConnection>;
using RecordingPg = RecordingConnection<zel::TPgConnection>;

inline zel::TConnectDialogOption Opt(int kind, const char* caption, bool visible = true) {
  return zel::TConnectDialogOption{kind, caption, visible};
}

}  // namespace zeltest
