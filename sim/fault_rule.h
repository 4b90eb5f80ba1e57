// The fault plan as people type it on the command line, e.g. "no-reply:function=3:reference=349241:count=5".
#pragma once
#include <optional>
#include <string>
#include <string_view>

#include "sim/server.h"

namespace tamris::sim {

// Kinds: no-reply, bad-crc, other-address, exception, delay, split, vanish, duplicate, reorder, drop, wrong-tid. Keys:
// function,
// reference, count, after (matching requests served normally first), code (exception code), ms (delay, the pause inside
// a split frame, or before the duplicate; split 5 and duplicate 30 unless given). Empty with a reason in `error` when
// the text is not a fault.
std::optional<FaultRule> parseFault(std::string_view text, std::string* error = nullptr);

}  // namespace tamris::sim
