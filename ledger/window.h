// The heat-consumption ledger window, opened by "Отчет" on the archives tab over the records of the last read: the
// heat system, the channels its formulas use (read from the device while the link is open and kept in the local
// store; for records read from the store, or without a link, the formulas the store kept; ticked by the user
// otherwise), the meter's identity, the print preview, and the commands "Печать", "Сохранить PDF" and
// "Сохранить XLSX". Whatever is previewed is what is printed and saved: all three paint or write the ledger
// built from the choices shown.
#pragma once
#include <QDialog>
#include <QPrinter>
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

#include "ledger/ledger.h"
#include "ledger/pages.h"
#include "store/store.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class LedgerPreview;

// Which meter the records are of: its serial number when known, whether they were read from the store alone (then
// the formulas are the stored ones, whatever meter is on the line), and the bus address they were read at. The
// formulas are read from the line only while the meter there is the records' meter.
struct LedgerSource {
    std::optional<tamris::store::MeterSerial> serial;
    bool stored = false;
    int address = 0;  // 0: the connection tab's
};

class LedgerWindow : public QDialog {
    Q_OBJECT
public:
    // `records` in period order, the first the starting reading; `archive` the archive they came from.
    LedgerWindow(int archive, std::vector<tamris::ledger::Record> records, LedgerSource source = {},
                 QWidget* parent = nullptr);
    ~LedgerWindow() override;

    // Where "Печать" asks which printer: true to print. Empty: the print dialog. Tests answer it here.
    using PrintChooser = std::function<bool(QPrinter& printer)>;
    static void set_print_chooser(PrintChooser chooser);

    const tamris::ledger::Ledger& ledger() const { return *ledger_; }

    void selectHeatSystem(int heat_system);  // 1 to 3: reads its scheme while the link is open
    void print();                            // "Печать"
    void savePdf();                          // "Сохранить PDF"
    void saveXlsx();                         // "Сохранить XLSX"

private:
    void readScheme();
    int busAddress() const;
    void showScheme(const tamris::ledger::HeatScheme& scheme);  // its channels ticked
    void rebuild();                                             // the ledger from the choices, then the preview
    void showPages();                                           // the ledger's pages as the printer lays them out
    void save(const QString& filters, const QString& suffix,
              bool (*write)(const QString&, const tamris::ledger::Ledger&, QString*, const tamris::ledger::Progress&));

    const int archive_;
    const std::vector<tamris::ledger::Record> records_;
    const LedgerSource source_;
    std::shared_ptr<const tamris::ledger::Ledger> ledger_;  // replaced whole on every change, never altered
    QPrinter printer_;
    QComboBox* heat_system_ = nullptr;
    std::array<QCheckBox*, 7> channels_{};
    QLabel* scheme_state_ = nullptr;
    QLineEdit* device_ = nullptr;
    QLineEdit* serial_ = nullptr;
    QLabel* period_ = nullptr;
    LedgerPreview* preview_ = nullptr;
    bool filling_ = false;               // choices set by the program, not the user
    bool ticked_from_formulas_ = false;  // the ticks are a heat system's formulas, not the user's
};
