// Small hand-made inputs that once made the readers hold gigabytes. This executable counts
// every byte the program holds through operator new, so a test can see the peak of what an
// operation held, whatever the machine's memory.
#include <malloc.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <new>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/byte_reader.h"
#include "base/zlib_stream.h"
#include "core/apply/apply_context.h"
#include "core/apply/zelk_applier.h"
#include "formats/grf_reader.h"
#include "formats/thor_patch.h"
#include "lib/grf_builder.h"
#include "lib/thor_builder.h"
#include "lib/zelk_builder.h"
#include "support/temp_dir.h"

namespace {

std::atomic<std::size_t> held_bytes{0};
std::atomic<std::size_t> peak_bytes{0};

void* counted_allocation(std::size_t size, std::size_t alignment = 0) {
    std::size_t length = std::max<std::size_t>(size, 1);
    void* block = alignment == 0 ? std::malloc(length)
                                 : std::aligned_alloc(alignment, (length + alignment - 1) / alignment * alignment);
    if (!block) throw std::bad_alloc();
    std::size_t now = held_bytes.fetch_add(malloc_usable_size(block)) + malloc_usable_size(block);
    std::size_t peak = peak_bytes.load();
    while (now > peak && !peak_bytes.compare_exchange_weak(peak, now)) {
    }
    return block;
}

void counted_release(void* block) noexcept {
    if (!block) return;
    held_bytes.fetch_sub(malloc_usable_size(block));
    std::free(block);
}

}  // namespace

