/*
 * Builds one archive or patch from a list of words, or one for each line of a manifest file. The
 * words are first parsed into a Description, whose kind picks the build function; that function
 * hands the parsed entries, or for a splice two whole archives, on to be built and written. A
 * manifest line takes the same path as a command line, with relative paths counted from the
 * manifest's folder. Errors come back as text through tl::expected, and the first one ends the
 * run.
 */
#include "lib/builder_command.h"

#include <charconv>
#include <fstream>
#include <iterator>
#include <optional>

#include "lib/grf_builder.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"

namespace zelk::tools {

namespace {

template <typename T>
using Result = tl::expected<T, std::string>;

// One set of fields serves all kinds. The optional ones tell an option left out from one that was
// given, which the build functions rely on for defaults and for required options.
struct Description {
    std::string kind;
    std::filesystem::path output;
    std::optional<std::string> version;
    std::optional<std::string> target;
    std::optional<std::string> from;
    std::optional<std::string> to;
    bool client = false;
    bool guarded = false;
    bool single = false;
    std::vector<std::string> entries;
};

// One entry word taken apart.
struct EntryWord {
    bool removal = false;
    // Its presence marks a sealed entry, so a stated size of 0 still counts as sealed.
    std::optional<std::uint32_t> sealed_original_size;
    std::string name;
    std::optional<std::string> target;
    std::vector<std::uint8_t> content;
};

// Takes decimal, or hexadecimal after 0x: "0x200" gives 512. The prefix is cut off by hand because
// from_chars does not accept one.
Result<std::uint32_t> parse_number(const std::string& text) {
    std::string_view digits = text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
        digits.remove_prefix(2);
        base = 16;
    }
    std::uint32_t value = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value, base);
    // from_chars stops at the first foreign character without an error, so "12a" would pass as 12
    // if the end were not compared. A bare "0x" leaves no digits, and a value above 32 bits comes
    // back as an error.
    if (digits.empty() || error != std::errc() || end != digits.data() + digits.size())
        return tl::unexpected("not a number: " + text);
    return value;
}

