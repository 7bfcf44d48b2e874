#pragma once

#include "services/log_record.h"

#include <QtQml/qqmlregistration.h>
#include <QAbstractListModel>
#include <QColor>

#include <vector>

namespace hv::ui {

// The developer window's shown log lines: keeps the records and formats a line only when the
// view asks for it, so a long log costs a copy at opening and nothing per hidden line. Each
// reset or append is one change of the list, however many records it carries.
class LogListModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("made by the desktop")
    Q_PROPERTY(bool dark READ dark WRITE setDark NOTIFY darkChanged)
    Q_PROPERTY(int count READ count NOTIFY countChanged)
public:
    enum Role { LineRole = Qt::UserRole + 1, ColorRole, LevelRole };

    explicit LogListModel(QObject *parent = nullptr) : QAbstractListModel(parent) {}

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    void reset(std::vector<services::LogRecord> records);
    void append(std::vector<services::LogRecord> records);

    const std::vector<services::LogRecord> &records() const { return m_records; }
    int count() const { return int(m_records.size()); }
    // How many times the list changed (resets and appends), for tests and the benchmark.
    int changes() const { return m_changes; }
    // Every shown line, joined with a line break.
    QString text() const;

    bool dark() const { return m_dark; }
    void setDark(bool dark);

    // The line's colour for a level value: red from SEVERE, orange from WARNING, the text colour
    // from INFO, grey below.
    static QColor lineColour(int levelValue, bool dark);

signals:
    void darkChanged();
    void countChanged();

private:
    std::vector<services::LogRecord> m_records;
    int m_changes = 0;
    bool m_dark = false;
};

} // namespace hv::ui
