/*
 * Turns scenario JSON into Scenario values for the simulated ports, with checks that name the
 * offending place, such as ports[0].modules[2].version. Files and the built-in product presets
 * both end in fromJson, so a preset meets the same checks as a user's file. From there control
 * goes down through parsePort to parseModule and applyFault, and the text that names the place
 * grows at each level. Fault options from the command line have their own small parser but finish
 * in the same applyFault, so both spellings share keys and ranges.
 */
#include "devsim/scenario_loader.h"

#include <QFile>

#include <nlohmann/json.hpp>

#include <set>

namespace hv::devsim {

using nlohmann::json;

namespace {

// Versions mix msgVersion 0 and 1 entries, release candidates, enumerated wheels and sleds,
// and one msgVersion 0 entry whose rc bytes are set (they must be ignored).
constexpr const char *kControllerPreset = R"({"ports": [
  {"projectId": 1, "modules": [
    {"id": 1, "version": "3.2.1"},
    {"id": 9, "version": "3.2.0"}]},
  {"projectId": 6, "modules": [
    {"id": 6, "version": "2.1.0"},
    {"id": 7, "version": "1.0.5"},
    {"id": 1, "version": "3.2.1"},
    {"id": 9, "version": "3.2.0"},
    {"id": 5, "version": "1.2.3", "enumOrAxisId": 100},
    {"id": 5, "version": "1.2.3", "enumOrAxisId": 101},
    {"id": 5, "version": "1.2.2.1", "enumOrAxisId": 102},
    {"id": 28, "version": "0.9.0", "rcWord": 7}]}]})";

// The modules behind both gimbals' control units, after the unit itself; the gimbals differ in
// their control unit and the LT's battery sleds.
constexpr const char *kGimbalModules = R"(
    {"id": 4, "version": "1.1.0"},
    {"id": 8, "version": "1.0.5"},
    {"id": 3, "version": "2.0.1"},
    {"id": 10, "version": "2.0.0"},
    {"id": 11, "version": "2.73.0"},
    {"id": 21, "version": "1.0.2"},
    {"id": 22, "version": "1.0.0"},
    {"id": 14, "version": "1.3.0", "enumOrAxisId": 1},
    {"id": 15, "version": "1.3.0", "enumOrAxisId": 2},
    {"id": 16, "version": "1.3.0", "enumOrAxisId": 3})";

// The template is filled in two passes. The first arg replaces both %1 marks, so the project id
// and the id of the first module are one number. The second call replaces %2 to %4 together, so
// text inserted there is not searched for further marks. moreModules follows the shared list
// directly and must be empty or begin with a comma.
QByteArray gimbalPreset(int controlUnit, const char *controlUnitVersion, const char *moreModules)
{
    return QStringLiteral(R"({"ports": [
  {"projectId": %1, "modules": [
    {"id": %1, "version": "%2"},%3%4]},
  {"projectId": 11, "basecam": true}]})")
        .arg(controlUnit)
        .arg(QLatin1String(controlUnitVersion), QLatin1String(kGimbalModules), QLatin1String(moreModules))
        .toUtf8();
}

// A version report carries at most 27 entries of 9 bytes in one 250-byte payload.
constexpr int kMaxModules = 27;

// Being noreturn, it can end a function such as preset that has no value to return.
[[noreturn]] void fail(const QString &message) { throw ScenarioException(message); }

// Refuses keys outside the allowed set, so that a misspelt optional key is reported instead of
// leaving its default in force. It also establishes that the value is an object before the callers
// look up members by name.
void checkKeys(const json &object, const std::set<std::string> &allowed, const QString &where)
{
    if (!object.is_object())
        fail(where + " must be an object");
    for (const auto &item : object.items()) {
        if (!allowed.contains(item.key()))
            fail(QStringLiteral("unknown key \"%1\" in %2").arg(QString::fromStdString(item.key()), where));
    }
}

// Both bounds are inclusive. true and false stand for 1 and 0, which lets flags be written either
// way and lets a fault option without a value switch its fault on.
int intIn(const json &value, int low, int high, const QString &what)
{
    if (value.is_boolean())
        return value.get<bool>() ? 1 : 0;
    // The parser stores a number with a fraction or exponent as floating point, so 2.0 is refused
    // here too.
    if (!value.is_number_integer())
        fail(what + " must be a whole number");
    // The range is checked before narrowing to int; otherwise 4294967297 could pass as 1.
    const auto n = value.get<long long>();
    if (n < low || n > high)
        fail(QStringLiteral("%1 must be between %2 and %3, got %4").arg(what).arg(low).arg(high).arg(n));
    return static_cast<int>(n);
}

