#include "releases/bounded_json.h"

#include "releases/release_errors.h"

namespace hv::releases {

namespace {
using Json = nlohmann::json;

// Builds the document from the parser's events, counting values and levels and watching the
// clock, so a hostile document ends at its bound before it costs more time or memory.
class BoundedBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    BoundedBuilder(BoundedJson &result, const QString &what, const JsonBounds &bounds)
        : m_result(result), m_what(what), m_bounds(bounds), m_start(std::chrono::steady_clock::now())
    {
    }

    bool null() { return add(Json(nullptr)) != nullptr; }
    bool boolean(bool value) { return add(Json(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return add(Json(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return add(Json(value)) != nullptr; }
    bool number_float(number_float_t value, const string_t &) { return add(Json(value)) != nullptr; }
    bool string(string_t &value) { return add(Json(std::move(value))) != nullptr; }
    bool binary(binary_t &value) { return add(Json::binary(std::move(value))) != nullptr; }

    bool start_object(std::size_t) { return open(Json::object()); }
    bool start_array(std::size_t) { return open(Json::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    bool key(string_t &name)
    {
        Json &object = *m_open.back();
        if (m_open.size() == 1)
            m_result.topLevelKeys.push_back(name);
        // The last value read under a repeated key wins, as it does for any JSON reader that
        // keeps one value per key.
        m_pending = &object[std::move(name)];
        return true;
    }

    bool parse_error(std::size_t, const std::string &, const nlohmann::detail::exception &error)
    {
        throw ReleaseFormatError(QStringLiteral("%1 is not valid JSON: %2").arg(m_what, QString::fromUtf8(error.what())));
    }

private:
    Json *add(Json value)
    {
        count();
        if (m_open.empty()) {
            m_result.value = std::move(value);
            return &m_result.value;
        }
        Json &parent = *m_open.back();
        if (parent.is_array()) {
            parent.push_back(std::move(value));
            return &parent.back();
        }
        *m_pending = std::move(value);
        return m_pending;
    }

    bool open(Json container)
    {
        if (m_open.size() >= m_bounds.maxDepth)
            refuse(QStringLiteral("it nests deeper than %1 levels").arg(m_bounds.maxDepth));
        // A container sits in its parent before it is filled; pointers to it stay valid because
        // its parent gains nothing more until it is closed.
        m_open.push_back(add(std::move(container)));
        return true;
    }

    bool close()
    {
        m_open.pop_back();
        return true;
    }

    void count()
    {
        if (++m_values > m_bounds.maxValues)
            refuse(QStringLiteral("it holds more than %1 values").arg(m_bounds.maxValues));
        if (m_values % 1024 == 0 && std::chrono::steady_clock::now() - m_start > m_bounds.maxTime)
            refuse(QStringLiteral("reading it took longer than %1 ms").arg(m_bounds.maxTime.count()));
    }

    [[noreturn]] void refuse(const QString &why) const
    {
        throw ReleaseFormatError(QStringLiteral("%1 is refused: %2").arg(m_what, why));
    }

    BoundedJson &m_result;
    const QString m_what;
    const JsonBounds m_bounds;
    const std::chrono::steady_clock::time_point m_start;
    std::vector<Json *> m_open;
    Json *m_pending = nullptr;
    std::size_t m_values = 0;
};
} // namespace

BoundedJson readBoundedJson(const std::string &text, const QString &what, const JsonBounds &bounds)
{
    BoundedJson result;
    BoundedBuilder builder(result, what, bounds);
    Json::sax_parse(text, &builder);
    return result;
}

} // namespace hv::releases
