// The data requests of a meter session: what to ask for, from when, and how
// the answer is stored.
#include <algorithm>

#include "clock/calendardays.h"
#include "clock/clock.h"
#include "clock/dayoftries.h"
#include "clock/periodboundary.h"
#include "porthandler.h"
#include "porthandler_sql.h"
#include "utils.h"

namespace {

long rowTime(const DGR& row) { return row.DT; }
long rowTime(const DAutoread& row) { return row.DT; }
long rowTime(const DMultim& row) { return row.dt; }
long rowTime(const DJournal& row) { return row.dt; }

const char* latestStoredQuery(TableTypes type) {
    switch (type) {
    case TABLE_PROFILE: return tools::selectLatestDTGr;
    case TABLE_AUTOREAD: return tools::selectLatestDTAutoreadDay;
    case TABLE_MULTIM: return tools::selectLatestDTMultim;
    default: return tools::selectLatestDTJournal;
    }
}

// How many rows of a feeder are stored past a time, and the first of them.
struct PastQueries {
    const char* count;
    const char* first;
};

PastQueries storedPastQueries(TableTypes type) {
    switch (type) {
    case TABLE_PROFILE: return {tools::countPastGr, tools::firstPastGr};
    case TABLE_AUTOREAD: return {tools::countPastAutoreadDay, tools::firstPastAutoreadDay};
    case TABLE_MULTIM: return {tools::countPastMultim, tools::firstPastMultim};
    default: return {tools::countPastJournal, tools::firstPastJournal};
    }
}

const char* tableName(TableTypes type) {
    switch (type) {
    case TABLE_PROFILE: return "Graph";
    case TABLE_AUTOREAD: return "Autoread";
    case TABLE_MULTIM: return "Multim";
    default: return "Journal";
    }
}

// The part of a read not by date, numbered as the refused-day file numbers
// it: a journal's parts are its logs. Nothing for a day read whole.
std::string partText(TableTypes type, int part) {
    if (part == 0) return "";
    return std::string(type == TABLE_JOURNAL ? ", log " : ", part ") + std::to_string(part) + ",";
}

}  // namespace

SchetExtParam* PortHandler::getSchetExtParam(TableTypes type) {
    for (SchetExtParam& ext : currentMeter->extParams) {
        if (ext.idTable == type) return &ext;
    }
    return nullptr;
}

// Only a hint for the skip rule: a read that failed shows an old time, and
// the meter is read.
long PortHandler::GetLastGr() { return startTime(TABLE_PROFILE).valueOr(0); }

long PortHandler::GetLastAu() { return startTime(TABLE_AUTOREAD).valueOr(0); }

// From the latest stored time on, but never further back than the table's
// depth (a depth below 1 sets no limit); with nothing stored, from where
// reading the meter starts. storedTime, when given, tells whether the start
// is the latest stored time or a midnight no row holds. The depth counts
// back from the moment the date and the box's clock have both reached: by
// either alone set ahead, the dates it would skip were never refused, and
// the refusals held for them would go without a word. While nothing is
// reached, the earlier of the box's clock and the meter's as read stands in:
// a box's clock set a year ahead alone would ask a meter for a year it has
// not come to.
tools::Read<long> PortHandler::startTime(TableTypes type, bool* storedTime) {
    const tools::SqlValues latestOf{currentMeter->idFiders, date->newestStorable()};
    const tools::Read<long> latest = dbLayer->getMaxDate(db(), latestStoredQuery(type), latestOf);
    if (!latest) return latest;
    const tools::Read<long> base =
        *latest != 0 ? latest
                     : dbLayer->getMaxDate(db(), latestStoredQuery(type), latestOf, currentMeter->idSchet,
                                           date->reached().value_or(meterClock.intervalsEndedBy()));
    if (!base) return base;
    const SchetExtParam* ext = getSchetExtParam(type);
    const std::optional<long> edge = ext && ext->deep >= 1 ? date->keptFrom(ext->deep) : std::nullopt;
    const long start = std::max(*base, edge.value_or(*base));
    if (storedTime) *storedTime = *latest != 0 && start == *latest;
    return start;
}

// A table is read again once the first period boundary after its last
// successful store has come; a period below 1 spaces nothing. A last store
// in the future (a clock set back) would hold the table until that date.
bool PortHandler::due(const SchetExtParam& ext) const {
    const long current = tools::now();
    if (ext.lastconn == 0 || ext.period < 1 || ext.lastconn > current) return true;
    return current >= tools::countSleepTime(ext.period, static_cast<long>(ext.lastconn));
}