// A source is its own text unless it starts with @, which names a file relative to base; an
// absolute path replaces base. Nothing after the equals sign gives empty content.
Result<std::vector<std::uint8_t>> read_source(const std::string& source, const std::filesystem::path& base) {
    if (!source.starts_with("@")) return std::vector<std::uint8_t>(source.begin(), source.end());
    auto path = base / source.substr(1);
    std::ifstream in(path, std::ios::binary);
    if (!in) return tl::unexpected("cannot read " + path.string());
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The prefixes are tried before the equals sign is looked for. A removal therefore takes the whole
// rest as its name, even with "=" in it, and has no content.
Result<EntryWord> parse_entry(std::string word, const std::filesystem::path& base) {
    EntryWord entry;
    if (word.starts_with("remove:")) {
        entry.removal = true;
        entry.name = word.substr(7);
        return entry;
    }
    if (word.starts_with("sealed:")) {
        // The search starts behind the prefix's own colon. In "sealed:100:a.txt=hi" it finds
        // position 10, reads "100" from position 7, and leaves "a.txt=hi" to be parsed as an
        // ordinary entry.
        auto colon = word.find(':', 7);
        if (colon == std::string::npos) return tl::unexpected("sealed entries are sealed:ORIGINAL_SIZE:NAME=SOURCE: " + word);
        auto size = parse_number(word.substr(7, colon - 7));
        if (!size) return tl::unexpected(size.error());
        entry.sealed_original_size = *size;
        word = word.substr(colon + 1);
    }
    // The first equals sign divides the word, so the content may hold more of them but the name
    // may not.
    auto equals = word.find('=');
    if (equals == std::string::npos) return tl::unexpected("an entry is NAME=SOURCE: " + word);
    entry.name = word.substr(0, equals);
    // The arrow is looked for in the name alone, so one in the content stays there.
    // "a.txt>b.grf=x" gives the name a.txt and the target b.grf; the target is copied out before
    // the name is cut short.
    auto arrow = entry.name.find('>');
    if (arrow != std::string::npos) {
        entry.target = entry.name.substr(arrow + 1);
        entry.name.resize(arrow);
    }
    auto content = read_source(word.substr(equals + 1), base);
    if (!content) return tl::unexpected(content.error());
    entry.content = std::move(*content);
    return entry;
}

// Used for names in GRF and THOR files, which go in as windows-1252; a character outside that set
// is an error and is not replaced.
Result<std::string> table_name(const std::string& name) {
    auto encoded = encode_windows1252(name);
    if (!encoded) return tl::unexpected("a name windows-1252 cannot hold: " + name);
    return *encoded;
}

// The kind and the output come first; after them options and entries may be mixed freely. Whether
// the options fit the kind is left to the build functions.
Result<Description> parse_description(const std::vector<std::string>& arguments, const std::filesystem::path& base) {
    if (arguments.size() < 2) return tl::unexpected(std::string("usage: grf|thor|zelk OUT [options] ENTRY..., or manifest FILE"));
    Description description;
    description.kind = arguments[0];
    description.output = base / arguments[1];
    for (std::size_t i = 2; i < arguments.size(); ++i) {
        const auto& word = arguments[i];
        // Moves i on to the value, so the loop does not read it again as an entry. The value is
        // taken as it stands, even if it begins with two dashes.
        auto value = [&]() -> Result<std::string> {
            if (i + 1 >= arguments.size()) return tl::unexpected(word + " needs a value");
            return arguments[++i];
        };
        // The chain of conditions picks the field to assign. An option given twice keeps its last
        // value.
        if (word == "--version" || word == "--target" || word == "--from" || word == "--to") {
            auto given = value();
            if (!given) return tl::unexpected(given.error());
            (word == "--version"  ? description.version
             : word == "--target" ? description.target
             : word == "--from"   ? description.from
                                  : description.to) = *given;
        } else if (word == "--guarded") {
            description.guarded = true;
        } else if (word == "--client") {
            description.client = true;
        } else if (word == "--single") {
            description.single = true;
        } else if (word.starts_with("--")) {
            return tl::unexpected("unknown option " + word);
        } else {
            description.entries.push_back(word);
        }
    }
    return description;
}

// The text is turned into a number here and not while parsing, since the default depends on the
// kind: 0x200 for grf and 2 for zelk.
Result<std::uint32_t> version_or(const Description& description, std::uint32_t fallback) {
    if (!description.version) return fallback;
    return parse_number(*description.version);
}

Result<void> build_grf(const Description& description, const std::filesystem::path& base) {
    auto version = version_or(description, 0x200);
    if (!version) return tl::unexpected(version.error());
    GrfBuilder builder(*version);
    for (const auto& word : description.entries) {
        auto entry = parse_entry(word, base);
        if (!entry) return tl::unexpected(entry.error());
        if (entry->removal || entry->sealed_original_size || entry->target)
            return tl::unexpected("a GRF entry is NAME=SOURCE: " + word);
        auto name = table_name(entry->name);
        if (!name) return tl::unexpected(name.error());
        builder.add_file(*name, entry->content);
    }
    // An unguarded archive is written by the builder itself. Guarding works on the finished bytes,
    // so that path builds in memory first and writes at the end; a refusal before then leaves no
    // output behind.
    if (!description.guarded) return builder.write(description.output);
    if (version != 0x200) return tl::unexpected(std::string("only 0x200 archives are guarded"));
    auto built = builder.build();
    if (!built) return tl::unexpected(built.error());
    auto guarded = guard_grf(std::move(*built));
    if (!guarded) return tl::unexpected(guarded.error());
    return write_bytes(description.output, *guarded);
}

// The archive --from with the entries' data and a new table appended at its table's end.
Result<void> build_append(const Description& description, const std::filesystem::path& base) {
    if (!description.from) return tl::unexpected(std::string("append needs --from ARCHIVE"));
    // The @ makes read_source open the file; without it the archive's name would be taken as its
    // content.
    auto archive = read_source("@" + *description.from, base);
    if (!archive) return tl::unexpected(archive.error());
    std::vector<GrfEntryInput> entries;
    for (const auto& word : description.entries) {
        auto entry = parse_entry(word, base);
        if (!entry) return tl::unexpected(entry.error());
        if (entry->removal || entry->sealed_original_size || entry->target)
            return tl::unexpected("an appended entry is NAME=SOURCE: " + word);
        auto name = table_name(entry->name);
        if (!name) return tl::unexpected(name.error());
        GrfEntryInput input;
        input.name = *name;
        input.content = std::move(entry->content);
        entries.push_back(std::move(input));
    }
    auto after = append_to_grf(*archive, entries);
    if (!after) return tl::unexpected(after.error());
    return write_bytes(description.output, *after);
}

// The splice patch that turns the archive --from into the archive --to.
Result<void> build_splice(const Description& description, const std::filesystem::path& base) {
    if (!description.from || !description.to || !description.target || !description.entries.empty())
        return tl::unexpected(std::string("splice needs --target NAME --from BEFORE --to AFTER and nothing else"));
    // The two archives are paths and are resolved against base, while the target is a name for the
    // patch and is passed on unchanged.
    return write_splice_patch(base / *description.from, base / *description.to, *description.target,
                              description.output);
}

Result<void> build_thor(const Description& description, const std::filesystem::path& base) {
    if (description.client && description.target) return tl::unexpected(std::string("--client and --target exclude each other"));
    std::string target;
    if (description.target) {
        auto encoded = table_name(*description.target);
        if (!encoded) return tl::unexpected(encoded.error());
        target = *encoded;
    }
    // A patch is made either for the client folder or for merging into an archive. Without
    // --target the latter gets an empty name.
    ThorBuilder builder = description.client ? ThorBuilder::client_folder() : ThorBuilder::merging(target);
    if (description.single) builder.mode(kThorSingleMode);
    for (const auto& word : description.entries) {
        auto entry = parse_entry(word, base);
        if (!entry) return tl::unexpected(entry.error());
        // Removals are allowed here, unlike in the other kinds; a target belongs to the whole
        // patch and not to one entry.
        if (entry->sealed_original_size || entry->target) return tl::unexpected("a THOR entry is NAME=SOURCE or remove:NAME: " + word);
        auto name = table_name(entry->name);
        if (!name) return tl::unexpected(name.error());
        if (entry->removal)
            builder.add_removal(*name);
        else
            builder.add_file(*name, entry->content);
    }
    // Checked before the write, so a refused patch leaves no file. The count is tested first,
    // which guarantees that entries[0] exists when it is read.
    if (description.single && (description.entries.size() != 1 || description.entries[0].starts_with("remove:")))
        return tl::unexpected(std::string("a single-entry THOR patch holds exactly one file"));
    return builder.write(description.output);
}

Result<void> build_zelk(const Description& description, const std::filesystem::path& base) {
    auto version = version_or(description, 2);
    if (!version) return tl::unexpected(version.error());
    // Names go to this builder as they were given, without the windows-1252 step of the other
    // formats, and each entry may carry a target of its own.
    ZelkBuilder builder(*version);
    for (const auto& word : description.entries) {
        auto entry = parse_entry(word, base);
        if (!entry) return tl::unexpected(entry.error());
        if (entry->removal) return tl::unexpected("ZELK archives have no removals: " + word);
        if (entry->sealed_original_size)
            builder.add_sealed(entry->name, entry->content, *entry->sealed_original_size, entry->target);
        else
            builder.add_file(entry->name, entry->content, entry->target);
    }
    return builder.write(description.output);
}

// Parses, builds and returns the path written. Build errors get the output's path in front, which
// tells them apart when a manifest makes several files.
Result<std::filesystem::path> build_one(const std::vector<std::string>& arguments, const std::filesystem::path& base) {
    auto description = parse_description(arguments, base);
    if (!description) return tl::unexpected(description.error());
    Result<void> built;
    if (description->kind == "grf")
        built = build_grf(*description, base);
    else if (description->kind == "thor")
        built = build_thor(*description, base);
    else if (description->kind == "zelk")
        built = build_zelk(*description, base);
    else if (description->kind == "append")
        built = build_append(*description, base);
    else if (description->kind == "splice")
        built = build_splice(*description, base);
    else
        return tl::unexpected("unknown kind " + description->kind + " (grf, thor, zelk, append, splice or manifest)");
    if (!built) return tl::unexpected(description->output.string() + ": " + built.error());
    return description->output;
}

std::string located(const std::filesystem::path& manifest, int number, const std::string& text) {
    return manifest.string() + ":" + std::to_string(number) + ": " + text;
}

}  // namespace

