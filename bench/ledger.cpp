// Figures of the heat-consumption ledger over the virtual meter's archive, made in-process (no bus):
//   (a) a month of daily records: making the ledger, its PDF and its spreadsheet, against the archive file of the
//       same records (the CSV export, the peer the engineer used to build the ledger from by hand);
//   (b) the window's preview redrawn after a tick (what a channel tick costs the GUI thread);
//   (c) a long ledger: 500 days of hourly records (12,000 rows), its pages and its spreadsheet; the window over it
//       opened and ticked, beside Qt's print preview of the same pages, and the GUI thread's longest wait while
//       the window saves its PDF, beside the same save made on the GUI thread.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPrintPreviewWidget>
#include <QPrinter>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

#include "archive/csv.h"
#include "archive/record.h"
#include "ledger/ledger.h"
#include "ledger/pages.h"
#include "ledger/window.h"
#include "ledger/xlsx.h"
#include "link/dates.h"
#include "sim/archive.h"
#include "sim/device_model.h"
#include "ui/file_dialog.h"
#include "ui/message_box.h"

namespace {

namespace ledger = tamris::ledger;
namespace archive = tamris::archive;

long long at(const char* text) { return *tamris::date_to_seconds(text); }

struct Read {
    std::vector<ledger::Record> records;
    std::vector<archive::Row> rows;  // as the table keeps them, for the CSV peer
};

Read read(int kind, long long from, int count, long long step) {
    tamris::sim::DeviceModel model(1, false);
    model.setClock(static_cast<std::uint32_t>(from + static_cast<long long>(count + 2) * step));
    archive::RecordDecoder decoder;
    decoder.reset();
    Read out;
    for (int k = 0; k < count; ++k) {
        const long long date = from + k * step;
        std::array<std::uint8_t, archive::response_size> response{1, 0x43, 250};
        const auto record = model.archiveRecord(kind, static_cast<std::uint32_t>(date));
        std::copy(record.begin(), record.end(), response.begin() + 3);
        if (auto row = decoder.add(archive::Response(response), kind, {})) out.rows.push_back(*row);
        const bool absent = archive::is_absent_marker(kind, archive::record_time(archive::Response(response)));
        out.records.push_back({date, absent ? std::nullopt : decoder.last_valid()});
    }
    return out;
}

// Best and median of `runs` timings, in ms.
std::pair<double, double> time_ms(int runs, const std::function<void()>& work) {
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer timer;
        timer.start();
        work();
        ms.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
    }
    std::sort(ms.begin(), ms.end());
    return {ms.front(), ms[ms.size() / 2]};
}

}  // namespace

