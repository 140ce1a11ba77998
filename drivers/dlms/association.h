#pragma once

// The association of a DLMS client with low-level security over the HDLC
// link: SNRM/UA, then AARQ with the password and the meter's AARE. A meter
// that refuses the association (a wrong password) refuses it again, so after
// a refusal nothing more is asked of it for the rest of the visit.
//
// Usage (a member of the driver, after its HdlcLink):
//   Association association_{*this, link_, {linkParameters, &SL::associationRequest, {33, 8}}};
//   association_.open(attempts);   // HandShakeRemoute
//   association_.close();          // CloseSession
//   association_.reset();          // init

#include <optional>
#include <string>

#include "hdlclink.h"
#include "protocol.h"

namespace protocol {

// The outcome an AARE carries: association-result and its diagnostic
// (acse-service-user, or acse-service-provider when providerDiagnostic).
struct AssociationResult {
    int result = 0;
    int diagnostic = 0;
    bool providerDiagnostic = false;
    // "result 1 (rejected-permanent), diagnostic 13 (authentication-failure)"
    std::string text() const;
};

// The result of an association reply (its information field); nothing for a
// reply that is no AARE.
std::optional<AssociationResult> associationResult(const Bytes& reply);

// True, with the meter's reason logged as an error, when result refuses the
// association.
bool reportRefusal(Protocol& driver, const std::optional<AssociationResult>& result);

// How one kind of meter is asked for its association.
struct AssociationForm {
    // The SNRM's information field; empty for none.
    Bytes linkParameters;
    // The AARQ's information field for a password, and where the password
    // bytes stand in it (hidden in the frame dump).
    Bytes (*request)(const std::string& password) = nullptr;
    DumpMask passwordMask;
    // Whether an AARE that is not a refusal opens the association; null
    // for any AARE.
    bool (*accepted)(const Bytes& reply) = nullptr;
};

class Association {
public:
    Association(Protocol& driver, HdlcLink& link, AssociationForm form);

    // Opens link and association with the driver's password; an attempt
    // that gets no usable answer is repeated, up to attempts in all. True
    // while open; false at once after a refusal.
    bool open(int attempts);
    // DISC, its reply dropped; closed whatever came.
    void close();
    // Neither open nor refused, as at init.
    void reset() {
        open_ = false;
        refused_ = false;
    }
    bool isOpen() const { return open_; }
    bool refused() const { return refused_; }

private:
    enum class Attempt { Accepted, Refused, Failed };
    Attempt attempt();

    Protocol& driver_;
    HdlcLink& link_;
    AssociationForm form_;
    bool open_ = false;
    bool refused_ = false;
};

}  // namespace protocol
