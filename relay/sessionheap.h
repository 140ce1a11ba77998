#pragma once

namespace outprotocol {

// Memory a session freed (the data-base page cache above all) stays with the
// worker for the next session instead of going back to the system and being
// faulted in again page by page; at most this much is kept.
constexpr int kKeptFreeHeapBytes = 8 * 1024 * 1024;
void keepFreedHeapBetweenSessions();

}  // namespace outprotocol
