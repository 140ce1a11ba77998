#pragma once

// Asks the emulation's services, made by the factory as the server makes
// them, against the emulation data base; keeps what they log.

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "axdr_reader.h"
#include "emulation_fixture.h"
#include "servicefactory.h"

namespace emulation_test {

using Bytes = std::vector<unsigned char>;

struct Request {
    int classId;
    const char* obis;
    int attributeId;
};

inline Bytes encoding(const dlms_Object& object) {
    dlms_bytes bytes = object.toArray();
    return Bytes(bytes.getValue(), bytes.getValue() + bytes.getSize());
}

class ServiceRequests : public ::testing::Test {
protected:
    ServiceRequests() {
        std::filesystem::create_directories(logDir);
        log.SetLogFile(logDir + "/", "services.log");
        log.setLogLevel(tools::LEVEL_DEBUG);
    }

    std::unique_ptr<IService> create(const Request& asked) {
        service_info request;
        request.classId = asked.classId;
        request.attributeId = asked.attributeId;
        request.obisName = std::make_unique<dlms_OBISNAME>(asked.obis, ".");
        std::unique_ptr<IService> service(
            ServiceFactory::createService(db.location(), db.meter(kMeter17), &request));
        service->setLogger(&log);
        return service;
    }
    // What the service answers, element by element.
    std::vector<Bytes> answer(const Request& asked) {
        std::unique_ptr<dlms_Block> replies = create(asked)->getData();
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

    std::string logText() const {
        std::string text;
        if (!std::filesystem::exists(logDir)) return text;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(logDir)) {
            if (entry.is_regular_file()) text += testing_support::readFile(entry.path().string());
        }
        return text;
    }

    EmulationDb db;
    testing_support::FakeClock clock{testing_support::localTime(2023, 6, 14, 10, 20, 30)};
    const std::string logDir = db.root.file("servicelog");
    tools::Logger log;
};

const Bytes kOtherReason{0xFA};
const Bytes kWrongType{0x03};

}  // namespace emulation_test
