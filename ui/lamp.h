// A round state light: grey while its flag is clear, red while it is set (channel and heat-system state bits).
#pragma once
#include <QWidget>

namespace tamris::ui {

class Lamp : public QWidget {
    Q_OBJECT
public:
    explicit Lamp(QWidget* parent = nullptr, int diameter = 16);

    bool isOn() const { return on_; }
    void setOn(bool on);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    bool on_ = false;
    int diameter_;
};

}  // namespace tamris::ui
