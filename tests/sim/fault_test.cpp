// The fault plan: each fault as a client on the line sees it, which requests a rule matches, the request log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "sim/fault_rule.h"
#include "sim/rtu.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace fault_test {

using sim::FaultKind;
using sim::FaultRule;

// Function 4 with address 49240 reads the input table, so the reference is 300000 + 49240 + 1. Two
// registers hold the one float.
const Bytes temperature = readRequest(1, 4, 49240, 2);                                    // input 349241..349242
// The normal answer is address 1, function 4, byte count 4, then the float's four bytes with the
// high word first.
Bytes temperatureReply() { return withCrc({0x01, 0x04, 0x04, 0x42, 0x8C, 0x00, 0x00}); }  // 70.0f

// Each value names what the client observes for one fault kind, and the switch in the test checks
// exactly that.
enum class Seen { Nothing, BadCrc, OtherAddress, ExceptionTwo, LateReply, WholeReply, Twice };

struct FaultRow {
    const char* name;
    FaultRule rule;
    Seen seen;
};

class FaultTest : public SimTest, public ::testing::WithParamInterface<FaultRow> {
protected:
    // Every row starts with 70.0f at 349241, so temperatureReply is what an unfaulted read
    // returns.
    void SetUp() override { sim.model().setFloat(349241, 70.0f); }
};

TEST_P(FaultTest, ClientSeesTheFaultThenTheDeviceRecovers) {
    const FaultRow& row = GetParam();
    sim.addFault(row.rule);
    RawClient client(sim.path());
    ASSERT_TRUE(client.isOpen());
    switch (row.seen) {
    case Seen::Nothing:
        // A silent fault is waited out for 200 ms, but the log still records the request, marked
        // unanswered.
        EXPECT_TRUE(client.exchange(temperature, 200ms).empty());
        ASSERT_EQ(sim.log().size(), 1u);
        EXPECT_FALSE(sim.log()[0].answered);
        break;
    case Seen::BadCrc: {
        const Bytes reply = client.exchange(temperature);
        // The corrupted reply keeps the normal 9-byte length. Only its last two bytes, the CRC,
        // differ, so the comparison drops them from both frames.
        ASSERT_EQ(reply.size(), 9u);
        EXPECT_FALSE(sim::crcValid(reply));
        const Bytes good = temperatureReply();
        EXPECT_EQ(Bytes(reply.begin(), reply.end() - 2), Bytes(good.begin(), good.end() - 2));
        break;
    }
    case Seen::OtherAddress: {
        const Bytes reply = client.exchange(temperature);
        EXPECT_TRUE(sim::crcValid(reply));
        // The frame is well formed with a valid CRC but comes from address 2 instead of 1.
        EXPECT_EQ(reply.at(0), 2);
        break;
    }
    case Seen::ExceptionTwo: EXPECT_EQ(client.exchange(temperature), withCrc({0x01, 0x84, 0x02})); break;
    case Seen::LateReply:
        // The delay row uses 300 ms, so 50 ms brings nothing and the full reply then arrives
        // within 2 s.
        EXPECT_TRUE(client.exchange(temperature, 50ms).empty()) << "not before the delay";
        EXPECT_EQ(client.readReply(2000ms), temperatureReply());
        break;
    // Split frames arrive in pieces with a pause between them, yet readReply still assembles the
    // whole reply.
    case Seen::WholeReply: EXPECT_EQ(client.exchange(temperature), temperatureReply()); break;
    case Seen::Twice:
        EXPECT_EQ(client.exchange(temperature), temperatureReply());
        // The duplicate row sends the same frame a second time after its 30 ms pause.
        EXPECT_EQ(client.readReply(2000ms), temperatureReply()) << "the same frame again";
        break;
    }
    EXPECT_EQ(client.exchange(temperature), temperatureReply()) << "a rule with count 1 is used up";
}

