#include "nik.h"

#include <algorithm>

#include "clock/clock.h"
#include "pluginsettings.h"
#include "sl.h"
#include "utils.h"

namespace protocol {

namespace {

// NIK meters answer every read error at once; a repeated frame confuses them.
constexpr LinkPolicy kNoRepeats{0};

const char* const kClock = "0.0.1.0.0.255";

}  // namespace

NIK::NIK()
    : DlmsDriver(kNoRepeats),
      association_(*this, link_, {{}, &associationRequest, {kPasswordAt, kPasswordSize}, &accepted}) {
    // A meter that lost count of the link is spoken to afresh, once.
    link_.onSequenceLost([this] {
        CloseSession();
        return HandShakeRemoute(1);
    });
}

void NIK::startVisit() {
    association_.reset();
    if (password.empty()) password = tools::pluginSetting(kPasswordSetting, kDefaultPassword);
    if (address.empty()) address = serial;
    auto number = static_cast<std::uint32_t>(tools::Converter::GetInt32s(serial));
    link_.setAddress(BarcodeToAddr(number));
}

Bytes NIK::associationRequest(const std::string& secret) {
    // The AARQ length 3F and the AC length 12 are what NIK meters expect.
    Bytes info{0xE6, 0xE6, 0x00, 0x60, 0x3F, 0xA1, 0x09, 0x06, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08,
               0x01, 0x01, 0x8A, 0x02, 0x07, 0x80, 0x8B, 0x07, 0x60, 0x85, 0x74, 0x05, 0x08, 0x02,
               0x01, 0xAC, 0x12, 0x80, 0x11, 0x01};
    for (std::size_t i = 0; i < kPasswordSize; ++i) {
        info.push_back(i < secret.size() ? static_cast<unsigned char>(secret[i]) : 0);
    }
    info.insert(info.end(), {0xBE, 0x10, 0x04, 0x0E, 0x01, 0x00, 0x00, 0x00, 0x06, 0x5F, 0x1F, 0x04, 0x00,
                             0x00, 0x08, 0x1D, 0x00, 0x00});
    return info;
}

bool NIK::accepted(const Bytes& reply) {
    // E6 E7 00 61 L A1 09 ..., so byte 20 is the association result.
    return reply.size() > 46 && reply[20] == 0 && reply[40] != 0;
}

bool NIK::HandShakeRemoute(int attempts) { return association_.open(attempts); }

void NIK::CloseSession() { association_.close(); }

void NIK::openIfClosed() {
    if (!association_.isOpen()) HandShakeRemoute(10);
}

NIK::Read NIK::readByOBIS(unsigned char classId, unsigned char attribute, const std::string& logicalName) {
    Read read;
    try {
        link_.sendInformation(SL::CreateQueryData(classId, attribute, logicalName));
        Bytes reply = link_.GetBuffer();
        if (reply.empty()) {
            read.lineFailed = true;
            return read;
        }
        if (std::optional<unsigned char> refused = link_.refusal()) {
            writeLog(*this, "Register " + logicalName + " refused: data-access-result " +
                                dataAccessResultText(*refused), tools::MSG_INFO);
            read.refusal = refused;
            return read;
        }
        if (reply.size() < 3) {
            read.lineFailed = shortReplyCut(*this, reply);
            if (!read.lineFailed) writeLog(*this, "Reading data: no data!", tools::MSG_DEBUG);
            return read;
        }
        read.data = decodeReply(*this, reply, true);
        // A reply that does not decode came damaged: the line failed.
        read.lineFailed = !read.data;
    } catch (const std::exception&) {
        writeLog(*this, "Error reading data by OBIS!", tools::MSG_ERROR);
        read.lineFailed = true;
    }
    return read;
}

std::optional<Bytes> NIK::blockOf(const Read& read, std::size_t size) {
    const DlmsValue* v = read.value();
    if (!v || v->kind() != KIND_BYTES || v->bytes().size() < size) return std::nullopt;
    return v->bytes().toBytes();
}

long NIK::getTime() {
    if (association_.refused()) return 0;
    try {
        writeLog(*this, "Reading time from meter", tools::MSG_INFO);
        long reference = tools::now();
        Read read = readByOBIS(8, 2, kClock);
        if (std::optional<long> t = takeClock(reference, read.value())) return *t;
    } catch (const std::exception&) {
    }
    writeLog(*this, "Error reading time from meter!", tools::MSG_ERROR);
    return 0;
}

void NIK::SetTime() {
    if (association_.refused()) return;
    try {
        // The standard clock write (Sunday 7, deviation not specified or the
        // meter's own): a Sunday 0 is refused and a deviation FF FF read as
        // -1 minute. The time is taken once the link is clear.
        if (link_.ready()) {
            link_.sendInformation(SL::clockSetRequest(tools::now(), zone_));
            if (SL::clockSetConfirmed(link_.GetBuffer())) return;
        }
    } catch (const std::exception&) {
    }
    toLog("Can't sync time with meter", tools::MSG_DEBUG);
}

std::nullptr_t NIK::refusedEveryRegister(const char* getter) {
    writeLog(*this, std::string(getter) + ". The meter refused every register", tools::MSG_ERROR);
    return nullptr;
}

bool NIK::verbose() const { return logger && logger->getLogLevel() > tools::LEVEL_NORMAL; }

}  // namespace protocol
