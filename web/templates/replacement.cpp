#include "templates/replacement.h"

#include <cctype>

#include "config/aliasforms.h"
#include "config/configtables.h"
#include "config/confpage.h"
#include "config/editforms.h"
#include "config/extparamupdate.h"
#include "config/selectionlists.h"
#include "config/sysparampage.h"
#include "data/graph.h"
#include "data/logpage.h"
#include "data/storeddata.h"
#include "data/vectordiagram.h"
#include "http/server.h"
#include "http/sessiontable.h"
#include "http/weblogin.h"
#include "modem/maketpage.h"
#include "modem/metertestpage.h"
#include "modem/simpage.h"
#include "platform.h"
#include "startprogram.h"
#include "system/dioprotocol.h"
#include "system/gprssettings.h"
#include "system/networksettings.h"
#include "system/networktokens.h"
#include "system/processlamps.h"
#include "system/systemactions.h"
#include "system/versionpage.h"
#include "templates/datatokens.h"
#include "templates/datetext.h"
#include "templates/dbcall.h"
#include "templates/pagetexts.h"
#include "writers/freeid.h"
#include "writers/meterreplacement.h"
#include "writers/rowdelete.h"
#include "writers/rowinsert.h"
#include "writers/rowupdate.h"
#include "writers/writerframe.h"

int errorFile = 0;

namespace {

const char kSenderPrefix[] = "WebServer. User: ";

std::string scriptElement(const std::string& address) {
    return "<script type=\"text/javascript\" src=\"" + address + "\"></script>";
}

bool isGraphScript(const std::string& file) {
    return file == "jsgraph0.html" || file == "jsgraph1.html" || file == "jsgraph2.html";
}

}  // namespace

