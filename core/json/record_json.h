#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>
#include <tl/expected.hpp>

#include "core/json/record_fields.h"

// The JSON form of every record with a field list: one writer and one reader that walk the
// list, so that a record's keys, their order and which of them may be absent are written
// down once, next to the record.

namespace zelk::core {

// The kind of value a field holds, as a fault names what was expected.
struct JsonExpectation {
    enum class Type { Text, Boolean, Integer, List, Record, Map };
    Type type = Type::Text;
    // Integers only.
    bool is_signed = false;
    unsigned bits = 0;
};

// "a string", "a boolean", "a signed 32-bit integer", "an unsigned 64-bit integer", "an
// array", "an object" (a record and a map alike).
std::string expected_text(const JsonExpectation& expected);

// What a field of type T takes.
template <typename T>
JsonExpectation json_expectation() {
    using Type = JsonExpectation::Type;
    if constexpr (DescribedRecord<T>) {
        return {Type::Record};
    } else if constexpr (IsVector<T>::value) {
        return {Type::List};
    } else if constexpr (std::is_same_v<T, std::map<std::string, std::string>>) {
        return {Type::Map};
    } else if constexpr (std::is_same_v<T, std::string>) {
        return {Type::Text};
    } else if constexpr (std::is_same_v<T, bool>) {
        return {Type::Boolean};
    } else {
        static_assert(std::is_integral_v<T>, "a field holds a record, a list, a text map, a string, a bool or an integer");
        return {Type::Integer, std::is_signed_v<T>, static_cast<unsigned>(sizeof(T) * 8)};
    }
}

// Why a value is not the record: the first fault met, walking the fields in list order
// (a record's own fields before those of the records inside it).
struct RecordFault {
    enum class Kind {
        Missing,        // a required key is absent
        Duplicate,      // a key and its alias are both given
        InvalidType,    // another JSON type, a fraction, or a negative number for an unsigned field
        OutOfRange,     // an integer of the right sign beyond the field's type
        InvalidLength,  // an array standing for a record holds another count of values
    };
    Kind kind = Kind::Missing;
    // The field at fault; empty for the document itself.
    std::string key;
    // Set when the value at fault is this item of the list under `key`.
    std::optional<std::size_t> item;
    JsonExpectation expected;
    // The value at fault with any string, array or object emptied: a text names its type, or
    // the number itself, never the words of a document that may carry a secret. Null for
    // Missing and Duplicate.
    nlohmann::json found;
    // InvalidLength: the array's length and the record's count of fields.
    std::size_t length = 0;
    std::size_t wanted = 0;
};

// "missing field `key`" and "duplicate field `key`", the words every reader of records
// uses for these two faults, whatever it says of the others.
std::string missing_field_text(std::string_view key);
std::string duplicate_field_text(std::string_view key);

// The fault in the words the server documents' readers use, never quoting a text of the
// document: "missing field `title`", "duplicate field `x_url`", "invalid type for `id`:
// string, expected a signed 32-bit integer", "invalid type for an item of `data`: string,
// expected an object", "invalid value for `id`: integer out of range, expected a signed
// 32-bit integer", "invalid length 3, expected an array of 4 elements", and for the
// document itself "invalid type: array, expected {document}".
std::string record_fault_text(const RecordFault& fault, std::string_view document);

enum class RecordForm {
    Object,
    // An array of the field values in list order also stands for a record, at every level.
    ObjectOrTuple,
};

namespace record_json_detail {

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {};

using TextMap = std::map<std::string, std::string>;

template <typename T>
nlohmann::ordered_json to_json(const T& value);

struct ObjectBuilder : EveryFieldAlike<ObjectBuilder> {
    explicit ObjectBuilder(nlohmann::ordered_json& target) : object(target) {}

    template <typename T>
    void field(std::string_view key, const T& value) {
        object[std::string(key)] = to_json(value);
    }

