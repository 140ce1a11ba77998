#pragma once

#include <memory>
#include <string>
#include <vector>

#include "writers/writtenstatement.h"

class DbCall;
class Replacement;

// The frame the row writers share.

// Nothing happens without writer rights (answered "У вас нет прав!", logged
// as operation + " attempt fault. Not enought rights" when logRefusal) or
// without request parameters (no answer).
bool writerMayGo(Replacement& page, const std::string& operation, bool logRefusal = true);

// The data base of the call; null after the failure is logged as operation +
// " attempt fault. Unable to open database file." and answered cannotOpen.
std::unique_ptr<DbCall> openForWriter(Replacement& page, const std::string& operation, const char* cannotOpen);

// INSERT INTO table with the bound columns, each value a placeholder.
std::string insertSql(const std::string& table, const std::vector<BoundColumn>& bound);

// A meter's poll settings: one row per idTable, named by the table it fills;
// 5 is the meter as a whole, which has only its active flag.
struct PollTable {
    const char* idTable;
    const char* dataTable;
    bool wholeMeter() const { return idTable[0] == '5'; }
};
inline constexpr PollTable kPollTables[] = {
    {"0", "d_GR"}, {"1", "d_AUTOREAD"}, {"2", "d_multim"}, {"3", "d_Jurnal"}, {"5", "d_Jurnal"}};

// The fault of the meter number or of the first poll setting of the request
// (active, deep and period of each table) that its column does not take,
// naming the table; empty when every one fits.
std::string pollSettingsFault(const Replacement& page);
