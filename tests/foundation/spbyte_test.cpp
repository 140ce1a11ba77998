/*
 * Pins down how tools::spbyte, a growable buffer with its own search cursor, behaves at its edges.
 * Most cases sit in one table, where a lambda builds its buffers, works on them and returns a
 * number and the remaining content for a loop to compare. The cursor is hidden state:
 * find_next_pos moves it, find_reset rewinds it and assignment leaves the target's as it was, so
 * the order of calls inside a search case matters. Two further tests cover separate storage of
 * copies and growth one element at a time.
 */
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "spbyte.h"

namespace {

using Buffer = tools::spbyte<unsigned char>;
using Bytes = std::vector<unsigned char>;

// The vector dies when this returns, so the helper relies on the buffer having copied the bytes.
Buffer bufferOf(Bytes bytes) { return Buffer(bytes.data(), static_cast<int>(bytes.size())); }

// What callers can see of a buffer: its elements through operator[], and
// that getValue agrees with them (null exactly when empty).
Bytes contentOf(const Buffer& buffer) {
    Bytes seen;
    for (int i = 0; i < buffer.getSize(); ++i) seen.push_back(buffer[i]);
    if (buffer.getSize() == 0) {
        EXPECT_EQ(buffer.getValue(), nullptr);
    } else {
        // A mismatch here is recorded without ending the case, so the content is still returned
        // and compared by the caller.
        EXPECT_EQ(Bytes(buffer.getValue(), buffer.getValue() + buffer.getSize()), seen);
    }
    return seen;
}

// What a case reports. The result is whichever number the case is about: a return value, a size,
// or several answers combined into one. Cases that are not about content leave it empty on both
// sides.
struct Outcome {
    int result;
    Bytes content;
};

struct EdgeCase {
    const char* name;
    std::function<Outcome()> run;
    Outcome expected;
};

// The buffer holding 02 41 03 02 42 03, searched as the drivers search frames.
Buffer frames() { return bufferOf({0x02, 0x41, 0x03, 0x02, 0x42, 0x03}); }

TEST(Spbyte, EveryEdgeCaseKeepsTheBehaviourCallersRelyOn) {
    // The lambdas that need this array capture it by reference, so it has to live until the loop
    // at the end has run them.
    unsigned char three[] = {0x01, 0x02, 0x03};
    // The order inside Outcome{...} matters: a braced list is evaluated from left to right, so
    // contentOf(b) sees the buffer after the call before it. With a function call's parentheses
    // the order would not be guaranteed.
    const EdgeCase cases[] = {
        {"default buffer is empty and reads 0 at index 0",
         [] { Buffer b; return Outcome{b[0], contentOf(b)}; }, {0, {}}},
        {"default buffer: subdiv(0, 0) is empty",
         [] { Buffer b; return Outcome{b.subdiv(0, 0).getSize(), contentOf(b.subdiv(0, 0))}; }, {0, {}}},
        {"default buffer: any pattern is not found",
         [] { Buffer b; return Outcome{b.find_next_pos(bufferOf({0x03})), {}}; }, {-1, {}}},
        {"construction from a null pointer with n 5 is empty",
         [] { Buffer b(nullptr, 5); return Outcome{b.getSize(), contentOf(b)}; }, {0, {}}},
        {"construction from a valid pointer with n 0 is empty",
         [&] { Buffer b(three, 0); return Outcome{b.getSize(), contentOf(b)}; }, {0, {}}},
        {"add_back of a null pointer returns 0 and changes nothing",
         [] { Buffer b = bufferOf({0x09}); return Outcome{b.add_back(nullptr, 3), contentOf(b)}; }, {0, {0x09}}},
        {"add_back of n 0 returns 0 and changes nothing",
         [&] { Buffer b = bufferOf({0x09}); return Outcome{b.add_back(three, 0), contentOf(b)}; }, {0, {0x09}}},
        {"add_back of n elements returns the new size",
         [&] { Buffer b = bufferOf({0x09}); return Outcome{b.add_back(three, 3), contentOf(b)}; },
         {4, {0x09, 0x01, 0x02, 0x03}}},
        {"add_back of its own content doubles it",
         [] { Buffer b = bufferOf({0x01, 0x02}); return Outcome{b.add_back(b.getValue(), 2), contentOf(b)}; },
         {4, {0x01, 0x02, 0x01, 0x02}}},
        {"add_front of n 0 returns the current size and changes nothing",
         [&] { Buffer b = bufferOf({0x09}); return Outcome{b.add_front(three, 0), contentOf(b)}; }, {1, {0x09}}},
        {"add_front of a null pointer returns 0",
         [] { Buffer b = bufferOf({0x09}); return Outcome{b.add_front(nullptr, 3), contentOf(b)}; }, {0, {0x09}}},
        {"add_front of three bytes, then of one byte",
         [&] {
             Buffer b = bufferOf({0x09});
             b.add_front(three, 3);
             // The block goes in front as a whole and keeps its order, giving 01 02 03 09; the
             // single byte then goes before it, which makes five.
             return Outcome{b.add_front(0x07), contentOf(b)};
         },
         {5, {0x07, 0x01, 0x02, 0x03, 0x09}}},
        {"subdiv with start + count equal to the size is the tail",
         [] { Buffer b = bufferOf({1, 2, 3, 4}); return Outcome{0, contentOf(b.subdiv(1, 3))}; }, {0, {2, 3, 4}}},
        {"subdiv one element longer is empty",
         [] { Buffer b = bufferOf({1, 2, 3, 4}); return Outcome{0, contentOf(b.subdiv(1, 4))}; }, {0, {}}},
        {"subdiv at the size with count 0 is empty",
         [] { Buffer b = bufferOf({1, 2, 3, 4}); return Outcome{0, contentOf(b.subdiv(4, 0))}; }, {0, {}}},
        {"subdiv with a negative start or count is empty",
         [] {
             Buffer b = bufferOf({1, 2, 3, 4});
             // The two sizes are added, so the expected 0 stands for both results being empty.
             return Outcome{b.subdiv(-1, 2).getSize() + b.subdiv(0, -1).getSize(), {}};
         },
         {0, {}}},
        {"assigning an empty buffer leaves AA BB in place",
         [] { Buffer b = bufferOf({0xAA, 0xBB}); b = Buffer(); return Outcome{0, contentOf(b)}; }, {0, {0xAA, 0xBB}}},
        {"a = a + b keeps valid content",
         [] {
             Buffer a = bufferOf({1, 2});
             // The sum is a temporary built from the old content of a, which the assignment then
             // replaces.
             a = a + bufferOf({3});
             return Outcome{0, contentOf(a)};
         },
         {0, {1, 2, 3}}},
        {"a = a keeps its content",
         [] {
             Buffer a = bufferOf({1, 2});
             const Buffer& same = a;
             // Through the reference this is still a self-assignment, so an operator that released
             // its storage before copying would lose the bytes here.
             a = same;
             return Outcome{0, contentOf(a)};
         },
         {0, {1, 2}}},
        {"assignment keeps the target's cursor (4, so 03 is found at 5, not 2)",
         [] {
             Buffer a = frames();
             a.find_next_pos(bufferOf({0x42}));
             // The same six bytes are assigned again, so only the cursor can change what the next
             // search finds.
             a = frames();
             return Outcome{a.find_next_pos(bufferOf({0x03})), {}};
         },
         {5, {}}},
        {"the cursor stays on a match: 03 is found at 2 twice",
         [] {
             Buffer b = frames();
             int first = b.find_next_pos(bufferOf({0x03}));
             // Packs both positions into one number: 2 and 2 give 22. A cursor that stepped past
             // its match would find the second 03 at 5 and give 25.
             return Outcome{first * 10 + b.find_next_pos(bufferOf({0x03})), {}};
         },
         {22, {}}},
        {"after find_reset 03 is found at 2",
         [] {
             Buffer b = frames();
             b.find_next_pos(bufferOf({0x42}));
             // Without the reset the cursor would still be at 4, and the search would give 5.
             b.find_reset();
             return Outcome{b.find_next_pos(bufferOf({0x03})), {}};
         },
         {2, {}}},
        {"pattern 03 02 is found at 2",
         [] { Buffer b = frames(); return Outcome{b.find_next_pos(bufferOf({0x03, 0x02})), {}}; }, {2, {}}},
        {"pattern 42 03 55 running past the end is not found",
         [] { Buffer b = frames(); return Outcome{b.find_next_pos(bufferOf({0x42, 0x03, 0x55})), {}}; }, {-1, {}}},
        {"a search from a cursor behind the match misses it; the cursor wraps only at the end",
         [] {
             Buffer b = frames();
             b.find_next_pos(bufferOf({0x42}));
             // 41 is at index 1 and the cursor at 4, so only the bytes at 4 and 5 are looked at.
             return Outcome{b.find_next_pos(bufferOf({0x41})), {}};
         },
         {-1, {}}},
        {"searching a copy never moves the original's cursor",
         [] {
             Buffer b = frames();
             Buffer copy = b;
             // This moves the copy's cursor to 4. Were the cursor shared, the search in b would
             // give 5 instead of 2.
             copy.find_next_pos(bufferOf({0x42}));
             return Outcome{b.find_next_pos(bufferOf({0x03})), {}};
         },
         {2, {}}},
        {"operator[] with a negative index or at the size gives 0",
         [] { Buffer b = bufferOf({0xAA}); return Outcome{b[-1] + b[1], contentOf(b)}; }, {0, {0xAA}}},
        {"clear empties a filled buffer and one more byte makes it one byte long",
         [] {
             Buffer b = bufferOf({1, 2, 3});
             b.clear();
             // Checked here because contentOf runs only after a byte has been added, when the
             // buffer is no longer empty.
             EXPECT_EQ(b.getValue(), nullptr);
             return Outcome{b.add_back(0x55), contentOf(b)};
         },
         {1, {0x55}}},
        {"clear on an empty buffer leaves it empty",
         [] { Buffer b; b.clear(); return Outcome{b.getSize(), contentOf(b)}; }, {0, {}}},
        {"!= is false for the same bytes and for two empty buffers",
         [] { return Outcome{(bufferOf({1, 2}) != bufferOf({1, 2})) + (Buffer() != Buffer()), {}}; }, {0, {}}},
        {"!= is true for a differing byte and for differing lengths",
         [] {
             // Each true comparison adds 1, so 3 needs all of them. The middle one shows that a
             // trailing 00 counts as a difference.
             return Outcome{(bufferOf({1, 2}) != bufferOf({1, 3})) + (bufferOf({1, 2}) != bufferOf({1, 2, 0})) +
                                (bufferOf({1}) != Buffer()),
                            {}};
         },
         {3, {}}},
    };
    for (const auto& c : cases) {
        // The case runs only now. The checks do not stop the test, so one failing case does not
        // hide those after it.
        Outcome got = c.run();
        EXPECT_EQ(got.result, c.expected.result) << c.name;
        EXPECT_EQ(got.content, c.expected.content) << c.name;
    }
}

// Each buffer frees its own storage once (the sanitizer reports a double free
// or a leak), whichever is destroyed first.
TEST(Spbyte, CopiesAreDeepAndDieInEitherOrder) {
    // Held by pointer so that the original can be destroyed while its copy is still in use.
    auto original = std::make_unique<Buffer>(bufferOf({1, 2, 3}));
    auto copy = std::make_unique<Buffer>(*original);
    EXPECT_NE(copy->getValue(), original->getValue());
    original->add_back(4);
    EXPECT_EQ(contentOf(*copy), (Bytes{1, 2, 3}));
    original.reset();
    // Reading after the original is gone would touch freed memory if the two shared storage.
    EXPECT_EQ(contentOf(*copy), (Bytes{1, 2, 3}));
    copy.reset();

    // The opposite order: the copy is changed and dies at the end of its block, and the first
    // buffer must still hold its single byte.
    Buffer first = bufferOf({5});
    {
        Buffer second(first);
        second.add_front(4);
        EXPECT_EQ(contentOf(second), (Bytes{4, 5}));
    }
    EXPECT_EQ(contentOf(first), Bytes{5});
}

// Byte by byte past every growth step: the content is exact and nothing
// beyond getSize() is visible.
TEST(Spbyte, ATextBuiltCharByCharHoldsExactlyWhatWasAppended) {
    tools::spbyte<char> text;
    std::string expected;
    for (int i = 0; i < 5000; ++i) {
        // The letters repeat every 26 elements, so a byte lost or doubled while the buffer grows
        // shifts the rest and shows in the comparison.
        char c = static_cast<char>('a' + i % 26);
        EXPECT_EQ(text.add_back(c), i + 1);
        expected += c;
    }
    EXPECT_EQ(text.add_back("\n", 1), 5001);
    expected += '\n';
    // Adding nothing returns 0, not the current size of 5001, so a caller cannot take this return
    // value for the length.
    EXPECT_EQ(text.add_back(nullptr, 0), 0);
    EXPECT_EQ(text.add_back(static_cast<const char*>(nullptr), 4), 0);
    // Stops the test on a wrong size, since the next line reads that many elements through the raw
    // pointer.
    ASSERT_EQ(text.getSize(), static_cast<int>(expected.size()));
    EXPECT_EQ(std::string(text.getValue(), text.getSize()), expected);
    // The index equal to the size is already out of range and gives 0, whatever the spare storage
    // holds.
    EXPECT_EQ(text[text.getSize()], 0);
}

}  // namespace
