#pragma once

// Statement texts of the readers for the upward protocols and the web pages.
// Every value is a "?" placeholder, bound in placeholder order. A meter reader
// reaches its feeder's rows through t_Schet.
//
// A reader of the newest rows stops at its bound (DT <= ?) and seeks them
// newest first along a key its conditions lead, so that a channel with no
// rows, or only rows past the bound, costs a few steps whatever the history
// kept: d_GR's (idFiders, Dr, DT) and d_AUTOREAD's (idFiders, tp, Dr, DT)
// (db/schema.sql), or the (idFiders, time) keys.

#include "profilechannels.h"

namespace tools {

// The concentrator.
inline constexpr const char* getAsdu = "select asdu from t_systemuspd";
inline constexpr const char* getMOXAdescr = "select Descr from t_systemUSPD";
inline constexpr const char* getMOXAname = "select nameuspd from t_systemUSPD";
inline constexpr const char* selectFiderId =
    "select idFiders from t_Schet where Serial = ? and idTypeSchet = ? order by idSchet limit 1;";

// Register readings of a feeder: DT, Dr, Zn1..Zn4.
inline constexpr const char* selectLastAutoreadCount =
    "select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where idFiders = ? and tp = 0 and DT <= ? "
    "order by DT desc, Dr limit ?;";
// The few current readings of the feeder, sorted: the unary pluses keep the
// planner off the (idFiders, DT) key, along which the oldest first would
// walk the feeder's whole history to the current readings at its end.
inline constexpr const char* selectCurrentAutoreadCount =
    "select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where idFiders = ? and tp = 1 and +DT <= ? "
    "order by +DT, Dr limit 4;";
inline constexpr const char* selectAutoreadRange =
    "select DT, Dr, Zn1, Zn2, Zn3, Zn4 from d_AUTOREAD where idFiders = ? and DT >= ? and DT <= ? "
    "order by DT, Dr, tp;";
inline constexpr const char* selectCountAutoread =
    "select count(distinct DT) from d_AUTOREAD where idFiders = ? and tp = 0 and DT <= ?;";

// Register readings of a meter's channel: Zn1..Zn4, DT.
inline constexpr const char* selectFixedReadingUpTo =
    "select a.Zn1, a.Zn2, a.Zn3, a.Zn4, a.DT from t_Schet s join d_AUTOREAD a on a.idFiders = s.idFiders "
    "where s.idSchet = ? and a.Dr = ? and a.tp = 0 and a.DT <= ? order by a.DT desc limit 1;";
inline constexpr const char* selectNewestCurrentReadingFrom =
    "select a.Zn1, a.Zn2, a.Zn3, a.Zn4, a.DT from t_Schet s join d_AUTOREAD a on a.idFiders = s.idFiders "
    "where s.idSchet = ? and a.Dr = ? and a.tp = 1 and a.DT >= ? order by a.DT desc limit 1;";
inline constexpr const char* selectEarliestReadingFrom =
    "select a.Zn1, a.Zn2, a.Zn3, a.Zn4, a.DT from t_Schet s join d_AUTOREAD a on a.idFiders = s.idFiders "
    "where s.idSchet = ? and a.Dr = ? and a.DT >= ? order by a.DT, a.tp limit 1;";
// The newest current reading up to a bound; with selectFixedReadingUpTo the
// two seeks of the newest reading, of which the caller keeps the later.
inline constexpr const char* selectNewestCurrentReadingUpTo =
    "select a.Zn1, a.Zn2, a.Zn3, a.Zn4, a.DT from t_Schet s join d_AUTOREAD a on a.idFiders = s.idFiders "
    "where s.idSchet = ? and a.Dr = ? and a.tp = 1 and a.DT <= ? order by a.DT desc limit 1;";

// Profile of a meter's channel.
inline constexpr const char* selectProfileSum =
    "select total(g.VAL) from t_Schet s join d_GR g on g.idFiders = s.idFiders "
    "where s.idSchet = ? and g.Dr = ? and g.DT >= ? and g.DT < ?;";
inline constexpr const char* selectProfileOfDay =
    "select g.VAL, g.Ind, g.rcode, g.DT from t_Schet s join d_GR g on g.idFiders = s.idFiders "
    "where s.idSchet = ? and g.Dr = ? and g.DT >= ? and g.DT <= ? order by g.DT;";
inline constexpr const char* selectNewestInterval =
    "select g.VAL, g.DT from t_Schet s join d_GR g on g.idFiders = s.idFiders "
    "where s.idSchet = ? and g.Dr = ? and g.DT <= ? order by g.DT desc limit 1;";
// idFiders, DT, Ind, VAL.
inline constexpr const char* selectProfileRange =
    "select g.idFiders, g.DT, g.Ind, g.VAL from t_Schet s join d_GR g on g.idFiders = s.idFiders "
    "where s.idSchet = ? and g.Dr = ? and g.DT >= ? and g.DT < ? order by g.DT, g.Ind;";
// Half-hours 2k - 1 and 2k of a (UTC) date make hour k: idFiders, DT, Ind, VAL.
inline constexpr const char* selectProfileHours =
    "select g.idFiders, min(g.DT) as hourDT, (g.Ind - 1) / 2 + 1 as hourInd, total(g.VAL) "
    "from t_Schet s join d_GR g on g.idFiders = s.idFiders "
    "where s.idSchet = ? and g.Dr = ? and g.DT >= ? and g.DT < ? "
    "group by g.idFiders, (g.Ind - 1) / 2, date(g.DT, 'unixepoch') order by hourDT, hourInd;";
// idFiders, DT, Ind, VAL, Dr, rcode.
// Channel by channel (profilechannels.h).
inline constexpr const char* selectFeederProfile =
    KESTROVA_FEEDER_CHANNELS "select g.idFiders, g.DT, g.Ind, g.VAL, g.Dr, g.rcode from channels join d_GR g on "
    "g.idFiders is feeder and g.Dr is channel where g.DT >= ?2 and g.DT < ?3 order by g.Dr, g.DT;";

// Instantaneous values.
inline constexpr const char* selectDayMultim =
    "select m.dt, m.IA, m.IB, m.IC, m.UA, m.UB, m.UC, m.PFANGA, m.PFANGB, m.PFANGC, m.PHANGB, m.PHANGC, m.FREQ "
    "from t_Schet s join d_multim m on m.idFiders = s.idFiders "
    "where s.idSchet = ? and m.dt > ? and m.dt <= ? order by m.dt;";
// dt and the eighteen values in record order.
inline constexpr const char* selectMultimRange =
    "select dt, WA, WB, WC, VAA, VAB, VAC, FREQ, IA, IB, IC, UA, UB, UC, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC "
    "from d_multim where idFiders = ? and dt >= ? and dt <= ? order by dt;";
inline constexpr const char* selectLastMultim =
    "select dt, WA, WB, WC, VAA, VAB, VAC, FREQ, IA, IB, IC, UA, UB, UC, PFANGA, PFANGB, PFANGC, PHANGB, PHANGC "
    "from d_multim where idFiders = ? and dt <= ? order by dt desc limit 1;";

// Events: dt, IDSOB.
inline constexpr const char* selectNewestJournal =
    "select j.dt, j.IDSOB from t_Schet s join d_Jurnal j on j.idFiders = s.idFiders "
    "where s.idSchet = ? and j.dt <= ? order by j.dt desc, j.IDSOB desc limit 300;";
inline constexpr const char* selectJournalRange =
    "select dt, IDSOB from d_Jurnal where idFiders = ? and dt >= ? and dt <= ? order by dt, IDSOB limit 300;";
inline constexpr const char* selectDayJournal =
    "select j.dt, j.IDSOB from t_Schet s join d_Jurnal j on j.idFiders = s.idFiders "
    "where s.idSchet = ? and j.dt >= ? and j.dt < ? order by j.dt desc, j.IDSOB desc;";
inline constexpr const char* selectCountJournal =
    "select count(*) from t_Schet s join d_Jurnal j on j.idFiders = s.idFiders where s.idSchet = ? and j.dt <= ?;";

}  // namespace tools
