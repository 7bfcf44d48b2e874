#include "cli/update_reporter.h"

#include "cli/update_json_reporter.h"
#include "cli/update_text_reporter.h"

namespace hv::cli {

std::unique_ptr<UpdateReporter> makeUpdateReporter(bool json)
{
    if (json)
        return std::make_unique<JsonUpdateReporter>();
    return std::make_unique<TextUpdateReporter>();
}

} // namespace hv::cli
