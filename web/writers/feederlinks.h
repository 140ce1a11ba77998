#pragma once

#include <string>

class DbCall;
class Replacement;

// A meter's feeder (t_Fiders) with its links to a port (t_PortDescr) and to
// the concentrator (t_SostavUSPD). Each runs on the caller's open data base,
// inside the caller's transaction, and logs its own lines.

// A new feeder with ratio koef (a decimal number) under the smallest free
// number; that number, or "-1" when none could be made.
std::string addFider(DbCall& call, const std::string& koef);
// Links feeder to port unless they are linked; false when the link failed.
bool addPortDeskr(Replacement& page, DbCall& call, const std::string& port, const std::string& feeder);
// Links feeder to the first concentrator unless they are linked; true when
// there is no concentrator.
bool addSostavUSPD(Replacement& page, DbCall& call, const std::string& feeder);
// Why the meter form's port (a port's number, or "none" for no port) cannot
// be taken, naming the field; empty when it can.
std::string meterPortFault(DbCall& call, const std::string& port);
// A new meter's feeder and, unless port is "none", its two links. The feeder
// number, or "-1" when no feeder was made; linked is false when a link failed.
std::string addConectSchet(Replacement& page, DbCall& call, const std::string& port, const std::string& koef,
                           bool& linked);
// Removes feeder with its port and concentrator links when no meter row
// names it any more; false when a statement failed.
bool delFider(Replacement& page, DbCall& call, const std::string& feeder);
