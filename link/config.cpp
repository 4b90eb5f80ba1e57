/*
 * Holds the device name as a function-local static, built on first call.
 */
#include "link/config.h"

namespace config {

std::string& device_name() {
    static std::string name;
    return name;
}

}  // namespace config
