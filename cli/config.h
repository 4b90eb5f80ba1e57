// tamris-cli config: a meter's settings as a file (dump), compared with a meter (diff), and written into one (load).
#pragma once
#include <QStringList>
#include <string>

namespace tamris::cli {

int run_config(const QStringList& args);

// The device model of an identification text: the text without its trailing version word ("… V1"), so that meters
// of one model but other firmware take each other's files.
std::string model_of(const std::string& identification);

}  // namespace tamris::cli
