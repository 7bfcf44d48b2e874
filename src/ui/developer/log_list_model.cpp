/*
 * Holds the records behind a QML list and maps each row to its text, colour and level value.
 * reset() swaps the whole content, while append() announces new rows at the end so that the view
 * can keep the ones it has. The dark flag changes colours only.
 */
#include "ui/developer/log_list_model.h"

namespace hv::ui {

using services::LogLevel;
using services::levelValue;

int LogListModel::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent, meaning a row, has no children.
    return parent.isValid() ? 0 : int(m_records.size());
}

QVariant LogListModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid() || index.row() < 0 || index.row() >= int(m_records.size()))
        return {};
    const services::LogRecord &record = m_records[std::size_t(index.row())];
    switch (role) {
    case Qt::DisplayRole:
    case LineRole:
        return record.line();
    case ColorRole:
        return lineColour(levelValue(record.level), m_dark);
    case LevelRole:
        return levelValue(record.level);
    default:
        return {};
    }
}

QHash<int, QByteArray> LogListModel::roleNames() const
{
    return {{LineRole, "line"}, {ColorRole, "lineColor"}, {LevelRole, "level"}};
}

void LogListModel::reset(std::vector<services::LogRecord> records)
{
    beginResetModel();
    m_records = std::move(records);
    endResetModel();
    ++m_changes;
    emit countChanged();
}

void LogListModel::append(std::vector<services::LogRecord> records)
{
    // An empty batch would announce a last row that lies before the first.
    if (records.empty())
        return;
    const int first = int(m_records.size());
    // The last row is inclusive: 3 records added to 10 are rows 10 to 12.
    beginInsertRows({}, first, first + int(records.size()) - 1);
    m_records.insert(m_records.end(), std::make_move_iterator(records.begin()), std::make_move_iterator(records.end()));
    endInsertRows();
    ++m_changes;
    emit countChanged();
}

QString LogListModel::text() const
{
    QStringList lines;
    lines.reserve(qsizetype(m_records.size()));
    for (const services::LogRecord &record : m_records)
        lines << record.line();
    return lines.join(QLatin1Char('\n'));
}

void LogListModel::setDark(bool dark)
{
    if (dark == m_dark)
        return;
    m_dark = dark;
    emit darkChanged();
    // An empty list is skipped because its range would end at row -1.
    if (!m_records.empty())
        emit dataChanged(index(0), index(int(m_records.size()) - 1), {ColorRole});
}

QColor LogListModel::lineColour(int value, bool dark)
{
    // Tested from the highest threshold down, so the first match decides.
    if (value >= levelValue(LogLevel::Severe))
        return dark ? QColor(0xEF, 0x53, 0x50) : QColor(0xD3, 0x2F, 0x2F);
    if (value >= levelValue(LogLevel::Warning))
        return dark ? QColor(0xFF, 0xA7, 0x26) : QColor(0xEF, 0x6C, 0x00);
    // Adding 0.5 rounds the alpha to the nearest integer: 0.87 * 255 is 221.85, which becomes 222.
    if (value >= levelValue(LogLevel::Info))
        return dark ? QColor(255, 255, 255, int(0.70 * 255 + 0.5)) : QColor(0, 0, 0, int(0.87 * 255 + 0.5));
    return dark ? QColor(0x9E, 0x9E, 0x9E) : QColor(0x61, 0x61, 0x61);
}

} // namespace hv::ui
