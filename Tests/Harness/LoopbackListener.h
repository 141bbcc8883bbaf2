#pragma once

#include <cstdint>

namespace TestHarness
{
// A listening TCP socket on 127.0.0.1, on a port the kernel chooses, for the
// small servers of the tests. Returns the socket (close-on-exec) and sets
// "port"; throws std::runtime_error naming the reason when a socket call
// fails. The caller owns the socket.
int OpenLoopbackListener(uint16_t& port, int backlog = 16);
}  // namespace TestHarness
