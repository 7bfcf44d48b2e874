/*
 * Finds products by key and writes the command lines that let a user pick one of several complete
 * products. productChoices takes out the options it replaces with argumentsWithout, adds --product
 * or -p, and lets commandLine quote each word through shellWord. choiceLines then lays the
 * finished choices out. Nothing here prints: the callers get values and text.
 */
#include "cli/product_option.h"

#include "cli/platform_words.h"
#include "serial/port_listing.h"

#include <QFileInfo>
#include <QRegularExpression>
#include <QStringList>

namespace hv::cli {

std::optional<registry::HalvorineProduct> productForOption(const QString &key)
{
    for (registry::HalvorineProduct p : registry::registeredProducts()) {
        // The given key is trimmed but the registered one is compared as it stands, so " VLT "
        // finds "vlt".
        if (registry::productRegistrationFor(p).key.compare(key.trimmed(), Qt::CaseInsensitive) == 0)
            return p;
    }
    return std::nullopt;
}

QString unknownProductText(const QString &key)
{
    QStringList keys;
    for (registry::HalvorineProduct p : registry::registeredProducts())
        keys << registry::productRegistrationFor(p).key;
    // Both values go in with one arg() call, so a "%2" typed in the key stays text and does not
    // take the list.
    return QStringLiteral("unknown product \"%1\". Known products: %2.").arg(key, keys.join(QStringLiteral(", ")));
}

namespace {

QString shellWord(const QString &word)
{
    // The pattern needs at least one character, so an empty word is quoted and keeps its place in
    // the line.
    static const QRegularExpression plain(QStringLiteral("^[A-Za-z0-9_@%+=:,./\\\\-]+$"));
#ifdef Q_OS_WIN
    if (plain.match(word).hasMatch())
        return word;
    QString printable;
    for (const QChar c : word)
        printable += c.isPrint() ? c : QChar(u'?');
    return QLatin1Char('"') + printable + QLatin1Char('"');
#else
    // The pattern admits backslashes for Windows paths, but this shell would read a bare one as an
    // escape, so such a word is quoted here.
    if (plain.match(word).hasMatch() && !word.contains(QLatin1Char('\\')))
        return word;
    bool control = false;
    for (const QChar c : word)
        control = control || !c.isPrint();
    if (!control) {
        QString escaped = word;
        // Nothing can be escaped inside single quotes, so a quote closes the string, adds an
        // escaped quote and opens it again: it's becomes 'it'\''s'.
        escaped.replace(QLatin1Char('\''), QLatin1String("'\\''"));
        return QLatin1Char('\'') + escaped + QLatin1Char('\'');
    }
    // $'...': the shell reads \xHH as the byte, so the line stays exact without the byte itself.
    QByteArray escaped;
    for (const char byte : word.toUtf8()) {
        const auto b = static_cast<unsigned char>(byte);
        // The quote and the backslash have a meaning of their own inside $'...', so they are
        // escaped too. A newline becomes \x0a, and bytes from 0x80 up pass unchanged, which keeps
        // UTF-8 letters whole.
        if (b < 0x20 || b == 0x7f || b == '\'' || b == '\\')
            escaped += QStringLiteral("\\x%1").arg(b, 2, 16, QLatin1Char('0')).toLatin1();
        else
            escaped += byte;
    }
    return QStringLiteral("$'") + QString::fromUtf8(escaped) + QLatin1Char('\'');
#endif
}

// The folder of links that holds exactly these ports among those listed, or none.
std::optional<QString> linkFolderOf(const QStringList &ports, const QList<sapi::ScanResult> &listed)
{
    // value(0) gives an empty string for an empty list, where indexing would run out of range.
    const QString folder = serial::portFolder(ports.value(0));
    if (folder.isEmpty())
        return std::nullopt;
    for (const QString &port : ports)
        if (serial::portFolder(port) != folder || !QFileInfo(port).isSymLink())
            return std::nullopt;
    // One more listed port in the folder rules the short form out: with links a and b wanted and c
    // listed beside them, the folder would name c as well.
    for (const sapi::ScanResult &result : listed)
        if (serial::portFolder(result.port) == folder && !ports.contains(result.port))
            return std::nullopt;
    return folder;
}

} // namespace

QStringList argumentsWithout(const QStringList &arguments, const QStringList &longNames)
{
    QStringList kept;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString &arg = arguments[i];
        bool dropped = false;
        for (const QString &name : longNames) {
            const QString longForm = QStringLiteral("--") + name;
            const QString shortForm = name == QLatin1String("port") ? QStringLiteral("-p") : QString();
            // The exact forms are tested first because "-p" also starts with "-p", and only they
            // have their value in the next argument. "-pX" and "--port=X" carry it themselves, so
            // nothing after them is skipped.
            if (arg == longForm || (!shortForm.isEmpty() && arg == shortForm)) {
                // The loop's own step then moves past the value; if the option came last, the
                // index lands beyond the end and the loop stops.
                ++i; // its value
                dropped = true;
            } else if (arg.startsWith(longForm + QLatin1Char('=')) || (!shortForm.isEmpty() && arg.startsWith(shortForm))) {
                dropped = true;
            }
            if (dropped)
                break;
        }
        if (!dropped)
            kept.append(arg);
    }
    return kept;
}

QString commandLine(const QStringList &words)
{
    QStringList line{platformWords().program};
    for (const QString &word : words)
        line.append(shellWord(word));
    return line.join(QLatin1Char(' '));
}

QList<ProductChoice> productChoices(const QList<sapi::ProductCandidate> &options, const QStringList &arguments,
                                    const QList<sapi::ScanResult> &listed)
{
    QList<ProductChoice> choices;
    for (const sapi::ProductCandidate &option : options) {
        // The count includes the option itself, so 1 means the product key alone tells it apart.
        // Two candidates of one product would get the same --product line and need their ports
        // instead.
        const qsizetype ofItsKind = std::count_if(options.cbegin(), options.cend(),
                                                  [&](const sapi::ProductCandidate &o) { return o.product == option.product; });
        QStringList words;
        if (ofItsKind == 1) {
            words = argumentsWithout(arguments, {QStringLiteral("product")});
            words << QStringLiteral("--product") << registry::productRegistrationFor(option.product).key;
        } else {
            const QStringList ports = sapi::portsOf(option);
            words = argumentsWithout(arguments, {QStringLiteral("product"), QStringLiteral("port")});
            words << QStringLiteral("-p") << linkFolderOf(ports, listed).value_or(ports.join(QLatin1Char(',')));
        }
        choices.append(ProductChoice{option, commandLine(words)});
    }
    return choices;
}

QStringList choiceLines(const QList<ProductChoice> &choices, int leftOut)
{
    QStringList lines;
    for (const ProductChoice &choice : choices) {
        QStringList ports;
        // The project ID is read without a check, so each result of a candidate must have one.
        for (const sapi::ScanResult &result : choice.candidate.results)
            ports << QStringLiteral("%1 on %2").arg(registry::projectIdName(*result.projectId), result.port);
        lines << QStringLiteral("  %1: %2").arg(registry::productRegistrationFor(choice.candidate.product).displayName,
                                                ports.join(QStringLiteral(", ")))
              << QStringLiteral("    ") + choice.command;
    }
    if (leftOut > 0)
        lines << QStringLiteral("  ... and %1 more way(s) to pair these ports.").arg(leftOut);
    return lines;
}

} // namespace hv::cli
