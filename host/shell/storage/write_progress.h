#pragma once
// Bytes on their way to the store files: the page's text pieces as the host takes them, and what the
// writes put into files. A wait for writes (the quit's) reads it to tell writes that go on from
// writes that are stuck. Any thread.

#include <atomic>
#include <chrono>
#include <cstdint>

namespace qb::write_progress {

// How long writes may make no progress before a wait for them gives up: a large store file is made
// into text before its first byte is written, some seconds at high load.
inline constexpr std::chrono::milliseconds kStall{5000};

// The longest a quit waits for the page's store writes, progress or not: a quit ends, a session's
// logout included. Far above the time a store of some 50 MB takes to write on a busy machine.
inline constexpr std::chrono::milliseconds kQuitCap{60000};

inline std::atomic<std::uint64_t>& counter() {
  static std::atomic<std::uint64_t> bytes{0};
  return bytes;
}

inline void add(std::uint64_t bytes) { counter().fetch_add(bytes, std::memory_order_relaxed); }
inline std::uint64_t total() { return counter().load(std::memory_order_relaxed); }

}  // namespace qb::write_progress
