#pragma once

// Statement texts of the data-base layer. Every value is a "?" placeholder and
// is bound, in placeholder order, when the statement runs.

#include "profilechannels.h"

namespace tools {

inline constexpr const char* sqlBegin = "begin;";
inline constexpr const char* sqlBeginImmediate = "begin immediate;";
inline constexpr const char* sqlCommit = "commit;";
inline constexpr const char* sqlRollback = "ROLLBACK;";

// Collected data, columns in record order.
inline constexpr const char* insertDGR =
    "insert into d_GR (idFiders, DT, Ind, VAL, rcode, VAL_POKAZ, Dr) values (?, ?, ?, ?, ?, ?, ?);";
inline constexpr const char* insertDAutoread =
    "insert into d_AUTOREAD (idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4, tp) values (?, ?, ?, ?, ?, ?, ?, ?);";
inline constexpr const char* insertDMultim =
    "insert into d_multim (idFiders, dt, ELM, WA, WB, WC, VAA, VAB, VAC, FREQ, IA, IB, IC, UA, UB, UC, "
    "PFANGA, PFANGB, PFANGC, PHANGB, PHANGC) "
    "values (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?);";
inline constexpr const char* insertDJournal = "insert into d_Jurnal (idFiders, dt, IDSOB) values (?, ?, ?);";
inline constexpr const char* deleteCurrentAutoread = "delete from d_AUTOREAD where idFiders = ? and tp = 1;";

inline constexpr const char* updateTSchetExtParamLastconn =
    "update t_schetextparam set lastconn = ? where idSchet = ? and idTable = ?;";
inline constexpr const char* updateTPortsPeriod = "update t_Ports set Period = ? where idPorts = ?;";

// Meters in service on a port, with the profile interval of their class.
inline constexpr const char* selectTSchet =
    "select s.idSchet, s.idFiders, s.Serial, s.CallNum, s.Passw, s.SysPassw, s.NeedSync, s.MinSync, "
    "s.MaxSync, s.dt_start, s.dt_end, s.idGRCOM, "
    "ifnull((select g.Value from sp_GRCom g where g.idGRCOM = s.idGRCOM), 0), s.NP, s.useextparam "
    "from t_Schet s where s.dt_end = '' "
    "and s.idFiders in (select d.idFiders from t_PortDescr d where d.idPorts = ?);";
// One meter, in or out of service; same first columns as selectTSchet.
inline constexpr const char* selectTSchetById =
    "select s.idSchet, s.idFiders, s.Serial, s.CallNum, s.Passw, s.SysPassw, s.NeedSync, s.MinSync, "
    "s.MaxSync, s.dt_start, s.dt_end from t_Schet s where s.idSchet = ? limit 1;";
// Every meter's number (NP), in the order a search of the table by number
// meets them; a number stored as anything but text equals no number asked for.
inline constexpr const char* selectTSchetNumbers =
    "select idSchet, NP from t_Schet where typeof(NP) = 'text' order by idSchet;";
inline constexpr const char* selectTSchetByCallNum =
    "select s.idSchet, s.idFiders, s.Serial, s.CallNum, s.Passw, s.SysPassw, s.NeedSync, s.MinSync, "
    "s.MaxSync, s.dt_start, s.dt_end, s.idGRCOM, "
    "ifnull((select g.Value from sp_GRCom g where g.idGRCOM = s.idGRCOM), 0) "
    "from t_Schet s where s.CallNum = ? limit 1;";
inline constexpr const char* selectTSchetExtParam =
    "select idTable, active, deep, period, lastconn from t_schetextparam where idSchet = ? order by idTable;";
inline constexpr const char* selectTSchetDtStart = "select dt_start from t_Schet where idSchet = ?;";

inline constexpr const char* selectTPorts =
    "select RSPort, Period, active, RepeatCnt, ReadTm, WriteTm, TimeOffset, IPAdres, IPPort, idTypePort, "
    "ModemStr, isModem, PortMode, idSector, RSSpeed, StartMode from t_Ports where idPorts = ? limit 1;";
inline constexpr const char* selectIDPortsForPoll = "select idports from t_ports where portmode=0 and active=1;";
inline constexpr const char* selectIDPortsForRelay2 =
    "select idports from t_ports where portmode in (1,2,3,4,5,6,7,8,9,10) and active=1;";

inline constexpr const char* selectSysParamByName = "select Val from t_SysParam where ParamName = ?;";
// Changes whenever another connection has committed to the file.
inline constexpr const char* selectDataVersion = "pragma data_version;";

// A feeder's newest and oldest profile time up to a bound: the newest and the
// oldest of its channels' (profilechannels.h).
inline constexpr const char* selectMaxDTGr =
    KESTROVA_FEEDER_CHANNELS "select max((select DT from d_GR where idFiders is feeder and Dr is channel and "
    "DT <= ?2 order by DT desc limit 1)) from channels;";
inline constexpr const char* selectMinDTGr =
    KESTROVA_FEEDER_CHANNELS "select min((select DT from d_GR where idFiders is feeder and Dr is channel and "
    "DT <= ?2 order by DT limit 1)) from channels;";

}  // namespace tools
