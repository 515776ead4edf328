// CP949 written without a CP949 encoder. musl's iconv, which the WebAssembly build has, reads
// CP949 names but cannot encode into any Korean charset, so a Korean password typed on the page
// would only be tried as its UTF-8 bytes, while a Windows writer enciphers with its CP949 ones.
// The encoder here is the names' own decoder run backwards: on first use every code of CP949's
// code space is decoded once through NameConverter, and each character that comes out is mapped
// back to its code. A password then becomes the bytes that a name showing the same text holds,
// on every system, with no table of our own to keep right.
//
// The code space is spelled out rather than taken as whatever decodes: musl's decoder also takes
// codes CP949 does not have (leads 0xC7..0xDD before trail 0xA1) and gives them characters that
// other converters refuse, which a map built from it would then write.
#include "engine_cp949.h"

#include <cctype>
#include <cstdint>
#include <vector>

#include "engine_names.h"

namespace {

// CP949 is KS X 1001 (lead and trail 0xA1..0xFE) with the rest of the modern Hangul syllables
// put before it: leads 0x81..0xC6 with trails A-Z, a-z and 0x81..0xA0 (up to 0x52 alone under
// lead 0xC6), and leads 0x81..0xA0 with the trails 0xA1..0xFE as well.
bool InCodeSpace(unsigned lead, unsigned trail) {
    const bool letter = (trail >= 0x41 && trail <= 0x5A) || (trail >= 0x61 && trail <= 0x7A);
    const bool extension = letter || (trail >= 0x81 && trail <= 0xA0);
    const bool high = trail >= 0xA1 && trail <= 0xFE;
    if (lead >= 0x81 && lead <= 0xC5) return extension || high;
    if (lead == 0xC6) return high || (extension && trail <= 0x52);
    return lead >= 0xC7 && lead <= 0xFE && high;
}

// The code point of the well-formed UTF-8 sequence of `length` bytes at text[i].
std::uint32_t CodePoint(const std::string& text, std::size_t i, std::size_t length) {
    std::uint32_t point = static_cast<unsigned char>(text[i]) & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    return point;
}

// Every CP949 character is in the Basic Multilingual Plane: code point -> lead << 8 | trail,
// 0 where CP949 has none. 128 KiB, made once.
std::vector<std::uint16_t> DecodeEveryCode() {
    std::vector<std::uint16_t> codes(0x10000, 0);
    NameConverter decoder;
    if (!decoder.Open("CP949")) return codes;
    std::string text;
    for (unsigned lead = 0x81; lead <= 0xFE; ++lead) {
        for (unsigned trail = 0x41; trail <= 0xFE; ++trail) {
            if (!InCodeSpace(lead, trail)) continue;
            const char bytes[2] = {static_cast<char>(lead), static_cast<char>(trail)};
            decoder.ConvertInto(bytes, 2, &text);
            // A code that does not decode shows as escapes, which begin with '\', not as one
            // character of UTF-8.
            if (text.size() < 2 || Utf8SequenceLength(text, 0) != text.size()) continue;
            const std::uint32_t point = CodePoint(text, 0, text.size());
            // CP949 gives no character two codes; were a decoder to, the first would stay.
            if (point < codes.size() && codes[point] == 0) codes[point] = lead << 8 | trail;
        }
    }
    return codes;
}

}  // namespace

bool NamesCp949(const std::string& charset) {
    std::string name;
    for (const char c : charset) {
        if (c != '-' && c != '_')
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    return name == "CP949" || name == "UHC" || name == "MSCP949" || name == "WINDOWS949";
}

bool Cp949FromUtf8(const std::string& utf8, std::string* out) {
    static const std::vector<std::uint16_t> codes = DecodeEveryCode();
    out->clear();
    // No character grows in CP949, so *out never moves and leaves no copy behind.
    out->reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        const std::size_t length = Utf8SequenceLength(utf8, i);
        if (length == 1) {
            out->push_back(utf8[i++]);  // ASCII is itself in CP949
            continue;
        }
        // Not UTF-8, or beyond the Basic Multilingual Plane, where CP949 has nothing.
        if (length == 0 || length == 4) {
            WipeText(out);
            return false;
        }
        const std::uint16_t code = codes[CodePoint(utf8, i, length)];
        if (code == 0) {
            WipeText(out);
            return false;
        }
        out->push_back(static_cast<char>(code >> 8));
        out->push_back(static_cast<char>(code & 0xFF));
        i += length;
    }
    return true;
}
