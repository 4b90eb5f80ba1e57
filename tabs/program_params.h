// The connection tab: link settings, the connect/close procedures and the device's identification request.
#pragma once
#include <QByteArray>
#include <QFrame>
#include <QString>
#include <cstdint>
#include <vector>

#include "ui/text_variable.h"

class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

inline constexpr int adress_settings_reg = 400001;  // the device's own bus address, read as the connection probe

// CRC-16/MODBUS: reflected polynomial 0xA001, initial value 0xFFFF, no final inversion.
std::uint16_t crc16_generator_hex(const QByteArray& bytes);
// Report Server ID request: address, 17, CRC low byte, CRC high byte.
QByteArray identification_request(int address);
// The identification text of a 24-byte answer: without address, function and byte count, and without the run
// indicator and CRC.
QByteArray parse_answer(const QByteArray& bytes);

// Outcome of the raw identification exchange on a second handle to the port.
struct Identification {
    enum class Outcome { ok, cannot_open, io_failed, no_reply, short_reply };
    Outcome outcome = Outcome::cannot_open;
    QByteArray answer;  // what arrived, at most 24 bytes
};
// Opens `port` (8N1 at `baud`), sends `request` one byte at a time and reads the 24-byte answer, waiting at most
// `wait_seconds` for all of it. Marks config::flag_connection once the port is open.
Identification exchange_identification(const QString& port, int baud, const QByteArray& request, double wait_seconds);

class Tab7 : public QFrame {
    Q_OBJECT
public:
    enum class Action { submit, close };

    explicit Tab7(QWidget* parent = nullptr);

    void submit();            // connect procedure
    void close_connection();  // close procedure
    void closeLink();         // the part both close procedures share: the library's link, return_code, answer label
    void change_con_state();  // the open state: caption "Закрыть", button runs close_connection
    void update_ports();      // port choices from the system's serial ports, keeping the typed text

    Action buttonAction() const { return action_; }
    void setButtonAction(Action action) { action_ = action; }
    QString answerText() const;
    const QString& answer_parsed() const { return answer_parsed_; }

    std::vector<tamris::ui::TextVariable*> commandVariables();  // none: outcomes go to the answer label

    tamris::ui::TextVariable textvariable_connection{QStringLiteral("Соединение")};

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void press();
    void showAnswer(const QString& text);
    void identify(int address, const QString& port, int baud, double reply_seconds);

    QPushButton* chanel_connection;
    QLineEdit* adress_device;
    QComboBox* COM_port_choice;
    QComboBox* rate_choice;
    QLineEdit* bite_time;
    QLineEdit* wait_response;
    QLineEdit* count_request;
    QLabel* answer_label;

    Action action_ = Action::submit;
    QString answer_parsed_;
};
