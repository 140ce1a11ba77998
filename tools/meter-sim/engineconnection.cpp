#include "engineconnection.h"

#include <algorithm>
#include <vector>

namespace metersim {

int EngineConnection::send(int, unsigned char* data, int length) {
    if (data == nullptr || length <= 0) return 0;
    std::vector<unsigned char> answer = engine_.receive(data, static_cast<std::size_t>(length));
    pending_.insert(pending_.end(), answer.begin(), answer.end());
    sentTotal += length;
    return length;
}

int EngineConnection::receive(int, unsigned char* buffer, int length) {
    if (buffer == nullptr || length <= 0) return 0;
    int count = static_cast<int>(std::min<std::size_t>(pending_.size(), static_cast<std::size_t>(length)));
    std::copy_n(pending_.begin(), count, buffer);
    pending_.erase(pending_.begin(), pending_.begin() + count);
    receivedTotal += count;
    return count;
}

}  // namespace metersim