    nlohmann::ordered_json& object;
};

template <typename T>
nlohmann::ordered_json to_json(const T& value) {
    using Json = nlohmann::ordered_json;
    if constexpr (DescribedRecord<T>) {
        Json object = Json::object();
        ObjectBuilder builder(object);
        RecordFields<T>::visit(value, builder);
        return object;
    } else if constexpr (IsOptional<T>::value) {
        return value ? to_json(*value) : Json(nullptr);
    } else if constexpr (IsVector<T>::value) {
        Json array = Json::array();
        for (const auto& item : value) array.push_back(to_json(item));
        return array;
    } else if constexpr (std::is_same_v<T, TextMap>) {
        Json object = Json::object();
        for (const auto& [key, text] : value) object[key] = text;
        return object;
    } else {
        return Json(value);
    }
}

// Counts a record's fields, the length of its array form.
struct FieldCounter : EveryFieldAlike<FieldCounter> {
    template <typename T>
    void field(std::string_view, const T&) {
        ++count;
    }
    std::size_t count = 0;
};

// Finds the first field that holds a list of records.
struct RecordListFinder : EveryFieldAlike<RecordListFinder> {
    template <typename T>
    void field(std::string_view key, const T&) {
        if constexpr (IsVector<T>::value) {
            if constexpr (DescribedRecord<typename T::value_type>) {
                if (found.empty()) found = key;
            }
        }
    }
    std::string_view found;
};

class Reader {
public:
    explicit Reader(RecordForm form) : form_(form) {}

    std::optional<RecordFault> fault;

    // Reads `value` into `out`; `key` and `item` name it in a fault. False after a fault.
    template <typename T>
    bool read(const nlohmann::json& value, T& out, std::string_view key, std::optional<std::size_t> item);

    template <DescribedRecord Record>
    bool read_record(const nlohmann::json& value, Record& out, std::string_view key, std::optional<std::size_t> item);

    bool fail(RecordFault::Kind kind, std::string_view key, std::optional<std::size_t> item, JsonExpectation expected,
              const nlohmann::json* found);

private:
    template <typename T>
    bool read_integer(const nlohmann::json& value, T& out, std::string_view key, std::optional<std::size_t> item);

    RecordForm form_;
};

// Hands each field of one record its value: by key from an object, by place from an array.
class FieldReader {
public:
    FieldReader(Reader& reader, const nlohmann::json& container) : reader_(reader), container_(container) {}

    template <typename T>
    void required(std::string_view key, T& field) {
        if (reader_.fault) return;
        const nlohmann::json* value = take(key, {});
        if (!value) {
            if (!reader_.fault) reader_.fail(RecordFault::Kind::Missing, key, {}, json_expectation<T>(), nullptr);
            return;
        }
        reader_.read(*value, field, key, {});
    }
    template <typename T>
    void defaulted(std::string_view key, T& field) {
        if (reader_.fault) return;
        if (const nlohmann::json* value = take(key, {})) reader_.read(*value, field, key, {});
    }
    template <typename T>
    void optional(std::string_view key, std::optional<T>& field) {
        optional_with_alias(key, {}, field);
    }
    template <typename T>
    void optional_with_alias(std::string_view key, std::string_view alias, std::optional<T>& field) {
        if (reader_.fault) return;
        const nlohmann::json* value = take(key, alias);
        if (!value || value->is_null()) {
            field.reset();
            return;
        }
        T read{};
        if (reader_.read(*value, read, key, {})) field = std::move(read);
    }

private:
    // The field's value, nullptr when absent (or, with a fault, when given twice).
    const nlohmann::json* take(std::string_view key, std::string_view alias) {
        if (container_.is_array()) return &container_[position_++];
        const nlohmann::json* value = member(key);
        if (alias.empty()) return value;
        const nlohmann::json* aliased = member(alias);
        if (value && aliased) {
            reader_.fail(RecordFault::Kind::Duplicate, key, {}, {}, nullptr);
            return nullptr;
        }
        return value ? value : aliased;
    }

    const nlohmann::json* member(std::string_view key) const {
        const auto found = container_.find(key);
        return found == container_.end() ? nullptr : &*found;
    }

