/*
 * Turns the date and time texts of a form into decimal seconds for storage. timeFieldOf picks the
 * form by column name; storedTime converts the text, and readBack accepts it only if formatting
 * the seconds gives the same text again.
 */
#include "formtimes.h"

#include "datetext.h"

namespace {

// A text the date helpers read back to itself names a real date or time;
// their arithmetic would move 31.02 on to March.
long readBack(TimeField field, const std::string& text) {
    switch (field) {
        case TimeField::Date:
        case TimeField::DateTime: {
            const bool withTime = field == TimeField::DateTime;
            if (!testDate(text, withTime)) return 0;
            const long time = dateStrToInt(text, withTime);
            // 31.02.2013 would come back as 03.03.2013, which differs and gives 0, the sign of a
            // refusal.
            return time != 0 && dateIntToStr(time, withTime) == text ? time : 0;
        }
        case TimeField::Time: {
            if (!testTime(text)) return 0;
            const long time = getTimeStrToInt(text);
            return getTimeIntToStr(time) == text ? time : 0;
        }
        case TimeField::None:
            break;
    }
    return 0;
}

}  // namespace

TimeField timeFieldOf(const std::string& column) {
    if (column == "dt_start" || column == "dt_end") return TimeField::Date;
    if (column == "LastConn" || column == "modify_date") return TimeField::DateTime;
    if (column == "StartTime" || column == "EndTime") return TimeField::Time;
    return TimeField::None;
}

bool storedTime(TimeField field, const std::string& text, std::string& stored) {
    // Text of other columns passes unchanged, and so does an empty one.
    if (field == TimeField::None || text.empty()) {
        stored = text;
        return true;
    }
    const long time = readBack(field, text);
    // stored is left untouched on refusal.
    if (time == 0) return false;
    stored = std::to_string(time);
    return true;
}