ModuleSpec parseModule(const json &object, const QString &where)
{
    checkKeys(object, {"id", "version", "msgVersion", "rcWord", "enumOrAxisId"}, where);
    if (!object.contains("id") || !object.contains("version"))
        fail(where + " needs \"id\" and \"version\"");
    ModuleSpec module;
    module.rawId = intIn(object["id"], 0, 255, where + ".id");
    const QStringList parts = QString::fromStdString(object["version"].get<std::string>()).split('.');
    // These limits match the fields of the packed version word that SimulatedPort::versionReport
    // builds: 3 bits for major, 8 for minor, 5 for patch, and a separate 16-bit rc word. A larger
    // number would run into the neighbouring field.
    const int limits[] = {7, 255, 31, 65535};
    if (parts.size() < 3 || parts.size() > 4)
        fail(where + ".version must read major.minor.patch[.rc]");
    int values[4] = {0, 0, 0, 0};
    // At most four parts get this far, so i stays inside both arrays. A missing fourth part leaves
    // 0, and an empty part, as in 1..2, fails the conversion and is refused.
    for (qsizetype i = 0; i < parts.size(); ++i) {
        bool ok = false;
        values[i] = parts[i].toInt(&ok);
        if (!ok || values[i] < 0 || values[i] > limits[i])
            fail(QStringLiteral("%1.version part %2 out of range: %3").arg(where).arg(i + 1).arg(parts[i]));
    }
    module.major = values[0];
    module.minor = values[1];
    module.patch = values[2];
    module.msgVersion = parts.size() == 4 ? 1 : 0;
    module.rcWord = static_cast<std::uint16_t>(values[3]);
    // The version report has four bits for this field, hence the limit of 15.
    if (object.contains("msgVersion"))
        module.msgVersion = intIn(object["msgVersion"], 0, 15, where + ".msgVersion");
    if (object.contains("rcWord"))
        module.rcWord = static_cast<std::uint16_t>(intIn(object["rcWord"], 0, 65535, where + ".rcWord"));
    if (object.contains("enumOrAxisId"))
        module.enumOrAxisId = intIn(object["enumOrAxisId"], 0, 255, where + ".enumOrAxisId");
    return module;
}

// Sets one fault and leaves the others as they were. A second call for the same key overwrites the
// first, so an option applied to a loaded scenario replaces the value from its JSON. An unknown
// key is an error, because a run without the intended fault would look like a success.
void applyFault(PortFaults &faults, const std::string &key, const json &value, const QString &where)
{
    const QString what = where + "." + QString::fromStdString(key);
    constexpr int big = 1 << 30;
    // corruptCrc looks at booleans itself, since intIn would turn true into 1. Here true has to
    // become -1, which SimulatedPort takes as damage to every answer, while a positive number
    // damages just that many.
    if (key == "silent")
        faults.silent = intIn(value, 0, 1, what) != 0;
    else if (key == "staysOff")
        faults.staysOff = intIn(value, 0, 1, what) != 0;
    else if (key == "garbageBytes")
        faults.garbageBytes = intIn(value, 0, 4096, what);
    else if (key == "corruptCrc")
        faults.corruptCrc = value.is_boolean() ? (value.get<bool>() ? -1 : 0) : intIn(value, -1, big, what);
    else if (key == "delayMs")
        faults.delay = std::chrono::milliseconds(intIn(value, 0, big, what));
    else if (key == "eraseMs")
        faults.flash.eraseTime = std::chrono::milliseconds(intIn(value, 0, big, what));
    else if (key == "statusAtSegment")
        faults.flash.statusAtSegment = intIn(value, 0, big, what);
    else if (key == "statusCode")
        faults.flash.statusCode = intIn(value, 0, 255, what);
    else if (key == "failFlashes")
        faults.flash.failFlashes = intIn(value, 0, big, what);
    else if (key == "failAtSegment")
        faults.flash.failAtSegment = intIn(value, 1, big, what);
    else if (key == "keepsAnswering")
        faults.keepsAnswering = std::chrono::milliseconds(intIn(value, 1, 60000, what));
    else if (key == "keepVersion")
        faults.flash.keepVersion = intIn(value, 0, 1, what) != 0;
    else if (key == "noAckAtSegment")
        faults.flash.noAckAtSegment = intIn(value, 0, big, what);
    else if (key == "stallAtSegment")
        faults.flash.stallAtSegment = intIn(value, 0, big, what);
    else if (key == "vanishAtSegment")
        faults.flash.vanishAtSegment = intIn(value, 0, big, what);
    else if (key == "unknownStatusAtSegment")
        faults.flash.unknownStatusAtSegment = intIn(value, 0, big, what);
    else if (key == "noBoardInfo")
        faults.noBoardInfo = intIn(value, 0, 1, what) != 0;
    else if (key == "canErrorAtBlock")
        faults.canErrorAtBlock = intIn(value, 0, big, what);
    else if (key == "nackWriteAt")
        faults.bootloader.nackWriteAt = intIn(value, 0, big, what);
    else if (key == "silentAfterErase")
        faults.bootloader.silentAfterErase = intIn(value, 0, 1, what) != 0;
    else if (key == "readBackDiffersAt")
        faults.bootloader.readBackDiffersAt = intIn(value, 0, big, what);
    else
        fail(QStringLiteral("unknown fault \"%1\" in %2").arg(QString::fromStdString(key), where));
}

