// Noise on the line: however much of it comes before a request, the meter drops it and answers the request.
#include <gtest/gtest.h>

#include <functional>
#include <random>

#include "tests/support/sim_fixture.h"
#include "tests/support/sim_raw_client.h"

namespace tamris::test {
namespace noise_test {

constexpr std::size_t megabyte = 1 << 20;

const Bytes request = readRequest(1, 3, 217, 1);  // holding 400218
const Bytes reply = withCrc({0x01, 0x03, 0x02, 0x12, 0x34});

// Bytes of no value anywhere but in front: nothing in them is addressed to the meter.
Bytes unknownFunctionThenNoise() {
    Bytes noise = {0x01, 0x2B};
    for (std::size_t i = 0; noise.size() < megabyte; ++i) noise.push_back(static_cast<std::uint8_t>(2 + i % 254));
    return noise;
}

// Its address and an unknown function over and over: the end of the noise is waited for as a possible frame.
Bytes unknownFunctionsFromItsAddress() {
    Bytes noise;
    while (noise.size() < megabyte) noise.insert(noise.end(), {0x01, 0x2B});
    return noise;
}

// Requests it knows, each with a broken CRC.
Bytes readsWithBadCrc() {
    Bytes bad = readRequest(1, 3, 0, 1);
    bad.back() ^= 0xFF;
    Bytes noise;
    while (noise.size() < megabyte) noise.insert(noise.end(), bad.begin(), bad.end());
    return noise;
}

Bytes randomBytes() {
    std::mt19937 random(7);
    Bytes noise(megabyte);
    for (std::uint8_t& b : noise) b = static_cast<std::uint8_t>(random());
    return noise;
}

struct NoiseRow {
    const char* name;
    std::function<Bytes()> noise;
};

class NoiseTest : public SimTest, public ::testing::WithParamInterface<NoiseRow> {};

TEST_P(NoiseTest, MegabyteOfNoiseThenARequestIsAnswered) {
    sim.model().set(400218, 0x1234);
    Bytes bytes = GetParam().noise();
    bytes.insert(bytes.end(), request.begin(), request.end());
    RawClient client(sim.path());
    ASSERT_TRUE(client.isOpen());
    client.send(bytes);
    // Generous for a sanitizer build on a busy machine; dropping the noise a byte at a time took 30 s.
    EXPECT_EQ(client.readReply(10s), reply);
    EXPECT_EQ(sim.server().requestCount(), 1u) << "nothing in the noise was taken for a request";
    EXPECT_EQ(client.exchange(request), reply) << "and the line is clean afterwards";
}

INSTANTIATE_TEST_SUITE_P(
    Rows, NoiseTest,
    ::testing::Values(NoiseRow{"unknown_function_then_noise", unknownFunctionThenNoise},
                      NoiseRow{"unknown_functions_from_its_address", unknownFunctionsFromItsAddress},
                      NoiseRow{"reads_with_bad_crc", readsWithBadCrc}, NoiseRow{"random_bytes", randomBytes}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace noise_test
}  // namespace tamris::test
