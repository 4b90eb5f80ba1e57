// The command-status protocol that every handler runs: status 0 and a write of the button's variable at the start,
// status 1 and the same write when the handler's success test passes.
#pragma once
#include "ui/text_variable.h"

namespace tamris::ui {

class Command {
public:
    explicit Command(TextVariable& button);                // start: status 0, rewrite the caption
    void done();                                           // status 1, rewrite the caption
    bool doneUnlessError();                                // done() unless error.txt holds "error"; true when done
    static void report(TextVariable& button, int status);  // set status, rewrite the caption (workers too)

private:
    TextVariable& button_;
};

}  // namespace tamris::ui