PortSpec parsePort(const json &object, const QString &where)
{
    checkKeys(object, {"projectId", "basecam", "modules", "faults", "inBootloader", "extendedErase"}, where);
    if (!object.contains("projectId"))
        fail(where + " needs \"projectId\"");
    PortSpec port;
    // The project id travels as a single byte in the identify answer, hence the upper limit of
    // 255.
    port.projectId = intIn(object["projectId"], 0, 255, where + ".projectId");
    port.basecam = object.value("basecam", false);
    port.inBootloader = object.value("inBootloader", false);
    port.extendedErase = object.value("extendedErase", true);
    // A bootloader is created for basecam ports alone. extendedErase defaults to true, so its half
    // of the test applies only when the scenario turns it off.
    if ((port.inBootloader || !port.extendedErase) && !port.basecam)
        fail(where + ": \"inBootloader\" and \"extendedErase\" need \"basecam\": true");
    if (object.contains("modules")) {
        // The limit keeps the version report in one payload: 27 entries of 9 bytes and the count
        // byte make 244 bytes, while a 28th entry would need 253.
        const json &modules = object["modules"];
        if (!modules.is_array() || modules.size() > kMaxModules)
            fail(QStringLiteral("%1.modules must be a list of at most %2").arg(where).arg(kMaxModules));
        // The order is kept because the report lists modules in it and lookups take the first
        // match.
        for (std::size_t i = 0; i < modules.size(); ++i)
            port.modules.append(parseModule(modules[i], QStringLiteral("%1.modules[%2]").arg(where).arg(i)));
    }
    if (object.contains("faults")) {
        if (!object["faults"].is_object())
            fail(where + ".faults must be an object");
        for (const auto &item : object["faults"].items())
            applyFault(port.faults, item.key(), item.value(), where + ".faults");
    }
    return port;
}

} // namespace

Scenario ScenarioLoader::fromJson(const QByteArray &text)
{
    // The last two arguments mean no callback and no exceptions, so malformed text comes back as a
    // discarded value and can be reported as a scenario error.
    const json document = json::parse(text.constBegin(), text.constEnd(), nullptr, false);
    if (document.is_discarded())
        fail(QStringLiteral("scenario is not valid JSON"));
    checkKeys(document, {"ports"}, QStringLiteral("scenario"));
    if (!document.contains("ports") || !document["ports"].is_array() || document["ports"].empty())
        fail(QStringLiteral("scenario needs a non-empty \"ports\" list"));
    Scenario scenario;
    for (std::size_t i = 0; i < document["ports"].size(); ++i)
        scenario.ports.append(parsePort(document["ports"][i], QStringLiteral("ports[%1]").arg(i)));
    return scenario;
}

Scenario ScenarioLoader::fromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        fail(QStringLiteral("cannot read scenario %1: %2").arg(path, file.errorString()));
    return fromJson(file.readAll());
}

// A new product needs a branch here and an entry in presetKeys, which supplies the list in the
// error message.
Scenario ScenarioLoader::preset(const QString &productKey)
{
    if (productKey == QLatin1String("vrn_controller"))
        return fromJson(kControllerPreset);
    if (productKey == QLatin1String("voran"))
        return fromJson(gimbalPreset(2, "1.4.0.2", ""));
    if (productKey == QLatin1String("vlt"))
        return fromJson(gimbalPreset(25, "1.5.1.0", R"(,
    {"id": 29, "version": "0.4.0", "enumOrAxisId": 106},
    {"id": 29, "version": "0.4.1", "enumOrAxisId": 107})"));
    fail(QStringLiteral("unknown product \"%1\" (known: %2)").arg(productKey, presetKeys().join(", ")));
}

QStringList ScenarioLoader::presetKeys()
{
    return {QStringLiteral("vrn_controller"), QStringLiteral("voran"), QStringLiteral("vlt")};
}

// For example, 1:delayMs=50 sets delayMs to 50 on the second port, and 0:silent sets silent to
// true on the first.
void ScenarioLoader::applyFaultOption(Scenario &scenario, const QString &option)
{
    const qsizetype colon = option.indexOf(':');
    bool ok = false;
    // A missing colon and an empty index both leave ok false, so one check below covers them
    // together with a bad number.
    const int index = colon > 0 ? option.left(colon).toInt(&ok) : -1;
    if (!ok || index < 0 || index >= scenario.ports.size())
        fail(QStringLiteral("--fault %1: expected INDEX:key[=value] with INDEX below %2")
                 .arg(option)
                 .arg(scenario.ports.size()));
    const QString rest = option.mid(colon + 1);
    const qsizetype equals = rest.indexOf('=');
    const std::string key = (equals < 0 ? rest : rest.left(equals)).toStdString();
    json value = true;
    if (equals >= 0) {
        const QString text = rest.mid(equals + 1);
        // After an equals sign only a whole number is taken. The difference matters for
        // corruptCrc: without a value it damages every answer, with =1 a single one.
        const long long number = text.toLongLong(&ok);
        if (!ok)
            fail(QStringLiteral("--fault %1: the value must be a whole number").arg(option));
        value = number;
    }
    applyFault(scenario.ports[index].faults, key, value, QStringLiteral("--fault %1").arg(option));
}

} // namespace hv::devsim
