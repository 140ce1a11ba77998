/*
 * Turns the stored readings of a feeder into the register structures of four replies: billing
 * periods, their number, current totals and current tariff zones. A request for an attribute that
 * a service does not serve is refused before the data base is opened. After that a callback
 * fetches an upper time bound, passes it to the row query and builds the reply from the rows.
 * Energies go through the shared fit_ member, so a reply that carries them calls beginReply()
 * first, builds its whole structure next and calls logSaturation() last.
 */
#include "billingservices.h"

#include <algorithm>
#include <memory>

#include "clock/calendardays.h"
#include "identityservices.h"
#include "registerentries.h"
#include "utils.h"


namespace {

// Serves both as the highest direction a stored period may hold and as the number of rows read for
// each period asked for.
constexpr int kDirectionsStored = 4;
// Highest direction in the padded energy lists. In a billing period directions 5 to 10 are sent as
// zeros; in the current totals they may come from rows.
constexpr int kDirectionsSent = 10;
// The status word every current tariff register carries.
constexpr unsigned kZoneStatus = 5330718;

const char* const kNoOpen = "Не возможно открыть файл базы данных";

// The null registers that close a direction list: n = 2..5, then 2..9.
void addNullRecords(dlms_Struct* list) {
    // The two runs add 4 + 8 = 12 registers. The names for n = 2 to 5 occur in both, so merging
    // the loops would shorten the list.
    for (int n = 2; n <= 5; ++n) list->push_back(BillingService::getNullRecord(n));
    for (int n = 2; n <= 9; ++n) list->push_back(BillingService::getNullRecord(n));
}

}  // namespace

// ---- shared --------------------------------------------------------------------------

dlms_Struct* BillingService::getNullRecord(int n) {
    return registerEntry(obisText(255, n, 255, 8, 0), new dlms_Unsigned32(0), 0, dlms_unit::none);
}

// Scales by 1000, so 1.5 becomes 1500. It cannot be static: fit_ keeps account of the values it
// had to hold, and logSaturation() reports them once the reply is built.
dlms_Integer64* BillingService::energy(float value) {
    return new dlms_Integer64(fit_.fit<long long>(value, 1000.0));
}

void BillingService::logSaturation(const std::string& sender) const {
    if (fit_.held() > 0) toLog(sender, fit_.note(), tools::MSG_WARNING);
}

// Expects a failed read or an empty list. The two are told apart here so that a failure is logged
// as such, while an empty list gets the caller's text at info level.
std::unique_ptr<dlms_Block> BillingService::nothingRead(const tools::Read<std::list<DAutoread>>& rows,
                                                        const std::string& sender, const char* none) const {
    if (!rows) return readFailed(sender);
    toLog(sender, none, tools::MSG_INFO);
    return error();
}

// build is called with at least one row, so it may use front() without a test of its own. It must
// run before logSaturation(), because its calls to energy() produce the state that is logged.
std::unique_ptr<dlms_Block> BillingService::withCurrentReadings(
    const std::string& sender, const char* noReadings,
    const std::function<dlms_Object*(const std::list<DAutoread>&)>& build) {
    beginReply();
    return withDataBase(
        [&](tools::DBMan& manager, sqlite3* db) {
            const tools::Read<long> notAfter = newestServable(manager, db);
            if (!notAfter) return readFailed(sender);
            const tools::Read<std::list<DAutoread>> rows =
                manager.getCurrentAutoreadCount(meter().idFiders, *notAfter, db);
            if (!rows || rows->empty()) return nothingRead(rows, sender, noReadings);
            std::unique_ptr<dlms_Block> replies = single(build(*rows));
            logSaturation(sender);
            return replies;
        },
        sender, kNoOpen);
}

// ---- stored billing periods -------------------------------------------------------------

dlms_Struct* BillingDataService::getNextRecord(int c, int zone, float v) {
    // Zones are 20 apart in the third group: direction 3 gives 3 for zone 1, 23 for zone 2, 43 for
    // zone 3 and 63 for zone 4.
    const std::string name = obisText(1, 1, c + 20 * (zone - 1), 8, 0);
    return registerEntry(name, energy(v), 0, dlms_unit::wattHour);
}

