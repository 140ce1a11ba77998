#pragma once

// Services asked directly, as the server asks them, against the emulation's
// real SQLite file with the clock pinned to 2023-06-14 10:20:30 (MSK).

#include <gtest/gtest.h>

#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "axdr_reader.h"
#include "emulation_fixture.h"
#include "servicefactory.h"

namespace emulation_test {

using Bytes = std::vector<unsigned char>;

// The bare answers of a refusal (code 3) and of a failure (250).
const Bytes kWrongType{0x03};
const Bytes k250{0xFA};

inline Bytes join(std::initializer_list<Bytes> parts) {
    Bytes all;
    for (const Bytes& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
}

// A number as A-XDR writes it: the tag, then width bytes big-endian.
inline Bytes tagged(unsigned char tag, long long value, int width) {
    Bytes out{tag};
    for (int shift = 8 * (width - 1); shift >= 0; shift -= 8) out.push_back(static_cast<unsigned char>(value >> shift));
    return out;
}
inline Bytes doubleLong(long long value) { return tagged(0x05, value, 4); }
inline Bytes doubleLongUnsigned(long long value) { return tagged(0x06, value, 4); }
inline Bytes long64(long long value) { return tagged(0x14, value, 8); }

// The twelve bytes of a date-time at local time t as the emulation sends it
// in Moscow (UTC+3, no daylight saving): weekday 1 to 7, the second,
// hundredths not specified, deviation -180, status 0.
inline Bytes moscowDateTime(long t) {
    std::time_t time = t;
    std::tm local{};
    localtime_r(&time, &local);
    const int year = local.tm_year + 1900;
    return {0x09, 0x0C, static_cast<unsigned char>(year >> 8), static_cast<unsigned char>(year),
            static_cast<unsigned char>(local.tm_mon + 1), static_cast<unsigned char>(local.tm_mday),
            static_cast<unsigned char>(local.tm_wday == 0 ? 7 : local.tm_wday), static_cast<unsigned char>(local.tm_hour),
            static_cast<unsigned char>(local.tm_min), static_cast<unsigned char>(local.tm_sec), 0xFF, 0xFF, 0x4C, 0x00};
}

inline Bytes encoding(const dlms_Object& object) {
    dlms_bytes bytes = object.toArray();
    return Bytes(bytes.getValue(), bytes.getValue() + bytes.getSize());
}

struct Request {
    int classId;
    const char* obis;
    int attributeId;
};

class EmulationServices : public ::testing::Test {
protected:
    EmulationServices() { log.setLogLevel(tools::LEVEL_TRACE); }

    std::unique_ptr<IService> create(const Request& asked, std::unique_ptr<dlms_Block> selector = nullptr) {
        service_info request;
        request.classId = asked.classId;
        request.attributeId = asked.attributeId;
        request.obisName = std::make_unique<dlms_OBISNAME>(asked.obis, ".");
        request.selector = std::move(selector);
        std::unique_ptr<IService> service(ServiceFactory::createService(location, meter, &request));
        service->setLogger(&log);
        return service;
    }
    // What the service answers, element by element.
    std::vector<Bytes> answer(const Request& asked, std::unique_ptr<dlms_Block> selector = nullptr) {
        std::unique_ptr<dlms_Block> replies = create(asked, std::move(selector))->getData();
        std::vector<Bytes> elements;
        while (!replies->isEmpty()) elements.push_back(encoding(*replies->pop_front()));
        return elements;
    }

    // The single element of a normal answer, read back.
    AxdrNode data(const Request& asked) {
        std::vector<Bytes> elements = answer(asked);
        EXPECT_EQ(1u, elements.size());
        if (elements.size() != 1) return AxdrNode();
        return AxdrReader::read(elements.front());
    }

    // Everything the services logged so far.
    std::string logText() const {
        return emulation_test::logsBelow(logDir);
    }

    EmulationDb db;
    testing_support::FakeClock clock{testing_support::localTime(2023, 6, 14, 10, 20, 30)};
    // The data base as one server's run reads it: one trusted date for every request.
    DataBaseLocation location = db.location();
    // The meter the handshake chose.
    Schet meter = db.meter(kMeter17);
    const std::string logDir = made(db.root.file("log"));
    tools::Logger log{logDir + "/", "services.log"};

private:
    static std::string made(const std::string& directory) {
        std::filesystem::create_directories(directory);
        return directory;
    }
};

}  // namespace emulation_test