// Positional FaultRule fields run kind, function, reference, count, exceptionCode, delayMs, after;
// a 0 function or reference matches any request. Every row uses count 1, which is why the final
// exchange in the test is normal. The wrong-transaction row shows that an RTU frame has no
// transaction number to alter, so the client sees the ordinary reply.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultTest,
    ::testing::Values(FaultRow{"no_reply", {FaultKind::NoReply, 0, 0, 1}, Seen::Nothing},
                      FaultRow{"bad_crc", {FaultKind::BadCrc, 0, 0, 1}, Seen::BadCrc},
                      FaultRow{"other_address", {FaultKind::OtherAddress, 0, 0, 1}, Seen::OtherAddress},
                      FaultRow{"exception_2", {FaultKind::Exception, 0, 0, 1, 2}, Seen::ExceptionTwo},
                      FaultRow{"delay", {FaultKind::Delay, 0, 0, 1, 4, 300}, Seen::LateReply},
                      FaultRow{"split_frame", {FaultKind::SplitFrame, 0, 0, 1, 4, 30}, Seen::WholeReply},
                      FaultRow{"duplicate", {FaultKind::Duplicate, 0, 0, 1, 4, 30}, Seen::Twice},
                      FaultRow{"wrong_tid_has_no_tid_here", {FaultKind::WrongTransaction, 0, 0, 1}, Seen::WholeReply}),
    [](const auto& info) { return std::string(info.param.name); });

struct MatchRow {
    const char* name;
    FaultRule rule;
    Bytes request;
    bool applies;
};

class FaultMatchTest : public SimTest, public ::testing::WithParamInterface<MatchRow> {};

// A request counts as matched exactly when it gets no reply.
TEST_P(FaultMatchTest, RuleAppliesOnlyToItsRequests) {
    sim.addFault(GetParam().rule);
    RawClient client(sim.path());
    // Silence is waited for briefly, a reply as long as it may take.
    EXPECT_EQ(client.exchange(GetParam().request, GetParam().applies ? 150ms : 2000ms).empty(), GetParam().applies);
}

// A reference rule matches when its register lies inside the range the request covers. Address
// 49238 with quantity 4 covers 349239..349242, so 349242 matches, while 349243 falls just past the
// temperature range. 449241 is the same offset in the holding table, which function 4 never reads.
// A write to address 217 covers 400218. The 0x41 clock request names no register, so a reference
// rule never matches it, while a function rule with 17 (0x11) does match the identification
// request.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultMatchTest,
    ::testing::Values(
        MatchRow{"any_request", {FaultKind::NoReply}, temperature, true},
        MatchRow{"its_function", {FaultKind::NoReply, 4}, temperature, true},
        MatchRow{"other_function", {FaultKind::NoReply, 3}, temperature, false},
        MatchRow{"its_register_first", {FaultKind::NoReply, 0, 349241}, temperature, true},
        MatchRow{"its_register_inside_range", {FaultKind::NoReply, 0, 349242}, readRequest(1, 4, 49238, 4), true},
        MatchRow{"register_just_after_range", {FaultKind::NoReply, 0, 349243}, temperature, false},
        MatchRow{"same_number_other_table", {FaultKind::NoReply, 0, 449241}, temperature, false},
        MatchRow{"write_to_its_register", {FaultKind::NoReply, 0, 400218}, writeSingleRequest(1, 217, 3), true},
        MatchRow{"register_rule_skips_clock", {FaultKind::NoReply, 0, 400001}, withCrc({0x01, 0x41}), false},
        MatchRow{"function_rule_for_identification", {FaultKind::NoReply, 17}, withCrc({0x01, 0x11}), true}),
    [](const auto& info) { return std::string(info.param.name); });

// With count 2, the first two matching requests are silent and the third is served.
TEST_F(SimTest, RuleWithCountAppliesThatManyTimes) {
    sim.addFault({FaultKind::NoReply, 0, 0, 2});
    RawClient client(sim.path());
    const Bytes request = readRequest(1, 3, 0, 1);
    EXPECT_TRUE(client.exchange(request, 150ms).empty());
    EXPECT_TRUE(client.exchange(request, 150ms).empty());
    EXPECT_FALSE(client.exchange(request).empty());
}

struct AfterRow {
    const char* name;
    FaultRule rule;
    std::vector<Bytes> requests;
    // There is one expected answered flag per request, in the order the requests are sent.
    std::vector<bool> answered;
};

class FaultAfterTest : public SimTest, public ::testing::WithParamInterface<AfterRow> {};

