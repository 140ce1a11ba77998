/*
 * Splits the line's byte stream between the meters and joins their answers in order. receive holds
 * back a sign-on until it is complete, lets addressed pick the meter, and passes the other bytes
 * to current_. A sign-on or a block check may be cut between two calls, so signOn_ and
 * blockCheckNext_ carry over. Fault and frame queries are spread over the meters or summed from
 * them.
 */
#include "iecbus.h"

#include "simbytes.h"

namespace metersim {

namespace {

// "/?" with a 32-character address, "!" and CR LF; longer is no sign-on.
constexpr std::size_t kLongestSignOn = 37;

}  // namespace

IecBusEngine::IecBusEngine(std::vector<IecMeterDescription> meters) {
    for (IecMeterDescription& description : meters) {
        // Copied before the description is moved away; addresses_ and meters_ must keep the same
        // order, as addressed uses one index for both.
        addresses_.push_back(description.address);
        meters_.push_back(std::make_unique<IecMeterEngine>(std::move(description)));
    }
    if (!meters_.empty()) current_ = meters_.front().get();
}

IecMeterEngine* IecBusEngine::addressed(const std::string& signOn) const {
    // "/?" address "!" CR LF
    if (signOn.size() < 5) return nullptr;
    // Drops two characters in front and three behind: "/?123!" CR LF has 8, leaving 3 for "123".
    // Of two meters with equal addresses the first is chosen.
    const std::string address = signOn.substr(2, signOn.size() - 5);
    if (address.empty()) return current_;
    for (std::size_t i = 0; i < meters_.size(); ++i) {
        if (addresses_[i] == address) return meters_[i].get();
    }
    return nullptr;
}

IecBytes IecBusEngine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    IecBytes out;
    auto forward = [&](IecMeterEngine* meter, const unsigned char* bytes, std::size_t n) {
        if (!meter || n == 0) return;
        IecBytes answer = meter->receive(bytes, n);
        out.insert(out.end(), answer.begin(), answer.end());
    };
    // The first byte not yet forwarded or taken into signOn_.
    std::size_t start = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // The parity bit is masked off only for comparing; the meters get the bytes as they came.
        const unsigned char c = data[i] & 0x7F;
        if (signOn_.empty()) {
            // The byte after a message's ETX or EOT is its block check, a
            // '/' there included, never the start of a sign-on.
            const bool blockCheck = blockCheckNext_;
            blockCheckNext_ = !blockCheck && (c == kEtx || c == kEot);
            if (blockCheck || c != '/') continue;
        }
        if (signOn_.empty()) {
            // Bytes ahead of the '/' belong to the meter addressed so far, so they must go out
            // before current_ can change.
            forward(current_, data + start, i - start);
        }
        signOn_.push_back(data[i]);
        start = i + 1;
        if (c != '\n' && signOn_.size() < kLongestSignOn) continue;
        std::string line;
        for (unsigned char b : signOn_) line += static_cast<char>(b & 0x7F);
        IecMeterEngine* meter = addressed(line);
        // An unknown address leaves current_ alone, so later bytes still go to the previous meter.
        if (meter) current_ = meter;
        forward(meter, signOn_.data(), signOn_.size());
        signOn_.clear();
    }
    if (signOn_.empty()) forward(current_, data + start, count - start);
    return out;
}

std::vector<std::string> IecBusEngine::faultKinds() const {
    return meters_.empty() ? std::vector<std::string>{} : meters_.front()->faultKinds();
}

bool IecBusEngine::injectFault(const std::string& kind, int frameNumber, int count) {
    bool known = !meters_.empty();
    // The call stands before "&& known" so that a refusal by one meter does not keep the fault
    // from the rest.
    for (auto& meter : meters_) known = meter->injectFault(kind, frameNumber, count) && known;
    return known;
}

int IecBusEngine::framesSent() const {
    int sent = 0;
    for (const auto& meter : meters_) sent += meter->framesSent();
    return sent;
}

std::vector<IecBytes> IecBusEngine::received() const {
    std::vector<IecBytes> all;
    // Grouped by meter, not in the order of arrival on the line.
    for (const auto& meter : meters_) {
        std::vector<IecBytes> own = meter->received();
        all.insert(all.end(), own.begin(), own.end());
    }
    return all;
}

}  // namespace metersim
