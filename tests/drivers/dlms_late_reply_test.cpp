// The SL7000 and NIK drivers against a simulated meter that freezes on one
// request and answers it after the driver's read time-out, on the fake
// clock. The meter checks N(R) and N(S) as a standard one does and sends
// each next segment of a long reply only once the last is acknowledged, so
// a late reply the driver does not count, or leaves unfinished, would cost
// every later read and the clock write. Here the frozen read alone fails;
// the reads after it and the clock write go through, and the clock lands on
// the concentrator's second.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "helpers/pausing_line.h"
#include "meterengine.h"
#include "nik.h"
#include "nikmeter.h"
#include "sl.h"
#include "sl7000meter.h"

namespace {

using testing_support::FakeClock;
using testing_support::PausingLine;

using testing_support::kDay;
constexpr long kMeterAhead = 120;
// Information bytes per frame for a meter that sends even short replies in
// several segments (room for a block's header in the first).
constexpr std::size_t kShortSegments = 32;

// When the late reply comes: past the read and past the wait for what comes
// late after it (the reopen meets it), or during that wait.
enum class Late { PastTheDrain, IntoTheDrain };

// How long the meter stays frozen on a request: the read waits 3 s (the
// driver's default time-out) after any pause of its own before it reads,
// the next request as long again for a late reply.
long frozenMs(Late late, long pauseBeforeReadMs) {
    long readFails = pauseBeforeReadMs + 3000;
    return late == Late::PastTheDrain ? readFails + 6000 : readFails + 1500;
}

enum class Frozen { Profile, Billing, Instant, Journal };

const char* name(Frozen f) {
    switch (f) {
        case Frozen::Profile: return "profile";
        case Frozen::Billing: return "billing";
        case Frozen::Instant: return "instantaneous values";
        case Frozen::Journal: return "journal";
    }
    return "";
}

// A request of a getter: class, logical name and attribute (empty: the
// getter's first), and how long the driver waits after it before reading.
struct GetterRequest {
    Frozen getter;
    protocol::Bytes request;
    long pauseBeforeReadMs = 0;
};

// Which request the meter freezes on, when, and how long its frames are.
struct FrozenCase {
    Frozen frozen;
    protocol::Bytes request;
    long pauseBeforeReadMs;
    Late late;
    // Information bytes per frame; 0 keeps the meter's.
    std::size_t segments;

    std::string what() const {
        return std::string(name(frozen)) + (request.empty() ? ", first request" : ", long reply") +
               (late == Late::PastTheDrain ? ", late past the drain" : ", late into the drain") +
               (segments ? ", short segments" : "");
    }
};

// Each request frozen, late past and into the drain, in the meter's frames
// and in short segments.
std::vector<FrozenCase> frozenCases(const std::vector<GetterRequest>& requests) {
    std::vector<FrozenCase> cases;
    for (const GetterRequest& r : requests) {
        for (Late late : {Late::PastTheDrain, Late::IntoTheDrain}) {
            for (std::size_t segments : {std::size_t{0}, kShortSegments}) {
                cases.push_back({r.getter, r.request, r.pauseBeforeReadMs, late, segments});
            }
        }
    }
    return cases;
}

// One visit in the host's order, the meter frozen on one request of one
// getter; which getters came back with a list.
template <class Driver>
struct Visit {
    Visit(metersim::MeterDescription meter, const FrozenCase& frozen, long start)
        : frozen(frozen), clock(start), engine(withSegments(std::move(meter), frozen.segments)), line(engine, clock) {
        engine.setClockOffset(kMeterAhead);
    }

    static metersim::MeterDescription withSegments(metersim::MeterDescription meter, std::size_t segments) {
        if (segments) meter.maxInformation = segments;
        return meter;
    }

    std::map<Frozen, bool> run(const std::string& serial, const std::string& address, const std::string& password) {
        driver.init(&line, "", serial, 7, 0, 0, 0, 0, 30, 0, 3);
        if (!address.empty()) driver.address = address;
        if (!password.empty()) driver.password = password;
        std::map<Frozen, bool> read;
        EXPECT_TRUE(driver.HandShakeRemoute(3));
        EXPECT_NE(0, driver.getTime());
        long from = clock.now() - kDay;
        auto getter = [&](Frozen which, auto call) {
            if (which == frozen.frozen) {
                long ms = frozenMs(frozen.late, frozen.pauseBeforeReadMs);
                if (frozen.request.empty()) {
                    line.pauseOnNext(ms);
                } else {
                    line.pauseOnFrameHolding(frozen.request, ms);
                }
            }
            auto* list = call();
            read[which] = list != nullptr;
            delete list;
        };
        getter(Frozen::Profile, [&] { return driver.getDGr(from); });
        getter(Frozen::Billing, [&] { return driver.getDAutoread(from); });
        getter(Frozen::Instant, [&] { return driver.getDMultim(from); });
        getter(Frozen::Journal, [&] { return driver.getDJournal(from); });
        driver.SetTime();
        return read;
    }