// Splits at blanks outside quotes. Quotes may open in the middle of a word and vanish from the
// result, so a"b c"d is the single word ab cd. There is no escape character; a backslash is kept
// as it is.
tl::expected<std::vector<std::string>, std::string> split_manifest_line(const std::string& line) {
    std::vector<std::string> words;
    // Unset between words, and set but empty after an opening quote. This is how "" yields an
    // empty word while a run of blanks yields none.
    std::optional<std::string> word;
    // Holds the open quote character itself, so the other kind is ordinary text until the same one
    // closes it.
    char quote = 0;
    for (char c : line) {
        if (quote) {
            if (c == quote)
                quote = 0;
            else
                word->push_back(c);
        } else if (c == '"' || c == '\'') {
            quote = c;
            if (!word) word.emplace();
        } else if (c == '#' && !word) {
            // A # starts a comment only where a word could begin; in a#b or inside quotes it is
            // kept.
            break;
        } else if (c == ' ' || c == '\t' || c == '\r') {
            // The carriage return counts as a blank, so files with Windows line ends work. The
            // reset is needed because an optional that was moved from still holds a value.
            if (word) words.push_back(std::move(*word));
            word.reset();
        } else {
            if (!word) word.emplace();
            word->push_back(c);
        }
    }
    if (quote) return tl::unexpected("unclosed quote in: " + line);
    // The last word has no blank after it to end it, so it is added here.
    if (word) words.push_back(std::move(*word));
    return words;
}

