// Arbitrary bytes for the NIK driver, through a whole visit (hand-shake,
// clock, the getters the first byte picks, the clock write, the disconnect):
//  - as raw line bytes, answered to whatever the driver sends;
//  - as edits of a simulated NIK meter's answers: each frame the meter sends
//    is passed on, left out, or sent again well-formed (its own address,
//    control and segmentation, a right check sequence) with an information
//    field, or only the Data of a GET response, taken from the input. So the
//    driver's register walks meet arbitrary Data, and its link meets lost,
//    repeated and out-of-place frames in the meter's own numbering.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "clock/clock.h"
#include "engineconnection.h"
#include "hdlcframe.h"
#include "meterengine.h"
#include "nik.h"
#include "nikmeter.h"
#include "replay_line.h"
#include "still_clock.h"

namespace {

using protocol::Bytes;

constexpr long kNikNow = 1710055200;  // 2024-03-10 07:20 UTC

// What the input says about one frame of the meter.
enum Edit : std::uint8_t { Pass, GetData, Information, Drop, Twice };

// A simulated NIK meter whose frames the input edits, one instruction per
// frame until the input is used up; after that the meter answers as it is.
class EditedMeter : public metersim::Engine {
public:
    EditedMeter(const std::uint8_t* data, std::size_t size)
        : meter_(metersim::nikMeter(metersim::demoNik(kNikNow))), data_(data), size_(size) {}

    std::vector<unsigned char> receive(const unsigned char* bytes, std::size_t count) override {
        Bytes answer = meter_.receive(bytes, count);
        Bytes edited;
        for (std::size_t at = 0; at + 3 <= answer.size();) {
            // The length counts the bytes between the flags; end is the closing flag.
            std::size_t end = at + 1 + (static_cast<std::size_t>(answer[at + 1] & 0x07) << 8 | answer[at + 2]);
            if (answer[at] != protocol::hdlcFlag || end >= answer.size()) break;
            edit(Bytes(answer.begin() + static_cast<long>(at), answer.begin() + static_cast<long>(end) + 1), edited);
            at = end + 1;
        }
        return edited;
    }
    std::vector<std::string> faultKinds() const override { return {}; }
    bool injectFault(const std::string&, int, int) override { return false; }
    int framesSent() const override { return meter_.framesSent(); }
    std::vector<std::vector<unsigned char>> received() const override { return meter_.received(); }

private:
    std::uint8_t next() { return at_ < size_ ? data_[at_++] : 0; }
    Bytes take(std::size_t count) {
        count = std::min(count, size_ - at_);
        Bytes taken(data_ + at_, data_ + at_ + count);
        at_ += count;
        return taken;
    }

    void edit(const Bytes& frame, Bytes& out) {
        auto emit = [&out](const Bytes& f) { out.insert(out.end(), f.begin(), f.end()); };
        // Frames without an information field (RR, a bare UA) pass as they are.
        if (at_ >= size_ || frame.size() < protocol::hdlcHeaderSize + 4) return emit(frame);
        std::uint8_t instruction = next();
        protocol::AddressField address;
        std::copy_n(frame.begin() + 3, address.size(), address.begin());
        const unsigned char control = frame[8];
        const bool segmented = (frame[1] & protocol::hdlcSegmentBit) != 0;
        // Between the header and the check sequence with the closing flag.
        const Bytes sent(frame.begin() + protocol::hdlcHeaderSize, frame.end() - 3);
        switch (static_cast<Edit>(instruction % 5)) {
            case Pass: return emit(frame);
            case GetData: {
                // E6 E7 00 C4 01 invoke 00 as the meter sent them, then Data from the input.
                Bytes info(sent.begin(), sent.begin() + static_cast<long>(std::min<std::size_t>(7, sent.size())));
                Bytes data = take(next());
                info.insert(info.end(), data.begin(), data.end());
                info.resize(std::min(info.size(), protocol::hdlcMaxInformation));
                return emit(protocol::buildFrame(address, control, info, segmented));
            }
            case Information: {
                Bytes info = take(std::min<std::size_t>(next(), protocol::hdlcMaxInformation));
                return emit(protocol::buildFrame(address, control, info, (instruction & 0x80) != 0));
            }
            case Drop: return;
            case Twice:
                emit(frame);
                return emit(frame);
        }
    }

    metersim::MeterEngine meter_;
    const std::uint8_t* data_;
    std::size_t size_;
    std::size_t at_ = 0;
};

void visit(connection::Connection& line, std::uint8_t getters) {
    protocol::NIK driver;
    driver.setLogFileName("");
    driver.init(&line, "/nonexistent/", "12345678", 7, 1, 100, 0, 0, 30, 0, 1);
    driver.HandShakeRemoute(1);
    driver.getTime();
    if (getters & 0x01) delete driver.getDGr(kNikNow - 3600);
    if (getters & 0x02) delete driver.getDAutoread(kNikNow - 86400 - 60);
    if (getters & 0x04) delete driver.getDMultim(0);
    if (getters & 0x08) delete driver.getDJournal(kNikNow - 86400);
    if (getters & 0x10) delete driver.getDGr(kNikNow - 2 * 86400);
    if (getters & 0x20) driver.SetTime();
    driver.CloseSession();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static StillClock fixed(kNikNow);
    tools::setClock(&fixed);
    if (size >= 1) {
        ReplayLine raw(data + 1, size - 1);
        visit(raw, data[0]);
        EditedMeter edited(data + 1, size - 1);
        metersim::EngineConnection line(edited);
        visit(line, data[0]);
    }
    tools::setClock(nullptr);
    return 0;
}