// Every form, so that no allocation reaches the sanitizer's own operators and is freed here.
void* operator new(std::size_t size) { return counted_allocation(size); }
void* operator new[](std::size_t size) { return counted_allocation(size); }
void* operator new(std::size_t size, std::align_val_t alignment) {
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void* operator new[](std::size_t size, std::align_val_t alignment) {
    return counted_allocation(size, static_cast<std::size_t>(alignment));
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    try {
        return counted_allocation(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}
void* operator new[](std::size_t size, const std::nothrow_t& tag) noexcept { return operator new(size, tag); }
void operator delete(void* block) noexcept { counted_release(block); }
void operator delete[](void* block) noexcept { counted_release(block); }
void operator delete(void* block, std::size_t) noexcept { counted_release(block); }
void operator delete[](void* block, std::size_t) noexcept { counted_release(block); }
void operator delete(void* block, std::align_val_t) noexcept { counted_release(block); }
void operator delete[](void* block, std::align_val_t) noexcept { counted_release(block); }
void operator delete(void* block, std::size_t, std::align_val_t) noexcept { counted_release(block); }
void operator delete[](void* block, std::size_t, std::align_val_t) noexcept { counted_release(block); }
void operator delete(void* block, const std::nothrow_t&) noexcept { counted_release(block); }
void operator delete[](void* block, const std::nothrow_t&) noexcept { counted_release(block); }

namespace zelk {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;
constexpr std::size_t kPeakLimit = 64 * kMiB;

// The most the program held at once while `operation` ran, beyond what it held before.
template <typename Operation>
std::size_t peak_while(Operation&& operation) {
    std::size_t before = held_bytes.load();
    peak_bytes = before;
    operation();
    return peak_bytes.load() - before;
}

std::vector<std::uint8_t> table_record(const std::string& name, std::uint32_t compressed, std::uint32_t real,
                                       std::uint8_t flags, std::uint32_t offset) {
    std::vector<std::uint8_t> record(name.begin(), name.end());
    record.push_back(0);
    std::size_t fields = record.size();
    record.resize(fields + 17);
    store_u32le(&record[fields], compressed);
    store_u32le(&record[fields + 4], compressed);
    store_u32le(&record[fields + 8], real);
    record[fields + 12] = flags;
    store_u32le(&record[fields + 13], offset);
    return record;
}

TEST(HostileInputMemory, CountingSeesWhatIsHeld) {
    std::size_t peak = peak_while([] {
        std::vector<std::uint8_t> block(8 * kMiB, 1);
        EXPECT_EQ(block.back(), 1);
    });
    EXPECT_GE(peak, 8 * kMiB);
}

// A 0x200 archive whose flags-0 records all name one 9-byte block and claim 64 MiB each:
// the save's repair of them used to presize 64 MiB for every one and keep it.
TEST(HostileInputMemory, GrfRecordsSharingOneTinyBlock) {
    test::TempDir dir;
    auto block = deflate_level6(std::vector<std::uint8_t>{'x'}).value();
    ASSERT_EQ(block.size(), 9u);
    auto bytes = tools::GrfBuilder()
                     .add_entry({.name = "a", .storage = tools::GrfStorage::Given, .block = block, .flags = 0,
                                 .real_size = 64 << 20})
                     .build()
                     .value();
    // Replace the table by one of 40 such records; the table follows the block.
    std::vector<std::uint8_t> raw_table;
    for (int i = 0; i < 40; ++i) {
        auto record = table_record(fmt::format("e{}", i), 9, 64 << 20, 0, 0);
        raw_table.insert(raw_table.end(), record.begin(), record.end());
    }
    auto table = deflate_level6(raw_table).value();
    bytes.resize(46 + block.size() + 8);
    store_u32le(&bytes[46 + block.size()], static_cast<std::uint32_t>(table.size()));
    store_u32le(&bytes[46 + block.size() + 4], static_cast<std::uint32_t>(raw_table.size()));
    bytes.insert(bytes.end(), table.begin(), table.end());
    ASSERT_LT(bytes.size(), 250u);
    test::write_file(dir / "tiny.grf", bytes);

    std::size_t peak = peak_while([&] {
        auto archive = formats::open_grf(dir / "tiny.grf");
        ASSERT_TRUE(archive) << archive.error().to_string();
        ASSERT_EQ(archive->entries().size(), 40u);
        auto saved = archive->save();
        EXPECT_TRUE(saved) << saved.error().to_string();
    });
    EXPECT_LT(peak, kPeakLimit);
}

// A ZELK patch of about 1.6 KB whose entries each claim 64 MiB: every claim used to become
// a presized buffer kept until the save.
TEST(HostileInputMemory, ZelkEntriesClaimingHugeOriginalSizes) {
    test::TempDir dir;
    tools::ZelkBuilder builder(2);
    for (int i = 0; i < 32; ++i)
        builder.add_entry({.name = fmt::format("e{}", i), .content = test::bytes_of("x"), .original_size = 64 << 20});
    ASSERT_TRUE(builder.write(dir / "claims.zelk"));
    ASSERT_LT(std::filesystem::file_size(dir / "claims.zelk"), 1700u);

    std::size_t peak = peak_while([&] {
        auto context = core::ApplyContext::create(dir.path().string(), "data.grf").value();
        auto applied = core::apply_zelk_patch(dir / "claims.zelk", context);
        ASSERT_TRUE(applied) << applied.error().to_string();
        auto saved = context.archives.at(context.target_grf_path).save();
        EXPECT_TRUE(saved) << saved.error().to_string();
    });
    EXPECT_LT(peak, kPeakLimit);
}

// A THOR patch of about 33 KB whose 100 records share one stream of 32 MiB of zeros: 3.2
// GiB if every record were believed.
TEST(HostileInputMemory, ThorRecordsSharingOneStream) {
    std::vector<std::uint8_t> bytes;
    {
        std::vector<std::uint8_t> zeros(32 * kMiB, 0);
        auto stream = deflate_level6(zeros).value();
        auto builder = tools::ThorBuilder::merging();
        builder.add_entry({.name = "e0", .stream = stream, .size = static_cast<std::uint32_t>(zeros.size())});
        auto first = builder.build().value();
        auto at = std::search(first.begin(), first.end(), stream.begin(), stream.end());
        for (int i = 1; i < 100; ++i)
            builder.add_entry({.name = fmt::format("e{}", i), .stream = std::vector<std::uint8_t>{},
                               .size = static_cast<std::uint32_t>(zeros.size()),
                               .data_offset = static_cast<std::uint32_t>(at - first.begin()),
                               .compressed_size = static_cast<std::int64_t>(stream.size())});
        bytes = builder.build().value();
    }
    ASSERT_LT(bytes.size(), 40'000u);

    std::size_t peak = peak_while([&] {
        auto patch = formats::parse_thor_bytes(bytes);
        ASSERT_FALSE(patch);
        EXPECT_EQ(patch.error().to_string(),
                  fmt::format("Decompression error: e1: the patch inflates to more than {} bytes in total",
                              1032 * bytes.size()));
    });
    EXPECT_LT(peak, kPeakLimit);
}

}  // namespace
}  // namespace zelk
