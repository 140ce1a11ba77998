-- A small, consistent demo configuration on top of db/schema.sql:
-- one concentrator, one feeder, one polling port over TCP to 127.0.0.1:17001
-- (where a meter simulator can listen) and one SL7000 meter on it, and one
-- output port: a Quorvel server on 127.0.0.1:17010.
--   sqlite3 kestrova.db < db/schema.sql && sqlite3 kestrova.db < db/demo.sql

BEGIN;

-- Meter types: the names the meter-driver plug-ins report.
INSERT INTO sp_TypeSchet (idTypeSchet, NameTypeSchet) VALUES
    (1, 'SL7000'),
    (2, 'NIK'),
    (3, 'ZMD'),
    (4, 'ZMD_IEC'),
    (5, 'LZQJ'),
    (6, 'Elvin'),
    (7, 'A1140'),
    (8, 'A1800'),
    (9, 'EPQS'),
    (10, 'LZQM'),
    (11, 'ABBEAlpha1_1'),
    (12, 'ALPHA'),
    (13, 'Energo9'),
    (14, 'Mercury');

-- Port types: the names the connection plug-ins report. The serial line takes
-- its electrical mode from the type number: 5 is RS-485, 6 is RS-422.
INSERT INTO sp_TypePort (idTypePort, NameTypePort) VALUES
    (1, 'RS'),
    (2, 'Ethernet'),
    (3, 'Modem'),
    (4, 'GPRS'),
    (5, 'RS485'),
    (6, 'RS422'),
    (7, 'MAIL_GPRS');

-- Load-profile interval classes, Value in minutes.
INSERT INTO sp_GRCom (idGRCOM, NameGRCOM, Value) VALUES
    (1, '30 минут', 30),
    (2, '60 минут', 60),
    (3, '15 минут', 15),
    (4, '5 минут', 5),
    (5, '3 минуты', 3);

INSERT INTO t_SystemUSPD (idUSPD, NameUSPD, Descr, ASDU, MinSync, MaxSync,
                          use101, DBType, idPorts, EType, last_update, modify_date) VALUES
    (1, 'УСПД Kestrova', 'Демонстрационная конфигурация', '1', 15, 300,
     0, 0, 0, 1, 0, 0);

-- System parameters. Type 3 rows are edited in the web pages, type 1 rows only
-- shown; type 2 rows are the lists the web forms offer and are not shown.
INSERT INTO t_SysParam (idParam, ParamName, Val, ParamDescr, ParamType) VALUES
    (1, 'DEFAULT_REQUEST_DEEP', '60', 'Глубина первого опроса счетчика, дней', 3),
    (2, 'DATABASE_DEEP', '365', 'Срок хранения данных в БД, дней (0 - хранить все)', 3),
    (3, 'LOGS_DEEP', '30', 'Срок хранения журналов программ, дней', 3),
    -- Port modes. A mail port takes its maket type from the description.
    (10, 'PORTMODE', '0', 'Опрос счетчиков', 2),
    (11, 'PORTMODE', '1', 'МЭК 60870-5-104 клиент', 2),
    (12, 'PORTMODE', '2', 'МЭК 60870-5-104 сервер', 2),
    (13, 'PORTMODE', '3', 'Почта Maket30817', 2),
    (14, 'PORTMODE', '4', 'Эмуляция счетчика SL7000', 2),
    (15, 'PORTMODE', '5', 'УППД клиент', 2),
    (16, 'PORTMODE', '6', 'Прямой канал', 2),
    (17, 'PORTMODE', '7', 'Почта Maket30917', 2),
    (18, 'PORTMODE', '8', 'Почта Maket30818', 2),
    (19, 'PORTMODE', '9', 'Почта MaketParadox', 2),
    (20, 'PORTMODE', '10', 'Сервер Quorvel', 2),
    (30, 'RS_SPEED', '1200', 'бод', 2),
    (31, 'RS_SPEED', '2400', 'бод', 2),
    (32, 'RS_SPEED', '4800', 'бод', 2),
    (33, 'RS_SPEED', '9600', 'бод', 2),
    (34, 'RS_SPEED', '19200', 'бод', 2),
    (35, 'RS_SPEED', '38400', 'бод', 2),
    (36, 'RS_SPEED', '57600', 'бод', 2),
    (37, 'RS_SPEED', '115200', 'бод', 2),
    (40, 'PERIOD_OP', '1', '1 минута', 2),
    (41, 'PERIOD_OP', '3', '3 минуты', 2),
    (42, 'PERIOD_OP', '5', '5 минут', 2),
    (43, 'PERIOD_OP', '10', '10 минут', 2),
    (44, 'PERIOD_OP', '15', '15 минут', 2),
    (45, 'PERIOD_OP', '30', '30 минут', 2),
    (46, 'PERIOD_OP', '60', '60 минут', 2),
    (47, 'PERIOD_OP', '1440', 'Сутки', 2);

INSERT INTO t_Fiders (idFiders, ki_h, ki_l, ku_h, ku_l, idObjects, NameFider) VALUES
    (1, 1, 1, 1, 1, 1, 'Фидер 1');

INSERT INTO t_SostavUSPD (idUSPD, idFiders) VALUES (1, 1);

-- The polling port: every 30 minutes, 60 s into the period.
INSERT INTO t_Ports (idPorts, idUSPD, idTypePort, NamePorts, RSPort, RSSpeed,
                     IPAdres, IPPort, ModemStr, isModem, active, idSector,
                     Period, RepeatCnt, ReadTm, WriteTm, WriteDelay, HandHTm,
                     TimeOffset, PortMode, StartMode, EType, LastConn, modify_date) VALUES
    (1, 1, 2, 'Опрос по Ethernet', 0, 9600,
     '127.0.0.1', 17001, '', 0, 1, 0,
     30, 3, 3000, 100, 0, 5000,
     60, 0, 0, 0, 0, 0),
-- An output port: the Quorvel server for an upper system on 127.0.0.1:17010.
    (2, 1, 2, 'Quorvel для верхнего уровня', 0, 9600,
     '127.0.0.1', 17010, '', 0, 1, 0,
     30, 3, 3000, 0, 0, 5000,
     0, 10, 0, 0, 0, 0);

INSERT INTO t_PortDescr (idPorts, idFiders) VALUES (1, 1);

-- The meter: in service (dt_end empty) since 2024-01-01 00:00 MSK; no
-- password is provisioned here.
INSERT INTO t_Schet (idSchet, idFiders, idTypeSchet, idGRCOM, Serial, CallNum,
                     Passw, SysPassw, NeedSync, MinSync, MaxSync,
                     dt_start, dt_end, NP, useextparam, DayCount, modify_date) VALUES
    (1, 1, 1, 1, 40001234, 17,
     '', '', 1, 15, 300,
     1704056400, '', '01', 1, 365, 0);

-- Per-table polling of the meter: profile, billing readings, instantaneous
-- values, event journal, and the meter as a whole (deep and period 0).
INSERT INTO t_schetextparam (idSchet, idTable, active, deep, period, lastconn) VALUES
    (1, 0, 1, 60, 30, 0),
    (1, 1, 1, 60, 30, 0),
    (1, 2, 1, 1, 30, 0),
    (1, 3, 1, 60, 60, 0),
    (1, 5, 1, 0, 0, 0);

COMMIT;
