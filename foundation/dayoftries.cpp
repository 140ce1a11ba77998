/*
 * Gives a time's local date as dotted text, cut from Converter's short text.
 */
#include "dayoftries.h"

#include <algorithm>

#include "utils.h"

namespace tools {

std::string dayText(long t) {
    std::string text = Converter::getDateTimeShortStr(t).substr(0, 10);
    std::replace(text.begin(), text.end(), '_', '.');
    return text;
}

}  // namespace tools
