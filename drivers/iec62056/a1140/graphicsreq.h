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
#include "protocol.h"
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
    // nullopt when the read failed. A read that stops short keeps the whole
    // days before the day it stopped in. A refused block names no date (it
    // may hold the last records of one date and the first of the next): the
    // window is read again date by date, and the date whose window alone the
    // meter refuses is held back, or passed over once the host gave it up
    // (refused.givenUp), the read going on with a window from the next date.
    // A read the line cuts short names the date it stopped in.
    std::optional<std::vector<DGR>> getGraphics(long from, std::vector<DJournal>& events, RefusedDay& refused);
    // Opens the profile area and sets the window from `from` to `to` (0:
    // now), both as the meter's wall clock shows them.
    bool setInterval(long from, long to = 0);
    // The blocks the window holds; -1 when unknown.
    int getPackCount();
    // The walk over size bytes of blocks. nextSlot, when given, gets the start
    // of the slot the walk would have taken next, 0 before any day header or
    // power-on placed it.
    std::vector<DGR> decode(const unsigned char* data, int size, std::vector<DJournal>& events, long from,
                            long* nextSlot = nullptr);
    void setDirectionConfig(unsigned short config);
    // The start of the first slot that begins after t: the clock's next half hour.
    static long firstSlotAfter(long t);
    static int ConvertJournalCodeToUniversalCode(int code);

    int getChannelCount() const { return channelCount; }

private:
    // One window from start, its rows and events from `from` on.
    struct Window {
        std::vector<DGR> rows;
        std::vector<DJournal> events;
        int read = 0;          // blocks read
        bool whole = false;    // every block the window holds was read
        bool refused = false;  // a short read stopped at the meter's refusal of a block
        long nextSlot = 0;     // a short read: the first slot not read, 0 when unknown
    };
    // Nothing when the window could not be opened or counted; end 0 is now.
    std::optional<Window> readWindow(long start, long end, long from);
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
