/*
 * Tracks whether the latest press came from the keyboard or from a pointer, signalling only when
 * that changes.
 */
#include "ui/shell/input_mode.h"

#include <QEvent>

namespace hv::ui {

InputMode::InputMode(QObject *parent) : QObject(parent) {}

void InputMode::observe(const QEvent *event)
{
    bool keyboard = m_keyboard;
    switch (event->type()) {
    case QEvent::KeyPress: keyboard = true; break;
    case QEvent::MouseButtonPress:
    case QEvent::TouchBegin: keyboard = false; break;
    // Other events, such as mouse moves and key releases, leave the mode alone.
    default: return;
    }
    if (keyboard == m_keyboard)
        return;
    m_keyboard = keyboard;
    emit changed();
}

bool InputMode::eventFilter(QObject *watched, QEvent *event)
{
    observe(event);
    return QObject::eventFilter(watched, event);
}

} // namespace hv::ui
