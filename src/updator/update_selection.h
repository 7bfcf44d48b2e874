#pragma once

#include "registry/project_ids.h"
#include "updator/device_row.h"
#include "updator/update_run_event.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace hv::updator {

// Which modules of a connected product an update takes, whether it may start at all, and what the
// versions read back after the run's restart say about it. The desktop's product page and the
// update command both decide with these.

// "Cannot update — a required device is disconnected"
QString requiredDisconnectedText();
// "All devices are up to date"
QString allUpToDateText();

// The first required module that is disconnected; an update in normal mode is refused while one is.
std::optional<DeviceRow> requiredDisconnected(const DeviceRows &rows);
// "Cannot update — a required device is disconnected ({module})."
QString requiredDisconnectedRefusal(const DeviceRow &row);
bool anyReady(const DeviceRows &rows);

// The rows an update takes, in the product's order: ready rows, or in advanced mode the selected ones.
DeviceRows rowsToUpdate(const DeviceRows &rows, bool advanced, const QSet<registry::HalvorineProjectIds> &selected);

// The rows of the modules named, in the order they were named, or the first id that names no
// module of the product.
struct NamedRows {
    DeviceRows rows;
    std::optional<registry::HalvorineProjectIds> unknown;
};
NamedRows rowsNamed(const DeviceRows &rows, const QList<registry::HalvorineProjectIds> &ids);

// What became of one module of a run once the versions were read back after the restart.
enum class ModuleVerdict { updated, failed, aborted, notReadBack, wrongVersion, disconnected };

struct ModuleReadBack {
    DeviceUpdateProgress device;
    ModuleVerdict verdict = ModuleVerdict::updated;
    // For notReadBack and wrongVersion: "{module}: flashed, not read back",
    // "{module}: reports {current} after the update, expected {available}".
    QString message;
};

struct ReadBackCheck {
    QList<ModuleReadBack> modules;
    int done = 0;
    int failed = 0; // failed attempts and modules reporting another version
    int aborted = 0;
    int notReadBack = 0;
    int disconnected = 0; // not updated: the product was disconnected first
    // Every planned module was flashed and reports the release's version.
    bool allGood(qsizetype planned) const
    {
        return failed == 0 && aborted == 0 && disconnected == 0 && done == int(planned);
    }
};

// Every module the run marked done must report the release's version after the restart; when the
// restart failed (`readBack` false) the versions were not read and a done module is counted as
// not read back, never as updated.
ReadBackCheck checkReadBack(const QList<DeviceUpdateProgress> &finalState, const DeviceRows &rowsAfter, bool readBack);

} // namespace hv::updator
