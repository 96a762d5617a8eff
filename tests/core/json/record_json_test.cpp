#include "core/json/record_json.h"

#include <gtest/gtest.h>

namespace zelk::core {
namespace {

struct Point {
    std::int16_t x = 0;
    std::uint8_t y = 0;
    bool operator==(const Point&) const = default;
};

struct Sample {
    std::string name;
    std::optional<std::string> note;
    bool enabled = false;
    std::uint32_t count = 7;
    std::vector<Point> points;
    std::vector<std::string> tags;
    std::map<std::string, std::string> labels;
    std::optional<Point> origin;
    std::optional<std::string> link;
    bool operator==(const Sample&) const = default;
};

}  // namespace

template <>
struct RecordFields<Point> {
    ZELK_RECORD_NAME(Point);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("x", r.x);
        v.required("y", r.y);
    }
};

template <>
struct RecordFields<Sample> {
    ZELK_RECORD_NAME(Sample);
    template <typename Record, typename Visitor>
    static void visit(Record& r, Visitor& v) {
        v.required("name", r.name);
        v.optional("note", r.note);
        v.required("enabled", r.enabled);
        v.defaulted("count", r.count);
        v.defaulted("points", r.points);
        v.defaulted("tags", r.tags);
        v.defaulted("labels", r.labels);
        v.optional("origin", r.origin);
        v.optional_with_alias("link", "old_link", r.link);
    }
};

namespace {

Sample full_sample() {
    Sample sample;
    sample.name = "n";
    sample.note = "a \"note\"";
    sample.enabled = true;
    sample.count = 4294967295u;
    sample.points = {{-32768, 255}, {32767, 0}};
    sample.tags = {"b", "a"};
    sample.labels = {{"z", "1"}, {"a", "2"}};
    sample.origin = Point{1, 2};
    sample.link = "l";
    return sample;
}

TEST(RecordJson, WritesEveryFieldInListOrder) {
    EXPECT_EQ(record_json(full_sample()).dump(),
              R"({"name":"n","note":"a \"note\"","enabled":true,"count":4294967295,)"
              R"("points":[{"x":-32768,"y":255},{"x":32767,"y":0}],"tags":["b","a"],"labels":{"a":"2","z":"1"},)"
              R"("origin":{"x":1,"y":2},"link":"l"})");
    EXPECT_EQ(record_json(Sample{}).dump(),
              R"({"name":"","note":null,"enabled":false,"count":7,"points":[],"tags":[],"labels":{},)"
              R"("origin":null,"link":null})");
    EXPECT_EQ(record_json(std::vector<Point>{{1, 2}}).dump(), R"([{"x":1,"y":2}])");
}

TEST(RecordJson, TextReplacesBytesThatAreNotUtf8) {
    Sample sample;
    sample.name = "a\xFF";
    EXPECT_TRUE(record_json_text(sample).starts_with("{\"name\":\"a\xEF\xBF\xBD\""));
}

TEST(RecordJson, ReadsWhatItWrites) {
    const Sample sample = full_sample();
    const auto read = read_record_json<Sample>(nlohmann::json::parse(record_json(sample).dump()));
    ASSERT_TRUE(read);
    EXPECT_EQ(*read, sample);
}

TEST(RecordJson, AbsentAndNullFieldsTakeTheirPresence) {
    struct Case {
        const char* document;
        Sample expected;
    };
    Sample defaults;
    defaults.name = "n";
    Sample aliased = defaults;
    aliased.link = "old";
    Sample minus_zero = defaults;
    minus_zero.count = 0;
    const std::vector<Case> cases = {
        {R"({"name": "n", "enabled": false})", defaults},
        {R"({"name": "n", "enabled": false, "note": null, "origin": null, "link": null, "other": [1]})", defaults},
        {R"({"name": "n", "enabled": false, "old_link": "old"})", aliased},
        {R"({"name": "n", "enabled": false, "count": -0})", minus_zero},
        {R"(["n", null, false, 7, [], [], {}, null, null])", defaults},
    };
    for (const Case& c : cases) {
        const auto read = read_record_json<Sample>(nlohmann::json::parse(c.document), RecordForm::ObjectOrTuple);
        ASSERT_TRUE(read) << c.document << " -> " << record_fault_text(read.error(), "a sample");
        EXPECT_EQ(*read, c.expected) << c.document;
    }
}

