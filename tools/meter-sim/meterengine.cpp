#include "meterengine.h"

#include <algorithm>
#include <deque>

#include "clock.h"

namespace metersim {

using protocol::FrameView;

namespace {

const CosemAttribute clockTime = CosemAttribute::of(8, "0.0.1.0.0.255", 2);

// Data-access results and service errors the meter answers with.
constexpr unsigned char objectUndefined = 0x04;
constexpr unsigned char readWriteDenied = 0x03;
constexpr unsigned char blockNumberInvalid = 0x13;

Bytes exceptionResponse(unsigned char stateError, unsigned char serviceError) {
    return {0xD8, stateError, serviceError};
}

// The value of parameter id in an SNRM parameter block, 0 when absent.
std::size_t snrmParameter(const Bytes& info, unsigned char id) {
    if (info.size() < 3 || info[0] != 0x81 || info[1] != 0x80) return 0;
    std::size_t end = std::min(info.size(), static_cast<std::size_t>(3) + info[2]);
    for (std::size_t i = 3; i + 1 < end;) {
        std::size_t n = info[i + 1];
        if (i + 2 + n > end) return 0;
        if (info[i] == id) {
            std::size_t value = 0;
            for (std::size_t k = 0; k < n; ++k) value = (value << 8) | info[i + 2 + k];
            return value;
        }
        i += 2 + n;
    }
    return 0;
}

}  // namespace

class MeterEngine::State {
public:
    explicit State(MeterDescription description)
        : d(std::move(description)), clockOffset(d.clockOffset), maxInfo(d.maxInformation) {}

    void feed(const unsigned char* data, std::size_t count, Bytes& out);

    MeterDescription d;
    long clockOffset;
    std::map<int, Fault> faults;
    int sent = 0;
    std::deque<Bytes> received;
    bool associated = false;

private:
    void onFrame(const Bytes& frame, Bytes& out);
    void onSnrm(const FrameView& frame, Bytes& out);
    void onSupervisory(unsigned char control, Bytes& out);
    void onInformation(const FrameView& frame, Bytes& out);
    void emit(Bytes frame, Bytes& out);
    void sendApdu(const Bytes& apdu, Bytes& out);
    void sendNextSegment(Bytes& out);

    Bytes onApdu(const Bytes& apdu);
    Bytes onAarq(const Bytes& apdu);
    Bytes onGet(const Bytes& apdu);
    Bytes onGetNext(const Bytes& apdu);
    Bytes onSet(const Bytes& apdu);
    Bytes onRead(const Bytes& apdu);
    Bytes block(unsigned number);
    std::optional<Bytes> valueOf(const GetRequest& request);