int main(int argc, char** argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QApplication app(argc, argv);
    // --grab DIR: photographs of the windows measured, to compare the preview's look before and after a change.
    const QStringList args = QApplication::arguments();
    const qsizetype grab_at = args.indexOf(QStringLiteral("--grab"));
    const QString grab_dir = grab_at > 0 && grab_at + 1 < args.size() ? args[grab_at + 1] : QString();
    const auto grab = [&grab_dir](QWidget& window, const char* name) {
        if (!grab_dir.isEmpty()) window.grab().save(grab_dir + QLatin1Char('/') + QLatin1String(name));
    };
    QTemporaryDir dir;
    ledger::Identity id;
    id.device = "TAMRIS OKFL-310 V1";
    id.serial = "310001";
    QString error;

    const Read month = read(archive::daily, at("29/02/24 00:00:00"), 32, 86400);
    ledger::Ledger made;
    const auto [make_best, make_median] = time_ms(20, [&] {
        made = ledger::make_ledger(archive::daily, month.records, {1, 2}, id);
    });
    const auto [pdf_best, pdf_median] =
        time_ms(5, [&] { ledger::save_pdf(dir.filePath(QStringLiteral("m.pdf")), made, &error); });
    const auto [xlsx_best, xlsx_median] =
        time_ms(5, [&] { ledger::save_xlsx(dir.filePath(QStringLiteral("m.xlsx")), made, &error); });
    const auto [csv_best, csv_median] =
        time_ms(5, [&] { archive::save_archive_csv(dir.filePath(QStringLiteral("m.csv")), month.rows, &error); });
    std::printf(
        "(a) a month (%zu rows, 2 channels): ledger %.3f ms, PDF %.1f ms, XLSX %.1f ms (best of 20/5/5; "
        "medians %.3f, %.1f, %.1f); the archive CSV of the same records %.2f ms: PDF %.0fx, XLSX %.0fx it\n",
        made.rows.size(), make_best, pdf_best, xlsx_best, make_median, pdf_median, xlsx_median, csv_best,
        pdf_best / csv_best, xlsx_best / csv_best);

    // The window without a link (nothing read): each tick rebuilds the ledger and redraws the preview.
    {
        LedgerWindow window(archive::daily, month.records);
        window.show();
        QApplication::processEvents();
        grab(window, "ledger-month.png");
        auto* tick = window.findChild<QCheckBox*>(QStringLiteral("channel_3"));
        const auto [tick_best, tick_median] = time_ms(10, [&] {
            tick->click();
            QApplication::processEvents();
        });
        std::printf(
            "(b) a channel ticked in the ledger window, the preview redrawn: best %.1f ms, median %.1f ms of "
            "10\n",
            tick_best, tick_median);
    }

    const Read hours = read(archive::hourly, at("01/01/23 00:00:00"), 12000, 3600);
    const ledger::Ledger long_one = ledger::make_ledger(archive::hourly, hours.records, {1, 2}, id);
    QByteArray pdf;
    const auto [long_pdf, long_pdf_median] = time_ms(3, [&] { pdf = ledger::pdf_bytes(long_one); });
    const auto [long_xlsx, long_xlsx_median] =
        time_ms(3, [&] { ledger::save_xlsx(dir.filePath(QStringLiteral("h.xlsx")), long_one, &error); });
    const auto [long_csv, long_csv_median] =
        time_ms(3, [&] { archive::save_archive_csv(dir.filePath(QStringLiteral("h.csv")), hours.rows, &error); });
    std::printf(
        "(c) 12,000 hourly rows: PDF %.0f ms (%.1f MB), XLSX %.0f ms, the archive CSV %.0f ms (best of 3; "
        "medians %.0f, %.0f, %.0f)\n",
        long_pdf, static_cast<double>(pdf.size()) / 1e6, long_xlsx, long_csv, long_pdf_median, long_xlsx_median,
        long_csv_median);
    {
        QElapsedTimer opened;
        opened.start();
        LedgerWindow window(archive::hourly, hours.records);
        window.show();
        QApplication::processEvents();
        const double open_ms = static_cast<double>(opened.nsecsElapsed()) / 1e6;
        grab(window, "ledger-hours.png");
        auto* tick = window.findChild<QCheckBox*>(QStringLiteral("channel_3"));
        const auto [tick_best, tick_median] = time_ms(5, [&] {
            tick->click();
            QApplication::processEvents();
        });
        // The peer: Qt's print preview of the same ledger, which records every page on each change.
        QPrinter printer(QPrinter::HighResolution);
        printer.setPageLayout(ledger::page_layout());
        QPrintPreviewWidget qt_preview(&printer);
        QObject::connect(&qt_preview, &QPrintPreviewWidget::paintRequested,
                         [&](QPrinter* on) { ledger::paint_ledger(*on, window.ledger()); });
        qt_preview.resize(1080, 780);
        qt_preview.show();
        QApplication::processEvents();
        const auto [qt_best, qt_median] = time_ms(1, [&] {
            qt_preview.updatePreview();
            QApplication::processEvents();
        });
        std::printf(
            "    the ledger window over them: opened in %.0f ms; a tick %.0f ms (target ≤ 100 ms; median %.0f of 5), "
            "Qt's print preview of the same %d pages %.0f ms\n",
            open_ms, tick_best, tick_median, qt_preview.pageCount(), qt_best);

        // A save keeps the window responsive: the longest wait of a 10 ms timer on the GUI thread during the save
        // through the window (off the GUI thread, the progress dialog after half a second) and during the same save
        // made on the GUI thread.
        const QString saved = dir.filePath(QStringLiteral("w.pdf"));
        tamris::ui::set_save_file_handler([saved](const tamris::ui::SaveFileRequest&) { return saved; });
        tamris::ui::set_box_handler([](const tamris::ui::BoxRequest&) { return true; });
        const auto longest_wait = [](const std::function<void()>& work) {
            QElapsedTimer since;
            double longest = 0;
            QTimer beat;
            beat.setInterval(10);
            QObject::connect(&beat, &QTimer::timeout, [&] {
                longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
                since.restart();
            });
            QElapsedTimer took;
            took.start();
            since.start();
            beat.start();
            work();
            longest = std::max(longest, static_cast<double>(since.nsecsElapsed()) / 1e6);
            return std::pair{longest, static_cast<double>(took.nsecsElapsed()) / 1e6};
        };
        const auto [window_wait, window_took] =
            longest_wait([&] { window.findChild<QPushButton*>(QStringLiteral("save_pdf"))->click(); });
        const auto [gui_wait, gui_took] = longest_wait([&] { ledger::save_pdf(saved, window.ledger(), &error); });
        std::printf(
            "    its PDF saved: the GUI thread's longest wait %.0f ms through the window (save %.0f ms, off the GUI "
            "thread), %.0f ms when saved on the GUI thread (save %.0f ms)\n",
            window_wait, window_took, gui_wait, gui_took);
    }
    return 0;
}
