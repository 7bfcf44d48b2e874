#pragma once

#include <QObject>

namespace hv::ui {

// Whether the user is working by keyboard: set by a key press, cleared by a mouse press or a
// touch. Screens that move the focus themselves (a dialog closing, a panel opening) show the
// focus ring only for keyboard users, as a control reached with Tab does.
class InputMode : public QObject {
    Q_OBJECT
    Q_PROPERTY(bool keyboard READ keyboard NOTIFY changed)
public:
    explicit InputMode(QObject *parent = nullptr);
    bool keyboard() const { return m_keyboard; }
    // Follows one event (the application's event filter calls it; tests call it directly).
    void observe(const QEvent *event);

signals:
    void changed();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_keyboard = false;
};

} // namespace hv::ui
