-- Kestrova data base: every table the programs expect, created empty.
--   sqlite3 kestrova.db < db/schema.sql
--
-- Types: INTEGER and REAL columns hold numbers, TEXT columns text. Columns the
-- programs fill from either numbers or text use the affinity that keeps both:
-- NUMERIC for the transformer ratios (1 stays 1, 0.5 stays 0.5) and TEXT for
-- t_SysParam.Val (always read back as text). Times are Unix seconds.

BEGIN;

-- Configuration --------------------------------------------------------------

CREATE TABLE t_Schet (
    idSchet      INTEGER PRIMARY KEY,
    idFiders     INTEGER,
    idTypeSchet  INTEGER,
    idGRCOM      INTEGER,
    Serial       INTEGER,
    CallNum      INTEGER,
    Passw        TEXT,
    SysPassw     TEXT,
    NeedSync     INTEGER,
    MinSync      INTEGER,
    MaxSync      INTEGER,
    dt_start     INTEGER,
    -- A meter is in service while dt_end holds the empty text. INTEGER affinity
    -- keeps '' as text and turns a removal time written as decimal text into a
    -- number, so both forms compare as they should.
    dt_end       INTEGER DEFAULT '',
    NP           TEXT,
    useextparam  INTEGER,
    DayCount     INTEGER,
    modify_date  INTEGER
);
CREATE INDEX t_Schet_idFiders ON t_Schet (idFiders);

CREATE TABLE t_Fiders (
    idFiders   INTEGER PRIMARY KEY,
    ki_h       NUMERIC,
    ki_l       NUMERIC,
    ku_h       NUMERIC,
    ku_l       NUMERIC,
    idObjects  INTEGER,
    NameFider  TEXT
);

CREATE TABLE t_Ports (
    idPorts      INTEGER PRIMARY KEY,
    idUSPD       INTEGER,
    idTypePort   INTEGER,
    NamePorts    TEXT,
    RSPort       INTEGER,
    RSSpeed      INTEGER,
    IPAdres      TEXT,
    IPPort       INTEGER,
    ModemStr     TEXT,
    isModem      INTEGER,
    active       INTEGER,
    idSector     INTEGER,
    Period       INTEGER,
    RepeatCnt    INTEGER,
    ReadTm       INTEGER,
    WriteTm      INTEGER,
    WriteDelay   INTEGER,
    HandHTm      INTEGER,
    TimeOffset   INTEGER,
    PortMode     INTEGER,
    StartMode    INTEGER,
    EType        INTEGER,
    LastConn     INTEGER,
    modify_date  INTEGER
);

CREATE TABLE t_PortDescr (
    idPorts   INTEGER,
    idFiders  INTEGER
);
CREATE INDEX t_PortDescr_idPorts ON t_PortDescr (idPorts);

CREATE TABLE t_SystemUSPD (
    idUSPD       INTEGER PRIMARY KEY,
    NameUSPD     TEXT,
    Descr        TEXT,
    ASDU         TEXT,
    MinSync      INTEGER,
    MaxSync      INTEGER,
    use101       INTEGER,
    DBType       INTEGER,
    idPorts      INTEGER,
    EType        INTEGER,
    last_update  INTEGER,
    modify_date  INTEGER
);

CREATE TABLE t_SostavUSPD (
    idUSPD    INTEGER,
    idFiders  INTEGER
);

CREATE TABLE t_PortsTask (
    idTask     INTEGER PRIMARY KEY,
    idPort     INTEGER,
    StartTime  INTEGER,
    EndTime    INTEGER,
    isdefault  INTEGER
);

CREATE TABLE t_schetextparam (
    idSchet   INTEGER,
    idTable   INTEGER,
    active    INTEGER,
    deep      INTEGER,
    period    INTEGER,
    lastconn  INTEGER
);
CREATE INDEX t_schetextparam_idSchet ON t_schetextparam (idSchet, idTable);

