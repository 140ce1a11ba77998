#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <list>
#include <string>

// Rows that travel between the data-base layer, the polling worker, the drivers,
// the connections and the upward protocols. Plain 32-bit fields: they cross the
// plug-in boundary by value, so their layout must not change.

struct SchetExtParam {
    int32_t idTable = 0;   // a TableTypes value
    int32_t active = 0;
    int32_t deep = 0;      // days
    int32_t period = 0;    // minutes
    int32_t lastconn = 0;  // Unix time of the last successful store
};

struct Schet {
    int32_t idSchet = 0;
    int32_t idFiders = 0;
    int32_t idGRCom = 0;
    int32_t interval = 0;  // profile interval, minutes
    int32_t serial = 0;
    int32_t dt_start = 0;
    int32_t dt_end = 0;    // 0 while in service
    char passw[21] = {};
    int32_t callnum = 0;
    char syspassw[21] = {};
    int32_t needsync = 0;
    int32_t minsync = 0;
    int32_t maxsync = 0;
    char np[3] = {};
    std::list<SchetExtParam> extParams;
};

struct Ports {
    int32_t idports = 0;
    int32_t idtypeport = 0;
    int32_t rsport = 0;
    int32_t rsspeed = 0;
    char ipadres[104] = {};
    int32_t ipport = 0;
    int32_t ismodem = 0;
    char modemstr[104] = {};
    int32_t period = 0;      // minutes
    bool active = false;
    int32_t idsector = 0;
    int32_t timeoffset = 0;  // seconds
    int32_t repeatcnt = 0;
    int32_t readtm = 0;      // ms
    int32_t writetm = 0;     // ms
    int32_t portmode = 0;
    int32_t startmode = 0;
};

struct DGR {
    int32_t idFiders = 0;
    int32_t DT = 0;
    int32_t Ind = 0;
    int32_t Dr = 0;
    float VAL = 0;
    int32_t rcode = 0;
    float VAL_POKAZ = 0;
};

struct DAutoread {
    int32_t idFiders = 0;
    int32_t DT = 0;
    int32_t Dr = 0;
    float Zn1 = 0;
    float Zn2 = 0;
    float Zn3 = 0;
    float Zn4 = 0;
    int32_t tp = 0;  // 0 day-begin, 1 current
};

struct DMultim {
    int32_t idFiders = 0;
    int32_t dt = 0;
    int32_t ELM = 0;
    float WA = 0, WB = 0, WC = 0;
    float VAA = 0, VAB = 0, VAC = 0;
    float FREQ = 0;
    float IA = 0, IB = 0, IC = 0;
    float UA = 0, UB = 0, UC = 0;
    float PFANGA = 0, PFANGB = 0, PFANGC = 0;
    float PHANGB = 0, PHANGC = 0;
};

struct DJournal {
    int32_t idFiders = 0;
    int32_t dt = 0;
    int32_t IDSOB = 0;
};

enum TableTypes {
    TABLE_PROFILE = 0,
    TABLE_AUTOREAD = 1,
    TABLE_MULTIM = 2,
    TABLE_JOURNAL = 3,
    TABLE_METER = 5,
};

// The text of a fixed-size character field of a record, which need not end in a NUL.
template <std::size_t N>
std::string fieldText(const char (&field)[N]) {
    return std::string(field, strnlen(field, N));
}
