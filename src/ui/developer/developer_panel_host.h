#pragma once

#include "ui/developer/developer_window_model.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QPointer>

#include <functional>

namespace hv::ui {



// The host of the developer panel under every page: the open flag, the handle shown while the
// panel is closed in internal mode, and the toggle (handle, Ctrl+Shift+C, the window's Close)
// that asks for internal mode every time. The window's model exists exactly while it is open.
class DeveloperPanelHost : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(bool open READ isOpen NOTIFY openChanged)
    Q_PROPERTY(bool handleVisible READ handleVisible NOTIFY openChanged)
    Q_PROPERTY(hv::ui::DeveloperWindowModel *window READ windowModel NOTIFY openChanged)
public:
    static constexpr int kStripHeight = 250;

    DeveloperPanelHost(std::function<bool()> internalMode, DeveloperWindowServices services, QObject *parent = nullptr);
    ~DeveloperPanelHost() override;

    bool isOpen() const { return m_window != nullptr; }
    bool handleVisible() const;
    DeveloperWindowModel *windowModel() const { return m_window; }

    Q_INVOKABLE void toggle();

signals:
    void openChanged();

private:
    std::function<bool()> m_internalMode;
    DeveloperWindowServices m_services;
    QPointer<DeveloperWindowModel> m_window;
};

} // namespace hv::ui