    // Only the frozen read failed, the clock was set to the second, and no
    // association was asked for twice.
    void expectOnlyTheFrozenReadLost(const std::map<Frozen, bool>& read) const {
        for (const auto& [which, came] : read) {
            EXPECT_EQ(which != frozen.frozen, came) << name(which) << " read, " << frozen.what();
        }
        EXPECT_LE(std::labs(engine.clockOffset()), 1) << frozen.what();
        EXPECT_EQ(0, engine.aarqsInOpenAssociation()) << frozen.what();
    }

    FrozenCase frozen;
    FakeClock clock;
    metersim::MeterEngine engine;
    PausingLine line;
    Driver driver;
};

// The SL7000's long replies: the profile's range read, a billing period,
// the phase values. Its journal read waits 2 s before it reads.
const protocol::Bytes kProfileRange{0x07, 0x00, 0x00, 0x63, 0x01, 0x00, 0xFF, 0x02};
const protocol::Bytes kBillingPeriod{0x07, 0x00, 0x01, 0x62, 0x01, 0x00};
const protocol::Bytes kPhaseValues{0x07, 0x01, 0x01, 0x62, 0x80, 0x04, 0xFF, 0x02};

TEST(FrozenMeter, Sl7000LosesOnlyTheFrozenReadAndItsClockIsSetToTheSecond) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    for (const FrozenCase& c : frozenCases({{Frozen::Profile, {}},
                                            {Frozen::Profile, kProfileRange},
                                            {Frozen::Billing, {}},
                                            {Frozen::Billing, kBillingPeriod},
                                            {Frozen::Instant, {}},
                                            {Frozen::Instant, kPhaseValues},
                                            {Frozen::Journal, {}, 2000}})) {
        const long start = testing_support::localTime(2024, 3, 10, 10, 20, 0);
        metersim::Sl7000Data data = metersim::demoSl7000(start, 3);
        Visit<protocol::SL> visit(metersim::sl7000Meter(data), c, start);
        visit.expectOnlyTheFrozenReadLost(visit.run(data.serial, std::to_string(data.lowerAddress), data.password));
    }
}

// NIK reads its profile day by day: a day frozen on the line leaves the days
// read before it, and the visit goes on.
TEST(FrozenMeter, NikLosesOnlyTheFrozenReadAndItsClockIsSetToTheSecond) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    for (const FrozenCase& c : frozenCases({{Frozen::Billing, {}}, {Frozen::Instant, {}}, {Frozen::Journal, {}}})) {
        const long start = testing_support::localTime(2024, 3, 10, 10, 20, 0);
        metersim::NikData data = metersim::demoNik(start);
        Visit<protocol::NIK> visit(metersim::nikMeter(data), c, start);
        visit.expectOnlyTheFrozenReadLost(visit.run(data.serial, "", ""));
    }
}

// What the meter took from the driver, frame by frame.
std::vector<std::string> framesTaken(const metersim::MeterEngine& engine) {
    std::vector<std::string> kinds;
    for (const protocol::Bytes& bytes : engine.received()) {
        protocol::FrameView frame(bytes);
        unsigned char control = frame.control();
        if (protocol::withoutPollFinal(control) == protocol::withoutPollFinal(protocol::SNRM)) {
            kinds.push_back("SNRM");
        } else if (protocol::withoutPollFinal(control) == protocol::withoutPollFinal(protocol::DISC)) {
            kinds.push_back("DISC");
        } else if (protocol::frameType(control) == protocol::FrameType::Supervisory) {
            kinds.push_back("RR");
        } else {
            kinds.push_back(frame.info(3) == 0x60 ? "AARQ" : "request");
        }
    }
    return kinds;
}

// Frames the meter took between a DISC of the driver's and its next SNRM
// that are not unnumbered (an RR for a late reply, a request): a meter in
// disconnected mode expects none.
std::vector<std::string> takenWhileDisconnected(const metersim::MeterEngine& engine) {
    std::vector<std::string> stray;
    bool disconnected = false;
    for (const std::string& kind : framesTaken(engine)) {
        if (kind == "DISC" || kind == "SNRM") {
            disconnected = kind == "DISC";
        } else if (disconnected) {
            stray.push_back(kind);
        }
    }
    return stray;
}