TEST_P(FaultAfterTest, FirstMatchingRequestsAreServedNormally) {
    const AfterRow& row = GetParam();
    sim.addFault(row.rule);
    RawClient client(sim.path());
    std::vector<bool> answered;
    for (std::size_t i = 0; i < row.requests.size(); ++i) {
        client.send(row.requests[i]);
        // The log says whether it was answered before the reply goes out, so nobody waits for a silence.
        ASSERT_TRUE(sim.server().waitForRequests(i + 1, 5s));
        // Reads whether the request was answered from the newest log entry, which waitForRequests
        // guarantees exists.
        answered.push_back(sim.log().back().answered);
        if (answered.back()) {
            // The reply is read only when one is due, so no row waits out a silence.
            EXPECT_FALSE(client.readReply(2000ms).empty()) << "request " << i;
        }
    }
    EXPECT_EQ(answered, row.answered);
}

// Function 3, address 217 reads holding register 400218.
const Bytes holding = readRequest(1, 3, 217, 1);

// The after value skips that many matching requests, and only then does count start. Requests the
// rule does not match advance neither number: with after 1 on function 3, the first holding read
// is skipped and the second is faulted, while temperature reads pass between them untouched.
// Without a count, as in after_then_forever, the rule keeps applying once it starts.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultAfterTest,
    ::testing::Values(AfterRow{"after_two_then_once",
                               {.kind = FaultKind::NoReply, .function = 3, .count = 1, .after = 2},
                               {holding, holding, holding, holding},
                               {true, true, false, true}},
                      AfterRow{"other_requests_do_not_count",
                               {.kind = FaultKind::NoReply, .function = 3, .count = 1, .after = 1},
                               {temperature, holding, temperature, holding, holding},
                               {true, true, true, false, true}},
                      AfterRow{"after_then_forever",
                               {.kind = FaultKind::NoReply, .function = 3, .after = 1},
                               {holding, holding, holding},
                               {true, false, false}},
                      AfterRow{"count_starts_after",
                               {.kind = FaultKind::NoReply, .function = 3, .count = 2, .after = 1},
                               {holding, holding, holding, holding},
                               {true, false, false, true}},
                      AfterRow{"register_rule",
                               {.kind = FaultKind::NoReply, .reference = 349241, .count = 1, .after = 1},
                               {temperature, holding, temperature, temperature},
                               {true, true, false, true}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(SimTest, RuleWaitingForItsTurnLeavesTheRequestToTheNextRule) {
    sim.addFault({.kind = FaultKind::NoReply, .function = 3, .count = 1, .after = 1});
    sim.addFault({.kind = FaultKind::Exception, .function = 3, .count = 1, .exceptionCode = 2});
    RawClient client(sim.path());
    // The first rule is still skipping its first match, so this request falls to the second rule,
    // which answers exception 2 and is used up.
    EXPECT_EQ(client.exchange(holding), withCrc({0x01, 0x83, 0x02}));
    // Now the first rule has had its skipped request, so this one gets no reply.
    client.send(holding);
    ASSERT_TRUE(sim.server().waitForRequests(2, 5s));
    EXPECT_FALSE(sim.log().back().answered);
    // Seven bytes is a normal one-register reply: address, function, byte count, two data bytes
    // and two CRC bytes.
    EXPECT_EQ(client.exchange(holding).size(), 7u) << "both rules used up";
}

TEST_F(SimTest, FaultedWriteIsNotCarriedOut) {
    sim.model().set(400218, 1);
    // Function 6, any register, once, exception code 4.
    sim.addFault({FaultKind::Exception, 6, 0, 1, 4});
    RawClient client(sim.path());
    EXPECT_EQ(client.exchange(writeSingleRequest(1, 217, 9)), withCrc({0x01, 0x86, 0x04}));
    // The register keeps its old value, because the fault answers before the write is applied.
    EXPECT_EQ(sim.model().get(400218), 1);
}

TEST(FaultPort, VanishingPortHangsUpAndTheDeviceCanComeBack) {
    // The device is reached through a symlink so the test can see the port disappear.
    const std::string link = std::filesystem::current_path() / "vanishing-port";
    sim::ServerOptions options;
    options.live = false;
    options.linkPath = link;
    SimDevice sim(options);
    ASSERT_TRUE(std::filesystem::is_symlink(link));
    sim.addFault({FaultKind::PortVanishes, 0, 0, 1});
    {
        RawClient client(link);
        client.send(readRequest(1, 3, 0, 1));
        // PortVanishes hangs up the client's line and removes the link. The server reports
        // vanished() until start() opens it again.
        EXPECT_TRUE(client.hungUp(2000ms));
        ASSERT_TRUE(sim.server().waitForRequests(1, 2000ms));
        EXPECT_TRUE(sim.server().vanished());
        EXPECT_FALSE(std::filesystem::exists(link));
    }
    ASSERT_TRUE(sim.server().start());
    RawClient again(link);
    // Reading 400001 returns the bus address, 1, from the restarted device.
    EXPECT_EQ(again.exchange(readRequest(1, 3, 0, 1)), withCrc({0x01, 0x03, 0x02, 0x00, 0x01}));
}

// The hang-up flushes the line, so the half written before it seldom reaches the client: never more than that.
TEST(FaultPort, DropOnAPtyVanishesWithAtMostHalfTheReply) {
    SimDevice sim;
    sim.addFault({FaultKind::Drop, 0, 0, 1});
    RawClient client(sim.path());
    client.send(readRequest(1, 3, 0, 1));
    const Bytes whole = withCrc({0x01, 0x03, 0x02, 0x00, 0x01});
    ASSERT_TRUE(sim.server().waitForRequests(1, 2000ms));
    const Bytes got = client.readFor(300ms);
    // Half of the 7-byte reply is 3 bytes by integer division. Whatever arrived must also match
    // the start of the real reply.
    EXPECT_LE(got.size(), whole.size() / 2);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), whole.begin()));
    EXPECT_TRUE(client.hungUp(2000ms));
    // replyText of the log entry names the fault that handled the request.
    EXPECT_EQ(sim::replyText(sim.log().at(0)), "drop");
    EXPECT_TRUE(sim.server().vanished());
    // After a drop, the device comes back only through an explicit start(), as after a vanished
    // port.
    ASSERT_TRUE(sim.server().start());
    RawClient again(sim.path());
    EXPECT_EQ(again.exchange(readRequest(1, 3, 0, 1)), whole);
}

