// Fixtures for the shell's widget tests: the whole window as the entry point builds and wires it, the real device
// link library, and a stand-in for that library when a test needs a result the line cannot give.
#pragma once
#include <gtest/gtest.h>

#include <QString>
#include <memory>
#include <optional>
#include <string>

#include "app/main_window.h"
#include "tabs/program_params.h"
#include "tests/support/sim_fixture.h"

namespace tamris::test {

// The real c_files/main.so with every build_server call counted; optionally build_server gives a fixed result
// without touching the line, and reads of register 400001 give a fixed value. The real library is back afterwards.
class LibraryDouble {
public:
    LibraryDouble();
    ~LibraryDouble();
    LibraryDouble(const LibraryDouble&) = delete;
    LibraryDouble& operator=(const LibraryDouble&) = delete;

    void buildServerResult(int code);
    void probeValue(int value);
    int buildServerCalls() const;
};

// A port name in the temporary directory, `name` and the process id, for a meter the window reaches as a user's
// adapter: the name stays when the meter's pseudo-terminal comes back as another.
std::string named_port(const char* name);
// A still meter behind `port`.
std::unique_ptr<SimDevice> meter_at(const std::string& port);

// The program's globals as it starts: no command status, no connection, one attempt, meter 1, the first tab.
void reset_program_state();
// The main window as the entry point builds it, its observers wired.
std::unique_ptr<MainWindow> wired_window();

// The wired window shown, with no link: for what the window is before any meter.
class ShownWindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override { window.reset(); }
    std::unique_ptr<MainWindow> window;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    Tab7& tab() { return *window->parametres_prog_tab; }
    void setEntry(const char* name, const QString& text);  // a connection tab entry, by its widget name
    void setPort(const QString& path);
    void pressMain();  // the top bar's connect/close button
    void pressTab();   // the connection tab's connect/close button
    // Both places: captions, button commands, channel status and device name entries. `start` is closed before
    // any connection, with the channel status still empty.
    enum class Link { start, open, closed };
    void expectState(Link link, const QString& identification = {});

    std::unique_ptr<MainWindow> window;
};

}  // namespace tamris::test