std::map<std::string, Replacement::WholeHandler>& Replacement::wholeTokens() {
    static std::map<std::string, WholeHandler> table = {
        {"testpass", [](Replacement& p) { p.result() = loginAttempt(p.login(), p.params_, *p.logger_); }},
        {"exitFromWEB", [](Replacement& p) { SessionTable::instance().close(p.login()); }},
        {"show_errorAuth",
         [](Replacement& p) {
             if (!p.login().errorAuth) return;
             const std::string& refusal = p.login().refusal;
             p.result() = "<font color=red>" + (refusal.empty() ? "Неправильный логин или пароль!" : htmlEscape(refusal)) +
                          "</font>";
         }},
        {"close_Conf", [](Replacement& p) { p.openConfig.reset(); }},
        {"show_localdate", [](Replacement& p) { p.result() = getCurentStringTime(); }},
        {"show_localIntDate", [](Replacement& p) { p.result() = getCurentIntTime(); }},
        {"show t_Schet", [](Replacement& p) { show_tSchet(p, querySchet); }},
        {"show t_Schet by port", [](Replacement& p) { show_tSchet(p, querySchetByPort, p.param("idPorts")); }},
        {"show t_SystemUSPDvert", show_tSystemUSPDvert},
        {"show t_PortsLink", show_tPortsLink},
        {"show t_UPPD", show_tUPPD},
        {"show t_Groups", show_tGroups},
        {"show_comboboxSchet", show_CBSchet},
        {"show_comboboxTables", show_CBTables},
        {"show_comboboxDR", show_CBDr},
        {"show_comboboxServices", show_CBServices},
        {"show_update t_UPPD", showUpdateForm_tUPPD},
        {"exec_update_t_UPPD", execUpdateForm_tUPPD},
        {"show_update gr_sostav", showUpdateForm_grSostav},
        {"exec_update_gr_sostav", execUpdateForm_grSostav},
        {"show_update t_Schet", showUpdateForm_tSchet},
        {"show_update t_SystemUSPD", showUpdateForm_tSystemUSPD},
        {"show_update t_Ports", showUpdateForm_tPorts},
        {"exec_update_extparam", update_SchetExtparam},
        {"change_Schet", change_Schet},
        {"show_resultTestSchet", test_Schet},
        {"show_balans", show_balans},
        {"sendMaket", sendMaket},
        {"show_dataFromSchet",
         [](Replacement& p) { p.param("show") == "graph" ? show_graphFromSchet(p) : show_dataFromSchet(p); }},
        {"show_optionForVectorDiagr", show_optionForVectorDiagr},
        {"show_logs", show_logs},
        {"restartKestrova", restartKestrova},
        {"show_DNS", [](Replacement& p) { p.result() = getDNS(); }},
        {"setNewDNS", setNewDNS},
        {"setGPRSSettings", [](Replacement& p) { setGPRSSettings(p, 1); }},
        {"setGPRSSettings2", [](Replacement& p) { setGPRSSettings(p, 2); }},
        {"setGPRSPortSpeed", [](Replacement& p) { setGPRSPortSpeedToken(p, 1); }},
        {"setGPRSPortSpeed2", [](Replacement& p) { setGPRSPortSpeedToken(p, 2); }},
        {"show_numtelGPRS", [](Replacement& p) { p.result() = getNumberTelGPRS(); }},
        {"show_initGPRS", [](Replacement& p) { p.result() = getInitGPRS(); }},
        {"show_gprs1Net", [](Replacement& p) { p.result() = getGprs1Net(); }},
        {"show_gprs1Mask", [](Replacement& p) { p.result() = getGprs1Mask(); }},
        {"show_portGPRS", [](Replacement& p) { p.result() = getPortGPRS(); }},
        {"show_speedGPRS", [](Replacement& p) { p.result() = getSpeedGPRS(); }},
        {"show_numtelGPRS2", [](Replacement& p) { p.result() = getNumberTelGPRS2(); }},
        {"show_initGPRS2", [](Replacement& p) { p.result() = getInitGPRS2(); }},
        {"show_gprs2Net", [](Replacement& p) { p.result() = getGprs2Net(); }},
        {"show_gprs2Mask", [](Replacement& p) { p.result() = getGprs2Mask(); }},
        {"show_portGPRS2", [](Replacement& p) { p.result() = getPortGPRS2(); }},
        {"show_speedGPRS2", [](Replacement& p) { p.result() = getSpeedGPRS2(); }},
        {"show_Versions_kestroVa", [](Replacement& p) { p.result() = show_VersionsKestrova(); }},
        {"show_Versions_connections", [](Replacement& p) { p.result() = show_VersionsCon(); }},
        {"show_Versions_protocols", [](Replacement& p) { p.result() = show_VersionsPr(); }},
        {"show_Versions_binfiles", [](Replacement& p) { p.result() = show_VersionsBin(); }},
        {"show_confButtons", show_confButtons},
        {"save_ConfParam", save_configure},
        {"setNewDateTime", setDateTime},
        {"rebootmoxa", execReboot},
        {"set_digPortSignal", set_digPortSignal},
        {"setNullDigPortImp", setNullDigPortImp},
        {"insert_SchetExtparam", insert_SchetExtparam},
        {"exec_deleteDataSchet", delDataSchet},
        {"showLogDigPortSign",
         [](Replacement& p) {
             if (!p.param("idPLog").empty()) p.result() = showLogDigPortSign(p.param("idPLog"));
         }},
        {"show_sysparam1", show_sysparam1},
        {"show_sysparam3", show_sysparam3},
        {"exec_updateSysParam", exec_updateSysParam},
    };
    return table;
}

