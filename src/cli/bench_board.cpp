/*
 * Keeps the text lines of a bench and shows those not marked as gone as one block on the shared
 * console output. Changes of text are gathered by a single-shot timer, while adding, removing and
 * resuming draw at once.
 */
#include "cli/bench_board.h"

#include "services/console_output.h"

namespace hv::cli {

BenchBoard::BenchBoard(QObject *parent) : QObject(parent)
{
    m_redraw.setSingleShot(true);
    m_redraw.setInterval(100);
    connect(&m_redraw, &QTimer::timeout, this, &BenchBoard::draw);
}

BenchBoard::~BenchBoard() { services::ConsoleOutput::instance().showProgressBlock({}); }

int BenchBoard::addLine(const QString &text)
{
    m_lines.append(text);
    m_gone.append(false);
    draw();
    return int(m_lines.size()) - 1;
}

void BenchBoard::setLine(int index, const QString &text)
{
    if (index < 0 || index >= m_lines.size() || m_lines[index] == text)
        return;
    m_lines[index] = text;
    // A running timer is not started again: constant changes would otherwise put the redraw off
    // for ever.
    if (!m_redraw.isActive())
        m_redraw.start();
}

void BenchBoard::removeLine(int index)
{
    if (index < 0 || index >= m_lines.size())
        return;
    // The line is marked, not erased, so the indexes that addLine() gave to other products stay
    // valid.
    m_gone[index] = true;
    draw();
}

void BenchBoard::pause()
{
    m_paused = true;
    m_redraw.stop();
    services::ConsoleOutput::instance().showProgressBlock({});
}

void BenchBoard::resume()
{
    m_paused = false;
    draw();
}

void BenchBoard::draw()
{
    m_redraw.stop();
    if (m_paused)
        return;
    QStringList shown;
    for (qsizetype i = 0; i < m_lines.size(); ++i)
        if (!m_gone[i])
            shown.append(m_lines[i]);
    services::ConsoleOutput::instance().showProgressBlock(shown);
}

} // namespace hv::cli
