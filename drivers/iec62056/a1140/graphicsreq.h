#pragma once

// The A1140 load profile and the events stored in the same memory: the
// profile area is opened with the meter's identity (register 576001), the
// time window set (554001), its block count read, and the blocks of
// register 550 walked record by record: day headers, events and the values
// of each 30-minute slot on the enabled energy channels.

#include <optional>
#include <string>
#include <vector>

#include "iohandler.h"
#include "logger.h"
#include "records.h"

namespace protocol {

class GraphicsReq {
public:
    // More blocks than this in one window is no answer a meter gives: two
    // months of four channels take about 600 text blocks.
    static constexpr int kMaxTextBlocks = 4096;

    // identityHex: the profile area's identity as it goes on the line.
    GraphicsReq(IOHandler* ioHandler, int idFiders, tools::Logger* logger, std::string identityHex);

    // The profile from `from` on, the events met appended to events;
    // nullopt when the read failed.
    std::optional<std::vector<DGR>> getGraphics(long from, std::vector<DJournal>& events);
    bool setInterval(long from);
    // The blocks the window holds; -1 when unknown.
    int getPackCount();
    std::optional<std::vector<DGR>> getPacket(int count, std::vector<DJournal>& events, long from);
    // The walk over size bytes of blocks.
    std::vector<DGR> decode(const unsigned char* data, int size, std::vector<DJournal>& events, long from);
    void setDirectionConfig(unsigned short config);
    static int ConvertJournalCodeToUniversalCode(int code);

    int getChannelCount() const { return channelCount; }

private:
    void log(const std::string& text, tools::TypeMessage kind);

    IOHandler* ioHandler;
    tools::Logger* logger;
    std::string identityHex;
    // Enabled channels in the order A+, A−, R+, R−.
    bool channels[4] = {true, true, true, true};
    int channelCount = 4;
    int idFiders;
};

}  // namespace protocol