std::map<std::string, Replacement::CommandHandler>& Replacement::commands() {
    static std::map<std::string, CommandHandler> table = {
        {"show_table", [](Replacement& p, const std::string& query) { p.result() = formingTalbe(p.dbPath(), query); }},
        {"show_pole", [](Replacement& p, const std::string& query) { p.result() = show_pole(p.dbPath(), query); }},
        {"show_pole_schet",
         [](Replacement& p, const std::string& column) {
             p.result() = show_poleSchet(p.dbPath(), column, p.param("idSchet"));
         }},
        {"show_param", [](Replacement& p, const std::string& name) { p.result() = htmlEscape(p.param(name)); }},
        {"include",
         [](Replacement& p, const std::string& file) {
             if (isGraphScript(file) && (p.param("show") != "graph" || p.graphError)) return;
             p.result() = load_file(file);
         }},
        {"add_js_script",
         [](Replacement& p, const std::string& address) {
             if (p.param("show_mode") == "grp") p.result() = scriptElement(address);
         }},
        {"open_ConfFilePollmaster",
         [](Replacement& p, const std::string& path) {
             p.openConfig = open_ConfFile(path.empty() ? Server::pathconfPollmaster : path);
         }},
        {"open_ConfFileRelaymaster",
         [](Replacement& p, const std::string& path) {
             p.openConfig = open_ConfFile(path.empty() ? Server::pathconfRelaymaster : path);
         }},
        {"show_combobox", show_combobox},
        {"show_update_extparam", showUpdateForm_SchetExtparam},
        {"exec_update", exec_update},
        {"show_IPeth", showIPeth},
        {"show_gateway", showGateway},
        {"setNewGw", setNewGw},
        {"setNewIP", setNewIP},
        {"show_ConfParam", showConfParam},
        {"show_ConfParamValue", showConfParamValue},
        {"show_image_button_work", show_ImgBut_work},
        {"isCheckedDigPort", isCheckedDigPort},
        {"show_digPortMode", show_digPortMode},
        {"isOnOffDigOutPort", [](Replacement& p, const std::string& n) { p.result() = show_OnOffdigOutPort(n); }},
        {"show_kolImpdigPort", [](Replacement& p, const std::string& n) { p.result() = show_kolImpdigPort(n); }},
        {"show_localdateISO8601",
         [](Replacement& p, const std::string& days) { p.result() = getCurentStrTimeISO8601(days); }},
        {"exec_insert", exec_insert},
        {"exec_delete", exec_delete},
        {"show_freeid", getNewid},
    };
    return table;
}

Replacement::Replacement(LoginState& login)
    : login_(login), logger_(std::make_unique<tools::Logger>(tools::platformPath("/var/sd/log/"), "Webpanel.log")) {
    logger_->setLogLevel(tools::LEVEL_NORMAL);
}

Replacement::~Replacement() = default;

std::string Replacement::param(const std::string& name) const {
    auto found = params_.find(name);
    return found == params_.end() ? "" : found->second;
}

// Request values reach log lines decoded: a line feed typed as %0A must not
// start a line of its own.
void Replacement::log(const std::string& text, int kind) {
    std::string line = text;
    for (char& c : line)
        if (std::iscntrl(static_cast<unsigned char>(c))) c = ' ';
    logger_->SaveMessage(kSenderPrefix + loggableUserName(login_.userName), line, kind);
}

bool Replacement::writerRights(const std::string& refusalLog, const char* refusal) {
    if (login_.mayWrite()) return true;
    if (!refusalLog.empty()) log(refusalLog, tools::MSG_ERROR);
    result_ = refusal;
    return false;
}

bool Replacement::write(DbCall& call, const std::string& operation, const std::string& sql,
                        const std::vector<BoundColumn>& bound) {
    const bool done = execute(call, sql, bound);
    log(operation + (done ? " performed successfully. With SQL: " : " attempt fault. With SQL: ") +
            statementForLog(sql, bound),
        done ? tools::MSG_INFO : tools::MSG_ERROR);
    return done;
}

std::string Replacement::replace(const std::string& token) {
    result_.clear();
    dbPath_ = Server::pathtodb;
    try {
        auto whole = wholeTokens().find(token);
        if (whole != wholeTokens().end()) {
            whole->second(*this);
            return result_;
        }
        size_t blank = token.find(' ');
        std::string command = token.substr(0, blank);
        std::string argument = blank == std::string::npos ? "" : token.substr(blank + 1);
        auto handler = commands().find(command);
        if (handler == commands().end()) return argument;
        handler->second(*this, argument);
        return result_;
    } catch (...) {
        return "";
    }
}

std::unique_ptr<PageGenerator> Replacement::make(LoginState& login) {
    return std::make_unique<Replacement>(login);
}