tl::expected<std::vector<std::filesystem::path>, std::string> run_builder_command(
    const std::vector<std::string>& arguments, const std::filesystem::path& base) {
    // An empty list goes to build_one as well, whose parser answers with the usage text. Manifest
    // lines also go straight there, so a manifest cannot name another one.
    if (arguments.empty() || arguments[0] != "manifest") {
        auto written = build_one(arguments, base);
        if (!written) return tl::unexpected(written.error());
        return std::vector<std::filesystem::path>{*written};
    }
    if (arguments.size() != 2) return tl::unexpected(std::string("usage: manifest FILE"));
    auto manifest = base / arguments[1];
    std::ifstream in(manifest);
    if (!in) return tl::unexpected("cannot read " + manifest.string());
    std::vector<std::filesystem::path> written;
    std::string line;
    // Empty lines and comment lines are counted too, so the number in an error matches the file.
    for (int number = 1; std::getline(in, line); ++number) {
        auto words = split_manifest_line(line);
        if (!words) return tl::unexpected(located(manifest, number, words.error()));
        if (words->empty()) continue;
        auto one = build_one(*words, manifest.parent_path());
        // Stops at the first failing line. Files built from earlier lines stay on disk, though
        // their paths are not returned.
        if (!one) return tl::unexpected(located(manifest, number, one.error()));
        written.push_back(*one);
    }
    return written;
}

}  // namespace zelk::tools
