#include "cli/command_options.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <vector>

namespace hv::cli {

namespace {
struct Declared {
    QString longName;
    QChar abbrev;
    QString help;
    bool takesValue = false;
    std::optional<QString> defaultValue;
    CLI::Option *option = nullptr;
    std::string result;
    bool repeatable = false;
    std::vector<std::string> results;
};
} // namespace

struct CommandOptions::Impl {
    QString commandName;
    std::unique_ptr<CLI::App> app;
    std::vector<std::unique_ptr<Declared>> options;

    void rebuild()
    {
        app = std::make_unique<CLI::App>(std::string(), commandName.toStdString());
        // Each command declares its own help option and prints its own usage.
        app->set_help_flag();
        for (auto &o : options) {
            std::string names = "--" + o->longName.toStdString();
            if (!o->abbrev.isNull())
                names = std::string("-") + char(o->abbrev.toLatin1()) + "," + names;
            o->result.clear();
            o->results.clear();
            // A repeated option takes its last value, as a shell alias followed by an explicit
            // value expects ("query -p A -p B" queries B); a repeatable one keeps them all.
            if (o->repeatable)
                o->option = app->add_option(names, o->results, o->help.toStdString())->allow_extra_args(false);
            else if (o->takesValue)
                o->option = app->add_option(names, o->result, o->help.toStdString())
                                ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
            else
                o->option = app->add_flag(names)->description(o->help.toStdString());
        }
    }

    const Declared *find(const QString &longName) const
    {
        for (const auto &o : options) {
            if (o->longName == longName)
                return o.get();
        }
        return nullptr;
    }
};

CommandOptions::CommandOptions(QString commandName) : d(std::make_unique<Impl>())
{
    d->commandName = std::move(commandName);
    d->rebuild();
}

CommandOptions::~CommandOptions() = default;

void CommandOptions::addValue(const QString &longName, QChar abbrev, const QString &help,
                              std::optional<QString> defaultValue)
{
    d->options.push_back(std::make_unique<Declared>(Declared{longName, abbrev, help, true, std::move(defaultValue), nullptr, {}}));
    d->rebuild();
}

void CommandOptions::addValues(const QString &longName, QChar abbrev, const QString &help)
{
    auto declared = std::make_unique<Declared>(Declared{longName, abbrev, help, true, {}, nullptr, {}});
    declared->repeatable = true;
    d->options.push_back(std::move(declared));
    d->rebuild();
}

void CommandOptions::addFlag(const QString &longName, QChar abbrev, const QString &help)
{
    d->options.push_back(std::make_unique<Declared>(Declared{longName, abbrev, help, false, {}, nullptr, {}}));
    d->rebuild();
}

std::optional<QString> CommandOptions::parse(const QStringList &args)
{
    d->rebuild();
    // CLI11 reads "--flag=value" as a value for the flag ("--json=false" would switch it off);
    // a flag here never takes one.
    for (const QString &arg : args) {
        if (arg == QLatin1String("--"))
            break;
        const qsizetype eq = arg.indexOf(QLatin1Char('='));
        if (!arg.startsWith(QLatin1String("--")) || eq < 0)
            continue;
        const Declared *o = d->find(arg.mid(2, eq - 2));
        if (o && !o->takesValue)
            return QStringLiteral("--%1 does not take a value").arg(o->longName);
    }
    std::vector<std::string> reversed;
    reversed.reserve(size_t(args.size()));
    for (auto it = args.crbegin(); it != args.crend(); ++it)
        reversed.push_back(it->toStdString());
    try {
        d->app->parse(reversed);
    } catch (const CLI::ParseError &e) {
        return QString::fromStdString(e.what());
    }
    return std::nullopt;
}

std::optional<QString> CommandOptions::value(const QString &longName) const
{
    const Declared *o = d->find(longName);
    if (!o || !o->takesValue)
        return std::nullopt;
    if (o->option->count() > 0)
        return QString::fromStdString(o->result);
    return o->defaultValue;
}

QStringList CommandOptions::values(const QString &longName) const
{
    QStringList out;
    if (const Declared *o = d->find(longName))
        for (const std::string &v : o->results)
            out << QString::fromStdString(v);
    return out;
}

bool CommandOptions::isSet(const QString &longName) const
{
    const Declared *o = d->find(longName);
    return o && o->option->count() > 0;
}

QString CommandOptions::listing() const
{
    QStringList left;
    qsizetype width = 0;
    for (const auto &o : d->options) {
        QString text = o->abbrev.isNull() ? QStringLiteral("    ") : QStringLiteral("-%1, ").arg(o->abbrev);
        text += QStringLiteral("--") + o->longName;
        if (o->takesValue)
            text += QStringLiteral(" <value>");
        width = std::max(width, text.size());
        left << text;
    }
    QStringList lines{QStringLiteral("Options:")};
    for (size_t i = 0; i < d->options.size(); ++i) {
        const Declared &o = *d->options[i];
        QString line = QStringLiteral("  ") + left[qsizetype(i)].leftJustified(width) + QStringLiteral("    ") + o.help;
        if (o.defaultValue)
            line += QStringLiteral(" Default: %1.").arg(*o.defaultValue);
        lines << line;
    }
    return lines.join(QLatin1Char('\n'));
}

} // namespace hv::cli
