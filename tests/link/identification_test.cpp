// The identification exchange on its own: the request's bytes, the text in the answer, and the raw exchange with the
// virtual device over its pty, without the device link library.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "link/identification.h"
#include "sim/functions.h"
#include "tests/support/sim_fixture.h"

namespace tamris {
namespace identification_test {

using Bytes = std::vector<std::uint8_t>;

Bytes text_bytes(std::string_view text) { return {text.begin(), text.end()}; }

struct RequestRow {
    const char* name;
    int address;
    Bytes bytes;
};
// Without this overload, gtest would print the whole struct as bytes when a case fails; with it,
// failure messages show only the row's name.
void PrintTo(const RequestRow& row, std::ostream* out) { *out << row.name; }

class IdentificationRequest : public ::testing::TestWithParam<RequestRow> {};

// The expected frame is the address byte, 0x11, and then two check bytes with the low byte first.
// The whole vector must match, so a wrong length also fails.
TEST_P(IdentificationRequest, AddressFunctionAndCrcLowByteFirst) {
    EXPECT_EQ(identification_request(GetParam().address), GetParam().bytes);
}

// The name generator turns each row's name into the case name, so a failure reads as
// Identification/IdentificationRequest.AddressFunctionAndCrcLowByteFirst/address_247.
INSTANTIATE_TEST_SUITE_P(Identification, IdentificationRequest,
                         ::testing::Values(RequestRow{"address_1", 1, {0x01, 0x11, 0xC0, 0x2C}},
                                           RequestRow{"address_247", 247, {0xF7, 0x11, 0x87, 0x8C}}),
                         [](const auto& info) { return std::string(info.param.name); });

// Checks the check-sum routine by itself against a fixed 16-bit value, apart from the byte order
// used when a request is framed.
TEST(IdentificationCrc, OfAReadRequest) {
    EXPECT_EQ(crc16_generator_hex(Bytes{0x01, 0x03, 0x00, 0x00, 0x00, 0x01}), 0x0A84);
}

struct AnswerRow {
    const char* name;
    Bytes answer;
    Bytes text;
};
void PrintTo(const AnswerRow& row, std::ostream* out) { *out << row.name; }

class IdentificationAnswer : public ::testing::TestWithParam<AnswerRow> {};

// parse_answer keeps what lies between the first three and the last three bytes. For example,
// framed("A") is 7 bytes long and gives the single byte 'A'. Six bytes or none give an empty
// result rather than a negative length.
TEST_P(IdentificationAnswer, DropsThreeBytesAtEachEnd) { EXPECT_EQ(parse_answer(GetParam().answer), GetParam().text); }

// Builds a fake answer: three fixed leading bytes, the text, then three fixed trailing bytes. The
// trailing bytes never change with the text, so the expected output depends only on where the text
// sits.
Bytes framed(std::string_view text) {
    Bytes answer{0x01, 0x11, 0x13};
    const Bytes middle = text_bytes(text);
    answer.insert(answer.end(), middle.begin(), middle.end());
    answer.insert(answer.end(), {0xFF, 0x12, 0x34});
    return answer;
}

INSTANTIATE_TEST_SUITE_P(
    Identification, IdentificationAnswer,
    ::testing::Values(AnswerRow{.name = "twenty_four_bytes_give_eighteen",
                                .answer = framed("ABCDEFGHIJKLMNOPQR"),
                                .text = text_bytes("ABCDEFGHIJKLMNOPQR")},
                      AnswerRow{.name = "seven_bytes_give_one", .answer = framed("A"), .text = text_bytes("A")},
                      AnswerRow{.name = "six_bytes_give_nothing", .answer = framed(""), .text = {}},
                      AnswerRow{.name = "nothing_gives_nothing", .answer = {}, .text = {}}),
    [](const auto& info) { return std::string(info.param.name); });

// --- the exchange with the virtual device -------------------------------------------------------------------------

constexpr double reply_seconds = 0.3;

// Each row describes one real exchange over the virtual device's pty: an optional fault to
// install, the address to ask, where to open, and what should come back.
struct ExchangeRow {
    const char* name;
    std::optional<sim::FaultRule> fault;
    int address;
    const char* port;  // nullptr: the virtual device's; "file": a regular file
    Identification::Outcome outcome;
    // The number of raw bytes left in the answer after the exchange, frame included. A short reply
    // keeps the part that did arrive.
    std::size_t received;
};
void PrintTo(const ExchangeRow& row, std::ostream* out) { *out << row.name; }

class IdentificationExchange : public test::SimTest, public ::testing::WithParamInterface<ExchangeRow> {};

TEST_P(IdentificationExchange, OutcomeAndWhatArrived) {
    const ExchangeRow& row = GetParam();
    // The fault has to be registered before the exchange, or the device would already have
    // answered normally.
    if (row.fault) sim.addFault(*row.fault);
    std::string port = sim.path();
    // "file" makes a regular file with some text in it, so the path exists but is not a terminal.
    // Any other non-null port is opened as given.
    if (row.port != nullptr && std::string_view(row.port) == "file") {
        port = (std::filesystem::current_path() / "not-a-terminal").string();
        std::ofstream(port) << "text";
    } else if (row.port != nullptr) {
        port = row.port;
    }

    // The answer is awaited for reply_seconds, 0.3 s. This is what separates the 100 ms and the
    // 1500 ms split-frame rows.
    const Identification id = exchange_identification(port, 19200, row.address, reply_seconds);
    EXPECT_EQ(id.outcome, row.outcome);
    EXPECT_EQ(id.answer.size(), row.received);
    // Only a good answer has its text checked. The 24 bytes it receives, minus three at each end,
    // must equal sim::identification.
    if (row.outcome == Identification::Outcome::ok) {
        EXPECT_EQ(parse_answer(id.answer), text_bytes(sim::identification));
    }

    const auto log = sim.log();
    // When the exchange does not go through the virtual device, its log must stay empty.
    if (row.port != nullptr) {
        EXPECT_TRUE(log.empty()) << "nothing reached the device";
        return;
    }
    // The device logs the request only when the address asked for matches its own. In the
    // other_address row, address 2 gets no log entry, and the outcome is no_reply. ASSERT stops
    // the test before log[0] is read when the count is wrong.
    ASSERT_EQ(log.size(), row.address == sim.server().address() ? 1u : 0u);
    if (!log.empty()) {
        EXPECT_EQ(log[0].function, 17);
        EXPECT_EQ(log[0].address, row.address);
    }
}

using Outcome = Identification::Outcome;

// In second_half_too_late, the second piece arrives after 1500 ms, well past the 0.3 s wait. Only
// 12 of the 24 bytes arrive, and the outcome is short_reply. With a 100 ms gap, both pieces arrive
// in time. In the bad_crc and answer_from_another_address rows, all 24 bytes still arrive, but the
// outcome is bad_reply.
INSTANTIATE_TEST_SUITE_P(
    Identification, IdentificationExchange,
    ::testing::Values(
        ExchangeRow{.name = "answered", .address = 1, .outcome = Outcome::ok, .received = 24},
        ExchangeRow{.name = "silent",
                    .fault = sim::FaultRule{.kind = sim::FaultKind::NoReply, .function = 17},
                    .address = 1,
                    .outcome = Outcome::no_reply,
                    .received = 0},
        ExchangeRow{.name = "other_address", .address = 2, .outcome = Outcome::no_reply, .received = 0},
        ExchangeRow{.name = "second_half_too_late",
                    .fault = sim::FaultRule{.kind = sim::FaultKind::SplitFrame, .function = 17, .delayMs = 1500},
                    .address = 1,
                    .outcome = Outcome::short_reply,
                    .received = 12},
        ExchangeRow{.name = "two_pieces_within_the_wait",
                    .fault = sim::FaultRule{.kind = sim::FaultKind::SplitFrame, .function = 17, .delayMs = 100},
                    .address = 1,
                    .outcome = Outcome::ok,
                    .received = 24},
        ExchangeRow{.name = "bad_crc",
                    .fault = sim::FaultRule{.kind = sim::FaultKind::BadCrc, .function = 17},
                    .address = 1,
                    .outcome = Outcome::bad_reply,
                    .received = 24},
        ExchangeRow{.name = "answer_from_another_address",
                    .fault = sim::FaultRule{.kind = sim::FaultKind::OtherAddress, .function = 17},
                    .address = 1,
                    .outcome = Outcome::bad_reply,
                    .received = 24},
        ExchangeRow{.name = "no_such_port",
                    .address = 1,
                    .port = "/dev/tamris-no-such-port",
                    .outcome = Outcome::cannot_open,
                    .received = 0},
        ExchangeRow{
            .name = "not_a_terminal", .address = 1, .port = "file", .outcome = Outcome::cannot_open, .received = 0}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace identification_test
}  // namespace tamris
