#pragma once

#include <QString>

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <string>
#include <vector>

namespace hv::releases {

// What reading one outside JSON document may cost. The documents the tool reads hold a few
// hundred values, three or four levels deep; these bounds leave a hundredfold margin.
struct JsonBounds {
    std::size_t maxValues = 100000;
    std::size_t maxDepth = 32;
    std::chrono::milliseconds maxTime{400};
};

// A document read within its bounds: its value (objects find keys by a tree, not by a linear
// search, so reading costs time linear in the text times a logarithm) and the keys of its
// top-level object in file order, repeats included, for readers where the last one read wins.
struct BoundedJson {
    nlohmann::json value;
    std::vector<std::string> topLevelKeys;
};

// Reads `text` as JSON within `bounds`, stopping at the first value, level or millisecond past
// them. Throws ReleaseFormatError naming `what`: "<what> is not valid JSON: ..." for broken
// text, "<what> is refused: ..." for a document past its bounds.
BoundedJson readBoundedJson(const std::string &text, const QString &what, const JsonBounds &bounds = {});

} // namespace hv::releases
