#pragma once

#include <string>

// Texts several page handlers share.
extern const char table_start[];
extern const char table_startvert[];
extern const char table_startLog[];
extern const char cERROR_OPEN_DB[];
// A read that failed, a lock past the data-base layer's waits among others.
extern const char cERROR_READ_DB[];

extern const char querySchet[];
extern const char querySchetByPort[];
extern const char querySystemUSPD[];
extern const char queryPorts[];
extern const char queryMultimByFiders[];
extern const char queryJurnalByFiders[];
extern const char queryAUTOREADByFiders[];
extern const char queryGRByFiders[];

// The Russian caption of a stored-data column; the name itself when it has none.
std::string columnCaption(const std::string& column);

// The fragment that sends the browser on to target after one second.
std::string refreshRedirect(const std::string& target);

// A value from outside (data base, request, log, peer) made safe for page
// text and for a double-quoted attribute.
std::string htmlEscape(const std::string& value);
// The same for length bytes of text, appended to into.
void appendHtmlEscaped(std::string& into, const char* text, size_t length);
// How long length bytes of text are once escaped.
size_t htmlEscapedLength(const char* text, size_t length);