dlms_Struct* BillingDataService::getSomeRecord(int c, int d, float v) {
    const std::string name = obisText(1, 1, c, 8, d);
    return extendedEntry(name, energy(v), 0, dlms_unit::wattHour, new dlms_NULL(), new dlms_NULL());
}

dlms_Struct* BillingDataService::getSomeLastRecord(long t, const std::string& obis) {
    return extendedEntry(obis, new dlms_Integer16(0), 0, dlms_unit::ampere, t);
}

// The result is within 1 to 18, which bounds the row limit in getData(). The parameter block is
// encoded again and decoded as a 16-bit integer; if that fails, or the number is 0, negative or
// above 18, the answer is 18. A request for 5 stays 5.
int BillingDataService::periodsAsked() const {
    if (parameters() == nullptr) return mostPeriods;
    dlms_bytes bytes = parameters()->toArray();
    dlms_Integer16 asked;
    if (!asked.fromArray(bytes.getValue(), bytes.getSize(), 0)) return mostPeriods;
    const int n = asked.getValue();
    return n > mostPeriods || n <= 0 ? mostPeriods : n;
}

std::unique_ptr<dlms_Block> BillingDataService::getData() {
    const std::string sender = "BillingDataService.";
    if (!typeIs(kProfileBuffer)) return wrongType("BillingDataService");
    beginReply();
    const int asked = periodsAsked();
    return withDataBase(
        [&](tools::DBMan& manager, sqlite3* db) {
            const tools::Read<long> notAfter = newestServable(manager, db);
            if (!notAfter) return readFailed(sender);
            // Three periods asked for give a limit of 12 rows. If the periods hold only two rows
            // each, those 12 rows reach over six periods, and the loop below still stops at three.
            const tools::Read<std::list<DAutoread>> rows =
                manager.getLastAutoreadCount(meter().idFiders, kDirectionsStored * asked, *notAfter, db);
            if (!rows || rows->empty()) return nothingRead(rows, sender, "Нет данных показаний потребления");
            // Only the periods asked for: the newest 4 * N rows hold each of
            // them whole, while a period after them may be cut short.
            auto periods = new dlms_Array();
            // The loop has no increment because periodEntry() moves row itself. It ends because
            // the first row of a period always matches its own time, so at least one row is
            // consumed per pass.
            for (Row row = rows->cbegin(); row != rows->cend() && periods->count() < asked;) {
                periods->push_back(periodEntry(row, rows->cend()));
            }
            logSaturation(sender);
            return single(periods);
        },
        sender);
}