// A long reply in short segments frozen for longer and longer, so that its
// segments come before the driver's DISC, into the wait for its answer, and
// into the drain before the next SNRM (from 9.5 s on): none is acknowledged
// after the DISC, and the next read goes through.
TEST(FrozenMeter, Sl7000SendsNothingOfTheOldLinkAfterItsDisc) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    int disconnects = 0;
    for (long frozenMs = 3000; frozenMs <= 12000; frozenMs += 500) {
        const long start = testing_support::localTime(2024, 3, 10, 10, 20, 0);
        metersim::Sl7000Data data = metersim::demoSl7000(start, 3);
        FakeClock clock(start);
        metersim::MeterEngine engine(Visit<protocol::SL>::withSegments(metersim::sl7000Meter(data), kShortSegments));
        PausingLine line(engine, clock);
        protocol::SL driver;
        driver.init(&line, "", data.serial, 7, 0, 0, 0, 0, 30, 0, 3);
        driver.address = std::to_string(data.lowerAddress);
        driver.password = data.password;
        ASSERT_TRUE(driver.HandShakeRemoute(3));
        ASSERT_NE(0, driver.getTime());
        line.pauseOnFrameHolding(kProfileRange, frozenMs);
        delete driver.getDGr(clock.now() - kDay);
        auto* billing = driver.getDAutoread(clock.now() - kDay);
        EXPECT_NE(nullptr, billing) << "frozen " << frozenMs << " ms";
        delete billing;
        EXPECT_EQ(std::vector<std::string>{}, takenWhileDisconnected(engine)) << "frozen " << frozenMs << " ms";
        const std::vector<std::string> taken = framesTaken(engine);
        disconnects += static_cast<int>(std::count(taken.begin(), taken.end(), "DISC"));
    }
    // The late reply did cost the link in some of them.
    EXPECT_GT(disconnects, 0);
}

enum class LostAare { Silent, Spoiled, LatePastTheDrain, LateIntoTheDrain };

// An association response that never comes, comes spoiled, or comes late
// (met by the next attempt's UA, or read off before its SNRM): the next
// attempt is SNRM, UA, one AARQ and its AARE, never a reopen inside it nor a
// second AARQ in the association it opened.
template <class Driver>
void expectOneAarqPerAttempt(const metersim::MeterDescription& meter, const std::string& serial,
                             const std::string& address, const std::string& password) {
    testing_support::PinnedTimeZone zone{"MSK-3"};
    for (LostAare lost : {LostAare::Silent, LostAare::Spoiled, LostAare::LatePastTheDrain, LostAare::LateIntoTheDrain}) {
        const long start = testing_support::localTime(2024, 3, 10, 10, 20, 0);
        FakeClock clock(start);
        metersim::MeterEngine engine(meter);
        PausingLine line(engine, clock);
        // The meter's frames: 0 the UA, 1 the association response; the driver's: 0 the SNRM, 1 the AARQ.
        if (lost == LostAare::Silent) engine.injectFault(metersim::Fault::Silence, 1);
        if (lost == LostAare::Spoiled) engine.injectFault(metersim::Fault::CorruptFcs, 1);
        if (lost == LostAare::LatePastTheDrain) line.pauseOn(1, frozenMs(Late::PastTheDrain, 0));
        if (lost == LostAare::LateIntoTheDrain) line.pauseOn(1, frozenMs(Late::IntoTheDrain, 0));
        Driver driver;
        driver.init(&line, "", serial, 7, 0, 0, 0, 0, 30, 0, 3);
        if (!address.empty()) driver.address = address;
        if (!password.empty()) driver.password = password;
        const int what = static_cast<int>(lost);
        EXPECT_TRUE(driver.HandShakeRemoute(3)) << what;
        EXPECT_NE(0, driver.getTime()) << what;
        EXPECT_EQ((std::vector<std::string>{"SNRM", "AARQ", "SNRM", "AARQ", "RR", "request"}), framesTaken(engine))
            << what;
        EXPECT_EQ(0, engine.aarqsInOpenAssociation()) << what;
    }
}

TEST(LostAssociationResponse, Sl7000RetriesWithSnrmAndOneAarq) {
    metersim::Sl7000Data data;
    expectOneAarqPerAttempt<protocol::SL>(metersim::sl7000Meter(data), data.serial, std::to_string(data.lowerAddress),
                                          data.password);
}

TEST(LostAssociationResponse, NikRetriesWithSnrmAndOneAarq) {
    metersim::NikData data = metersim::demoNik(testing_support::localTime(2024, 3, 10, 10, 20, 0));
    expectOneAarqPerAttempt<protocol::NIK>(metersim::nikMeter(data), data.serial, "", "");
}

}  // namespace