TEST_F(SimTest, LogKeepsRequestsInOrder) {
    RawClient client(sim.path());
    client.exchange(readRequest(1, 3, 217, 1));
    client.exchange(writeSingleRequest(1, 218, 7));
    client.exchange(writeMultipleRequest(1, 49484, {0x3F80, 0x0000}));
    client.exchange(readRequest(1, 4, 49238, 2));
    client.exchange(withCrc({0x01, 0x41}));
    const auto log = sim.log();
    ASSERT_EQ(log.size(), 5u);
    // The log stores full references: the wire address plus 1 plus the table's 300000 or 400000.
    auto row = [](const sim::LogEntry& e) {
        return std::make_tuple(int(e.function), e.reference, e.quantity, e.values, e.answered);
    };
    using V = std::vector<std::uint16_t>;
    // Read address 217 becomes 400218.
    EXPECT_EQ(row(log[0]), std::make_tuple(3, 400218, 1, V{}, true));
    // The single write to 218 is 400219, logged with its value 7.
    EXPECT_EQ(row(log[1]), std::make_tuple(6, 400219, 1, V{7}, true));
    // The multiple write at 49484 is 449485, with quantity 2 and both words.
    EXPECT_EQ(row(log[2]), std::make_tuple(16, 449485, 2, (V{0x3F80, 0x0000}), true));
    EXPECT_EQ(row(log[3]), std::make_tuple(4, 349239, 2, V{}, true));
    // The clock request has no register, so its reference and quantity are 0.
    EXPECT_EQ(row(log[4]), std::make_tuple(0x41, 0, 0, V{}, true));
    // Entry times never go backwards.
    for (std::size_t i = 1; i < log.size(); ++i) EXPECT_LE(log[i - 1].time, log[i].time);
    sim.clearLog();
    // clearLog also resets the server's request count to 0.
    EXPECT_EQ(sim.server().requestCount(), 0u);
}

struct RuleTextRow {
    const char* name;
    const char* text;
    std::optional<FaultRule> rule;
};

class FaultRuleTest : public ::testing::TestWithParam<RuleTextRow> {};