dlms_Struct* BillingDataService::periodEntry(Row& row, Row end) {
    // Both times are taken before addDirections() moves row on. Afterwards row points at the next
    // period or at end and must not be read for this one.
    const long t = row->DT;
    const long dayBefore = tools::localTimeDaysAfter(t, -1);
    auto entry = new dlms_Struct();

    auto header = new dlms_Struct();
    header->push_back(new dlms_Octet_String("1.0.98.134.1.255", "."));
    header->push_back(new dlms_Unsigned16(1));
    header->push_back(scalerUnit(0, dlms_unit::day));
    auto version = new dlms_Struct();
    version->push_back(new dlms_Unsigned8(93));
    version->push_back(new dlms_Unsigned8(20));
    header->push_back(version);
    header->push_back(new dlms_Octet_String(t));
    entry->push_back(header);

    auto energyList = new dlms_Struct();
    auto rateList = new dlms_Struct();
    // Fills both lists in one pass over the rows, so that they cover the same directions, and
    // leaves row behind the period. The rest of the entry needs no row data.
    addDirections(row, end, energyList, rateList);
    entry->push_back(arrayOf(energyList));
    entry->push_back(arrayOf(rateList));

    // Adds 24 pairs, 48 elements in all, directly to the entry: a name such as 0.0.98.133.61.255
    // and, as its neighbour, an array of five nulls.
    for (int k = 61; k <= 84; ++k) {
        entry->push_back(new dlms_Octet_String(obisText(0, 0, 98, 133, k), "."));
        auto unset = new dlms_Array();
        for (int i = 0; i < 5; ++i) unset->push_back(new dlms_NULL());
        entry->push_back(unset);
    }

    // Values and scaler units alternate in one flat structure, which makes eight elements for four
    // demands.
    auto demands = new dlms_Struct();
    for (int i = 0; i < 4; ++i) {
        demands->push_back(new dlms_Unsigned32(0));
        demands->push_back(scalerUnit(-1, dlms_unit::var));
    }
    entry->push_back(arrayOf(demands));

    entry->push_back(extendedEntry("1.1.13.3.0.255", new dlms_Integer16(0), 0, dlms_unit::none, dayBefore));
    entry->push_back(registerEntry("1.1.13.4.0.255", new dlms_Integer16(0), 0, dlms_unit::none));
    entry->push_back(extendedEntry("1.1.14.3.0.255", new dlms_Integer16(0), 0, dlms_unit::hertz, dayBefore));
    entry->push_back(extendedEntry("1.1.14.6.0.255", new dlms_Integer16(0), 0, dlms_unit::hertz, dayBefore));

    auto maxima = new dlms_Struct();
    for (const char* name :
         {"1.1.31.6.0.255", "1.1.51.6.0.255", "1.1.71.6.0.255", "1.1.32.6.0.255", "1.1.52.6.0.255", "1.1.72.6.0.255"}) {
        maxima->push_back(getSomeLastRecord(dayBefore, name));
    }
    entry->push_back(arrayOf(maxima));

    entry->push_back(extendedEntry("0.0.128.3.0.255", new dlms_Integer8(0), 0, dlms_unit::celsius, dayBefore));
    entry->push_back(extendedEntry("0.0.128.6.0.255", new dlms_Integer8(0), 0, dlms_unit::celsius, dayBefore));

    for (int d = 1; d <= 4; ++d) {
        entry->push_back(registerEntry(obisText(1, 1, d, 7, 0), new dlms_Unsigned32(0), -1, dlms_unit::watt));
    }
    auto minutes = new dlms_Array();
    // Gives 4 x 4 = 16 registers with the direction in the outer loop: 1.1.1.35.0.255 to
    // 1.1.1.38.0.255 come first, then those of direction 2.
    for (int d = 1; d <= 4; ++d) {
        for (int D = 35; D <= 38; ++D) {
            minutes->push_back(registerEntry(obisText(1, 1, d, D, 0), new dlms_Unsigned32(0), 0, dlms_unit::minute));
        }
    }
    entry->push_back(arrayOf(minutes));
    return entry;
}

// Stands in for a direction without a row: four zero energies in the order of zones and three zero
// rates. A null rateList means that the direction has no rate registers at all.
void BillingDataService::addMissingDirection(int k, const int (&zones)[4], dlms_Struct* energyList,
                                             dlms_Struct* rateList) {
    for (int zone : zones) energyList->push_back(getNextRecord(k, zone, 0));
    if (rateList == nullptr) return;
    for (int d = 1; d <= 3; ++d) rateList->push_back(getSomeRecord(k, d, 0));
}

