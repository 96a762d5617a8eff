#pragma once

#include <string_view>
#include <type_traits>
#include <vector>

namespace zelk::core {

// The one list of a record's keys in field order, shared by its readers and writers so
// that they can never disagree on a key or its place. A record's header specializes it
// next to the record. `visit(record, visitor)` calls, field by field:
//   visitor.required(key, field)   an absent key is an error
//   visitor.optional(key, field)   an absent key gives none (field is a std::optional)
//   visitor.defaulted(key, field)  an absent key keeps the default-constructed value
//   visitor.optional_with_alias(key, alias, field)  as optional, also read under alias
// `Record` may be const for the writers.
template <typename Record>
struct RecordFields;

// The record's own name, which the configuration's type messages quote.
#define ZELK_RECORD_NAME(type) static constexpr std::string_view name = #type

// True for the types that have a field list.
template <typename T>
concept DescribedRecord = requires { RecordFields<T>::name; };

template <typename T>
struct IsVector : std::false_type {};
template <typename T>
struct IsVector<std::vector<T>> : std::true_type {};

// A base for the writers, which treat every field alike: the four calls of the field list
// all reach `Writer::field(key, value)`.
template <typename Writer>
struct EveryFieldAlike {
    template <typename T>
    void required(std::string_view key, const T& value) {
        static_cast<Writer&>(*this).field(key, value);
    }
    template <typename T>
    void optional(std::string_view key, const T& value) {
        static_cast<Writer&>(*this).field(key, value);
    }
    template <typename T>
    void defaulted(std::string_view key, const T& value) {
        static_cast<Writer&>(*this).field(key, value);
    }
    template <typename T>
    void optional_with_alias(std::string_view key, std::string_view, const T& value) {
        static_cast<Writer&>(*this).field(key, value);
    }
};

}  // namespace zelk::core
