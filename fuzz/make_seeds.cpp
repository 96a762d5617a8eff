// Writes the seed corpus of every fuzz target into fuzz/corpus/<target>/: the sample
// archives of the shared fixtures (when they are there) and the inputs the tests build,
// made with the same builders. Run it again after a format changes; the seeds it writes
// are committed, so the replay in the test build needs nothing beside the repository.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <unistd.h>

#include "base/hash.h"
#include "lib/grf_builder.h"
#include "lib/signing_key_pair.h"
#include "lib/splice_builder.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"

namespace {

namespace fs = std::filesystem;
using namespace zelk::tools;

std::vector<std::uint8_t> bytes_of(std::string_view text) { return {text.begin(), text.end()}; }

// Writes seeds as root/target/name and ends the program at the first failure, so callers have no
// results to check. Files of the same name are replaced; seeds under names no longer written stay
// in the corpus.
class Seeds {
public:
    explicit Seeds(fs::path root) : root_(std::move(root)) {}

    void add(const std::string& target, const std::string& name, std::span<const std::uint8_t> bytes) {
        fs::create_directories(root_ / target);
        std::ofstream out(root_ / target / name, std::ios::binary | std::ios::trunc);
        out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
        // A failed open leaves the stream in a failed state that write does not clear, so this
        // test after the write catches it too.
        if (!out) fail(fmt::format("cannot write {}/{}", target, name));
    }
    void add(const std::string& target, const std::string& name, std::string_view text) {
        add(target, name, bytes_of(text));
    }
    // Takes a builder's result, anything that tests as bool and has error() and a dereference to
    // bytes. The result is tested first, because only a success may be dereferenced.
    template <typename Built>
    void add_built(const std::string& target, const std::string& name, const Built& built) {
        if (!built) fail(fmt::format("{}/{}: {}", target, name, built.error()));
        add(target, name, *built);
    }