// Writes the same number of registers whatever rows exist: 10 x 4 energies plus 12 null registers,
// and 4 x 3 rates. With rows for directions 1 and 3, direction 2 is filled with zeros just before
// 3, and direction 4 after the last row.
void BillingDataService::addDirections(Row& row, Row end, dlms_Struct* energyList, dlms_Struct* rateList) {
    // The zone order of stored directions, used also for gaps before a stored direction and for
    // directions 5 to 10.
    static const int beforeOrder[4] = {2, 3, 4, 1};
    // The order for directions up to 4 that follow the last stored one. If direction 4 is missing
    // there, its third groups run 44, 64, 4, 24 instead of 24, 44, 64, 4.
    static const int afterOrder[4] = {3, 4, 1, 2};
    const long t = row->DT;
    int placed = 0;
    // Every row of the period is taken; a direction out of range or out of
    // order would be placed twice and is left out.
    for (; row != end && row->DT == t; ++row) {
        const int r = row->Dr;
        // As placed starts at 0, this also drops directions of 0 and below. With rows in the order
        // 1, 3, 2, direction 2 has already been sent as zeros when its row comes, so the row is
        // passed over.
        if (r <= placed || r > kDirectionsStored) continue;
        for (int k = placed + 1; k < r; ++k) addMissingDirection(k, beforeOrder, energyList, rateList);
        energyList->push_back(getNextRecord(r, 2, row->Zn2));
        energyList->push_back(getNextRecord(r, 3, row->Zn3));
        energyList->push_back(getNextRecord(r, 4, row->Zn4));
        energyList->push_back(getNextRecord(r, 1, row->Zn1));
        // The tariff number is one less than the column number: Zn2 goes to 1.1.r.8.1.255 here,
        // and the same value is in the energy list under r + 20. Zn1 has no rate register.
        rateList->push_back(getSomeRecord(r, 1, row->Zn2));
        rateList->push_back(getSomeRecord(r, 2, row->Zn3));
        rateList->push_back(getSomeRecord(r, 3, row->Zn4));
        placed = r;
    }
    // Runs not at all when direction 4 was placed, and for all four directions when no row of the
    // period was usable.
    for (int k = placed + 1; k <= kDirectionsStored; ++k) addMissingDirection(k, afterOrder, energyList, rateList);
    for (int k = kDirectionsStored + 1; k <= kDirectionsSent; ++k) {
        addMissingDirection(k, beforeOrder, energyList, nullptr);
    }
    addNullRecords(energyList);
}

// ---- number of stored periods -----------------------------------------------------------

std::unique_ptr<dlms_Block> CountBillingDataRecService::getData() {
    const std::string sender = "CountBillingDataRecService.";
    // Two attributes are served, and they differ in the shape of the reply: the bare number, or a
    // whole register entry around it.
    if (!typeIs(kDataValue) && !typeIs(kRegisterValue)) {
        return wrongType("CountBillingDataRecService", kWrongIndexText);
    }
    return withDataBase(
        [&](tools::DBMan& manager, sqlite3* db) {
            // As many as the billing data serve.
            const tools::Read<long> notAfter = newestServable(manager, db);
            if (!notAfter) return readFailed(sender);
            const tools::Read<int> stored = manager.getCountAutoread(meter().idFiders, *notAfter, db);
            if (!stored) return readFailed(sender);
            // The limit has to come before the narrowing to one byte: 300 stored periods give 18,
            // whereas the cast alone would give 44.
            const auto n = static_cast<unsigned char>(std::min(*stored, BillingDataService::mostPeriods));
            if (typeIs(kRegisterValue)) return single(new dlms_Unsigned8(n));
            return single(registerEntry("0.0.0.1.1.255", new dlms_Unsigned8(n), 0, dlms_unit::none));
        },
        sender);
}

// ---- current totals ---------------------------------------------------------------------

dlms_Struct* CurrentBillingDataService::getNextRecord(int c, float v, unsigned char unit) {
    const std::string name = obisText(1, 1, c, 8, 0);
    return registerEntry(name, energy(v), 0, unit);
}

// Sends three zero registers before the total, so direction 3 yields 23, 43 and 63 with 0 and then
// 3 with its value. The unit follows the direction: 1 and 2 Wh, 3 to 8 varh, above that VAh.
void CurrentBillingDataService::addDirection(dlms_Struct* list, int r, float total) {
    const unsigned char unit = r <= 2 ? dlms_unit::wattHour
                               : r <= 8 ? dlms_unit::varHour
                                        : dlms_unit::voltAmpereHour;
    list->push_back(getNextRecord(r + 20, 0, unit));
    list->push_back(getNextRecord(r + 40, 0, unit));
    list->push_back(getNextRecord(r + 60, 0, unit));
    list->push_back(getNextRecord(r, total, unit));
}

