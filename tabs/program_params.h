// The connection tab: link settings, the connect/close procedures, and the texts of the identification exchange.
#pragma once
#include <QFrame>
#include <QString>
#include <QStringList>
#include <functional>
#include <vector>

#include "link/session.h"
#include "ui/tab_frame.h"
#include "ui/text_variable.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

inline constexpr int adress_settings_reg = tamris::meter_probe_reg;  // the connection probe

// The paths matching a glob `pattern` (the tab lists "/dev/ttyUSB*"), in the order the directory lists them.
QStringList usb_ports(const char* pattern);
inline constexpr const char* usb_port_pattern = "/dev/ttyUSB*";

// The gateways connected to last, most recent first, in the form the library takes (tcp://…, modbus-tcp://…): the
// port box lists them after the serial ports. Kept in the user's settings, the one thing kept between runs, since a
// gateway's address cannot be found by looking as an adapter's path can.
inline constexpr int remembered_gateway_count = 8;
QStringList remembered_gateways();
// Puts a connected port first in the list, when it names a gateway; a serial path is not kept.
void remember_gateway(const QString& port);
void forget_gateways();

class Tab7 : public tamris::ui::TabFrame {
    Q_OBJECT
public:
    enum class Action { submit, close };

    // The port box starts with the paths matching `port_pattern`.
    explicit Tab7(int index, QWidget* parent = nullptr, const char* port_pattern = usb_port_pattern);

    void submit();            // connect procedure
    void close_connection();  // close procedure
    void closeLink();         // the part both close procedures share: the library's link, return_code, answer label
    void change_con_state();  // the open state: caption "Закрыть", button runs close_connection
    void update_ports();      // port choices from the system's serial ports, keeping the typed text

    Action buttonAction() const { return action_; }
    void setButtonAction(Action action) { action_ = action; }
    QString answerText() const;
    const QString& answer_parsed() const { return answer_parsed_; }
    // The port of the last successful connect, as the library was given it.
    const QString& connectedPort() const { return connected_port_; }

    tamris::ui::TextVariable textvariable_connection{QStringLiteral("Соединение")};
    // Run by closeLink() before the link goes: the window stops every live reading there, quietly (a reading cut
    // off by the close would otherwise end with its error box while the link is being closed on purpose).
    std::function<void()> before_close;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void press();
    void showAnswer(const QString& text, const QString& detail = {});
    // The answer to a connect that did not reach the meter, with its cause.
    void showFailure(const tamris::LineSettings& line, const tamris::MeterOpening& opening);
    // The box's choices: `serial` ports, then the remembered gateways; the text in the box stays.
    void listPorts(const QStringList& serial);
    void followPort(const QString& text);  // the rate means nothing to a gateway
    // The identification of a meter that answered the probe on `port`: open, or why not.
    void identified(const tamris::MeterOpening& opening, const QString& port);

    QPushButton* chanel_connection;
    QLineEdit* adress_device;
    QComboBox* COM_port_choice;
    QComboBox* rate_choice;
    QLineEdit* bite_time;
    QLineEdit* wait_response;
    QLineEdit* count_request;
    QLabel* answer_label;
    QLabel* answer_detail;

    QStringList serial_ports_;  // as last listed
    QString connected_port_;
    Action action_ = Action::submit;
    QString answer_parsed_;
};