    // Being noreturn lets callers go straight on to use a result after the check, as grf_seeds
    // does with after and fields.
    [[noreturn]] static void fail(const std::string& text) {
        std::fprintf(stderr, "%s\n", text.c_str());
        std::exit(1);
    }

private:
    fs::path root_;
};

// Goes through the stream buffer, so whitespace and line ends are kept as they are. A file that
// cannot be opened reads as empty, not as an error, so grf_seeds tests that its samples exist.
std::vector<std::uint8_t> read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void grf_seeds(Seeds& seeds, const fs::path& fixtures, const fs::path& scratch) {
    for (const char* name : {"with-files.grf", "with-files-v300.grf"})
        if (fs::exists(fixtures / "grf" / name)) seeds.add("grf", name, read(fixtures / "grf" / name));
    GrfBuilder plain;
    plain.add_file("data\\a.txt", "alpha").add_file("data\\b.txt", "beta");
    // Beside the two ordinary files go an entry stored with its own storage kind and one whose
    // flags and sizes are all zero.
    plain.add_entry({.name = "stored", .content = bytes_of("raw bytes"), .storage = GrfStorage::Stored, .flags = 0});
    plain.add_entry({.name = "folder", .flags = 0, .real_size = 0, .compressed_size = 0});
    seeds.add_built("grf", "builder-200.grf", plain.build());
    GrfBuilder wide(0x300);
    wide.add_file("data\\c.txt", "gamma");
    seeds.add_built("grf", "builder-300.grf", wide.build());

    // A splice patch between two archives the builder appends to one another.
    auto before = plain.build().value();
    // The second archive grows out of the bytes of the first, so the pair differs by one appended
    // file.
    auto after = append_to_grf(before, {{.name = "data\\new.txt", .content = bytes_of("appended")}});
    if (!after) Seeds::fail(after.error());
    // splice_fields_of takes paths, so both archives go to the scratch folder. Each stream is a
    // temporary that closes at the end of its statement, so the bytes are on file before they are
    // read back.
    std::ofstream(scratch / "before.grf", std::ios::binary).write(reinterpret_cast<const char*>(before.data()),
                                                                  static_cast<std::streamsize>(before.size()));
    std::ofstream(scratch / "after.grf", std::ios::binary).write(reinterpret_cast<const char*>(after->data()),
                                                                 static_cast<std::streamsize>(after->size()));
    auto fields = splice_fields_of(scratch / "before.grf", scratch / "after.grf", "data.grf");
    if (!fields) Seeds::fail(fields.error());
    seeds.add("splice", "append.zgp", encode_splice_patch(*fields));
}

void patch_seeds(Seeds& seeds) {
    auto merging = ThorBuilder::merging("data.grf");
    // One patch covers an added file, a removal and the name is_integrity_file recognises.
    merging.add_file("data\\a.txt", "alpha").add_removal("data\\old.txt").add_file("data.integrity", "x");
    seeds.add_built("thor", "merge-table.thor", merging.build());
    seeds.add_built("thor", "single.thor", ThorBuilder::merging().mode(kThorSingleMode).add_file("a.txt", "one").build());
    seeds.add_built("thor", "client.thor", ThorBuilder::client_folder().add_file("System\\x.ini", "[x]").build());

    // Covers every version open_zelk_archive accepts. The first file has a target name and the
    // second has none, so both forms of the record occur.
    for (std::uint32_t version : {0u, 1u, 2u}) {
        ZelkBuilder builder(version);
        builder.add_file("one.txt", "first", "data\\one.txt").add_file("two.txt", "second");
        // Only version 2 records carry the flags byte that marks an entry as sealed.
        if (version == 2) builder.add_sealed("sealed.bin", bytes_of("opaque payload"), 4096, "data\\s.bin");
        seeds.add_built("zelk", fmt::format("v{}.zelk", version), builder.build());
    }
}

void text_seeds(Seeds& seeds, const fs::path& source) {
    seeds.add("config", "default_config.yml", read(source / "tests/core/config/default_config.yml"));
    seeds.add("config", "flow.yml", "app: {name: 'Zelk', game_directory: ''}\npatcher:\n  mirrors: []\n");
    // Mixes LF and CRLF line ends, a comment line, an indented line and lines with differing
    // numbers of fields.
    seeds.add("patch_list", "plain.txt", "# patches\na.thor abc 12\r\nb.zelk\n  c.zgp 0123 +7\n");
    // The hash sign occurs both at the start of a comment, right behind the byte order mark, and
    // inside a file name.
    seeds.add("patch_list", "byte-order-mark.txt", "\xEF\xBB\xBF# patches\na#b.thor abc 12\n");
    seeds.add("manifest", "object.json",
              R"({"version": 3, "files": [{"path": "data/a.txt", "checksum": "00", "size": 18, "extra": [1]}]})");
    // Puts an entry written as an array next to one written as an object, inside nested arrays.
    seeds.add("manifest", "nested.json", R"([[["a", "x", 1], {"path": "b", "checksum": "y", "size": 2}]])");
    // An ignored member at the deepest nesting allowed, and a NUL byte after the document.
    seeds.add("manifest", "deepest.json",
              R"({"deep": )" + std::string(63, '[') + std::string(63, ']') + R"(, "files": []})");
    // The NUL is joined as a std::string of length one, so the length is carried along and the
    // text behind it reaches the file.
    seeds.add("manifest", "nul-after.json", std::string(R"({"files": []})") + std::string(1, '\0') + "{}");

    // One pair serves both seeds, so the signature in the first belongs to the key that stands
    // alone in the second.
    auto pair = SigningKeyPair::generate();
    seeds.add("signing_key", "key-and-signature.txt", pair.public_key_text() + "\n" + pair.sign(std::string_view{}));
    seeds.add("signing_key", "key-alone.txt", pair.public_key_text());

    // The numbers agree: bytes 0 to 99 are the 100 of Content-Length, out of 1000. The charset is
    // quoted here and bare in the next seed, which also ends its lines with LF alone.
    seeds.add("http_head", "ranged.txt",
              "HTTP/1.1 206 Partial Content\r\nContent-Length: 100\r\nAccept-Ranges: bytes\r\n"
              "Content-Range: bytes 0-99/1000\r\nContent-Type: text/plain; charset=\"UTF-16LE\"\r\n");
    seeds.add("http_head", "euc-kr.txt", "HTTP/1.1 200 OK\nContent-Type: text/plain;charset=euc-kr\n\xC7\xD1");
    seeds.add("resume_journal", "matching.journal", "v1 4096 \"fuzz\"\n0\n1\n3\n");
    // The journal above cut off in the middle: its last line has no line end, as after an
    // interrupted write.
    seeds.add("resume_journal", "torn.journal", "v1 4096 \"fuzz\"\n0\n1");
    seeds.add("entry_path", "plain.txt", "data\\texture\\a.bmp");
    // Climbs out of the root: data goes one level down, and the two parent steps then end one
    // level above the start.
    seeds.add("entry_path", "escape.txt", "data\\..\\..\\x.exe");
    // Text in other encodings is spelled as byte escapes, so the seeds do not depend on the
    // encoding of this source file.
    seeds.add("entry_path", "euc-kr.txt", "data\\\xC0\xAF\xC0\xFA\xC0\xCE\xC5\xCD\xC6\xE4\xC0\xCC\xBD\xBA\\a.bmp");
    seeds.add("code_page", "euc-kr.txt", "\xC0\xAF\xC0\xFA");
    seeds.add("code_page", "shift-jis.txt", "\x83\x65\x83\x58\x83\x67");
    seeds.add("code_page", "gb18030.txt", "\x81\x30\x81\x30\xC4\xE3");
    seeds.add("code_page", "big5.txt", "\xA4\xA4\xA4\xE5");
    seeds.add("code_page", "utf-16le.txt", "\xFF\xFE\x41\x00\x42\x00");
}

// The documents of the operator's servers and of the releases API, and the client's DATA.INI,
// as the services' tests write them.
void service_seeds(Seeds& seeds) {
    // The first item has every member, with null for its content; the second has only a title and
    // a category.
    seeds.add("news_feed", "items.json",
              R"({"success": true, "meta": {"page": 1}, "data": [{"id": 7, "title": "Event", "content": null, )"
              R"("category": "event", "published": 1, "url": "https://x.test/e"}, {"title": "b", "category": "c"}]})");
    // Carries items although success is false, so a reader that looks only at data behaves
    // differently from one that tests the flag.
    seeds.add("news_feed", "refused.json", R"({"success": false, "data": [{"title": "a", "category": "b"}]})");
    // The version has spaces around it and x is an extra member. The array seed gives its values
    // by position alone.
    seeds.add("version_info", "object.json",
              R"({"changelog":"notes","required":true,"version":" v1.2.0 ","download_url":"https://x/p.zip","x":1})");
    seeds.add("version_info", "array.json", R"(["1.0.1-rc.1+build.5","https://x/p.zip","notes",false])");
    seeds.add("release", "latest.json",
              R"({"tag_name":"v1.2.0","name":"Release v1.2.0","assets":[{"name":"zelk-x86_64-unknown-linux-gnu.tar.gz",)"
              R"("url":"https://x/assets/1","size":512,"id":1},{"name":"zelk-x86_64-pc-windows-msvc.zip","url":"u","size":5}]})");
    seeds.add("token_answer", "object.json",
              R"({"expires_in": 0, "refresh_token": null, "token_type": "t", "access_token": "a", "scope": [1]})");
    seeds.add("token_answer", "array.json", R"(["a", "t", 60, "r"])");
    // The name players occurs twice, as the string "12" at the top and as the number 42 two
    // objects further down.
    seeds.add("server_status", "nested.json",
              R"({"players": "12", "accounts": true, "online": null, "data": {"data": {"players": 42}}})");
    // The name is repeated within one object, and its second value is 2^64, one more than an
    // unsigned 64-bit integer holds.
    seeds.add("server_status", "repeated.json", R"({"players": 1, "players": 18446744073709551616, "online": -0})");
    // The SETTING section comes twice, and its width three times in two spellings: 800, 640 and
    // 1024. The result depends on how sections merge and names compare.
    seeds.add("data_ini", "settings.ini",
              "[SETTING]\r\nWIDTH=800\r\nHEIGHT=600\r\nSCREENMODE=0\r\nSOUNDVOLUME=0\r\nMOUSEEXCLUSIVE=1\r\n"
              "[Data]\r\n0=data.grf\r\n[SETTING]\r\nwidth=640\r\nWIDTH=1024\r\n");
    // Each line bends the number=file form: a plus sign, spaces, a second equals sign with a
    // trailing comment, a commented line, bytes outside ASCII, and 4294967296, one past the 32-bit
    // maximum.
    seeds.add("data_ini", "mounts.ini", "[Data]\n+3=plus.grf\n 0 = a=b.grf ;x \n# 1=c.grf\n1=d\xe9j\xe0.grf\n4294967296=over.grf");
}

// The window's inputs: a bridge message with the token the target uses, Range headers and
// a stylesheet naming the files of the target's theme folder.
void window_seeds(Seeds& seeds) {
    const std::string token = "00112233445566778899aabbccddeeff";
    seeds.add("bridge_message", "invoke.json",
              R"({"token":")" + token + R"(","kind":"invoke","cmd":"apply_game_settings","args":{"settings":{"a":[1]}}})");
    seeds.add("bridge_message", "drag.json", R"({"token":")" + token + R"(","kind":"drag"})");
    // Both ends of a range count, so this asks for four bytes, 2 to 5. The next seed asks for the
    // last three and has stray spaces.
    seeds.add("byte_range", "span.txt", "bytes=2-5");
    seeds.add("byte_range", "suffix.txt", " bytes= -3 ");
    // Urls come quoted, bare, inside a comment, absolute and with a parent step. The last one is
    // never closed, so the stylesheet ends inside it.
    seeds.add("theme_css", "theme.css",
              "a{background:url( 'img/bg.png' ) no-repeat}/* url(img/icon.svg) */\n"
              "b{x:url(img/linked.png) url(img/out.png) url(http://x.test/a.png) url(/img/bg.png)}\n"
              "c{x:url(img/../img/bg.png) url(\"img/missing.png\") url(img/bg.png");
}

}  // namespace

int main(int argc, char** argv) {
    // Wrong usage returns 2, while a seed that cannot be made or written exits with 1 through
    // Seeds::fail.
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s SOURCE_DIR FIXTURES_DIR\n", argv[0]);
        return 2;
    }
    fs::path source = argv[1];
    // The process id keeps two runs at the same time out of each other's folder.
    fs::path scratch = fs::temp_directory_path() / fmt::format("zelk-fuzz-seeds-{}", ::getpid());
    fs::create_directories(scratch);
    Seeds seeds(source / "fuzz/corpus");
    grf_seeds(seeds, argv[2], scratch);
    patch_seeds(seeds);
    text_seeds(seeds, source);
    service_seeds(seeds);
    window_seeds(seeds);
    // Only grf_seeds uses the scratch folder, and its files are finished with by now.
    fs::remove_all(scratch);
    std::printf("seeds written to %s\n", (source / "fuzz/corpus").c_str());
    return 0;
}