// A row dated ahead of the meter's clock is no reading of it (a row stamped
// by a clock set meanwhile, say): stored, it would stand as the newest for
// the "latest" readers and the dates decided by the data until its date.
template <class Row>
void PortHandler::dropRowsAheadOfTheMeter(std::list<Row>& rows, const std::string& name) {
    const long limit = meterClock.latestShowable();
    size_t dropped = 0;
    long first = 0;
    rows.remove_if([&](const Row& row) {
        if (rowTime(row) <= limit) return false;
        if (dropped++ == 0) first = rowTime(row);
        return true;
    });
    if (dropped == 0) return;
    passFailed = true;
    log(std::to_string(dropped) + " " + name + " rows dated ahead of the meter's clock (" +
            tools::Converter::getDateTimeShortStr(limit) + ") are not stored; the first is " +
            tools::Converter::getDateTimeShortStr(first),
        tools::MSG_ERROR);
}

// Nothing is stored under a time the box has not reached: a row a meter
// dates further past the date than a meter's clock ordinarily drifts would
// take its slot from the meter's own row for that time (a meter that ran
// ahead and is set right), and stand as the newest until then. It is no
// failure: the read starts again from the newest row stored, and the row
// comes again once the box has reached it.
template <class Row>
long PortHandler::holdBackUnreached(std::list<Row>& rows, const std::string& name) {
    const long bound = date->newestStorable();
    HeldBack held{name, 0, 0, bound};
    rows.remove_if([&](const Row& row) {
        if (rowTime(row) <= bound) return false;
        if (held.rows++ == 0 || rowTime(row) < held.first) held.first = rowTime(row);
        return true;
    });
    if (held.rows != 0) heldBack.push_back(held);
    return held.rows;
}

// Rows an older version stored as a meter dated them ahead are kept: other
// programs may have served them, and which are the meter's own is not known
// once the box has reached them. Past the bound they hold no read's start,
// but the unique key refuses the meter's own rows for their times: said, so
// that they can be looked at.
void PortHandler::noteStoredPast(TableTypes type, const std::string& name) {
    const PastQueries queries = storedPastQueries(type);
    const long bound = date->newestStorable();
    const tools::SqlValues past{currentMeter->idFiders, bound};
    const tools::Read<int> count = dbLayer->getInt(db(), queries.count, past);
    const tools::Read<long> first = count && *count > 0 ? dbLayer->getMaxDate(db(), queries.first, past)
                                                        : tools::Read<long>(0L);
    if (!count || !first) {
        meterFailed("Can't read the " + name + " rows of meter serial " + std::to_string(currentMeter->serial) +
                    " stored past " + tools::Converter::getDateTimeShortStr(bound) + " from DB: " +
                    tools::DBMan::status);
        return;
    }
    if (*count > 0) storedPast.push_back({name, *count, *first, bound});
}

void PortHandler::sayHeldBack() {
    const std::string meter = "meter serial " + std::to_string(currentMeter->serial);
    const auto said = [&](std::vector<HeldBack>& tables, const std::string& head, const std::string& tail) {
        if (tables.empty()) return;
        std::string text;
        for (const HeldBack& held : tables) {
            text += (text.empty() ? "" : "; ") + std::to_string(held.rows) + " " + held.table + " from " +
                    tools::Converter::getDateTimeShortStr(held.first);
        }
        log(head + tools::Converter::getDateTimeShortStr(tables.front().bound) + tail + text, tools::MSG_WARNING);
        tables.clear();
    };
    said(heldBack, "Rows of " + meter + " dated past ",
         ", further than a meter's clock drifts past the date, are held back until the box reaches them: ");
    said(storedPast, "Rows of " + meter + " are stored dated past ",
         ", where the box has not come; they are kept, and the meter's own rows for their times are refused by "
         "them: ");
}

void PortHandler::requestData(TableTypes type) {
    switch (type) {
    case TABLE_PROFILE: storeRows(type, &protocol::Protocol::getDGr, &tools::DBMan::AddDGR); break;
    case TABLE_AUTOREAD: storeRows(type, &protocol::Protocol::getDAutoread, &tools::DBMan::AddDAutoread); break;
    case TABLE_MULTIM: storeRows(type, &protocol::Protocol::getDMultim, &tools::DBMan::AddDMultim); break;
    case TABLE_JOURNAL: storeRows(type, &protocol::Protocol::getDJournal, &tools::DBMan::AddDJournal); break;
    case TABLE_METER: break;
    }
}

