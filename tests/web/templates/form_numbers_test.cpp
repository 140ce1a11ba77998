// Numbers typed into the configuration forms.
#include <gtest/gtest.h>

#include <string>

#include "templates/formnumbers.h"

namespace {

// Each row gives a text and whether integerValue and decimalValue take it; two accepted values are
// then checked. Length counts as well as form: 18 digits pass as an integer and 19 do not, though
// 1234567890123456789 would fit a long long. A decimal may have 40 digits but not 41.
TEST(FormNumbers, OnlyAWholeNumberIsTakenAndAHugeFieldIsRefusedAtOnce) {
    struct Case {
        std::string text;
        bool integer;
        bool decimal;
    };
    const Case cases[] = {
        {"12", true, true},
        {"-7", true, true},
        {"+3", true, true},
        {"0.25", false, true},
        {"1.", false, false},
        {".5", false, false},
        {"", false, false},
        {"-", false, false},
        {"1e3", false, false},
        {" 1", false, false},
        {"1 ", false, false},
        {"12a", false, false},
        {"123456789012345678", true, true},
        {"1234567890123456789", false, true},
        {std::string(40, '9'), false, true},
        {std::string(41, '9'), false, false},
        // A field as long as a request may carry: no deep matching behind it.
        {std::string(200000, '1'), false, false},
    };
    for (const Case& c : cases) {
        long long whole = 0;
        double real = 0;
        // The message shows at most 50 characters, so a failure on the longest field does not
        // print 200,000.
        EXPECT_EQ(c.integer, integerValue(c.text, whole)) << c.text.substr(0, 50);
        EXPECT_EQ(c.decimal, decimalValue(c.text, real)) << c.text.substr(0, 50);
    }
    long long whole = 0;
    double real = 0;
    ASSERT_TRUE(integerValue("-42", whole));
    EXPECT_EQ(-42, whole);
    ASSERT_TRUE(decimalValue("20.5", real));
    EXPECT_DOUBLE_EQ(20.5, real);
}

}  // namespace
