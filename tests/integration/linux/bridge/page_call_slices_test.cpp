/*
 * Checks how PageCallSlices runs the calls of a batch text: a fixed number per slice, the first
 * slice at once, later ones on later turns of the main loop, in order of arrival and once each.
 * LoopTurns counts main-loop turns at the slices' priority, and each recorded call keeps the count
 * it saw, so a change of count between two calls shows that the loop turned between them. Further
 * cases cover a batch arriving while calls wait, the object being destroyed with calls still
 * waiting, and text that is not a batch.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "integration/linux/peer_process.h"
#include "linux/bridge/page_call_slices.h"

namespace quelm {
namespace {

using linux_shell::PageCallSlices;

// A batch's text of calls `first`..`first + count - 1`, as the page writes it.
std::string batch_of(std::uint64_t first, std::size_t count) {
    std::string text;
    // Each call takes four lines with its id first, so batch_of(0, 2) gives ids 0 and 1 in eight
    // lines.
    for (std::uint64_t id = first; id < first + count; ++id) text += std::to_string(id) + "\n\"version\"\n0\n{}\n";
    return text;
}

// Counts the loop's turns with an idle callback of the slices' own priority:
// what else waits at that priority gets its turn between two slices.
class LoopTurns {
public:
    LoopTurns() {
        // The callback returns G_SOURCE_CONTINUE, so it fires once on every turn while the loop is
        // iterated. It holds the address of m_count, so a LoopTurns must stay where it was built.
        m_source = g_idle_add_full(
            PageCallSlices::CONTINUE_PRIORITY,
            +[](gpointer data) {
                ++*static_cast<int*>(data);
                return gboolean(G_SOURCE_CONTINUE);
            },
            &m_count, nullptr);
    }
    // Removes the source so that no later turn writes into a destroyed counter.
    ~LoopTurns() { g_source_remove(m_source); }
    int count() const { return m_count; }

private:
    int m_count = 0;
    guint m_source = 0;
};

struct RanCall {
    std::uint64_t id;
    int turn;
};

std::vector<std::uint64_t> ids_from(std::uint64_t first, std::size_t count) {
    std::vector<std::uint64_t> ids;
    for (std::uint64_t id = first; id < first + count; ++id) ids.push_back(id);
    return ids;
}

TEST(PageCallSlices, ABatchLargerThanASliceYieldsToTheLoopAndRunsEveryCallOnceInOrder) {
    constexpr std::size_t PER_SLICE = 10;
    PageCallSlices slices(PER_SLICE);
    LoopTurns turns;
    std::vector<RanCall> ran;
    // Each call records its id together with the number of turns seen so far.
    slices.run(batch_of(0, 25), [&](const BatchedCall& call) { ran.push_back({call.id, turns.count()}); });
    // run itself runs the first slice: 10 of the 25 calls before it returns, with no turn of the
    // loop.
    ASSERT_EQ(ran.size(), PER_SLICE) << "the first slice runs at once, and only it";
    ASSERT_TRUE(testing::iterate_until([&] { return ran.size() == 25; }, std::chrono::seconds(30)));
    // Keeps the loop going a while after all 25 have run, so a call run twice would still show up
    // in ran.
    testing::iterate_for(std::chrono::milliseconds(50));

    std::vector<std::uint64_t> ids;
    for (const auto& call : ran) ids.push_back(call.id);
    EXPECT_EQ(ids, ids_from(0, 25)) << "each call once, in the order of arrival";
    // Calls of one slice share a turn of the loop; the next slice comes in a
    // later one.
    for (std::size_t i = 1; i < ran.size(); ++i) {
        // Indexes 10 and 20 open a new slice, so their turn must exceed that of calls 9 and 19.
        // Every other call shares its predecessor's turn.
        if (i % PER_SLICE == 0)
            EXPECT_GT(ran[i].turn, ran[i - 1].turn) << "no turn of the loop before call " << ran[i].id;
        else
            EXPECT_EQ(ran[i].turn, ran[i - 1].turn) << "call " << ran[i].id;
    }
}

TEST(PageCallSlices, ABatchThatComesWhileCallsWaitRunsAfterThem) {
    PageCallSlices slices(10);
    std::vector<std::uint64_t> ran;
    auto record = [&](const BatchedCall& call) { ran.push_back(call.id); };
    slices.run(batch_of(0, 25), record);
    // With 15 calls of the first batch still waiting, this run goes at once through the next slice
    // of those, ids 10..19. Ids 100..102 queue behind 20..24.
    slices.run(batch_of(100, 3), record);
    EXPECT_EQ(ran, ids_from(0, 20)) << "the second batch's message runs the next slice, of the first batch's calls";
    ASSERT_TRUE(testing::iterate_until([&] { return ran.size() == 28; }, std::chrono::seconds(30)));
    testing::iterate_for(std::chrono::milliseconds(50));
    auto expected = ids_from(0, 25);
    for (auto id : ids_from(100, 3)) expected.push_back(id);
    EXPECT_EQ(ran, expected);
}

TEST(PageCallSlices, CallsStillWaitingGoWithTheirPage) {
    struct Case {
        const char* how;
        bool from_a_call;  // the page goes while one of its calls runs (its window closed)
    };
    // Four calls per slice. Between slices, the object is destroyed after 0..3 have run, so 4
    // calls run. Within a call, the second slice runs 4 and 5 and the object is destroyed inside
    // call 5, so 6 run.
    for (const Case& c : {Case{"between slices", false}, Case{"within a call", true}}) {
        SCOPED_TRACE(c.how);
        auto slices = std::make_unique<PageCallSlices>(4);
        std::vector<std::uint64_t> ran;
        slices->run(batch_of(0, 10), [&](const BatchedCall& call) {
            ran.push_back(call.id);
            if (c.from_a_call && call.id == 5) slices.reset();
        });
        ASSERT_EQ(ran.size(), 4u);
        if (!c.from_a_call) slices.reset();
        testing::iterate_for(std::chrono::milliseconds(200));
        EXPECT_EQ(ran.size(), c.from_a_call ? 6u : 4u) << "no call runs after its page is gone";
    }
}

TEST(PageCallSlices, ABatchThatIsNotOneRunsNothing) {
    PageCallSlices slices(4);
    int ran = 0;
    // An empty text and a first line that is not a number; neither may run any call, even after
    // the loop turns.
    slices.run("", [&](const BatchedCall&) { ++ran; });
    slices.run("not a number\n", [&](const BatchedCall&) { ++ran; });
    testing::iterate_for(std::chrono::milliseconds(50));
    EXPECT_EQ(ran, 0);
}

}  // namespace
}  // namespace quelm