// Null from the driver is a failed read: nothing is stored and lastconn stays,
// so the table is asked again next pass. A list, even an empty one, is a
// completed read and moves lastconn once it is stored, unless the driver held
// a day back or the line cut the read short: then the whole days before that
// day are stored, but the read failed. Rows held back as dated past what the
// box has reached leave lastconn too, so the table is asked again next pass.
// What the meter refused is noted whatever came of the store: a refusal is
// cleared only by a read that went to its end and was stored.
// The billing writer replaces the feeder's current readings inside its own
// transaction.
template <class Row>
void PortHandler::storeRows(TableTypes type, std::list<Row>* (protocol::Protocol::*getter)(long),
                            int (tools::DBMan::*writer)(std::list<Row>*, sqlite3*)) {
    SchetExtParam* ext = getSchetExtParam(type);
    if (ext && !due(*ext)) return;
    const std::string name = tableName(type);
    const std::string meter = " of meter serial " + std::to_string(currentMeter->serial);
    followDataBase();
    // Without the latest stored time the meter would be asked for its whole
    // depth again: the table waits for the next pass.
    bool storedTime = false;
    const tools::Read<long> from = startTime(type, &storedTime);
    if (!from) {
        meterFailed("Can't read the latest stored time of " + name + meter + " from DB: " + tools::DBMan::status +
                    ". The table is requested next pass");
        return;
    }
    noteStoredPast(type, name);
    // A driver reads what comes after the time it is given, as after the
    // latest row stored: a start no row holds is given as the moment before
    // it, so that its first slot is read too. The first date the read wants
    // is the start's all the same: a date before it is none of the read's,
    // and what the meter does with it costs nothing.
    const long after = storedTime ? *from : *from - 1;
    const long firstDay = protocol::firstDateAfter(after);
    const RefusedDays::Table refusals{currentMeter->idSchet, currentMeter->serial, type};
    if (!storedTime) refusedDays->carryToTheEdge(refusals, firstDay);
    driver->refusedDay = protocol::RefusedDay{};
    driver->refusedDay.givenUp = refusedDays->givenUp(refusals);
    driver->refusedDay.held = refusedDays->held(refusals);
    const std::unique_ptr<std::list<Row>> rows((driver->*getter)(after));
    // Rows asked for from a time the old file held would leave the new file
    // without the rows between its own latest time and that one for good.
    if (followDataBase()) {
        meterFailed("Reading " + name + meter + " began in the data base file replaced meanwhile: nothing is stored, "
                    "the table is requested next pass");
        return;
    }
    // Read across a step of the box's clock: asked for again next pass.
    if (clockStepped()) return;
    const protocol::RefusedDay refused = driver->refusedDay;
    // Said once, at error level; a give-up fails no pass.
    for (const protocol::Refusal& passed : refused.passedOver) {
        if (!refusedDays->firstSayingGivenUp(refusals, passed)) continue;
        log("The " + name + " day " + tools::dayText(passed.day) + partText(type, passed.part) + meter +
                " is given up: the meter refused it for a day of passes",
            tools::MSG_ERROR);
    }
    bool stored = false;
    long held = 0;
    if (rows) {
        dropRowsAheadOfTheMeter(*rows, name);
        held = holdBackUnreached(*rows, name);
        log("Add data to " + name + " (count=" + std::to_string(rows->size()) + ")", tools::MSG_INFO);
        stored = (dbLayer.get()->*writer)(rows.get(), db()) == 1;
        if (!stored) {
            log("Error add data to " + name + "!", tools::MSG_ERROR);
            passFailed = true;
        }
    } else {
        log("Nothing to add. No data from meter.", tools::MSG_INFO);
    }
    refusedDays->note(refusals, refused, {firstDay, stored});
    if (refused.heldBack) {
        meterFailed(heldBackText(name + meter, refusals, refused.heldBack));
    } else if (refused.cutShort) {
        meterFailed("Reading " + name + meter + " failed on " + tools::dayText(refused.cutShort) +
                    ": the whole days before it are read, the rest is asked for next pass");
    } else if (!rows) {
        meterFailed("Reading " + name + meter + " failed: the meter gave no data");
    } else if (stored && held == 0) {
        if (ext) ext->lastconn = static_cast<int32_t>(sessionClock.carried());
        log("All data has been added", tools::MSG_INFO);
    }
    if (ext) dbLayer->updateExtParam(db(), currentMeter->idSchet, *ext);
}

// The failure of a table's read that held back the refusal.
std::string PortHandler::heldBackText(const std::string& table, const RefusedDays::Table& refusals,
                                      const protocol::Refusal& refusal) const {
    const std::optional<tools::FirstFailure> since = refusedDays->firstRefusal(refusals, refusal);
    const long givenUpFrom =
        date->now().value_or(tools::now()) + (since ? since->secondsLeft() : tools::kDayOfTriesSeconds);
    return "Reading " + table + " failed: the meter gave no data for " + tools::dayText(refusal.day) +
           "; the day is asked for again next pass and given up when refused from " +
           tools::Converter::getDateTimeShortStr(givenUpFrom) + " on";
}


