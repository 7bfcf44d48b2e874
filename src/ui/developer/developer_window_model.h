#pragma once

#include "services/log_level.h"
#include "services/log_record.h"
#include "ui/developer/developer_window_services.h"
#include "ui/developer/log_list_model.h"

#include <QtQml/qqmlregistration.h>
#include <QObject>
#include <QStringList>
#include <QTimer>

#include <vector>

namespace hv::ui {

// The developer window's rules: the live log with its level filter and 75 ms batches, the
// auto-scroll that stops when the user scrolls away from the end, and the developer actions
// (copy, download and decrypt logs, clear the firmware cache, preview the update dialog).
// Exists while the panel is open. Logger DevWindow.
class DeveloperWindowModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(QStringList levelNames READ levelNames CONSTANT)
    Q_PROPERTY(int levelIndex READ levelIndex WRITE setLevelIndex NOTIFY levelIndexChanged)
    Q_PROPERTY(hv::ui::LogListModel *lines READ lines CONSTANT)
    Q_PROPERTY(bool autoScroll READ autoScroll NOTIFY autoScrollChanged)
    Q_PROPERTY(bool clearing READ clearing NOTIFY busyChanged)
    Q_PROPERTY(bool decrypting READ decrypting NOTIFY busyChanged)
    Q_PROPERTY(bool hookSet READ hookSet NOTIFY hookSetChanged)
public:
    // The list is this far from its end, in pixels, before auto-scroll stops.
    static constexpr double kAutoScrollSlack = 20.0;

    explicit DeveloperWindowModel(DeveloperWindowServices services, QObject *parent = nullptr);
    ~DeveloperWindowModel() override;

    static QStringList levelNames();
    static services::LogLevel levelAt(int index);

    int levelIndex() const { return m_levelIndex; }
    void setLevelIndex(int index);
    LogListModel *lines() { return &m_lines; }
    LogListModel &lineModel() { return m_lines; }
    bool autoScroll() const { return m_autoScroll; }
    bool clearing() const { return m_clearing; }
    bool decrypting() const { return m_decrypting; }
    bool hookSet() const;
    std::size_t pendingCount() const { return m_pending.size(); }
    bool flushScheduled() const { return m_flushTimer.isActive(); }

    // The view was scrolled by the user; `distanceFromEnd` in pixels.
    Q_INVOKABLE void userScrolled(double distanceFromEnd);
    Q_INVOKABLE void resumeAutoScroll();
    Q_INVOKABLE void copyLog();
    Q_INVOKABLE void downloadLog();
    Q_INVOKABLE void decryptCustomerLog();
    Q_INVOKABLE void clearFirmwareCache();
    Q_INVOKABLE void showOtaDialog();
    // The first frame of the window was drawn: jump to the end.
    Q_INVOKABLE void shown();

signals:
    void levelIndexChanged();
    void autoScrollChanged();
    void busyChanged();
    void hookSetChanged();
    // The view jumps to its last line.
    void scrollToEnd();

private:
    void recordArrived(const services::LogRecord &record);
    void flush();
    std::vector<services::LogRecord> filtered(const std::vector<services::LogRecord> &records) const;
    void scrollToEndAfterFrame();
    QCoro::Task<> scrollAfterFrame();
    QCoro::Task<> decrypt();
    void save();

    DeveloperWindowServices m_services;
    LogListModel m_lines;
    std::vector<services::LogRecord> m_pending;
    QTimer m_flushTimer;
    int m_levelIndex = 0;
    bool m_autoScroll = true;
    bool m_clearing = false;
    bool m_decrypting = false;
};

} // namespace hv::ui
