#pragma once

// Statement texts of the polling cycle; every value is a bound "?".

namespace tools {

inline constexpr const char* selectNameTypePort = "select NameTypePort from sp_TypePort where idTypePort = ?;";
inline constexpr const char* selectNameTypeSchet =
    "select t.NameTypeSchet from sp_TypeSchet t, t_Schet s where s.idSchet = ? and t.idTypeSchet = s.idTypeSchet;";
inline constexpr const char* selectGRComValue = "select Value from sp_GRCom where idGRCOM = ?;";

// The latest time stored for a feeder, per data table; billing readings count
// only the day-begin ones, the current ones being replaced at every read.
inline constexpr const char* selectMaxDTAutoreadDay = "select max(DT) from d_AUTOREAD where idFiders = ? and tp = 0;";
inline constexpr const char* selectMaxDTMultim = "select max(dt) from d_multim where idFiders = ?;";
inline constexpr const char* selectMaxDTJournal = "select max(dt) from d_Jurnal where idFiders = ?;";

}  // namespace tools
