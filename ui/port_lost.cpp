#include "ui/port_lost.h"

#include <QCoreApplication>
#include <QTimer>

#include "link/network_port.h"
#include "link/registers.h"

namespace tamris::ui {

namespace {

std::function<void()> handler;  // GUI thread only
bool pending = false;

}  // namespace

void set_port_lost_handler(std::function<void()> h) { handler = std::move(h); }

bool report_port_lost() {
    if (!tamris::port_lost()) return false;
    if (!pending && handler) {
        pending = true;
        QTimer::singleShot(0, QCoreApplication::instance(), [] {
            pending = false;
            if (handler) handler();
        });
    }
    return true;
}

QString port_lost_text(const QString& port) {
    // A gateway that closed its connection or stopped answering is not brought back by plugging anything in here.
    if (tamris::names_network(port.toStdString()))
        return QStringLiteral(
                   "Связь со шлюзом %1 потеряна: шлюз закрыл соединение или перестал отвечать. Соединение "
                   "закрыто; проверьте питание шлюза и его подключение к сети, затем нажмите «Соединение».")
            .arg(port);
    return QStringLiteral(
               "Порт %1 потерян: устройство связи отключено или недоступно. Соединение закрыто; подключите "
               "адаптер и нажмите «Соединение».")
        .arg(port);
}

}  // namespace tamris::ui
