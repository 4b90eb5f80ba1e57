// Process-wide shared state. Every value is a single word written whole, so workers and the GUI thread share it
// without a lock.
#pragma once
#include <atomic>
#include <string>

namespace config {

inline constexpr const char* so_file = "./c_files/main.so";
inline constexpr const char* unix_starting_date = "01/01/70 00:00:00";

inline std::atomic<int> status_command{0};  // 0 not done, 1 done, 2 clear the field
inline std::atomic<int> error_archive{0};
inline std::atomic<int> device_num{1};
inline std::atomic<int> number_of_retries{1};
inline std::atomic<int> tab_num{0};
inline std::atomic<int> flag_connection{0};

// Flags of one tab each. channels and the flag_notebook_ ones are 1 once the tab's first sub-tab view has been
// built (its builder sets them); nothing has to read them, as the sub-tab notebook (ui::SubTabs) holds its view and
// destroys it before it builds the next.
inline std::atomic<int> flag_stopread_points{0};
inline std::atomic<int> flag_read_points{0};
inline std::atomic<int> flag_stopread_channels{0};
inline std::atomic<int> flag_read_channels{0};
inline std::atomic<int> channels{0};
inline std::atomic<int> flag_stopread_warm_power{0};
inline std::atomic<int> warm{0};
inline std::atomic<int> flag_notebook_temp{0};
inline std::atomic<int> flag_notebook_point{0};
inline std::atomic<int> flag_notebook_warning{0};
inline std::atomic<int> flag_stop_read_arch{0};
inline std::atomic<int> status_command_archive{0};

// Connection result of the last build_server (0 connected), -1 when closed.
inline std::atomic<int> return_code{-1};

// Identification text of the last connected device. Written and read on the GUI thread only.
std::string& device_name();

}  // namespace config
