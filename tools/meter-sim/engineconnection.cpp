#include "engineconnection.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace metersim {

int EngineConnection::send(int, unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    std::vector<unsigned char> answer = engine_.receive(data, static_cast<std::size_t>(length));
    // What was read already goes before the answer is queued behind the rest.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<long>(read_));
    read_ = 0;
    pending_.insert(pending_.end(), answer.begin(), answer.end());
    sentTotal += length;
    return length;
}

// Drivers read a byte at a time: the queue only moves its read position.
int EngineConnection::receive(int, unsigned char* buffer, int length) {
    if (buffer == nullptr || length <= 0 || unread() == 0) return 0;
    int count = static_cast<int>(std::min<std::size_t>(unread(), static_cast<std::size_t>(length)));
    std::memcpy(buffer, pending_.data() + read_, static_cast<std::size_t>(count));
    read_ += static_cast<std::size_t>(count);
    receivedTotal += count;
    return count;
}

}  // namespace metersim
