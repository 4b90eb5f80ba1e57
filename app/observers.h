// The observer wiring the entry point does once, after the window is built and before the event loop starts.
#pragma once

class MainWindow;

namespace tamris::ui {

// Every tab's command-button variables to the status display, the two connection captions to each other, every
// notebook's page change to the selected-tab index, and the tabs' own field observers.
void wire_observers(MainWindow& window);

}  // namespace tamris::ui