    Bytes input_;
    bool connected_ = false;
    protocol::HdlcSequence sequence_;
    protocol::AddressField reply_{};
    std::size_t maxInfo;
    std::deque<Bytes> pending_;
    Bytes lastIFrame_;
    // The Data of a transfer in blocks, cut as the description said when it began.
    Bytes blockData_;
    std::size_t blockSize_ = 0;
    unsigned char blockInvoke_ = 0;
};

void MeterEngine::State::feed(const unsigned char* data, std::size_t count, Bytes& out) {
    input_.insert(input_.end(), data, data + count);
    for (;;) {
        auto flag = std::find(input_.begin(), input_.end(), protocol::hdlcFlag);
        input_.erase(input_.begin(), flag);
        if (input_.size() < 3) return;
        std::size_t size = static_cast<std::size_t>(input_[2]) + 2;
        if (input_[2] < protocol::hdlcMinLength) {
            input_.erase(input_.begin());
            continue;
        }
        if (input_.size() < size) return;
        if (input_[size - 1] != protocol::hdlcFlag || !protocol::CheckCrc(input_.data(), size)) {
            input_.erase(input_.begin());
            continue;
        }
        Bytes frame(input_.begin(), input_.begin() + static_cast<long>(size));
        input_.erase(input_.begin(), input_.begin() + static_cast<long>(size));
        onFrame(frame, out);
    }
}

void MeterEngine::State::onFrame(const Bytes& bytes, Bytes& out) {
    FrameView frame(bytes);
    protocol::AddressField address = frame.address();
    protocol::AddressField own = protocol::toServer(d.address);
    // A frame for another meter on the line goes unanswered.
    if (!std::equal(own.begin(), own.begin() + 4, address.begin())) return;
    received.push_back(bytes);
    if (received.size() > receivedKept) received.pop_front();
    reply_ = protocol::toClient({d.address.upper, d.address.lower, address[4]});

    unsigned char command = protocol::withoutPollFinal(frame.control());
    if (command == protocol::withoutPollFinal(protocol::SNRM)) return onSnrm(frame, out);
    if (command == protocol::withoutPollFinal(protocol::DISC)) {
        emit(protocol::buildFrame(reply_, connected_ ? protocol::UA : protocol::DM), out);
        connected_ = associated = false;
        return;
    }
    if (!connected_) return emit(protocol::buildFrame(reply_, protocol::DM), out);
    switch (protocol::frameType(frame.control())) {
        case protocol::FrameType::Supervisory:
            return onSupervisory(frame.control(), out);
        case protocol::FrameType::Information:
            return onInformation(frame, out);
        case protocol::FrameType::Unnumbered:
            return;
    }
}

void MeterEngine::State::onSnrm(const FrameView& frame, Bytes& out) {
    connected_ = true;
    associated = false;
    sequence_.reset();
    pending_.clear();
    lastIFrame_.clear();
    blockData_.clear();
    // What the client can receive bounds what the meter sends.
    std::size_t clientReceive = snrmParameter(frame.informationFrom(0), 0x06);
    maxInfo = std::min(d.maxInformation, protocol::hdlcMaxInformation);
    if (clientReceive > 0) maxInfo = std::min(maxInfo, clientReceive);
    Bytes parameters{0x81, 0x80, 0x14, 0x05, 0x02, static_cast<unsigned char>(maxInfo >> 8),
                     static_cast<unsigned char>(maxInfo), 0x06, 0x02, static_cast<unsigned char>(maxInfo >> 8),
                     static_cast<unsigned char>(maxInfo), 0x07, 0x04, 0x00, 0x00, 0x00, 0x01,
                     0x08, 0x04, 0x00, 0x00, 0x00, 0x01};
    emit(protocol::buildFrame(reply_, protocol::UA, parameters), out);
}

void MeterEngine::State::onSupervisory(unsigned char control, Bytes& out) {
    unsigned char acknowledged = protocol::IFrameFServer::from(control).nR;
    // The client has not seen the meter's last I-frame: send it again.
    if (acknowledged != sequence_.nS() && !lastIFrame_.empty()) return emit(lastIFrame_, out);
    if (!pending_.empty()) return sendNextSegment(out);
    emit(protocol::buildFrame(reply_, sequence_.SFrame(0)), out);
}

void MeterEngine::State::onInformation(const FrameView& frame, Bytes& out) {
    // A request the meter already took, sent again: its answer was lost.
    if (protocol::IFrameFServer::from(frame.control()).nS != sequence_.nR()) {
        if (!lastIFrame_.empty()) emit(lastIFrame_, out);
        return;
    }
    sequence_.acceptIFrame();
    // A new request drops what is left of the last answer; the meter numbers
    // its frames from what the client says it has seen.
    sequence_.set_nSClient(protocol::IFrameFServer::from(frame.control()).nR);
    pending_.clear();
    Bytes info = frame.informationFrom(0);
    if (info.size() < 4 || !std::equal(protocol::llcRequest.begin(), protocol::llcRequest.end(), info.begin())) {
        return;
    }
    Bytes response = onApdu(Bytes(info.begin() + 3, info.end()));
    if (!response.empty()) sendApdu(response, out);
}

void MeterEngine::State::emit(Bytes frame, Bytes& out) {
    auto fault = faults.find(sent++);
    if (fault != faults.end()) {
        switch (fault->second) {
            case Fault::CorruptFcs: frame[frame.size() - 2] ^= 0xFF; break;
            case Fault::DropByte: frame.erase(frame.begin() + static_cast<long>(frame.size() / 2)); break;
            case Fault::Silence: frame.clear(); break;
            case Fault::Truncate: frame.resize(frame.size() / 2); break;
            case Fault::OversizedLength: frame[2] = 0xFF; break;
        }
    }
    out.insert(out.end(), frame.begin(), frame.end());
}

void MeterEngine::State::sendApdu(const Bytes& apdu, Bytes& out) {
    Bytes info(protocol::llcResponse.begin(), protocol::llcResponse.end());
    info.insert(info.end(), apdu.begin(), apdu.end());
    for (std::size_t at = 0; at < info.size(); at += maxInfo) {
        std::size_t end = std::min(info.size(), at + maxInfo);
        pending_.emplace_back(info.begin() + static_cast<long>(at), info.begin() + static_cast<long>(end));
    }
    sendNextSegment(out);
}

void MeterEngine::State::sendNextSegment(Bytes& out) {
    Bytes segment = std::move(pending_.front());
    pending_.pop_front();
    lastIFrame_ = protocol::buildFrame(reply_, sequence_.IFrameToServer(true), segment, !pending_.empty());
    emit(lastIFrame_, out);
}

Bytes MeterEngine::State::onApdu(const Bytes& apdu) {
    unsigned char tag = apdu[0];
    if (tag == 0x60) return onAarq(apdu);
    if (tag == 0x62) {
        associated = false;
        return {0x63, 0x03, 0x80, 0x01, 0x00};
    }
    if (tag != 0xC0 && tag != 0xC1 && tag != 0x05) return exceptionResponse(0x01, 0x02);
    // Any data request outside an accepted association.
    if (!associated) return exceptionResponse(0x01, 0x01);
    if (tag == 0x05) return onRead(apdu);
    if (apdu.size() < 2) return exceptionResponse(0x01, 0x02);
    if (tag == 0xC0 && apdu[1] == 0x01) return onGet(apdu);
    if (tag == 0xC0 && apdu[1] == 0x02) return onGetNext(apdu);
    if (tag == 0xC1 && apdu[1] == 0x01) return onSet(apdu);
    return exceptionResponse(0x01, 0x02);
}

Bytes MeterEngine::State::onAarq(const Bytes& apdu) {
    unsigned char context = 0x01;
    Bytes authentication;
    std::size_t end = std::min(apdu.size(), static_cast<std::size_t>(2) + (apdu.size() > 1 ? apdu[1] : 0));
    for (std::size_t i = 2; i + 1 < end;) {
        unsigned char tag = apdu[i];
        std::size_t n = apdu[i + 1];
        if (i + 2 + n > end) break;
        const unsigned char* value = apdu.data() + i + 2;
        if (tag == 0xA1 && n == 9) context = value[8];
        if (tag == 0xAC && n >= 2) authentication.assign(value + 2, value + std::min(n, 2 + static_cast<std::size_t>(value[1])));
        i += 2 + n;
    }
    associated = d.authentication.empty() || authentication == d.authentication;
    bool shortNames = context == 0x02;
    Bytes body{0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x01, context,
               0xA2, 0x03, 0x02, 0x01, static_cast<unsigned char>(associated ? 0 : 1),
               0xA3, 0x05, 0xA1, 0x03, 0x02, 0x01, static_cast<unsigned char>(associated ? 0 : 13)};
    if (associated) {
        body.insert(body.end(), {0xBE, 0x10, 0x04, 0x0E, 0x08, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00});
        if (shortNames) body.insert(body.end(), {0x18, 0x02, 0x20, 0x01, 0xF4, 0xFA, 0x00});
        else body.insert(body.end(), {0x00, 0x18, 0x1D, 0x01, 0xF4, 0x00, 0x07});
    }
    Bytes aare{0x61, static_cast<unsigned char>(body.size())};
    aare.insert(aare.end(), body.begin(), body.end());
    return aare;
}

std::optional<Bytes> MeterEngine::State::valueOf(const GetRequest& request) {
    auto object = d.objects.find(request.target);
    if (object != d.objects.end()) return object->second(request);
    if (request.target == clockTime) return encode::octets(encode::dateTime(tools::now() + clockOffset));
    return std::nullopt;
}

Bytes MeterEngine::State::onGet(const Bytes& apdu) {
    // C0 01 invoke class(2) name(6) attribute access [selector parameters]
    if (apdu.size() < 13) return exceptionResponse(0x01, 0x02);
    unsigned char invoke = apdu[2];
    GetRequest request;
    request.target.classId = static_cast<std::uint16_t>((apdu[3] << 8) | apdu[4]);
    std::copy(apdu.begin() + 5, apdu.begin() + 11, request.target.obis.begin());
    request.target.attribute = apdu[11];
    if (apdu[12] != 0) request.access.assign(apdu.begin() + 13, apdu.end());
    std::optional<Bytes> data = valueOf(request);
    if (!data) return {0xC4, 0x01, invoke, 0x01, objectUndefined};
    if (d.blockSize > 0 && data->size() > d.blockSize) {
        blockData_ = std::move(*data);
        blockSize_ = d.blockSize;
        blockInvoke_ = invoke;
        return block(1);
    }
    Bytes response{0xC4, 0x01, invoke, 0x00};
    response.insert(response.end(), data->begin(), data->end());
    return response;
}

Bytes MeterEngine::State::onGetNext(const Bytes& apdu) {
    // C0 02 invoke block-number(4): the number of the last block received.
    if (apdu.size() < 7) return exceptionResponse(0x01, 0x02);
    unsigned received = (static_cast<unsigned>(apdu[3]) << 24) | (apdu[4] << 16) | (apdu[5] << 8) | apdu[6];
    std::size_t blocks = blockData_.empty() ? 0 : (blockData_.size() + blockSize_ - 1) / blockSize_;
    if (received < 1 || received >= blocks) {
        Bytes refusal{0xC4, 0x02, apdu[2], 0x01};
        encode::putBigEndian(refusal, received + 1, 4);
        refusal.insert(refusal.end(), {0x01, blockNumberInvalid});
        return refusal;
    }
    return block(received + 1);
}

Bytes MeterEngine::State::block(unsigned number) {
    std::size_t from = (number - 1) * blockSize_;
    std::size_t to = std::min(blockData_.size(), from + blockSize_);
    bool last = to == blockData_.size();
    Bytes response{0xC4, 0x02, blockInvoke_, static_cast<unsigned char>(last ? 1 : 0)};
    encode::putBigEndian(response, number, 4);
    // Raw data, its length always in the three-byte form.
    response.insert(response.end(), {0x00, 0x82});
    encode::putBigEndian(response, to - from, 2);
    response.insert(response.end(), blockData_.begin() + static_cast<long>(from),
                    blockData_.begin() + static_cast<long>(to));
    return response;
}

Bytes MeterEngine::State::onSet(const Bytes& apdu) {
    // C1 01 invoke class(2) name(6) attribute access(0) Data
    if (apdu.size() < 14 || apdu[12] != 0) return exceptionResponse(0x01, 0x02);
    unsigned char invoke = apdu[2];
    CosemAttribute target;
    target.classId = static_cast<std::uint16_t>((apdu[3] << 8) | apdu[4]);
    std::copy(apdu.begin() + 5, apdu.begin() + 11, target.obis.begin());
    target.attribute = apdu[11];
    Bytes data(apdu.begin() + 13, apdu.end());
    unsigned char result = objectUndefined;
    auto setter = d.setters.find(target);
    if (setter != d.setters.end()) {
        result = setter->second(data) ? 0x00 : readWriteDenied;
    } else if (target == clockTime) {
        std::optional<long> t;
        if (data.size() == 14 && data[0] == 0x09 && data[1] == 0x0C) t = encode::parseDateTime(data.data() + 2, 12);
        if (t) clockOffset = *t - tools::now();
        result = t ? 0x00 : readWriteDenied;
    }
    return {0xC5, 0x01, invoke, result};
}

Bytes MeterEngine::State::onRead(const Bytes& apdu) {
    // 05 count, then 02 hh ll (a name) or 04 hh ll Data (parameterized access).
    if (apdu.size() < 5 || (apdu[2] != 0x02 && apdu[2] != 0x04)) return exceptionResponse(0x01, 0x02);
    auto name = static_cast<std::uint16_t>((apdu[3] << 8) | apdu[4]);
    Bytes parameters;
    if (apdu[2] == 0x04) parameters.assign(apdu.begin() + 5, apdu.end());
    auto reader = d.shortNames.find(name);
    std::optional<Bytes> data;
    if (reader != d.shortNames.end()) data = reader->second(parameters);
    if (!data) return {0x0C, 0x01, 0x01, objectUndefined};
    Bytes response{0x0C, 0x01, 0x00};
    response.insert(response.end(), data->begin(), data->end());
    return response;
}

MeterEngine::MeterEngine(MeterDescription description) : state_(std::make_unique<State>(std::move(description))) {}

MeterEngine::~MeterEngine() = default;

Bytes MeterEngine::receive(const unsigned char* data, std::size_t count) {
    std::lock_guard<std::mutex> lock(mutex_);
    Bytes out;
    state_->feed(data, count, out);
    return out;
}

void MeterEngine::injectFault(Fault fault, int frameNumber, int count) {
    std::lock_guard<std::mutex> lock(mutex_);
    for (int i = 0; i < count; ++i) state_->faults[frameNumber + i] = fault;
}

namespace {

const std::map<std::string, Fault>& faultsByName() {
    static const std::map<std::string, Fault> kinds = {
        {"corrupt-fcs", Fault::CorruptFcs}, {"drop-byte", Fault::DropByte},
        {"silence", Fault::Silence},        {"truncate", Fault::Truncate},
        {"oversized-length", Fault::OversizedLength}};
    return kinds;
}

}  // namespace

std::vector<std::string> MeterEngine::faultKinds() const {
    std::vector<std::string> names;
    for (const auto& entry : faultsByName()) names.push_back(entry.first);
    return names;
}

bool MeterEngine::injectFault(const std::string& kind, int frameNumber, int count) {
    auto found = faultsByName().find(kind);
    if (found == faultsByName().end()) return false;
    injectFault(found->second, frameNumber, count);
    return true;
}

int MeterEngine::framesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->sent;
}

std::vector<Bytes> MeterEngine::received() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return {state_->received.begin(), state_->received.end()};
}

void MeterEngine::update(const std::function<void(MeterDescription&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    change(state_->d);
}

long MeterEngine::clockOffset() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->clockOffset;
}

void MeterEngine::setClockOffset(long offset) {
    std::lock_guard<std::mutex> lock(mutex_);
    state_->clockOffset = offset;
}

bool MeterEngine::associated() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return state_->associated;
}

}  // namespace metersim
