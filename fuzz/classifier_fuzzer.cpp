// The classifier under arbitrary bytes: it either names one kind, names none, or reports the
// ambiguity; anything else is a fault.
#include "firmware/firmware_classifier.h"
#include "services/error.h"
#include "services/logging_service.h"

#include <cstdlib>

using namespace hv::firmware;

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    hv::services::LoggingService::instance().setKeepRecords(false);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray image(reinterpret_cast<const char *>(data), qsizetype(size));
    try {
        const auto result = classify(image);
        if (result && result->version.isEmpty())
            std::abort();
    } catch (const hv::Error &e) {
        if (e.text() != QLatin1String("Multiple firmware classifications matched the provided data."))
            std::abort();
    }
    return 0;
}
