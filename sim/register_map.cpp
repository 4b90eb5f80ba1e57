#include "sim/register_map.h"

#include <bit>

namespace tamris::sim {
namespace {

constexpr RegisterBlock blocks[] = {
    {400001, 400003},  // bus address, rate index, reply delay
    {400012, 400228},  // heat-system blocks, point sources, point sensors, discrete output, filters, flags, formulas
    {416385, 416404},  // user journal .. firmware checksum
    {432769, 432770},  // serial number
    {449153, 449486},  // heat totals, situation constants, channel blocks, pulse weights, corrections, НС0 Кпр
    {300001, 300010},  // point states, flow direction
    {316385, 316410},  // point frequencies, channel states
    {332771, 332776},  // heat-system state words
    {349153, 349302},  // powers, channel and point readings, total heat
};

class Defaults {
public:
    void put(int reference, std::uint16_t value) { values_.push_back({reference, value}); }
    void putU32(int reference, std::uint32_t value) {
        put(reference, static_cast<std::uint16_t>(value >> 16));
        put(reference + 1, static_cast<std::uint16_t>(value));
    }
    void putFloat(int reference, float value) { putU32(reference, std::bit_cast<std::uint32_t>(value)); }
    std::vector<RegisterValue> take() { return std::move(values_); }

private:
    std::vector<RegisterValue> values_;
};

}  // namespace

std::span<const RegisterBlock> registerBlocks() { return blocks; }

bool inRegisterMap(int reference) {
    for (const RegisterBlock& b : blocks)
        if (reference >= b.first && reference <= b.last) return true;
    return false;
}

// Channel N (1..6) fed by point N; heat system k takes channel 2k−1 as supply and 2k as return, W1 = m·h of the
// supply, W2 = m·h of the return, W3 = W1 − W2; the total heat is W31 + W32 + W33.
std::vector<RegisterValue> defaultRegisters(std::uint32_t seed) {
    Defaults d;
    d.put(addressReference, 1);
    d.put(baudReference, 4);  // 19200 baud
    // No turnaround of its own, so that tests and benchmarks over the virtual meter stay fast.
    d.put(replyDelayReference, 0);
    for (int k = 1; k <= 3; ++k) {
        const int b = 400012 + 41 * (k - 1);
        const auto supply = static_cast<std::uint16_t>(2 * k - 1);
        const auto back = static_cast<std::uint16_t>(2 * k);
        d.put(b + 0, supply);  // W1 M1
        d.put(b + 1, supply);  // W1 M2
        d.put(b + 2, back);    // W2 M1
        d.put(b + 3, back);    // W2 M2
        d.put(b + 4, supply);  // W1 H1
        d.put(b + 5, back);    // W1 H2
        d.put(b + 6, back);    // W2 H1
        d.put(b + 7, supply);  // W2 H2
        d.put(b + 8, 1);       // W1 = m·h
        d.put(b + 9, 1);       // W2 = m·h
        d.put(b + 10, 1);      // W3 = W1 − W2
        // Abnormal situations, ten registers each: condition kind, number, comparison, second number, operator;
        // reaction kind, number, the meter's own word, second number, operator. Kinds 1 Qm, 2 T, 3 P; comparisons
        // 2 <, 3 >; operators 4 + to 7 /, 3 none in the second row. Constants: condition, reaction.
        const int s = b + 11;
        const int c = 449189 + 12 * (k - 1);
        const auto own = static_cast<std::uint16_t>(0x0100 * k);
        // 1: supply temperature above 95 °C; the supply pressure is taken as the return's minus 0.05.
        const std::uint16_t first[] = {2, supply, 3, 0, 0, 3, supply, own, back, 5};
        // 2: supply colder than return + 3 (operator +, - or * by heat system); the supply flow is taken as 12.5.
        const std::uint16_t second[] = {2, supply, 2, back, static_cast<std::uint16_t>(3 + k), 1, supply, 0, 0, 0};
        // 3: heat system 2 watches the return pressure above the supply's / 1.6 and takes the return temperature
        // as the supply's (second row, no operator); the others leave it unset ("Отказ" as reaction) with numbers
        // and constants in place.
        const std::uint16_t third2[] = {3, back, 3, supply, 7, 2, back, 0x7FFF, supply, 3};
        const std::uint16_t third[] = {0, supply, 2, back, 0, 0, back, own, supply, 0};
        for (int i = 0; i < 10; ++i) {
            d.put(s + i, first[i]);
            d.put(s + 10 + i, second[i]);
            d.put(s + 20 + i, k == 2 ? third2[i] : third[i]);
        }
        d.putFloat(c, 95.0f);
        d.putFloat(c + 2, 0.05f);
        d.putFloat(c + 4, 3.0f);
        d.putFloat(c + 6, 12.5f);
        d.putFloat(c + 8, k == 2 ? 1.6f : 1.5f);
        d.putFloat(c + 10, k == 2 ? 0.0f : 2.25f);
    }
    for (int n = 0; n <= 6; ++n) {
        d.put(400135 + 5 * n, n == 0 ? 0 : static_cast<std::uint16_t>(n | n << 4));
        const int b = 449225 + 28 * n;
        const bool supply = n % 2 == 1;
        // Several parameters carry more digits than the channels tab shows (0.555 shown "0.56"), so that a write
        // back of untouched fields can be seen to keep them.
        d.putFloat(b, n == 0 ? 0.0f : 9.0125f);
        d.putFloat(b + 6, n == 0 ? 5.0f : supply ? 70.0f : 40.0f);
        for (int i = 0; i < 3; ++i) d.putFloat(b + 8 + 2 * i, n == 0 ? 5.0f : supply ? 70.0f : 40.0f);
        d.putFloat(b + 14, n == 0 ? 0.3f : supply ? 0.6f : 0.555f);
        for (int i = 0; i < 3; ++i) d.putFloat(b + 16 + 2 * i, n == 0 ? 0.3f : supply ? 0.6f : 0.55f);
        const float weights[] = {1.0f, 0.8333333f, 0.3333333f};
        for (int i = 0; i < 3; ++i) d.putFloat(b + 22 + 2 * i, weights[i]);
    }
    for (int p = 1; p <= 6; ++p) {
        const int b = 400172 + 5 * (p - 1);
        d.put(b, 0x20);                               // Pt, W100 1.385, R0 100 Ω
        d.put(b + 1, 0xA6);                           // 1.0 MPa, 4..20 mA
        d.put(b + 2, 0x15);                           // pressure, temperature and flow converters connected
        d.putFloat(449421 + 2 * (p - 1), 100000.0f);  // 100 pulses per litre
        const int c = 449437 + 8 * (p - 1);
        d.putFloat(c, 1.0f);
        d.putFloat(c + 2, 0.0f);
        d.putFloat(c + 4, 1.0f);
        d.putFloat(c + 6, 0.0f);
    }
    d.put(400200, 1);  // frequency output
    d.put(400201, 1);  // driven by the flow
    d.put(400202, 1);
    d.put(400203, 0);
    d.put(400204, 0);
    d.put(400205, 4);
    d.putFloat(449433, 1.0f);
    d.put(400218, 10);
    d.put(400219, 10);
    d.put(400220, 0);
    d.put(400224, 17);
    d.put(400225, 16);
    d.put(400226, 1);
    d.put(400227, 2);
    d.put(400228, 4);
    d.put(416385, 37);
    d.put(416404, 0x5A3C);
    d.putU32(432769, 310000 + seed % 100000);
    d.putFloat(449485, 1.05f);

    for (int p = 1; p <= 6; ++p) d.put(300001 + p, 0x15);  // all three converters present, none failed
    d.put(300008, 0);                                      // forward flow
    d.put(316409, 0x0008);                                 // channel 6: minimum of the reference voltage not measured
    d.putU32(332775, 1U << 16);                            // heat system 3 idle
    return d.take();
}

}  // namespace tamris::sim
