#include "ui/command.h"

#include "link/config.h"
#include "link/registers.h"

namespace tamris::ui {

Command::Command(TextVariable& button) : button_(button) { report(button_, 0); }

void Command::done() { report(button_, 1); }

bool Command::doneUnlessError() {
    if (error_file_holds_error()) return false;
    done();
    return true;
}

void Command::report(TextVariable& button, int status) {
    config::status_command = status;
    button.rewrite();
}

}  // namespace tamris::ui
