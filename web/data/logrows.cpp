#include "data/logrows.h"

#include "templates/pagetexts.h"

namespace {

struct TagColour {
    const char* tag;
    const char* opening;
};

// The first tag found decides, in this order.
const TagColour kColours[] = {
    {"[info]", "<font size=2 color=\"#006400\">"},
    {"[warning]", "<font size=2 color=\"#CD6600\">"},
    {"[error]", "<font size=2 color=\"#FF0000\">"},
    {"[fatal error]", "<strong><font size=2 color=\"#8B0000\">"},
};

std::string lineOpening(const std::string& line) {
    for (const TagColour& colour : kColours)
        if (line.find(colour.tag) != std::string::npos) return colour.opening;
    return "<font size=2 color=black>";
}

}  // namespace

std::string logRow(const std::string& line) {
    return "<tr><td>" + lineOpening(line) + htmlEscape(line) + "</font></strong></td></tr>";
}

std::string logRows(const std::string& text) {
    std::string html;
    size_t start = 0;
    for (size_t feed = text.find('\n', 1); feed != std::string::npos; feed = text.find('\n', feed + 1)) {
        html += logRow(text.substr(start, feed - start));
        start = feed;
    }
    return html;
}

std::string logTable(const std::string& text) { return table_startLog + logRows(text) + "</table></font>"; }
