// The library on the shipped example archive, on every target that builds it (Windows under
// wine too, where the fixture writer does not run): names converted through the system's
// charsets, every entry extracted and checked, and random access giving the same bytes.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "quillmark.h"

namespace {

using Bytes = std::vector<std::uint8_t>;

int Collect(void* user, const void* data, size_t length) {
    auto* bytes = static_cast<Bytes*>(user);
    const auto* begin = static_cast<const std::uint8_t*>(data);
    bytes->insert(bytes->end(), begin, begin + length);
    return 0;
}

std::string SamplePath() {
    const char* source = std::getenv("QUILL_SOURCE_DIR");
    return std::string(source != nullptr ? source : ".") + "/examples/sample.alz";
}

TEST(ApiSample, EveryEntryExtractsAndReadsTheSame) {
    for (const unsigned threads : {0u, QM_THREADS_AUTO}) {
        qm_options options;
        qm_options_init(&options);
        options.threads = threads;
        qm_archive* archive = nullptr;
        ASSERT_EQ(qm_open(&archive, SamplePath().c_str(), &options), QM_OK) << qm_open_error_text();
        ASSERT_EQ(qm_entry_count(archive), 5u);
        qm_entry entry{};
        ASSERT_EQ(qm_entry_info(archive, 4, &entry), QM_OK);
        EXPECT_STREQ(entry.name, "\xED\x95\x9C\xEA\xB8\x80.txt");  // 한글.txt, from CP949
        EXPECT_STREQ(entry.raw_name, "\xC7\xD1\xB1\xDB.txt");
        std::vector<int> methods;
        for (size_t i = 0; i < qm_entry_count(archive); ++i) {
            ASSERT_EQ(qm_entry_info(archive, i, &entry), QM_OK);
            methods.push_back(entry.method);
            Bytes whole;
            ASSERT_EQ(qm_extract(archive, i, Collect, &whole), QM_OK) << entry.name;
            ASSERT_EQ(whole.size(), entry.size);
            qm_reader* reader = nullptr;
            ASSERT_EQ(qm_reader_open(&reader, archive, i), QM_OK);
            // Back to front, in steps that cut every piece somewhere.
            Bytes read(whole.size());
            for (std::size_t end = whole.size(); end > 0;) {
                const std::size_t at = end > 777 ? end - 777 : 0;
                ASSERT_EQ(qm_reader_pread(reader, read.data() + at, end - at, at),
                          static_cast<int64_t>(end - at))
                    << qm_reader_error_text(reader);
                end = at;
            }
            EXPECT_EQ(read, whole) << entry.name;
            qm_reader_close(reader);
        }
        EXPECT_EQ(methods, (std::vector<int>{0, 0, 2, 1, 2}));
        qm_close(archive);
    }
}

TEST(ApiSample, WindowsNamesAreMadePlain) {
    char out[64];
    unsigned changes = 0;
    EXPECT_EQ(qm_clean_path("a/nul.txt", QM_PATH_WINDOWS, out, sizeof out, &changes), 10);
    EXPECT_STREQ(out, "a/_nul.txt");
    EXPECT_EQ(changes, QM_PATH_RENAMED_DEVICE);
    EXPECT_EQ(qm_clean_path("a.txt:stream", QM_PATH_WINDOWS, out, sizeof out, &changes), 12);
    EXPECT_STREQ(out, "a.txt_stream");
    EXPECT_EQ(changes, QM_PATH_RENAMED_CHARACTER);
    // The same name means nothing special to POSIX.
    EXPECT_EQ(qm_clean_path("a/nul.txt", QM_PATH_POSIX, out, sizeof out, &changes), 9);
    EXPECT_EQ(changes, 0u);
}

}  // namespace