std::unique_ptr<dlms_Block> CurrentBillingDataService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("CurrentBillingDataService");
    return withCurrentReadings("CurrentBillingDataService.", "Нет данных о текущих показаниях",
                               [this](const std::list<DAutoread>& rows) { return totals(rows); });
}

// Directions with a row come first, in row order, and the missing ones follow in ascending order:
// rows for 1 and 3 give 1, 3, 2, 4 and so on to 10. Needs a non-empty list, which
// withCurrentReadings() ensures.
dlms_Array* CurrentBillingDataService::totals(const std::list<DAutoread>& rows) {
    const long t = rows.front().DT;
    // Indexed by the direction itself, so slot 0 stays unused. The range test in the loop must
    // precede the lookup, or a stray direction would index outside the array.
    bool present[kDirectionsSent + 1] = {};
    auto list = new dlms_Struct();
    for (const DAutoread& row : rows) {
        // Each direction once, and only those the list has room for.
        if (row.DT != t || row.Dr < 1 || row.Dr > kDirectionsSent || present[row.Dr]) continue;
        // The first row of a direction wins; a later one for the same time is skipped.
        present[row.Dr] = true;
        addDirection(list, row.Dr, row.Zn1);
    }
    for (int r = 1; r <= kDirectionsSent; ++r) {
        if (!present[r]) addDirection(list, r, 0);
    }
    addNullRecords(list);
    return arrayOf(list);
}

// ---- current tariff zones ---------------------------------------------------------------

dlms_Struct* CurrentZoneBillingDataService::getNextRecord(int c, int d, float v) {
    const std::string name = obisText(1, 1, c, 8, d);
    const unsigned char unit = c <= 2 ? dlms_unit::wattHour : dlms_unit::varHour;
    return extendedEntry(name, energy(v), 0, unit, new dlms_Unsigned32(kZoneStatus), new dlms_NULL());
}

void CurrentZoneBillingDataService::logReading(const DAutoread& row) const {
    using tools::Converter;
    toLog("CurrentZoneBillingDataService",
          "d_Autoread. Inserting. IDFiders : " + Converter::ToString(row.idFiders) + " tp : " +
              Converter::ToString(row.tp) + " Dr : " + Converter::ToString(row.Dr) + " Zn1 : " +
              Converter::ToString(row.Zn1) + " Zn2 : " + Converter::ToString(row.Zn2) + " Zn3 : " +
              Converter::ToString(row.Zn3) + " Zn4 : " + Converter::ToString(row.Zn4) +
              " DT: " + Converter::getDateTimeShortStr(row.DT),
          tools::MSG_DEBUG);
}

std::unique_ptr<dlms_Block> CurrentZoneBillingDataService::getData() {
    if (!typeIs(kProfileBuffer)) return wrongType("CurrentZoneBillingDataService");
    return withCurrentReadings("CurrentZoneBillingDataService.", "Нет данных о текущем потреблении",
                               [this](const std::list<DAutoread>& rows) { return zones(rows); });
}

// Sends three registers per row and fills no gaps, so the length of the list depends on the rows:
// two rows give six registers. Zn1 is logged but not sent.
dlms_Array* CurrentZoneBillingDataService::zones(const std::list<DAutoread>& rows) {
    const long t = rows.front().DT;
    auto list = new dlms_Struct();
    for (const DAutoread& row : rows) {
        // Logged ahead of the time test, so the row that ends the loop also appears in the log
        // although it is not sent.
        logReading(row);
        if (row.DT != t) break;
        list->push_back(getNextRecord(row.Dr, 1, row.Zn2));
        list->push_back(getNextRecord(row.Dr, 2, row.Zn3));
        list->push_back(getNextRecord(row.Dr, 3, row.Zn4));
    }
    return arrayOf(list);
}
