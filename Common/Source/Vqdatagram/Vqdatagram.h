// The datagram (UDP) transport TVqdatagram and free socket routines on the
// POSIX socket interface.
//
// A TVqdatagram sends single datagrams to one configured host (or, with
// IsBroadcast, to the broadcast address) and receives single datagrams from
// anyone; ReadFromHost tells whether one came from the configured host.
//
//   TVqdatagram udp("127.0.0.1", 5000, TIPVersion::ivIPv4);
//   udp.CreateSocket();
//   udp.Write(data, 0, size);
//   udp.SetTimeout(2);
//   int n = udp.Read(buffer, 0, sizeof buffer);  // 0: nothing within 2 s
#pragma once

#include <netdb.h>
#include <sys/socket.h>

#include <cstdint>
#include <memory>

#include "net/VqVio.h"
#include "rtl/ResStrings.h"
#include "rtl/StringList.h"

namespace zel {

inline constexpr ResString SCannotCreateUDPSocket{"SCannotCreateUDPSocket", "Cannot create UDP socket:"};
inline constexpr ResString SDatagramConnect{"SDatagramConnect",
                                            "A datagram socket is a type of connectionless network socket"};
inline constexpr ResString SUseReadFrom{"SUseReadFrom", "Use ReadFrom instead"};
inline constexpr ResString SUseWriteTo{"SUseWriteTo", "Use WriteTo instead"};

// ---- Free socket routines (a socket is a descriptor; -1 means none) ----

// The calling thread's last system error number.
int GetSocketError();
// The system's setsockopt / getsockopt; a null value is passed as a zero word
// of length 0 (getsockopt then sets Length to 0).
int setsockopt(int sd, int level, int option, const void* value, socklen_t length);
int getsockopt(int sd, int level, int option, void* value, socklen_t& length);
// Time-outs in seconds. The send time-out is set only for 1 or more.
void Set_SendTimeout(int sd, int32_t seconds);
void Set_ReceiveTimeout(int sd, int32_t seconds);
// Buffer sizes in bytes. The send buffer is set only for 1 or more.
void Set_SendBuffer(int sd, int32_t bytes);
void Set_ReceiveBuffer(int sd, int32_t bytes);
// IP_TOS with an empty value, else TCP_NODELAY; the last option call's result.
int SocketFastsend(int sd);
int SocketKeepalive(int sd, bool on);
int SocketBroadcast(int sd, bool on);
// A new socket, or -1. Sends of this module never raise SIGPIPE.
int SocketCreate(int family, int type, int protocol);
void SocketShutdown(int sd, int how);
void SocketClose(int sd);
// True when data can be read from Sd within Milliseconds (negative: no
// limit). Error is 0, or the system error number when the wait failed.
bool SocketWaitForData(int sd, int32_t milliseconds, int32_t& error);
// Resolves HostName for the family of IpVersion; the resolver's result (0 on
// success, when Record is the list made, to be freed with freeaddrinfo).
int GetHostAddrInfo(const String& hostName, TIPVersion ipVersion, addrinfo*& record);
// Whether Text looks like an IPv6 address: letters, digits, '%', '/' and at
// least one ':'.
bool IsAddressIPv6(const String& text);
// Clears List; no interfaces are listed.
void GetIPInterfaces(TStrings& list);

// ---- The datagram transport ----

class TVqdatagram : public TVqVioSocket {
public:
  TVqdatagram();
  TVqdatagram(const String& hostName, uint16_t port, TIPVersion ipVersion);
  ~TVqdatagram() override;

  // Releases the resolved addresses, then closes the socket.
  void InternalClose() override;
  // Always refused: raises SocketException.
  void Connect() override;
  // Refused: assertion failures; nothing is transferred.
  int32_t ReadNoWait(uint8_t* buffer, int32_t offset, int32_t count) override;
  int32_t WriteNoWait(const uint8_t* buffer, int32_t offset, int32_t count) override;
  // Waits up to the time-out (seconds; 0 polls, negative waits without limit)
  // for one datagram and stores at most Count bytes of it (the rest of a
  // longer one is lost). The bytes stored, 0 when nothing came, -1 on a
  // receive error.
  int32_t Read(uint8_t* buffer, int32_t offset, int32_t count) override;
  // Sends Count bytes as one datagram to the host (or the broadcast address);
  // the bytes sent, or -1 with the last error set.
  int32_t Write(const uint8_t* buffer, int32_t offset, int32_t count) override;

  // Makes the datagram socket; raises SocketException when the system
  // refuses. An unresolvable host leaves its error in the last-error fields.
  void CreateSocket();
  // As Read; FromHost tells whether the datagram came from the host's
  // address (the port is not compared).
  int32_t ReadFromHost(uint8_t* buffer, int32_t offset, int32_t count, bool& fromHost);

  bool GetIsBroadcast() const { return FIsBroadcast; }
  void SetIsBroadcast(bool value) { FIsBroadcast = value; }

private:
  struct AddrInfoDeleter {
    void operator()(addrinfo* p) const { freeaddrinfo(p); }
  };
  using AddrInfoPtr = std::unique_ptr<addrinfo, AddrInfoDeleter>;

  const addrinfo* CheckHostAddrInfo(bool broadcast);
  int32_t InternalReadFrom(uint8_t* buffer, int32_t offset, int32_t count);

  bool FIsBroadcast = false;
  AddrInfoPtr FBroadcastHostAddrInfo;
  AddrInfoPtr FHostAddrInfo;
  // The family the socket was made with.
  int FFamily = AF_UNSPEC;
  // The sender of the last datagram received.
  sockaddr_storage FFromAddr{};
  socklen_t FFromAddrLen = 0;
};

}  // namespace zel