// Each document is refused with the first fault in field order, named by kind and key.
TEST(RecordJson, NamesTheFirstFault) {
    using Kind = RecordFault::Kind;
    struct Case {
        const char* document;
        Kind kind;
        std::string key;
        std::optional<std::size_t> item;
        std::string text;
    };
    const std::vector<Case> cases = {
        {R"({"enabled": true})", Kind::Missing, "name", {}, "missing field `name`"},
        {R"({"name": "n"})", Kind::Missing, "enabled", {}, "missing field `enabled`"},
        {R"({"name": null, "enabled": 1})", Kind::InvalidType, "name", {},
         "invalid type for `name`: null, expected a string"},
        {R"({"name": "n", "enabled": "yes"})", Kind::InvalidType, "enabled", {},
         "invalid type for `enabled`: string, expected a boolean"},
        {R"({"name": "n", "enabled": true, "count": 4294967296})", Kind::OutOfRange, "count", {},
         "invalid value for `count`: integer out of range, expected an unsigned 32-bit integer"},
        {R"({"name": "n", "enabled": true, "count": -1})", Kind::InvalidType, "count", {},
         "invalid type for `count`: negative integer, expected an unsigned 32-bit integer"},
        {R"({"name": "n", "enabled": true, "count": 1.0})", Kind::InvalidType, "count", {},
         "invalid type for `count`: floating point number, expected an unsigned 32-bit integer"},
        {R"({"name": "n", "enabled": true, "count": 18446744073709551616})", Kind::InvalidType, "count", {},
         "invalid type for `count`: floating point number, expected an unsigned 32-bit integer"},
        {R"({"name": "n", "enabled": true, "points": [{"x": -32769, "y": 0}]})", Kind::OutOfRange, "x", {},
         "invalid value for `x`: integer out of range, expected a signed 16-bit integer"},
        {R"({"name": "n", "enabled": true, "points": [{"x": 0, "y": 256}]})", Kind::OutOfRange, "y", {},
         "invalid value for `y`: integer out of range, expected an unsigned 8-bit integer"},
        {R"({"name": "n", "enabled": true, "points": [{"x": 0}]})", Kind::Missing, "y", {}, "missing field `y`"},
        {R"({"name": "n", "enabled": true, "points": [{"x": 0, "y": 0}, 5]})", Kind::InvalidType, "points", 1,
         "invalid type for an item of `points`: integer, expected an object"},
        {R"({"name": "n", "enabled": true, "points": {}})", Kind::InvalidType, "points", {},
         "invalid type for `points`: object, expected an array"},
        {R"({"name": "n", "enabled": true, "tags": ["a", false]})", Kind::InvalidType, "tags", 1,
         "invalid type for an item of `tags`: boolean, expected a string"},
        {R"({"name": "n", "enabled": true, "labels": {"k": 1}})", Kind::InvalidType, "k", {},
         "invalid type for `k`: integer, expected a string"},
        {R"({"name": "n", "enabled": true, "labels": []})", Kind::InvalidType, "labels", {},
         "invalid type for `labels`: array, expected an object"},
        {R"({"name": "n", "enabled": true, "origin": "here"})", Kind::InvalidType, "origin", {},
         "invalid type for `origin`: string, expected an object"},
        {R"({"name": "n", "enabled": true, "link": "a", "old_link": "b"})", Kind::Duplicate, "link", {},
         "duplicate field `link`"},
        {R"(["n", null, true])", Kind::InvalidLength, "", {}, "invalid length 3, expected an array of 9 elements"},
        {R"({"name": "n", "enabled": true, "origin": [1, 2, 3]})", Kind::InvalidLength, "origin", {},
         "invalid length 3, expected an array of 2 elements"},
        {R"("text")", Kind::InvalidType, "", {}, "invalid type: string, expected a sample object"},
    };
    for (const Case& c : cases) {
        const auto read = read_record_json<Sample>(nlohmann::json::parse(c.document), RecordForm::ObjectOrTuple);
        ASSERT_FALSE(read) << c.document;
        EXPECT_EQ(read.error().kind, c.kind) << c.document;
        EXPECT_EQ(read.error().key, c.key) << c.document;
        EXPECT_EQ(read.error().item, c.item) << c.document;
        EXPECT_EQ(record_fault_text(read.error(), "a sample object"), c.text) << c.document;
    }
}

TEST(RecordJson, NamesTheFieldThatHoldsRecords) {
    EXPECT_EQ(record_list_key<Sample>(), "points");
    EXPECT_EQ(record_list_key<Point>(), "");
}

TEST(RecordJson, AFaultKeepsNoTextOfTheDocument) {
    const auto read = read_record_json<Sample>(nlohmann::json::parse(R"({"name": "n", "enabled": "secret"})"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().found, "");
    EXPECT_EQ(record_fault_text(read.error(), "a sample object"),
              "invalid type for `enabled`: string, expected a boolean");
}

TEST(RecordJson, AnArrayIsNoRecordUnlessTheFormAllowsIt) {
    const auto read = read_record_json<Point>(nlohmann::json::parse("[1, 2]"));
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, RecordFault::Kind::InvalidType);
    ASSERT_TRUE(read.error().found.is_array());
    EXPECT_TRUE(read.error().found.empty());
    const auto tuple = read_record_json<Point>(nlohmann::json::parse("[1, 2]"), RecordForm::ObjectOrTuple);
    ASSERT_TRUE(tuple);
    EXPECT_EQ(*tuple, (Point{1, 2}));
}

}  // namespace
}  // namespace zelk::core