    Reader& reader_;
    const nlohmann::json& container_;
    std::size_t position_ = 0;
};

template <DescribedRecord Record>
bool Reader::read_record(const nlohmann::json& value, Record& out, std::string_view key,
                         std::optional<std::size_t> item) {
    if (value.is_array() && form_ == RecordForm::ObjectOrTuple) {
        FieldCounter counter;
        RecordFields<Record>::visit(out, counter);
        if (value.size() != counter.count) {
            fail(RecordFault::Kind::InvalidLength, key, item, json_expectation<Record>(), &value);
            fault->length = value.size();
            fault->wanted = counter.count;
            return false;
        }
    } else if (!value.is_object()) {
        return fail(RecordFault::Kind::InvalidType, key, item, json_expectation<Record>(), &value);
    }
    FieldReader fields(*this, value);
    RecordFields<Record>::visit(out, fields);
    return !fault;
}

template <typename T>
bool Reader::read(const nlohmann::json& value, T& out, std::string_view key, std::optional<std::size_t> item) {
    const auto wrong_type = [&] { return fail(RecordFault::Kind::InvalidType, key, item, json_expectation<T>(), &value); };
    if constexpr (DescribedRecord<T>) {
        return read_record(value, out, key, item);
    } else if constexpr (std::is_same_v<T, std::string>) {
        if (!value.is_string()) return wrong_type();
        out = value.get<std::string>();
        return true;
    } else if constexpr (std::is_same_v<T, bool>) {
        if (!value.is_boolean()) return wrong_type();
        out = value.get<bool>();
        return true;
    } else if constexpr (IsVector<T>::value) {
        if (!value.is_array()) return wrong_type();
        out.clear();
        for (std::size_t index = 0; index < value.size(); ++index) {
            typename T::value_type element{};
            if (!read(value[index], element, key, index)) return false;
            out.push_back(std::move(element));
        }
        return true;
    } else if constexpr (std::is_same_v<T, TextMap>) {
        if (!value.is_object()) return wrong_type();
        out.clear();
        for (const auto& [entry_key, text] : value.items()) {
            std::string entry;
            if (!read(text, entry, entry_key, {})) return false;
            out.insert_or_assign(entry_key, std::move(entry));
        }
        return true;
    } else {
        return read_integer(value, out, key, item);
    }
}

template <typename T>
bool Reader::read_integer(const nlohmann::json& value, T& out, std::string_view key, std::optional<std::size_t> item) {
    static_assert(std::is_integral_v<T> && !std::is_same_v<T, bool>);
    const auto fault_of = [&](RecordFault::Kind kind) { return fail(kind, key, item, json_expectation<T>(), &value); };
    // Integers beyond 64 bits arrive as floating point numbers and fail as those.
    if (!value.is_number_integer()) return fault_of(RecordFault::Kind::InvalidType);
    if (value.is_number_unsigned()) {
        const std::uint64_t number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
            return fault_of(RecordFault::Kind::OutOfRange);
        out = static_cast<T>(number);
        return true;
    }
    const std::int64_t number = value.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<T>) {
        // The JSON reader keeps "-0" as a signed integer; it is still the integer 0. Any
        // other negative number is no unsigned integer at all.
        if (number != 0) return fault_of(RecordFault::Kind::InvalidType);
        out = 0;
    } else {
        if (number < std::numeric_limits<T>::min() || number > std::numeric_limits<T>::max())
            return fault_of(RecordFault::Kind::OutOfRange);
        out = static_cast<T>(number);
    }
    return true;
}

}  // namespace record_json_detail

// The record as a JSON object: every field in list order under its key, none as null,
// lists as arrays, text maps as objects.
template <typename T>
nlohmann::ordered_json record_json(const T& value) {
    return record_json_detail::to_json(value);
}

// The same as compact JSON text. A text that is not valid UTF-8 has its bad bytes replaced
// by U+FFFD instead of failing the whole answer: names and texts come from files and
// servers.
template <typename T>
std::string record_json_text(const T& value) {
    return record_json(value).dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

// The key of the record's first field that holds a list of records, empty without one: the
// member whose objects a document reader checks as records too (parse_json_document).
template <DescribedRecord Record>
std::string_view record_list_key() {
    const Record record{};
    record_json_detail::RecordListFinder finder;
    RecordFields<Record>::visit(record, finder);
    return finder.found;
}

// Reads a record from a JSON value, field by field in list order: a required key must be
// there and not null unless null is what its type takes; an optional key may be absent or
// null; a defaulted key keeps the record's default when absent; keys the list does not
// name are ignored. Integers are JSON numbers without fraction or exponent within the
// field's type. Fails with the first fault.
template <DescribedRecord Record>
tl::expected<Record, RecordFault> read_record_json(const nlohmann::json& value, RecordForm form = RecordForm::Object) {
    record_json_detail::Reader reader(form);
    Record record{};
    if (!reader.read_record(value, record, {}, {})) return tl::unexpected(std::move(*reader.fault));
    return record;
}

}  // namespace zelk::core
