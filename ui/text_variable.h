// A small observable text: every write, even of the same text, reaches each observer once, on the GUI thread, in
// the order of the writes.
#pragma once
#include <QObject>
#include <QString>
#include <functional>
#include <vector>

namespace tamris::ui {

class TextVariable : public QObject {
    Q_OBJECT
public:
    // `status` is the value config::status_command had when the write was made (on whatever thread).
    using Observer = std::function<void(const QString& text, int status)>;

    explicit TextVariable(QString initial = {}, QObject* parent = nullptr);

    QString get() const;  // GUI thread
    // From the GUI thread: stores and notifies at once. From any other thread: handed to the GUI thread, with the
    // current config::status_command, and processed there in order.
    void set(const QString& text);
    // Writes the current text again (a button's own caption), from any thread; the text is taken when the GUI
    // thread processes the write, so a worker needs no copy of it.
    void rewrite();
    void observe(Observer observer);  // GUI thread

signals:
    void changed(const QString& text);  // after every write, on the GUI thread (widgets bind to this)

private:
    void apply(const QString& text, int status);
    QString text_;
    std::vector<Observer> observers_;
};

}  // namespace tamris::ui
