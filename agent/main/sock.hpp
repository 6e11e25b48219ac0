#pragma once
// Blocking TCP sockets with deadlines, the little of them the HTTP server
// needs, the same on both builds (BSD sockets and Winsock).
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "agent/win/err.hpp"

namespace qv {

using Sock = std::intptr_t;
inline constexpr Sock kNoSock = -1;
using SockClock = std::chrono::steady_clock;

// Opens a listener on the IPv4 address and port (0: any free port): socket,
// bind and listen, one step after the other. On Windows no address option is
// set, so the port can be bound again at once after this process ends and no
// other process can take it over; on Linux SO_REUSEADDR, which there lets
// nobody else bind the port while it listens. The error reads
// "listen tcp ADDR:PORT: STEP: text".
Err sockListen(const std::string& address, int port, Sock& out, int& boundPort);

// Accepts one connection. On failure temporary tells whether accepting may go on.
Sock sockAccept(Sock listener, Err& err, bool& temporary);

// Waits until the socket can be read (or written) or the deadline passes;
// true when it can. A peer that closed counts as readable.
bool sockWait(Sock s, bool forWrite, SockClock::time_point deadline);

// Milliseconds left until the deadline, rounded up, for a poll's time-out.
int sockMsUntil(SockClock::time_point deadline);

// One recv that never blocks: the bytes read, 0 at the end of the stream,
// kWouldBlock when nothing is there yet, -1 on a failure.
inline constexpr long kWouldBlock = -2;
long sockRecv(Sock s, char* buf, std::size_t size);
// One send that never blocks: the bytes sent (0: the send buffer is full), -1
// on a failure. Never raises SIGPIPE.
long sockSend(Sock s, const char* buf, std::size_t size);

// Sends all of data before the deadline; false when it could not.
bool sockSendAll(Sock s, const char* data, std::size_t size, SockClock::time_point deadline);

void sockShutdownSend(Sock s);
// Shuts both ways; a thread waiting on the socket wakes up (Linux), or sees
// the peer's end as soon as it closes (Windows).
void sockShutdownBoth(Sock s);
void sockClose(Sock s);

// "ADDR:PORT" of the peer, "?" when unknown.
std::string sockPeer(Sock s);

// A connection to the IPv4 address and port, made blocking; kNoSock on failure.
Sock sockConnect(const std::string& address, int port);

// The last socket error's code (errno, WSAGetLastError) for sysErrorText.
std::uint32_t sockLastError();

}  // namespace qv
