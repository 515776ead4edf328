// CP949 written from the names' decoder (engine_cp949.h) against iconv's own CP949 writer, where
// iconv has one (glibc's). WebAssembly's has none, which is why the map exists; its passwords
// are tested through the API there.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine_cp949.h"
#include "engine_names.h"

#ifndef _WIN32
#include <iconv.h>
#endif

namespace {

std::string Utf8(std::uint32_t point) {
    std::string text;
    if (point < 0x80) {
        text.push_back(static_cast<char>(point));
    } else if (point < 0x800) {
        text.push_back(static_cast<char>(0xC0 | point >> 6));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else if (point < 0x10000) {
        text.push_back(static_cast<char>(0xE0 | point >> 12));
        text.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    } else {
        text.push_back(static_cast<char>(0xF0 | point >> 18));
        text.push_back(static_cast<char>(0x80 | (point >> 12 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (point >> 6 & 0x3F)));
        text.push_back(static_cast<char>(0x80 | (point & 0x3F)));
    }
    return text;
}

std::string Hex(const std::string& bytes) {
    std::string text;
    char digits[3];
    for (const char c : bytes) {
        std::snprintf(digits, sizeof digits, "%02X", static_cast<unsigned char>(c));
        text += digits;
    }
    return text;
}

// iconv's CP949 writer, where iconv has one. Windows' code page 949 is left out: it is another
// table (single bytes 0x80 and 0xFF, and codes in the user-defined rows), and there the library
// writes CP949 through it, not through the map.
class SystemCp949 {
  public:
#ifdef _WIN32
    bool Open() {
        return false;
    }
    bool Write(const std::string&, std::string*) {
        return false;
    }
#else
    ~SystemCp949() {
        if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
    }
    bool Open() {
        converter_ = iconv_open("CP949", "UTF-8");
        return converter_ != reinterpret_cast<iconv_t>(-1);
    }
    bool Write(const std::string& utf8, std::string* out) {
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
        char* in = const_cast<char*>(utf8.data());
        std::size_t inLeft = utf8.size();
        char buffer[16];
        char* at = buffer;
        std::size_t outLeft = sizeof buffer;
        const bool whole =
            iconv(converter_, &in, &inLeft, &at, &outLeft) != static_cast<std::size_t>(-1);
        out->assign(buffer, whole ? static_cast<std::size_t>(at - buffer) : 0);
        return whole;
    }

  private:
    iconv_t converter_ = reinterpret_cast<iconv_t>(-1);
#endif
};

TEST(Cp949Passwords, EveryCharacterIsWrittenAsTheSystemWritesIt) {
    SystemCp949 system;
    if (!system.Open()) GTEST_SKIP() << "no iconv that writes CP949 to compare with";
    std::size_t written = 0, differing = 0;
    std::string expected, got;
    for (std::uint32_t point = 1; point <= 0x10FFFF; ++point) {
        if (point >= 0xD800 && point <= 0xDFFF) continue;
        // glibc drops the tag characters (U+E0000..U+E007F) into nothing; the map refuses
        // them, as it refuses every character CP949 lacks.
        if (point >= 0xE0000 && point <= 0xE007F) continue;
        const std::string text = Utf8(point);
        const bool systemWrites = system.Write(text, &expected);
        const bool mapWrites = Cp949FromUtf8(text, &got);
        written += mapWrites;
        if (systemWrites == mapWrites && expected == got) continue;
        if (++differing <= 10) {
            ADD_FAILURE() << "U+" << std::hex << point << ": the system writes "
                          << (systemWrites ? Hex(expected) : "nothing") << ", the map "
                          << (mapWrites ? Hex(got) : "nothing");
        }
    }
    EXPECT_EQ(differing, 0u);
    // ASCII and the 17048 two-byte codes: a map that wrote nothing would agree with nothing.
    EXPECT_EQ(written, 127u + 17048u);
}

TEST(Cp949Passwords, WholeTextsAndTheirFailures) {
    const struct {
        const char* utf8;
        bool writes;
        const char* cp949;
    } cases[] = {
        {"비밀번호", true, "\xBA\xF1\xB9\xD0\xB9\xF8\xC8\xA3"},
        // 똠 is one of the syllables CP949 adds before KS X 1001, with a letter as its trail.
        {"a똠방 b", true, "a\x8C\x63\xB9\xE6 b"},
        {"丁€ㄱ", true, "\xEF\xCB\xA2\xE6\xA4\xA1"},
        {"pass\xE9", false, ""},              // not UTF-8
        {"비밀 é", false, ""},                // a character CP949 lacks
        {"비밀\xF0\x9F\x98\x80", false, ""},  // beyond the Basic Multilingual Plane
    };
    for (const auto& c : cases) {
        std::string out = "left over";
        EXPECT_EQ(Cp949FromUtf8(c.utf8, &out), c.writes) << c.utf8;
        EXPECT_EQ(out, c.cp949) << c.utf8;
    }
}

TEST(Cp949Passwords, NamesOfCp949) {
    for (const char* name : {"CP949", "cp949", "UHC", "windows-949", "MSCP949", "MS_CP949"})
        EXPECT_TRUE(NamesCp949(name)) << name;
    for (const char* name : {"EUC-KR", "CP9490", "CP94", "", "UTF-8"})
        EXPECT_FALSE(NamesCp949(name)) << name;
}

}  // namespace
