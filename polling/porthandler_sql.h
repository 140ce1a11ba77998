#pragma once

// Statement texts of the polling cycle; every value is a bound "?".

#include "dbman_sql.h"

namespace tools {

inline constexpr const char* selectNameTypePort = "select NameTypePort from sp_TypePort where idTypePort = ?;";
inline constexpr const char* selectNameTypeSchet =
    "select t.NameTypeSchet from sp_TypeSchet t, t_Schet s where s.idSchet = ? and t.idTypeSchet = s.idTypeSchet;";
inline constexpr const char* selectGRComValue = "select Value from sp_GRCom where idGRCOM = ?;";

// The latest time stored for a feeder up to what may be stored now, per data
// table; billing readings count only the day-begin ones, the current ones
// being replaced at every read. A row dated past that bound (an older
// version stored what meters dated ahead) must not hold a table's start
// there, or the meter's own rows up to it would never be asked for.
inline constexpr const char* selectLatestDTGr = selectMaxDTGr;
inline constexpr const char* selectLatestDTAutoreadDay =
    "select max(DT) from d_AUTOREAD where idFiders = ? and tp = 0 and DT <= ?;";
inline constexpr const char* selectLatestDTMultim = "select max(dt) from d_multim where idFiders = ? and dt <= ?;";
inline constexpr const char* selectLatestDTJournal = "select max(dt) from d_Jurnal where idFiders = ? and dt <= ?;";

// The rows of a feeder stored past that bound, per data table: how many,
// and the first one's time.
// The profile's, channel by channel (profilechannels.h).
inline constexpr const char* countPastGr =
    KESTROVA_FEEDER_CHANNELS "select sum((select count(*) from d_GR where idFiders is feeder and Dr is channel "
    "and DT > ?2)) from channels;";
inline constexpr const char* firstPastGr =
    KESTROVA_FEEDER_CHANNELS "select min((select DT from d_GR where idFiders is feeder and Dr is channel and "
    "DT > ?2 order by DT limit 1)) from channels;";
inline constexpr const char* countPastAutoreadDay =
    "select count(*) from d_AUTOREAD where idFiders = ? and tp = 0 and DT > ?;";
inline constexpr const char* firstPastAutoreadDay =
    "select min(DT) from d_AUTOREAD where idFiders = ? and tp = 0 and DT > ?;";
inline constexpr const char* countPastMultim = "select count(*) from d_multim where idFiders = ? and dt > ?;";
inline constexpr const char* firstPastMultim = "select min(dt) from d_multim where idFiders = ? and dt > ?;";
inline constexpr const char* countPastJournal = "select count(*) from d_Jurnal where idFiders = ? and dt > ?;";
inline constexpr const char* firstPastJournal = "select min(dt) from d_Jurnal where idFiders = ? and dt > ?;";

}  // namespace tools
