// Both drivers of the EPQS family in the host's calling order against the
// simulated meter, with each kind of spoiled reply at each reply of a whole
// pass: every call ends (under the sanitizers, without a crash), a reply that
// never came whole fails its reader with null, and no secret of the clock
// correction shows in the log.

#include <gtest/gtest.h>

#include <memory>

#include "epqs.h"
#include "helpers/epqs_meter.h"
#include "lzqm.h"

namespace {

template <class Driver, metersim::EpqsDialect D>
struct Family {
    using Meter = testing_support::SimulatedEpqs<Driver>;
    static constexpr metersim::EpqsDialect dialect = D;
};

template <class F>
class EpqsFamilyFaults : public ::testing::Test {};

using Families = ::testing::Types<Family<protocol::Epqs, metersim::EpqsDialect::Epqs>,
                                  Family<protocol::Lzqm, metersim::EpqsDialect::Lzqm>>;
TYPED_TEST_SUITE(EpqsFamilyFaults, Families);

// One pass in the host's order, the correction included; true when every reader gave a list.
template <class Meter>
bool hostPass(Meter& m) {
    const long from = tools::now() - 86400;
    m.driver.getTime();
    std::unique_ptr<std::list<DAutoread>> readings(m.driver.getDAutoread(from));
    std::unique_ptr<std::list<DGR>> profile(m.driver.getDGr(from));
    std::unique_ptr<std::list<DMultim>> values(m.driver.getDMultim(from));
    std::unique_ptr<std::list<DJournal>> events(m.driver.getDJournal(from));
    m.engine.setClockOffset(-20);
    m.driver.SetTime();
    return readings && profile && values && events;
}

TYPED_TEST(EpqsFamilyFaults, EverySpoiledReplyEndsInAResultWithNoSecretShown) {
    typename TypeParam::Meter clean(TypeParam::dialect);
    ASSERT_TRUE(hostPass(clean));
    ASSERT_EQ(clean.engine.corrections().size(), 1u);
    const int replies = clean.engine.framesSent();
    for (const std::string& kind : clean.engine.faultKinds()) {
        for (int frame = 0; frame < replies; ++frame) {
            typename TypeParam::Meter m(TypeParam::dialect);
            m.driver.password = "5173";
            ASSERT_TRUE(m.engine.injectFault(kind, frame));
            const bool complete = hostPass(m);
            // The clock read is asked again, and the last three replies belong to the correction.
            const bool dataReply = frame > 0 && frame < replies - 3;
            if ((kind == "silence" || kind == "truncate") && dataReply) {
                EXPECT_FALSE(complete) << kind << "@" << frame;
            }
            EXPECT_TRUE(m.leaks().empty()) << kind << "@" << frame << ::testing::PrintToString(m.leaks());
        }
    }
}

}  // namespace
