// The request loop of the emulated meter: GET requests answered in normal
// responses or data blocks, sent in I-frames of at most 120 bytes; services
// it does not serve refused with their own response type or an
// exception-response.
#include <algorithm>
#include <string>

#include "clientrequest.h"
#include "clock/clock.h"
#include "servicefactory.h"
#include "sl7k.h"

namespace protocols {
namespace outprotocols {

namespace {

constexpr int segmentSize = 120;
// The association's idle limit: eleven empty waits for a request in a row
// (SL7k::kRequestWaitMs each), with a pause of a second between them, all on
// the clock seam.
constexpr int idleWaits = 10;
// Stands in for the client's invoke-id when the request is too short to hold byte 5.
constexpr unsigned char defaultInvokeId = 0x81;

using xdlms::actionRequest;
using xdlms::getRequest;
using xdlms::nextForm;
using xdlms::normalForm;
using xdlms::releaseRequest;
using xdlms::setRequest;
// Data-access-result and action-result: the emulation writes nothing.
constexpr unsigned char readWriteDenied = 0x03;
constexpr unsigned char noLongGetInProgress = 0x13;
// Exception-response: state-error, then service-error service-not-supported.
constexpr unsigned char serviceNotAllowed = 0x01;
// This and the next constant share the value 2 but fill different bytes of the exception-response:
// the state-error first, then the service-error.
constexpr unsigned char serviceUnknown = 0x02;
constexpr unsigned char serviceNotSupported = 0x02;
const char* const clientGone = "Клиент разорвал соединение...";
const char* const sendFailed = "Ошибка при отправке данных - неудалось отправить пакет";

bool isFrame(const FrameBytes& frame, int type) {
    return HDLCHeader::checkClientHDLC(frame, FrameBytes(), static_cast<unsigned char>(type));
}

// Replies built from these bytes begin with E6 E7 00, the LLC header of a response, so the APDU
// tag is at index 3, as it is in a request.
FrameBytes apduOf(std::initializer_list<unsigned char> bytes) {
    return FrameBytes(bytes.begin(), static_cast<int>(bytes.size()));
}

FrameBytes join(std::initializer_list<unsigned char> header, const dlms_bytes& content) {
    FrameBytes apdu = apduOf(header);
    apdu.add_back(content.getValue(), content.getSize());
    return apdu;
}

// The tag and form of a request as the log shows them; nothing of a frame
// not read as a request, which may be any part of an APDU.
std::string serviceName(const ClientRequest& request) {
    const FrameBytes& information = request.information;
    // Bytes 3 and 4 are the tag and the form; an information field of 4 bytes gives min(2, 1) = 1,
    // so the tag is shown alone.
    const int shown = request.tag == 0 ? 0 : std::min(2, information.getSize() - 3);
    if (shown == 0) return "нет";
    std::string text = tools::hexDump("", information.getValue() + 3, static_cast<std::size_t>(shown));
    return text.substr(0, text.size() - 1);
}

// Lengths and block numbers go out high byte first: 300 is 0x012C and becomes 01 2C.
unsigned char high(unsigned value) { return static_cast<unsigned char>((value >> 8) & 0xFF); }
unsigned char low(unsigned value) { return static_cast<unsigned char>(value & 0xFF); }
unsigned char byteOf(std::uint32_t value, int shift) { return static_cast<unsigned char>((value >> shift) & 0xFF); }

// The range of a load-profile request: two COSEM date-times from the first
// 09 0C pair on; null when the field holds none.
std::unique_ptr<dlms_Block> profileRange(const FrameBytes& information) {
    // Twice 14 bytes: tag 09, length 0C and twelve bytes of date-time. The first pair found
    // decides: with fewer than 28 bytes from there on the result is null and the search does not
    // go on.
    constexpr int rangeSize = 28;
    const int size = information.getSize();
    for (int at = 0; at + 1 < size; ++at) {
        if (information[at] != 0x09 || information[at + 1] != 0x0C) continue;
        if (size < at + rangeSize) return nullptr;
        auto range = std::make_unique<dlms_Block>();
        range->push_back(new dlms_Octet_String(information.getValue(), size, at));
        range->push_back(new dlms_Octet_String(information.getValue(), size, at + dlms_Octet_String::dateTimeSize));
        return range;
    }
    return nullptr;
}

}  // namespace

// Offsets in a GET-Request-Normal: LLC header 0 to 2, tag 3, form 4, invoke-id 5, class id 6 and
// 7, instance id 8 to 13. The shortest field that holds the whole name is therefore 8 + 6 = 14
// bytes.
FrameBytes SL7k::getOBIS(const FrameBytes& information) {
    constexpr int obisOffset = 8;
    constexpr int shortestRequest = 14;
    if (information.getSize() < shortestRequest) return FrameBytes();
    return information.subdiv(obisOffset, dlms_OBISNAME::nameSize);
}

// Callers return this value directly: a lost or damaged frame alone lets the exchange go on, and
// only a client that is gone ends it.
bool SL7k::stillConnected(const char* fault) {
    toLog(fault, tools::MSG_ERROR);
    return !clientLeft();
}

bool SL7k::clientLeft() {
    if (connected()) return false;
    toLog(clientGone, tools::MSG_INFO);
    return true;
}

// Returns true when the association ended by DISC or by the idle limit, and false when the client
// is gone or a reply could not be sent.
bool SL7k::ReqServProcedure() {
    // Counts one I-frame as received before the loop. The first request here makes it 2, so the
    // reply's receive number tells the client that frames 0 and 1 arrived.
    vr_ = 1;
    requests_ = ClientRequests();
    int idle = 0;
    for (;;) {
        if (clientLeft()) return false;
        toLog("Ожидаются запросы..", tools::MSG_INFO);
        FrameBytes frame;
        // A frame already held in pending_ is served before the line is read again, and cleared so
        // that it is served once.
        if (pending_.getSize() > 0) {
            frame = pending_;
            pending_.clear();
        } else {
            frame = recieve(kRequestWaitMs);
        }
        if (frame.getSize() == 0) {
            // A client that hung up is gone at once, not waited for.
            if (clientLeft()) return false;
            // With waits of 60 s and pauses of 1 s, a silent client is kept for up to 11 * 60 + 10
            // = 670 s.
            if (idle >= idleWaits) {
                toLog("Время ожидания запросов истекло...", tools::MSG_ERROR);
                return true;
            }
            tools::sleepSeconds(1);
            ++idle;
            continue;
        }
        // Anything received restarts the idle count, even a damaged or unknown frame.
        idle = 0;
        // Read before the frame is judged, because the log needs the result to decide how much of
        // the frame it may show.
        const ClientRequest request = requests_.read(frame);
        receivedToLog("Принят запрос от клиента: ", frame, request);
        if (incomplete(frame)) {
            toLog("Ошибка при приеме - пакет получен не полностью", tools::MSG_ERROR);
        } else if (isFrame(frame, HDLCHeader::IFRAME)) {
            // Must advance before the request is served: sendSegmented puts vr_ into the control
            // byte, which acknowledges this request. The count is modulo 8, so 7 is followed by 0.
            vr_ = (vr_ + 1) % 8;
            if (!serveRequest(request)) return false;
        } else if (isFrame(frame, HDLCHeader::DISC)) {
            return true;
        } else if (isFrame(frame, HDLCHeader::RR)) {
            toLog("Принято подтверждение приема", tools::MSG_DEBUG);
            if (!sendRR()) return false;
        } else {
            toLog("Ошибка при приеме - пакет не распознан", tools::MSG_ERROR);
        }
    }
}

// A GET-Request-Normal is served; a release request is answered; any other
// service gets a refusal of its own kind.
bool SL7k::serveRequest(const ClientRequest& request) {
    // False from here ends the request loop. An answered release does not: the loop keeps running
    // until the DISC arrives.
    if (request.tag == releaseRequest) {
        toLog("Получен запрос на завершение ассоциации", tools::MSG_INFO);
        // RLRE, reason normal; the client's DISC follows.
        return sendSegmented(apduOf({0xE6, 0xE7, 0x00, 0x63, 0x03, 0x80, 0x01, 0x00}));
    }
    if (request.tag == getRequest && request.form == normalForm) return serveGet(request.information);
    return refuseService(request);
}

bool SL7k::refuseService(const ClientRequest& request) {
    toLog("Ошибка при приеме - служба не обслуживается: " + serviceName(request), tools::MSG_ERROR);
    const FrameBytes& information = request.information;
    const unsigned char tag = request.tag;
    const unsigned char form = request.form;
    const unsigned char invokeId = information.getSize() > 5 ? information[5] : defaultInvokeId;
    if (tag == getRequest && form == nextForm) {
        // No data block is being sent: GET-Response-With-Datablock, last
        // block, the block number asked for, no-long-get-in-progress.
        FrameBytes reply = apduOf({0xE6, 0xE7, 0x00, 0xC4, nextForm, invokeId, 0x01});
        // Bytes 6 to 9 of the request are the block number; bytes missing from a short request are
        // sent as 0.
        for (int i = 6; i < 10; ++i) reply.add_back(information.getSize() > i ? information[i] : 0);
        // Chooses data-access-result instead of raw data in the block, so the next byte is read as
        // an error code.
        reply.add_back(0x01);
        reply.add_back(noLongGetInProgress);
        return sendSegmented(reply);
    }
    if (tag == setRequest && form == normalForm) {
        return sendSegmented(apduOf({0xE6, 0xE7, 0x00, 0xC5, normalForm, invokeId, readWriteDenied}));
    }
    if (tag == actionRequest && form == normalForm) {
        // Action-Response-Normal: read-write-denied, no return parameters.
        return sendSegmented(apduOf({0xE6, 0xE7, 0x00, 0xC7, normalForm, invokeId, readWriteDenied, 0x00}));
    }
    // A known service in a form not handled above gives D8 01 02, any other tag D8 02 02.
    const bool known = tag == getRequest || tag == setRequest || tag == actionRequest;
    return sendSegmented(apduOf({0xE6, 0xE7, 0x00, 0xD8, known ? serviceNotAllowed : serviceUnknown, serviceNotSupported}));
}

bool SL7k::serveGet(const FrameBytes& information) {
    const unsigned char invokeId = information.getSize() > 5 ? information[5] : defaultInvokeId;
    service_info request;
    FrameBytes name = getOBIS(information);
    request.classId = information[7];
    request.attributeId = information[14];
    if (name.getSize() > 0) request.obisName = std::make_unique<dlms_OBISNAME>(name.getValue(), name.getSize(), 0);
    dlms_OBISNAME logged(name.getValue(), name.getSize(), 0);
    toLog("Получен запрос: " + logged.toString(".") + " - " + logged.getTypeDescr(), tools::MSG_DEBUG);
    // The load profile is read by range only. Without a usable range no reply is sent, and true
    // keeps the association open for the next request.
    if (request.obisName && request.obisName->getType() == dlms_OBISNAME::number(0, 0, 99, 1, 0, 255)) {
        request.selector = profileRange(information);
        if (!request.selector) {
            toLog("Ошибка вложенного пакета LLC", tools::MSG_ERROR);
            return true;
        }
    }
    std::unique_ptr<IService> service(ServiceFactory::createService(base_, *meter_, &request));
    service->setLogger(log_.get());
    std::unique_ptr<dlms_Block> replies = service->getData();
    // A service of type 0 returns a result code instead of a value, so its single element goes out
    // under the data-access-result choice.
    return sendReplies(*replies, invokeId, service->getType() == 0);
}

// A single element is a whole answer and goes out as a normal response. Otherwise the first
// element is the count of array entries and each later one is the content of a data block. An
// empty list sends nothing and counts as success.
bool SL7k::sendReplies(dlms_Block& replies, unsigned char invokeId, bool accessResult) {
    if (replies.count() == 1) {
        std::unique_ptr<dlms_Object> value = replies.pop_front();
        // A service's error code is a data-access-result, never data.
        const unsigned char result = accessResult || value->is(DLMS_ERROR) ? 0x01 : 0x00;
        return sendSegmented(join({0xE6, 0xE7, 0x00, 0xC4, 0x01, invokeId, result}, value->toArray()));
    }
    if (replies.count() == 0) return true;
    std::unique_ptr<dlms_Object> countElement = replies.pop_front();
    auto* total = dynamic_cast<dlms_Integer32*>(countElement.get());
    const unsigned elements = total != nullptr ? static_cast<unsigned>(total->getValue()) : 0;
    const int blocks = replies.count();
    std::uint32_t number = 1;
    for (int i = 0; i < blocks; ++i, ++number) {
        std::unique_ptr<dlms_Object> block = replies.pop_front();
        const unsigned char last = i == blocks - 1 ? 1 : 0;
        FrameBytes apdu;
        if (i == 0) {
            // The first block also carries the array header 01 82 and a two-byte count, and these
            // 4 bytes belong to the raw data. A block of 200 bytes with 300 elements gets the
            // length 204, sent as 82 00 CC, then 01 82 01 2C.
            const unsigned rawLength = static_cast<unsigned>(block->getSize()) + 4;
            apdu = join({0xE6, 0xE7, 0x00, 0xC4, 0x02, invokeId, last, 0x00, 0x00, 0x00, 0x01, 0x00, 0x82,
                         high(rawLength), low(rawLength), 0x01, 0x82, high(elements), low(elements)},
                        block->toArray());
        } else {
            // Later blocks continue the same array, so they carry no array header and their length
            // is the content alone.
            const unsigned rawLength = static_cast<unsigned>(block->getSize());
            apdu = join({0xE6, 0xE7, 0x00, 0xC4, 0x02, invokeId, last, byteOf(number, 24), byteOf(number, 16),
                         byteOf(number, 8), byteOf(number, 0), 0x00, 0x82, high(rawLength), low(rawLength)},
                        block->toArray());
        }
        if (!sendSegmented(apdu)) return false;
        // The next block is sent only after the client's turn. After the last one there is no
        // wait, as the next frame belongs to the request loop.
        if (!last && !awaitNextBlockRequest()) return false;
    }
    return true;
}

bool SL7k::sendSegmented(const FrameBytes& apdu) {
    const int size = apdu.getSize();
    // Rounds up: 300 bytes give (300 + 119) / 120 = 3 segments of 120, 120 and 60 bytes.
    const int segments = (size + segmentSize - 1) / segmentSize;
    for (int j = 0; j < segments; ++j) {
        const bool lastSegment = j == segments - 1;
        vs_ = (vs_ + 1) % 8;
        // An I-frame control byte: receive number in the top three bits, poll/final bit 0x10, send
        // number in bits 1 to 3, lowest bit 0. With vr_ 2 and vs_ 1 it is 0x40 | 0x10 | 0x02 =
        // 0x52.
        const auto control = static_cast<unsigned char>((vr_ << 5) | 0x10 | (vs_ << 1));
        FrameBytes part = apdu.subdiv(j * segmentSize, std::min(segmentSize, size - j * segmentSize));
        // 0xA8 is 0xA0 with the segmentation bit 0x08 set, which tells the client that more of the
        // same APDU follows.
        if (!sendControl(control, part, lastSegment ? 0xA0 : 0xA8)) {
            toLog(sendFailed, tools::MSG_ERROR);
            return false;
        }
        // The last segment is not waited on here: the client answers it with its next request or
        // an RR, which the caller reads.
        if (lastSegment) break;
        FrameBytes acknowledgement = recieve(6000);
        // A missing acknowledgement does not cause a resend; while the client is still connected
        // the next segment follows.
        if (incomplete(acknowledgement)) {
            if (!stillConnected("Ошибка в принятии пакета подтверждения - пакет получен не полностью")) return false;
            continue;
        }
        receivedToLog("Принято от клиента подтверждение: ", acknowledgement);
        if (!isFrame(acknowledgement, HDLCHeader::RR) && !isFrame(acknowledgement, HDLCHeader::IFRAME)) {
            toLog("Ошибка в принятии пакета подтверждения - некорректная структура пакета", tools::MSG_ERROR);
        }
    }
    return true;
}

// The client may ask for the next block at once or first confirm with an RR, which is answered by
// an RR before its request is awaited. False comes only from a client that is gone or an RR that
// could not be sent.
bool SL7k::awaitNextBlockRequest() {
    FrameBytes frame = recieve(6000);
    if (incomplete(frame)) return stillConnected("Ошибка в принятии пакета подтверждения или запроса следующего блока");
    if (isFrame(frame, HDLCHeader::RR)) {
        receivedToLog("Принято от клиента подтверждение после последнего блока: ", frame);
        if (!sendRR()) return false;
        frame.clear();  // assigning an empty buffer would keep the RR
        frame = recieve(6000);
        if (incomplete(frame)) return stillConnected("Ошибка в принятии запроса следующего блока");
    }
    receivedToLog("Принят от клиента запрос следующего блока: ", frame, requests_.read(frame));
    if (isFrame(frame, HDLCHeader::IFRAME)) {
        // Counts the block request as received, so the frames of the next block acknowledge it.
        vr_ = (vr_ + 1) % 8;
    } else {
        toLog("Ошибка в принятии пакета подтверждения FR_I - некорректная структура пакета", tools::MSG_ERROR);
    }
    return true;
}

}  // namespace outprotocols
}  // namespace protocols
