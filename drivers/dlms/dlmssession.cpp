/*
 * Copies the settings of a session into the driver: the serial and the start date as given, the
 * other six through orDefault together with their counterparts in defaults.
 */
#include "dlmssession.h"

#include <utility>

namespace protocol {

void storeSessionSettings(Protocol& driver, std::string serial, long startDate, int sendPause, int readTimeout,
                          int secondTimeout, int depth, int interval, int repeats,
                          const SessionDefaults& defaults) {
    // The string arrives by value, so moving it avoids a second copy.
    driver.serial = std::move(serial);
    driver.startDate = startDate;
    driver.sendPause = orDefault(sendPause, defaults.sendPause);
    driver.depth = orDefault(depth, defaults.depth);
    driver.interval = orDefault(interval, defaults.interval);
    driver.readTimeout = orDefault(readTimeout, defaults.readTimeout);
    driver.secondTimeout = orDefault(secondTimeout, defaults.secondTimeout);
    driver.repeats = orDefault(repeats, defaults.repeats);
}

}  // namespace protocol
