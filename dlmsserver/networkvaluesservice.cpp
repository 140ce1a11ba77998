/*
 * Runs a caller's build function on the newest row of the meter's feeder and puts its result into
 * a reply list.
 */
#include "networkvaluesservice.h"

std::unique_ptr<dlms_Block> NetworkValuesService::withLastValues(
    const std::string& sender, const std::function<dlms_Object*(const DMultim&, Saturation&)>& build) {
    return withDataBase(
        [&](tools::DBMan& manager, sqlite3* db) {
            // Tells a failed read from a feeder without rows; the two are logged at different
            // levels.
            bool failed = false;
            std::unique_ptr<DMultim> values(manager.getLastMultim(meter().idFiders, db, failed));
            if (failed) return readFailed(sender);
            if (!values) {
                toLog(sender, "Данные о параметрах электроэнергии отсутствуют", tools::MSG_INFO);
                return error();
            }
            Saturation fit;
            auto replies = std::make_unique<dlms_Block>();
            replies->push_back(build(*values, fit));
            // Tested after build, which is what fills fit.
            if (fit.any()) toLog(sender, fit.message(), tools::MSG_WARNING);
            return replies;
        },
        sender);
}
