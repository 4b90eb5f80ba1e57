// Qt's own texts in Russian, as the program's are: the file dialogs, the message boxes' standard buttons, the
// entries' context menus. The catalogues come from Debian's qt6-translations-l10n.
#pragma once

namespace tamris::ui {

// GUI thread, once, after the QApplication exists. False when Qt's Russian catalogue is not installed (Qt's texts
// then stay in English; nothing else changes).
bool install_translations();

}  // namespace tamris::ui
