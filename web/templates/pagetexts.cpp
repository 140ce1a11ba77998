/*
 * Holds the HTML fragments, SQL texts and column captions that page handlers share, and the
 * escaping for values put into a page. columnCaption looks a stored column up in colName and falls
 * back to htmlEscape, which runs on appendHtmlEscaped. That function and htmlEscapedLength both
 * take their replacements from escapeOf, so the length computed in advance matches the text that
 * is written.
 */
#include "templates/pagetexts.h"

#include <cstring>
#include <utility>

#include "profilechannels.h"

// The three table_ texts open a table and nothing more: whoever writes one also has to write the
// closing tag.
const char table_start[] =
    "<table border=2 bgcolor=#DCDCDC bordercolor=#708090 width=90% cellpadding=0 cellspacing=0>\n";
const char table_startvert[] =
    "<table border=2 bgcolor=#DCDCDC bordercolor=#708090 width=80% cellpadding=0 cellspacing=0>\n";
const char table_startLog[] =
    "<table border=1 frame=\"border\" rules=\"rows\" bgcolor=#F8F8FF bordercolor=#8B8682 width=\"100%\" "
    "cellpadding=1 cellspacing=0>\n";
const char cERROR_OPEN_DB[] = "Невозможно открыть файл базы данных!";
const char cERROR_READ_DB[] = "Не удалось получить данные из БД.";

// The join supplies ki_h as Koef; a counter whose idfiders has no row in t_fiders does not appear
// in the result.
const char querySchet[] =
    "SELECT idSchet, idTypeSchet, idGRCOM, b.ki_h as Koef, Serial, dt_start, dt_end, np FROM t_Schet a, "
    "t_fiders b WHERE a.idfiders = b.idfiders";
// Takes one bound value, the port, and finds its feeders through t_PortDescr. Unlike querySchet it
// returns no coefficient.
const char querySchetByPort[] =
    "SELECT idSchet, idFiders, idTypeSchet, idGRCOM, Serial, dt_start, dt_end, np FROM t_Schet WHERE idFiders IN "
    "(SELECT idFiders FROM t_PortDescr WHERE idPorts = ?)";
const char querySystemUSPD[] = "SELECT idUSPD, NameUSPD, Descr, use101, DBType, last_update, ASDU FROM t_SystemUSPD";
const char queryPorts[] =
    "SELECT idPorts, idTypePort, NamePorts, RSPort, RSSpeed, IPAdres, IPPort, ModemStr, Period, active, PortMode "
    "FROM t_Ports";
const char queryMultimByFiders[] = "SELECT * FROM d_multim WHERE idFiders = ?";
const char queryJurnalByFiders[] = "SELECT * FROM d_Jurnal WHERE idFiders = ?";
const char queryAUTOREADByFiders[] = "SELECT idFiders, DT, Dr, Zn1, Zn2, Zn3, Zn4 FROM d_AUTOREAD WHERE idFiders = ?";
// The feeder's profile channel by channel (profilechannels.h).
const char queryGRByFiders[] = KESTROVA_FEEDER_CHANNELS
    "SELECT a.idFiders, a.DT, a.Dr, a.VAL, a.VAL * b.ki_h AS VALK FROM channels JOIN d_GR a ON a.idFiders IS "
    "feeder AND a.Dr IS channel, t_fiders b WHERE a.idfiders = b.idfiders";

namespace {

// Keys are compared with their case, hence both "dt" and "DT". Captions are ready markup, some
// with a line break tag, and must not be escaped again.
const std::pair<const char*, const char*> colName[] = {
    {"idFiders", "Фидер"},
    {"dt", "Дата"},
    {"DT", "Дата"},
    {"Dr", "Направление"},
    {"VAL", "Потребление.<br>(кВт*ч, кВар*ч) без коэф."},
    {"VALK", "Потребление<br>(кВт*ч, кВар*ч) с коэф."},
    {"IDSOB", "Код"},
    {"Zn1", "Тариф общий"},
    {"Zn2", "Тариф A"},
    {"Zn3", "Тариф B"},
    {"Zn4", "Тариф C"},
    {"WA", "WA(кВт)"},
    {"WB", "WB(кВт)"},
    {"WC", "WC(кВт)"},
    {"VAA", "VAA(кВА)"},
    {"VAB", "VAB(кВА)"},
    {"VAC", "VAC(кВА)"},
    {"FREQ", "FREQ(Гц)"},
    {"IA", "IA(А)"},
    {"IB", "IB(А)"},
    {"IC", "IC(А)"},
    {"UA", "UA(В)"},
    {"UB", "UB(В)"},
    {"UC", "UC(В)"},
    {"PFANGA", "Угол(Ia, Ua)"},
    {"PFANGB", "Угол(Ib, Ub)"},
    {"PFANGC", "Угол(Ic, Uc)"},
    {"PHANGB", "Угол(Ua, Ub)"},
    {"PHANGC", "Угол(Ua, Uc)"},
};

// What stands for c in page text; none when c stands for itself.
const char* escapeOf(char c) {
    switch (c) {
        case '&': return "&amp;";
        case '<': return "&lt;";
        case '>': return "&gt;";
        case '"': return "&quot;";
        case '\'': return "&#39;";
        default: return nullptr;
    }
}

}  // namespace

std::string columnCaption(const std::string& column) {
    // A known caption goes out as it stands; an unknown name comes from outside this table and is
    // therefore escaped.
    for (const auto& row : colName)
        if (column == row.first) return row.second;
    return htmlEscape(column);
}

std::string refreshRedirect(const std::string& target) {
    // The target is inserted unchanged into a double-quoted attribute, so it must hold no double
    // quote.
    return "<META HTTP-EQUIV = \"refresh\" content = \" 1; URL = " + target + "\">";
}

std::string htmlEscape(const std::string& value) {
    std::string out;
    out.reserve(value.size());
    appendHtmlEscaped(out, value.data(), value.size());
    return out;
}

void appendHtmlEscaped(std::string& into, const char* text, size_t length) {
    // Walks the source, not the output, so the ampersand of a replacement is not escaped again.
    // The text must not lie inside the string appended to, which may move as it grows.
    for (size_t i = 0; i < length; ++i) {
        const char* escape = escapeOf(text[i]);
        if (escape)
            into += escape;
        else
            into += text[i];
    }
}

size_t htmlEscapedLength(const char* text, size_t length) {
    size_t escaped = length;
    for (size_t i = 0; i < length; ++i)
        if (const char* escape = escapeOf(text[i])) escaped += std::strlen(escape) - 1;
    return escaped;
}