TEST_P(FaultRuleTest, ParsesWhatPeopleType) {
    std::string error;
    const auto rule = sim::parseFault(GetParam().text, &error);
    // When the parse outcome differs from the row, the parser's error text is printed.
    ASSERT_EQ(rule.has_value(), GetParam().rule.has_value()) << error;
    if (!rule) {
        // Every refused text must leave an explanation in the error string.
        EXPECT_FALSE(error.empty());
        return;
    }
    const FaultRule& want = *GetParam().rule;
    EXPECT_EQ(rule->kind, want.kind);
    EXPECT_EQ(rule->function, want.function);
    EXPECT_EQ(rule->reference, want.reference);
    EXPECT_EQ(rule->count, want.count);
    EXPECT_EQ(rule->exceptionCode, want.exceptionCode);
    EXPECT_EQ(rule->delayMs, want.delayMs);
    EXPECT_EQ(rule->after, want.after);
}

// Text is a kind followed by colon-separated key=value pairs: function, reference, count, code, ms
// and after. function takes decimal or 0x hex, so 67 and 0x43 give the same rule. Defaults show in
// the rows: unlimited count, exception code 4, a 5 ms split pause and a 30 ms duplicate pause.
// Refused texts include a negative after, a 0x with no digits, an unknown kind or key, a key
// without a value, a non-number, count 0, a reference like 218 with no table digit, and code 0.
INSTANTIATE_TEST_SUITE_P(
    Rows, FaultRuleTest,
    ::testing::Values(
        RuleTextRow{"no_reply_full", "no-reply:function=3:reference=349241:count=5",
                    FaultRule{FaultKind::NoReply, 3, 349241, 5}},
        RuleTextRow{"bad_crc_forever", "bad-crc", FaultRule{FaultKind::BadCrc}},
        RuleTextRow{"other_address", "other-address:function=17", FaultRule{FaultKind::OtherAddress, 17}},
        RuleTextRow{"exception_code", "exception:code=2:reference=400218",
                    FaultRule{FaultKind::Exception, 0, 400218, -1, 2}},
        RuleTextRow{"delay", "delay:ms=1500:count=1", FaultRule{FaultKind::Delay, 0, 0, 1, 4, 1500}},
        RuleTextRow{"split_default_pause", "split", FaultRule{FaultKind::SplitFrame, 0, 0, -1, 4, 5}},
        RuleTextRow{"vanish", "vanish:count=1", FaultRule{FaultKind::PortVanishes, 0, 0, 1}},
        RuleTextRow{"duplicate_default_pause", "duplicate", FaultRule{FaultKind::Duplicate, 0, 0, -1, 4, 30}},
        RuleTextRow{"duplicate_pause", "duplicate:ms=200:function=4",
                    FaultRule{FaultKind::Duplicate, 4, 0, -1, 4, 200}},
        RuleTextRow{"after", "no-reply:function=67:after=28:count=1",
                    FaultRule{FaultKind::NoReply, 0x43, 0, 1, 4, 0, 28}},
        RuleTextRow{"hexadecimal_function", "no-reply:function=0x43", FaultRule{FaultKind::NoReply, 0x43}},
        RuleTextRow{"drop", "drop:function=4:count=1", FaultRule{FaultKind::Drop, 4, 0, 1}},
        RuleTextRow{"wrong_tid", "wrong-tid:after=2", FaultRule{.kind = FaultKind::WrongTransaction, .after = 2}},
        RuleTextRow{"negative_after", "no-reply:after=-1", std::nullopt},
        RuleTextRow{"hex_without_digits", "no-reply:function=0x", std::nullopt},
        RuleTextRow{"unknown_kind", "explode", std::nullopt},
        RuleTextRow{"key_without_value", "no-reply:function", std::nullopt},
        RuleTextRow{"not_a_number", "delay:ms=soon", std::nullopt},
        RuleTextRow{"unknown_key", "no-reply:register=1", std::nullopt},
        RuleTextRow{"zero_count", "no-reply:count=0", std::nullopt},
        RuleTextRow{"reference_without_table", "no-reply:reference=218", std::nullopt},
        RuleTextRow{"exception_code_0", "exception:code=0", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace fault_test
}  // namespace tamris::test
