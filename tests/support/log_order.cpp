/*
 * Walks the log with a moving start position; a failed search is repeated from the beginning to
 * tell a missing line from a misplaced one.
 */
#include "log_order.h"

namespace testing_support {

::testing::AssertionResult inLogOrder(const std::string& log, const std::vector<std::string>& lines) {
    std::size_t from = 0;
    for (std::size_t i = 0; i < lines.size(); ++i) {
        std::size_t at = log.find(lines[i], from);
        if (at != std::string::npos) {
            // Past the match, so a line listed twice must occur twice.
            from = at + lines[i].size();
            continue;
        }
        if (log.find(lines[i]) == std::string::npos)
            return ::testing::AssertionFailure() << "missing from the log: \"" << lines[i] << "\"\n" << log;
        // i is at least 1 here: the first line is searched from 0, so its failure has already
        // returned as missing.
        return ::testing::AssertionFailure() << "\"" << lines[i] << "\" is not after \"" << lines[i - 1]
                                             << "\"\n" << log;
    }
    return ::testing::AssertionSuccess();
}

}  // namespace testing_support
