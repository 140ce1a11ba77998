/*
 * Builds HDLC frames as byte vectors and takes received ones apart. buildFrame joins the address
 * bytes from toServer or toClient with a control byte, adds the check sequences and puts the flags
 * on last, so that no check covers them. On the way in, CheckCrc comes first, then FrameView,
 * frameType and IFrameFServer read the fields. The only state kept between frames is the pair of
 * counters in HdlcSequence.
 */
#include "hdlcframe.h"

#include <stdexcept>

namespace protocol {

namespace {

void appendCheck(Bytes& bytes, std::size_t from) {
    // The check is computed before the first push_back, which would otherwise count as data and
    // could move the buffer.
    unsigned short fcs = tools::Crc16X25::compute(bytes.data() + from, bytes.size() - from);
    bytes.push_back(static_cast<unsigned char>(fcs & 0xFF));
    bytes.push_back(static_cast<unsigned char>(fcs >> 8));
}

}  // namespace

unsigned short Crc(unsigned short fcs, const unsigned char* data, std::size_t count) {
    return tools::Crc16X25::update(fcs, data, count);
}

bool CheckCrc(const unsigned char* frame, std::size_t count) {
    if (frame == nullptr || count < 4) return false;
    // Skipping the first byte and counting two fewer leaves out both flags.
    return Crc(initFCS, frame + 1, count - 2) == goodFCS;
}

Bytes DLMSCrcBuf(const unsigned char* data, std::size_t count) {
    Bytes out(data, data + count);
    appendCheck(out, 0);
    return out;
}

Bytes AddStartStopFlag(const Bytes& frame) {
    Bytes out;
    out.reserve(frame.size() + 2);
    out.push_back(hdlcFlag);
    out.insert(out.end(), frame.begin(), frame.end());
    out.push_back(hdlcFlag);
    return out;
}

std::array<unsigned char, 2> encodeAddress(unsigned short value, bool last) {
    // Each wire byte carries seven bits above its lowest bit, which is 1 only in the last byte.
    // 0x2000 becomes 80 00, or 80 01 when last; bits above 0x3FFF would be lost.
    return {static_cast<unsigned char>((value >> 7) << 1),
            static_cast<unsigned char>(((value & 0x7F) << 1) | (last ? 1 : 0))};
}

AddressField toServer(const HdlcAddress& address) {
    auto upper = encodeAddress(address.upper, false);
    auto lower = encodeAddress(address.lower, true);
    return {upper[0], upper[1], lower[0], lower[1], address.client};
}

HdlcAddress BarcodeToAddr(std::uint32_t number) {
    auto part = [](std::uint32_t bits) {
        auto value = static_cast<unsigned short>(bits & 0x3FFF);
        return value < 16 ? static_cast<unsigned short>(0x2000) : value;
    };
    // 100000 is 6 * 16384 + 1696: the upper part 6 is below 16 and becomes 0x2000, the lower is
    // 1696. Bits above the 28th are ignored.
    return {part(number >> 14), part(number), 0x21};
}

AddressField toClient(const HdlcAddress& address) {
    auto upper = encodeAddress(address.upper, false);
    auto lower = encodeAddress(address.lower, true);
    return {address.client, upper[0], upper[1], lower[0], lower[1]};
}

Bytes CreateHeader(unsigned char length, const AddressField& address, unsigned char control,
                   bool moreSegments) {
    Bytes header;
    header.reserve(10);
    header.push_back(static_cast<unsigned char>(hdlcFormat | (moreSegments ? hdlcSegmentBit : 0)));
    header.push_back(length == 0 ? hdlcMinLength : length);
    header.insert(header.end(), address.begin(), address.end());
    header.push_back(control);
    appendCheck(header, 0);
    return header;
}

Bytes FunctionWithData(const AddressField& address, unsigned char control, const unsigned char* info,
                       std::size_t count, bool moreSegments) {
    // The length byte is count + 12, so 243 gives 255. With 244 it would wrap to 0, which
    // CreateHeader turns into 10.
    if (count > hdlcMaxInformation) throw std::length_error("HDLC information field too long");
    Bytes frame = CreateHeader(static_cast<unsigned char>(count + 12), address, control, moreSegments);
    frame.insert(frame.end(), info, info + count);
    appendCheck(frame, 0);
    return frame;
}

Bytes buildFrame(const AddressField& address, unsigned char control, const Bytes& info, bool moreSegments) {
    if (info.empty()) return AddStartStopFlag(CreateHeader(0, address, control, moreSegments));
    return AddStartStopFlag(FunctionWithData(address, control, info.data(), info.size(), moreSegments));
}

FrameType frameType(unsigned char control) {
    if ((control & 0x01) == 0) return FrameType::Information;
    return (control & 0x03) == 0x01 ? FrameType::Supervisory : FrameType::Unnumbered;
}

IFrameFServer IFrameFServer::from(unsigned char control) {
    return {static_cast<unsigned char>(control >> 5), static_cast<unsigned char>((control >> 1) & 0x07),
            static_cast<unsigned char>((control >> 4) & 0x01)};
}

unsigned char HdlcSequence::IFrameToServer(bool poll) {
    // The control byte takes N(S) before it advances: N(R) 2, N(S) 3 and poll give 0x56. Resending
    // a frame therefore means reusing its bytes, as another call takes the next number.
    unsigned char control = static_cast<unsigned char>((nR_ << 5) | (poll ? pollFinalBit : 0) | (nS_ << 1));
    set_nSClient(static_cast<unsigned char>(nS_ + 1));
    return control;
}

unsigned char HdlcSequence::SFrame(unsigned char type) const {
    return static_cast<unsigned char>((nR_ << 5) | (type << 1) | 0x11);
}

AddressField FrameView::address() const {
    return {byte(3), byte(4), byte(5), byte(6), byte(7)};
}

std::size_t FrameView::informationSize() const {
    // Information lies between the header check and the frame check sequence.
    std::size_t trailer = hdlcHeaderSize + 3;
    // The 14 bytes around the information are the 11 up to the header check, two check bytes and
    // the closing flag. A frame without information has 12, so a plain subtraction would wrap.
    return size_ > trailer ? size_ - trailer : 0;
}

int FrameView::info(std::size_t i) const {
    return i < informationSize() ? data_[hdlcHeaderSize + i] : -1;
}

Bytes FrameView::informationFrom(std::size_t i) const {
    std::size_t n = informationSize();
    if (i >= n) return {};
    return Bytes(data_ + hdlcHeaderSize + i, data_ + hdlcHeaderSize + n);
}

}  // namespace protocol
