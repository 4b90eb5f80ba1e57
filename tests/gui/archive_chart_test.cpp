// The archive chart against the virtual device over the real library: its lines hold exactly the table's values
// (difference mode included) with gaps at lost records, on screen too, it follows the table as records arrive and when
// it is emptied, keeps the chosen columns, zooms, saves PNG, and closes with the main window.
#include <gtest/gtest.h>

#include <QCategoryAxis>
#include <QChart>
#include <QChartView>
#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QImage>
#include <QLineEdit>
#include <QListWidget>
#include <QMouseEvent>
#include <QPointer>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <QTemporaryDir>
#include <QValueAxis>
#include <QWheelEvent>
#include <memory>
#include <string>
#include <vector>

#include "archive/record.h"
#include "charts/archive_chart.h"
#include "charts/line_colour.h"
#include "link/config.h"
#include "link/dates.h"
#include "link/device_library.h"
#include "link/number_text.h"
#include "tabs/archives.h"
#include "tests/support/file_size_limit.h"
#include "tests/support/gui_support.h"
#include "tests/support/link_session.h"
#include "tests/support/sim_fixture.h"
#include "tests/support/tab_fixture.h"
#include "ui/file_dialog.h"

namespace archive_chart_test {

using tamris::charts::ArchiveChartWindow;
using tamris::test::settle;
using tamris::test::wait_until;
namespace archive = tamris::archive;

constexpr int archives_index = 7;
long long at(const char* text) { return *tamris::date_to_seconds(text); }

// Columns of each kind: heat 1 of heat system 1 and the total heat (differences), a work time (hours), a
// temperature and a pressure (hundredths).
const std::vector<int> chosen_columns = {2, 5, 33, 34, 60};

using Runs = std::vector<std::vector<std::pair<double, double>>>;

class ArchiveChart : public tamris::test::SimTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(tamris::test::open_tab_link(sim, 100'000));
        config::tab_num = archives_index;
        config::error_archive = 0;
        config::flag_stop_read_arch = 0;
        sim.model().setClock(static_cast<std::uint32_t>(at("20/03/24 12:30:00")));
        main = std::make_unique<QWidget>();
        tab = new Tab5(archives_index, main.get());
        main->resize(1400, 760);
        main->show();
    }
    void TearDown() override {
        main.reset();
        tamris::test::close_link();
        tamris::ui::set_save_file_handler({});
    }

    template <class W>
    W* widget(QObject* in, const char* name) {
        return tamris::test::find_widget<W>(in, QString::fromLatin1(name));
    }
    void type(const char* name, const char* text) {
        auto* entry = widget<QLineEdit>(tab, name);
        entry->selectAll();
        entry->insert(QString::fromLatin1(text));
    }
    void startRead(const char* from, const char* to) {
        type("date_from", from);
        type("date_to", to);
        widget<QPushButton>(tab, "read_archive")->click();
    }
    void read(const char* from, const char* to) {
        startRead(from, to);
        ASSERT_TRUE(wait_until([this] { return !tab->reading(); }, std::chrono::seconds(30)));
        settle();
    }
    ArchiveChartWindow* openChart() {
        widget<QPushButton>(tab, "chart")->click();
        auto* window = tab->findChild<ArchiveChartWindow*>();
        EXPECT_NE(window, nullptr);
        return window;
    }
    QAbstractItemModel* table() { return widget<QTableView>(tab, "archive_table")->model(); }
    QString cell(int row, int column) { return table()->data(table()->index(row, column)).toString(); }

    // The table's column as the chart must draw it, read from the texts on screen: one run per stretch of
    // records without a lost one between them (a shown absent row, or an hour missing from the times).
    Runs tableRuns(int column, double period = 3600) {
        Runs runs;
        bool broken = true;
        double last_time = 0;
        for (int row = 0; row < table()->rowCount(); ++row) {
            if (cell(row, column) == QString::fromUtf8(archive::no_archive_entry)) {
                broken = true;
                continue;
            }
            const double time = static_cast<double>(*tamris::date_to_seconds(cell(row, 1).toStdString()));
            const auto value = tamris::parse_number(cell(row, column).toStdString());
            EXPECT_TRUE(value.has_value()) << cell(row, column).toStdString();
            if (row > 0 && time - last_time != period) broken = true;
            last_time = time;
            if (broken) runs.emplace_back();
            broken = false;
            runs.back().emplace_back(time, *value);
        }
        return runs;
    }
    static Runs chartRuns(const std::vector<tamris::charts::Segment>& drawn) {
        Runs runs;
        for (const auto& run : drawn) {
            runs.emplace_back();
            for (const QPointF& p : run) runs.back().emplace_back(p.x(), p.y());
        }
        return runs;
    }

    // Whether any of `columns`' lines is painted within the plot area at record time `time`, read from the chart
    // view's own pixels.
    bool painted(ArchiveChartWindow* chart, double time, const std::vector<int>& columns) {
        QChart* c = chart->chart();
        auto* view = widget<QChartView>(chart, "chart_view");
        const QImage image = view->viewport()->grab().toImage();
        const QRectF area = c->plotArea();
        const double x = c->mapToPosition(QPointF(time, 0), c->series().front()).x();
        const QPoint top = view->mapFromScene(c->mapToScene(QPointF(x, area.top() + 1)));
        const QPoint bottom = view->mapFromScene(c->mapToScene(QPointF(x, area.bottom() - 1)));
        for (int y = top.y(); y <= bottom.y(); ++y)
            for (int column : columns)
                if (image.pixelColor(top.x(), y) == tamris::charts::line_colour(column)) return true;
        return false;
    }

    std::unique_ptr<QWidget> main;  // stands for the main window
    Tab5* tab = nullptr;
    tamris::test::BoxRecorder boxes;
};

struct ModeRow {
    const char* name;
    bool show_absent;
    bool difference;
};
void PrintTo(const ModeRow& row, std::ostream* out) { *out << row.name; }

class ArchiveChartModes : public ArchiveChart, public ::testing::WithParamInterface<ModeRow> {};

// Eight hours of which 10:00 is lost on the device; the chart is open before the read, so every point came as
// the records arrived.
TEST_P(ArchiveChartModes, SeriesHoldTheTablesValuesWithAGapAtTheLostRecord) {
    sim.model().markAbsent(1, static_cast<std::uint32_t>(at("15/03/24 10:00:00")), 1769903999);
    if (GetParam().show_absent) widget<QCheckBox>(tab, "enabled1")->click();
    if (GetParam().difference) widget<QCheckBox>(tab, "enabled2")->click();
    ArchiveChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    for (int column : chosen_columns) chart->setChosen(column, true);
    read("15/03/24 07:00:00", "15/03/24 15:00:00");
    ASSERT_EQ(table()->rowCount(), GetParam().show_absent ? 8 : 7);
    chart->flush();

    for (int column : chosen_columns) {
        SCOPED_TRACE(column);
        const Runs expected = tableRuns(column);
        ASSERT_EQ(expected.size(), 2u) << "07:00 to 09:00, then 11:00 to 14:00";
        EXPECT_EQ(expected[0].size(), 3u);
        EXPECT_EQ(chartRuns(chart->runsOf(column)), expected);
    }
    // And so on screen: the lines stop at 09:00 and go on from 11:00.
    settle();
    for (const char* time : {"15/03/24 07:30:00", "15/03/24 08:30:00", "15/03/24 11:30:00", "15/03/24 13:30:00"})
        EXPECT_TRUE(painted(chart, static_cast<double>(at(time)), chosen_columns)) << time;
    for (const char* time : {"15/03/24 09:20:00", "15/03/24 10:00:00", "15/03/24 10:40:00"})
        EXPECT_FALSE(painted(chart, static_cast<double>(at(time)), chosen_columns)) << time;
    // What the difference mode does to the table reaches the chart: heat 1's second point is an increase.
    const double second = chart->runsOf(2).front().at(1).y();
    if (GetParam().difference)
        EXPECT_LT(second, 100.0);
    else
        EXPECT_GT(second, 1000.0);
}

INSTANTIATE_TEST_SUITE_P(Modes, ArchiveChartModes,
                         ::testing::Values(ModeRow{"plain", false, false}, ModeRow{"absent_shown", true, false},
                                           ModeRow{"difference", false, true},
                                           ModeRow{"difference_absent_shown", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveChart, ListsOnlyNumericColumnsAndKeepsTheChoiceWhileOpen) {
    ArchiveChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    auto* list = widget<QListWidget>(chart, "chart_columns");
    ASSERT_NE(list, nullptr);
    // 61 columns less the row number, the time, three heat-system and seven point state words.
    EXPECT_EQ(list->count(), 61 - 2 - 3 - 7);
    for (int i = 0; i < list->count(); ++i) EXPECT_FALSE(list->item(i)->text().contains(QStringLiteral("Слово")));
    EXPECT_TRUE(chart->chosen(2));

    chart->setChosen(2, false);
    chart->setChosen(37, true);  // Масса 1
    read("15/03/24 07:00:00", "15/03/24 10:00:00");
    // A second read and a sub-tab change keep the choice; the window is one for the tab.
    widget<QTabWidget>(tab, "archive_kinds")->setCurrentIndex(1);
    settle();
    EXPECT_EQ(openChart(), chart);
    EXPECT_TRUE(chart->chosen(37));
    EXPECT_FALSE(chart->chosen(2));
    // The table of the new view is empty, and so is the chart.
    chart->flush();
    EXPECT_TRUE(chart->runsOf(37).empty());
    read("10/03/24 00:00:00", "14/03/24 00:00:00");
    chart->flush();
    ASSERT_EQ(table()->rowCount(), 4);
    EXPECT_EQ(chartRuns(chart->runsOf(37)), tableRuns(37, 86400));
    // A column ticked after the read is drawn from the rows already there.
    chart->setChosen(33, true);
    chart->flush();
    ASSERT_EQ(chart->runsOf(33).size(), 1u);
    EXPECT_EQ(chart->runsOf(33).front().size(), 4);
}

TEST_F(ArchiveChart, DrawsRecordsWhileTheyArriveWithoutWaitingForTheEnd) {
    sim.model().set(400003, 40);  // a slow device: 40 ms after each request
    ArchiveChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    startRead("15/03/24 00:00:00", "15/03/24 20:00:00");
    ASSERT_TRUE(wait_until([&] {
        const auto runs = chart->runsOf(2);
        return !runs.empty() && runs.front().size() >= 3;
    }));
    EXPECT_TRUE(tab->reading());
    widget<QPushButton>(tab, "cancel_archive")->click();
    ASSERT_TRUE(wait_until([this] { return !tab->reading(); }));
}

TEST_F(ArchiveChart, ZoomsWithTheWheelAndTheRubberBandAndResets) {
    ArchiveChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    read("14/03/24 00:00:00", "16/03/24 00:00:00");
    chart->flush();
    settle();
    auto* axis = qobject_cast<QCategoryAxis*>(chart->chart()->axes(Qt::Horizontal).front());
    ASSERT_NE(axis, nullptr);
    const double full_min = axis->min(), full_max = axis->max();
    EXPECT_EQ(full_min, static_cast<double>(at("14/03/24 00:00:00")));
    EXPECT_EQ(full_max, static_cast<double>(at("15/03/24 23:00:00")));
    EXPECT_GE(axis->categoriesLabels().size(), 2);

    auto* view = widget<QChartView>(chart, "chart_view");
    const QPointF centre = view->mapFromScene(chart->chart()->mapToScene(chart->chart()->plotArea().center()));
    QWheelEvent wheel(centre, view->mapToGlobal(centre), {}, {0, 240}, Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase,
                      false);
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    settle();
    EXPECT_TRUE(chart->chart()->isZoomed());
    EXPECT_NEAR(axis->max() - axis->min(), (full_max - full_min) * 0.64, 60.0);
    EXPECT_GT(axis->min(), full_min);
    EXPECT_LT(axis->max(), full_max);

    // A rubber band over the left half of what is shown.
    chart->resetZoom();
    settle();
    const QRectF area = chart->chart()->plotArea();
    const QPoint from = view->mapFromScene(chart->chart()->mapToScene(area.topLeft() + QPointF(1, 1)));
    const QPoint to = view->mapFromScene(chart->chart()->mapToScene(QPointF(area.center().x(), area.bottom() - 1)));
    QMouseEvent press(QEvent::MouseButtonPress, from, view->mapToGlobal(from), Qt::LeftButton, Qt::LeftButton, {});
    QMouseEvent move(QEvent::MouseMove, to, view->mapToGlobal(to), Qt::NoButton, Qt::LeftButton, {});
    QMouseEvent release(QEvent::MouseButtonRelease, to, view->mapToGlobal(to), Qt::LeftButton, {}, {});
    QCoreApplication::sendEvent(view->viewport(), &press);
    QCoreApplication::sendEvent(view->viewport(), &move);
    QCoreApplication::sendEvent(view->viewport(), &release);
    settle();
    EXPECT_TRUE(chart->chart()->isZoomed());
    EXPECT_NEAR(axis->min(), full_min, (full_max - full_min) * 0.02);
    EXPECT_NEAR(axis->max(), (full_min + full_max) / 2, (full_max - full_min) * 0.02);

    // A new read starts on its whole range; records arriving do not undo the user's zoom; "Сбросить масштаб" gives
    // back the whole range.
    sim.model().set(400003, 40);  // a slow device: 40 ms after each request
    startRead("16/03/24 00:00:00", "16/03/24 20:00:00");
    const auto points = [&] {
        const auto runs = chart->runsOf(2);
        return runs.empty() ? 0 : runs.front().size();
    };
    ASSERT_TRUE(wait_until([&] { return points() >= 3; }));
    EXPECT_FALSE(chart->chart()->isZoomed());
    EXPECT_EQ(axis->min(), static_cast<double>(at("16/03/24 00:00:00")));
    QCoreApplication::sendEvent(view->viewport(), &wheel);
    const double zoomed_min = axis->min(), zoomed_max = axis->max();
    const int seen = points();
    ASSERT_TRUE(wait_until([&] { return points() >= seen + 3; }));
    EXPECT_EQ(axis->min(), zoomed_min);
    EXPECT_EQ(axis->max(), zoomed_max);
    widget<QPushButton>(tab, "cancel_archive")->click();
    ASSERT_TRUE(wait_until([this] { return !tab->reading(); }));
    settle();
    chart->flush();
    widget<QPushButton>(chart, "reset_zoom")->click();
    EXPECT_FALSE(chart->chart()->isZoomed());
    EXPECT_EQ(axis->min(), static_cast<double>(at("16/03/24 00:00:00")));
    EXPECT_EQ(axis->max(), chart->runsOf(2).back().back().x());
    EXPECT_GT(axis->max(), zoomed_max);
}

struct SaveRow {
    const char* name;
    bool writable;
    bool disk_full = false;  // an old file there, and room for less than the picture
};
void PrintTo(const SaveRow& row, std::ostream* out) { *out << row.name; }
class ArchiveChartSave : public ArchiveChart, public ::testing::WithParamInterface<SaveRow> {};

TEST_P(ArchiveChartSave, SavesThePictureAsPngOrSaysWhy) {
    ArchiveChartWindow* chart = openChart();
    ASSERT_NE(chart, nullptr);
    read("15/03/24 07:00:00", "15/03/24 12:00:00");
    QTemporaryDir dir;
    const QString path = GetParam().writable ? dir.filePath(QStringLiteral("chart.png"))
                                             : dir.filePath(QStringLiteral("missing/chart.png"));
    tamris::ui::SaveFileRequest asked;
    tamris::ui::set_save_file_handler([&](const tamris::ui::SaveFileRequest& request) {
        asked = request;
        return path;
    });
    const QByteArray old_file = "the old picture";
    if (GetParam().disk_full) {
        QFile old(path);
        ASSERT_TRUE(old.open(QIODevice::WriteOnly));
        old.write(old_file);
        old.close();
        boxes.answerQuestions(true);  // "Файл существует. Перезаписать ?"
        const tamris::test::FileSizeLimit room(1024);
        widget<QPushButton>(chart, "save_png")->click();
    } else {
        widget<QPushButton>(chart, "save_png")->click();
    }
    EXPECT_EQ(asked.default_suffix, QStringLiteral("png"));
    if (GetParam().disk_full) {
        ASSERT_FALSE(boxes.boxes().empty());
        EXPECT_EQ(boxes.boxes().back().kind, tamris::ui::BoxKind::error);
        EXPECT_TRUE(boxes.boxes().back().text.startsWith(QStringLiteral("График не сохранен\n")));
        QFile kept(path);
        ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
        EXPECT_EQ(kept.readAll(), old_file) << "a picture cut off by a full disk never replaces the old file";
        EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("chart.png")});
        return;
    }
    ASSERT_EQ(boxes.boxes().size(), 1u);
    if (GetParam().writable) {
        EXPECT_EQ(boxes.boxes()[0].text, QStringLiteral("График сохранен"));
        QImage image(path);
        EXPECT_FALSE(image.isNull());
        EXPECT_GT(image.width(), 300);
    } else {
        EXPECT_EQ(boxes.boxes()[0].kind, tamris::ui::BoxKind::error);
        EXPECT_TRUE(boxes.boxes()[0].text.startsWith(QStringLiteral("График не сохранен\n")));
        EXPECT_FALSE(QFile::exists(path));
    }
}

INSTANTIATE_TEST_SUITE_P(Files, ArchiveChartSave,
                         ::testing::Values(SaveRow{"written", true}, SaveRow{"directory_missing", false},
                                           SaveRow{"disk_full", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ArchiveChart, IsASeparateWindowThatClosesAndGoesWithTheMainWindow) {
    QPointer<ArchiveChartWindow> chart = openChart();
    ASSERT_NE(chart, nullptr);
    EXPECT_TRUE(chart->isWindow());
    EXPECT_TRUE(chart->isVisible());
    EXPECT_NE(chart->window(), main->window());
    main->close();
    EXPECT_FALSE(chart->isVisible());
    main.reset();
    EXPECT_TRUE(chart.isNull());
}

}  // namespace archive_chart_test