CREATE TABLE t_uppd (
    ObjectAlias  INTEGER,
    FiderAlias   INTEGER,
    idFiders     INTEGER,
    isgroup      INTEGER
);

CREATE TABLE gr_sostav (
    idGR      INTEGER,
    idFiders  INTEGER,
    Dr        INTEGER,
    znak      INTEGER
);
CREATE INDEX gr_sostav_idGR ON gr_sostav (idGR);

CREATE TABLE t_SysParam (
    idParam     INTEGER PRIMARY KEY,
    ParamName   TEXT,
    Val         TEXT,
    ParamDescr  TEXT,
    ParamType   INTEGER
);
CREATE INDEX t_SysParam_ParamName ON t_SysParam (ParamName);

-- Reference lists ------------------------------------------------------------

CREATE TABLE sp_TypeSchet (
    idTypeSchet    INTEGER PRIMARY KEY,
    NameTypeSchet  TEXT
);

CREATE TABLE sp_TypePort (
    idTypePort    INTEGER PRIMARY KEY,
    NameTypePort  TEXT
);

CREATE TABLE sp_GRCom (
    idGRCOM    INTEGER PRIMARY KEY,
    NameGRCOM  TEXT,
    Value      INTEGER
);

-- Collected data -------------------------------------------------------------
-- The unique keys refuse a row that a meter delivers a second time; the data-
-- base layer counts that refusal as stored. Their leading (idFiders, time)
-- columns serve the readers and the clean-up of old rows, which walks the
-- feeders. No table has an index on time alone: every feeder shares the same
-- times, so a list stored for one feeder would touch a page of it per time.
-- d_GR, the big table (a row per channel and interval), is keyed by channel
-- first, (idFiders, Dr, DT): a reader seeks a channel's newest row without
-- walking the feeder's history past the other channels (a channel the meter
-- does not record, all of it), and a reader of a feeder's rows by time walks
-- its channels, one seek each (foundation/profilechannels.h). One key costs
-- a list stored and the file no second copy of the rows' keys. d_AUTOREAD,
-- a row per channel and day, keeps its (idFiders, time) key and a channel
-- key beside it. Files made before keyed d_GR (idFiders, DT, Dr): the
-- polling supervisor gives such a file the index d_GR_channel (idFiders, Dr,
-- DT), and a file without d_AUTOREAD's channel key that key, going by the
-- columns the file's keys lead with (tools::DBMan::addChannelIndexes).

CREATE TABLE d_GR (
    idFiders   INTEGER,
    DT         INTEGER,
    Ind        INTEGER,
    VAL        REAL,
    rcode      INTEGER,
    VAL_POKAZ  REAL,
    Dr         INTEGER,
    UNIQUE (idFiders, Dr, DT)
);

CREATE TABLE d_AUTOREAD (
    idFiders  INTEGER,
    DT        INTEGER,
    Dr        INTEGER,
    Zn1       REAL,
    Zn2       REAL,
    Zn3       REAL,
    Zn4       REAL,
    tp        INTEGER,
    UNIQUE (idFiders, DT, Dr, tp)
);
CREATE INDEX d_AUTOREAD_channel ON d_AUTOREAD (idFiders, tp, Dr, DT);

CREATE TABLE d_multim (
    idFiders  INTEGER,
    dt        INTEGER,
    ELM       INTEGER,
    WA        REAL,
    WB        REAL,
    WC        REAL,
    VAA       REAL,
    VAB       REAL,
    VAC       REAL,
    FREQ      REAL,
    IA        REAL,
    IB        REAL,
    IC        REAL,
    UA        REAL,
    UB        REAL,
    UC        REAL,
    PFANGA    REAL,
    PFANGB    REAL,
    PFANGC    REAL,
    PHANGB    REAL,
    PHANGC    REAL,
    UNIQUE (idFiders, dt)
);

CREATE TABLE d_Jurnal (
    idFiders  INTEGER,
    dt        INTEGER,
    IDSOB     INTEGER,
    UNIQUE (idFiders, dt, IDSOB)
);

COMMIT;
