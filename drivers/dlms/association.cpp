/*
 * Opens and closes a meter association over an HDLC link and explains the meter's answer.
 * Association::open repeats attempt, which brings up the link, sends the password request and has
 * associationResult decode the reply. A refusal is remembered in refused_ and blocks further
 * attempts until reset, whereas a missing or unusable answer only costs one attempt.
 */
#include "association.h"

#include <algorithm>
#include <exception>
#include <utility>

namespace protocol {

std::optional<AssociationResult> associationResult(const Bytes& reply) {
    // E6 E7 00, then the AARE 61 L with its tagged members.
    if (reply.size() < 5 || reply[0] != 0xE6 || reply[1] != 0xE7 || reply[3] != 0x61) return std::nullopt;
    // The walk ends at the length the AARE states or at the end of the reply, whichever comes
    // first. A stated length of 41 gives 5 + 41 = 46.
    std::size_t end = std::min(reply.size(), static_cast<std::size_t>(5) + reply[4]);
    std::optional<int> result;
    AssociationResult found;
    for (std::size_t i = 5; i + 1 < end;) {
        unsigned char tag = reply[i];
        std::size_t n = reply[i + 1];
        // A member that would run past the end makes the whole reply unusable, which also keeps
        // the reads through v inside it.
        if (i + 2 + n > end) return std::nullopt;
        const unsigned char* v = reply.data() + i + 2;
        // A2 03 02 01 result; A3 05 A1|A2 03 02 01 diagnostic.
        if (tag == 0xA2 && n == 3 && v[0] == 0x02 && v[1] == 0x01) result = v[2];
        if (tag == 0xA3 && n == 5 && v[2] == 0x02 && v[3] == 0x01) {
            found.providerDiagnostic = v[0] == 0xA2;
            found.diagnostic = v[4];
        }
        i += 2 + n;
    }
    // The result member is required, the diagnostic is not: without one it stays 0.
    if (!result) return std::nullopt;
    found.result = *result;
    return found;
}

std::string AssociationResult::text() const {
    static const char* const results[] = {"accepted", "rejected-permanent", "rejected-transient"};
    static const char* const user[] = {"null", "no-reason-given", "application-context-name-not-supported"};
    static const char* const authentication[] = {"authentication-mechanism-name-not-recognised",
                                                 "authentication-mechanism-name-required", "authentication-failure",
                                                 "authentication-required"};
    static const char* const provider[] = {"null", "no-reason-given", "no-common-acse-version"};
    const char* resultName = result >= 0 && result <= 2 ? results[result] : "unknown";
    const char* diagnosticName = "unknown";
    if (providerDiagnostic) {
        if (diagnostic <= 2) diagnosticName = provider[diagnostic];
    } else if (diagnostic <= 2) {
        diagnosticName = user[diagnostic];
    } else if (diagnostic >= 11 && diagnostic <= 14) {
        diagnosticName = authentication[diagnostic - 11];
    }
    return "result " + std::to_string(result) + " (" + resultName + "), diagnostic " + std::to_string(diagnostic) +
           " (" + diagnosticName + ")";
}

bool reportRefusal(Protocol& driver, const std::optional<AssociationResult>& result) {
    // An unreadable reply is not a refusal, so the caller may try again after it.
    if (!result || result->result == 0) return false;
    writeLog(driver, "Association refused by meter: " + result->text(), tools::MSG_ERROR);
    return true;
}

Association::Association(Protocol& driver, HdlcLink& link, AssociationForm form)
    : driver_(driver), link_(link), form_(std::move(form)) {}

bool Association::open(int attempts) {
    if (open_) return true;
    if (refused_) return false;
    try {
        writeLog(driver_, "Connecting to meter", tools::MSG_INFO);
        for (int failed = 0; failed < attempts; ++failed) {
            Attempt outcome = attempt();
            // Only a failed attempt is repeated. Acceptance and refusal both leave at once, a
            // refusal with false and without the general error below, as its reason has been
            // logged already.
            if (outcome == Attempt::Failed) continue;
            open_ = outcome == Attempt::Accepted;
            return open_;
        }
    } catch (const std::exception&) {
    }
    writeLog(driver_, "Error connection to meter!", tools::MSG_ERROR);
    return false;
}

Association::Attempt Association::attempt() {
    // The SNRM starts both sequence numbers again, on both sides.
    link_.sendCommand(SNRM, form_.linkParameters);
    Bytes ua = link_.GetBuffer();
    if (ua.empty()) {
        driver_.toLog("Not recive", tools::MSG_DEBUG);
        return Attempt::Failed;
    }
    if (ua[0] != UA) {
        driver_.toLog("Not UA", tools::MSG_DEBUG);
        return Attempt::Failed;
    }
    driver_.toLog("Sending password: ", tools::MSG_DEBUG);
    link_.sendInformation(form_.request(driver_.password), form_.passwordMask);
    // The AARE is acknowledged with an RR before the first request.
    Bytes reply = link_.GetBuffer(true);
    std::optional<AssociationResult> result = associationResult(reply);
    if (reportRefusal(driver_, result)) {
        // Stays set through close, so only reset lets open contact the meter again.
        refused_ = true;
        return Attempt::Refused;
    }
    // The form's own check also sees replies that are no AARE, since only refusals have been
    // sorted out before it. It must cope with those, an empty one included.
    bool accepted = form_.accepted ? form_.accepted(reply) : result.has_value();
    return accepted ? Attempt::Accepted : Attempt::Failed;
}

// DISC is sent even if nothing is open, and an exception from the link is swallowed so that the
// state is cleared in any case.
void Association::close() {
    try {
        link_.sendCommand(DISC);
        link_.GetBuffer();
    } catch (const std::exception&) {
    }
    open_ = false;
}

}  // namespace protocol
