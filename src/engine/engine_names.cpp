#include "engine_names.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "engine_cp949.h"

#ifdef _WIN32
#include <windows.h>

#include "platform_wide_text.h"
#endif

namespace {

void AppendEscaped(std::string* out, unsigned char byte) {
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out->append(text);
}

// Control characters of the converted text (C0, DEL and C1) are escaped too. Converted text is
// UTF-8, where C1 is a two-byte sequence shown as its code point; a raw name may hold a C1
// byte alone, outside any well-formed sequence, and shows as that byte, since a terminal that
// takes bytes for characters reads it as a control (0x9B begins a command). A raw name that is
// UTF-8 keeps its sequences, continuation bytes 0x80..0x9F among them.
void AppendVisible(std::string* out, const char* text, std::size_t length) {
    out->reserve(out->size() + length);
    // Bytes that stay as they are go over in runs: a mount or a listing converts every name of
    // the archive first, and most names are plain ASCII throughout.
    std::size_t kept = 0;  // where the run that is not yet appended starts
    for (std::size_t i = 0; i < length;) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c >= 0x20 && c < 0x7F && c != '\\') {
            ++i;
            continue;
        }
        const std::size_t sequence = Utf8SequenceLength(text, length, i);
        const std::size_t step = sequence != 0 ? sequence : 1;
        const bool c1 =
            c == 0xC2 && sequence == 2 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
        if (c != '\\' && c >= 0x20 && c != 0x7F && (sequence != 0 || c > 0x9F) && !c1) {
            i += step;
            continue;
        }
        out->append(text + kept, i - kept);
        if (c == '\\') {
            out->push_back('/');
        } else if (c1) {
            AppendEscaped(out, static_cast<unsigned char>(text[i + 1]));
        } else {
            AppendEscaped(out, c);
        }
        i += step;
        kept = i;
    }
    out->append(text + kept, length - kept);
}

// A name that does not convert whole, character by character: each character is the shortest
// run of bytes (up to four) that converts alone, and a byte that starts none shows as \xNN. No
// converter's word on where it failed is taken: glibc's CP949 decoder, given A2 E8, which it
// does not know, says it failed after those two bytes, not at them.
// convert(bytes, count, &utf8) is true when the count bytes are whole characters.
template <class Convert>
void ConvertInPieces(const char* name, std::size_t length, const Convert& convert,
                     std::string* out) {
    std::string utf8;
    for (std::size_t at = 0; at < length;) {
        std::size_t count = 1;
        while (count <= 4 && at + count <= length && !convert(name + at, count, &utf8))
            ++count;
        if (count <= 4 && at + count <= length) {
            AppendVisible(out, utf8.data(), utf8.size());
            at += count;
        } else {
            AppendEscaped(out, static_cast<unsigned char>(name[at]));
            ++at;
        }
    }
}

bool IsAscii(const char* text, std::size_t length) {
    unsigned char any = 0;
    for (std::size_t i = 0; i < length; ++i)
        any |= static_cast<unsigned char>(text[i]);
    return any < 0x80;
}

}  // namespace

// Length of the UTF-8 sequence starting at text[i], or 0 when it isn't a well-formed one.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
    return Utf8SequenceLength(text.data(), text.size(), i);
}

std::size_t Utf8SequenceLength(const char* text, std::size_t size, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t lowest;
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, lowest = 0x10000;
    } else {
        return 0;
    }
    if (i + length > size) return 0;
    std::uint32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

bool NameConverter::KeepsAscii() const {
    std::string ascii;
    for (int c = 1; c < 0x80; ++c)
        ascii.push_back(static_cast<char>(c));
    std::string same;
    AppendVisible(&same, ascii.data(), ascii.size());
    return ConvertCharset(ascii.data(), ascii.size()) == same;
}

std::string NameConverter::Convert(const char* name) const {
    return Convert(name, std::strlen(name));
}

std::string NameConverter::Convert(const char* name, std::size_t length) const {
    std::string out;
    ConvertInto(name, length, &out);
    return out;
}

void NameConverter::ConvertInto(const char* name, std::size_t length, std::string* out) const {
    if (keepsAscii_ && IsAscii(name, length)) {
        out->clear();
        AppendVisible(out, name, length);
        return;
    }
    *out = ConvertCharset(name, length);
}

#ifdef _WIN32

unsigned CodePageOf(const std::string& charset) {
    std::string name;
    for (const char c : charset) {
        if (c != '-' && c != '_')
            name.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
    }
    static const struct {
        const char* name;
        unsigned codePage;
    } KNOWN[] = {{"UTF8", 65001},     {"EUCKR", 949},    {"UHC", 949},       {"SHIFTJIS", 932},
                 {"SJIS", 932},       {"GBK", 936},      {"GB2312", 936},    {"BIG5", 950},
                 {"ISO88591", 28591}, {"LATIN1", 28591}, {"ASCII", 20127},   {"USASCII", 20127},
                 {"EUCJP", 20932},    {"KOI8R", 20866},  {"ISO88592", 28592}};
    unsigned codePage = 0;
    for (const auto& known : KNOWN) {
        if (name == known.name) codePage = known.codePage;
    }
    for (const char* prefix : {"CP", "WINDOWS", "IBM"}) {
        const std::size_t length = std::strlen(prefix);
        if (codePage == 0 && name.compare(0, length, prefix) == 0 && name.size() > length &&
            name.find_first_not_of("0123456789", length) == std::string::npos &&
            name.size() - length <= 5) {
            codePage = static_cast<unsigned>(std::stoul(name.substr(length)));
        }
    }
    return codePage != 0 && IsValidCodePage(codePage) ? codePage : 0;
}

NameConverter::~NameConverter() = default;

// Opening again replaces the charset, as a stream's choice may change from name to name.
bool NameConverter::Open(const std::string& charset) {
    codePage_ = 0;
    keepsAscii_ = false;
    if (charset == "raw") return true;
    codePage_ = CodePageOf(charset);
    keepsAscii_ = codePage_ != 0 && KeepsAscii();
    return codePage_ != 0;
}

std::string NameConverter::ConvertCharset(const char* name, std::size_t length) const {
    std::string out;
    if (codePage_ == 0) {
        AppendVisible(&out, name, length);
        return out;
    }
    if (length == 0) return out;
    const auto convert = [&](const char* bytes, std::size_t count, std::string* utf8) {
        const int size = MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes,
                                             static_cast<int>(count), nullptr, 0);
        if (size <= 0) return false;
        std::wstring wide(static_cast<std::size_t>(size), L'\0');
        MultiByteToWideChar(codePage_, MB_ERR_INVALID_CHARS, bytes, static_cast<int>(count),
                            &wide[0], size);
        *utf8 = NarrowToUtf8(wide);
        return true;
    };
    std::string utf8;
    if (convert(name, length, &utf8)) {
        AppendVisible(&out, utf8.data(), utf8.size());
    } else {
        ConvertInPieces(name, length, convert, &out);
    }
    return out;
}

bool ConvertFromUtf8(const std::string& charset, const std::string& utf8, std::string* out) {
    out->clear();
    const unsigned codePage = charset == "raw" ? 0 : CodePageOf(charset);
    if (codePage == 0 || utf8.empty() || utf8.size() > INT_MAX / 4) return false;
    const int inLength = static_cast<int>(utf8.size());
    std::wstring wide(utf8.size(), L'\0');
    const int wideLength = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength,
                                               &wide[0], static_cast<int>(wide.size()));
    if (wideLength <= 0) return false;
    std::string bytes(static_cast<std::size_t>(wideLength) * 4, '\0');
    BOOL lossy = FALSE;
    // UTF-8 takes no "lossy" flag; every other code page reports a character it lacks.
    const int length = WideCharToMultiByte(
        codePage, codePage == CP_UTF8 ? 0 : WC_NO_BEST_FIT_CHARS, wide.data(), wideLength,
        &bytes[0], static_cast<int>(bytes.size()), nullptr, codePage == CP_UTF8 ? nullptr : &lossy);
    SecureZeroMemory(&wide[0], wide.size() * sizeof(wchar_t));
    const bool whole = length > 0 && !lossy;
    if (whole) out->assign(bytes.data(), static_cast<std::size_t>(length));
    SecureZeroMemory(&bytes[0], bytes.size());
    return whole;
}

#else

NameConverter::~NameConverter() {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
}

// Opening again replaces the charset, as a stream's choice may change from name to name.
bool NameConverter::Open(const std::string& charset) {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
    converter_ = reinterpret_cast<iconv_t>(-1);
    keepsAscii_ = false;
    if (charset == "raw") return true;
    converter_ = iconv_open("UTF-8", charset.c_str());
    keepsAscii_ = converter_ != reinterpret_cast<iconv_t>(-1) && KeepsAscii();
    return converter_ != reinterpret_cast<iconv_t>(-1);
}

std::string NameConverter::ConvertCharset(const char* name, std::size_t length) const {
    std::string out;
    if (converter_ == reinterpret_cast<iconv_t>(-1)) {
        AppendVisible(&out, name, length);
        return out;
    }
    iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    char* in = const_cast<char*>(name);
    std::size_t inLeft = length;
    // Names of any length convert in pieces: E2BIG only means the buffer is full.
    char buffer[1024];
    while (inLeft > 0) {
        char* outPtr = buffer;
        std::size_t outLeft = sizeof buffer;
        const std::size_t result = iconv(converter_, &in, &inLeft, &outPtr, &outLeft);
        AppendVisible(&out, buffer, static_cast<std::size_t>(outPtr - buffer));
        if (result != static_cast<std::size_t>(-1)) break;
        if (errno == E2BIG) continue;
        // EILSEQ or EINVAL (a sequence cut off by the end): where iconv says it stopped is
        // not to be trusted, so the name is done again character by character.
        out.clear();
        const auto convert = [&](const char* bytes, std::size_t count, std::string* utf8) {
            iconv(converter_, nullptr, nullptr, nullptr, nullptr);
            char* piece = const_cast<char*>(bytes);
            std::size_t pieceLeft = count;
            char* at = buffer;
            std::size_t room = sizeof buffer;
            if (iconv(converter_, &piece, &pieceLeft, &at, &room) == static_cast<std::size_t>(-1) ||
                pieceLeft != 0 ||
                iconv(converter_, nullptr, nullptr, &at, &room) == static_cast<std::size_t>(-1)) {
                return false;
            }
            utf8->assign(buffer, static_cast<std::size_t>(at - buffer));
            return true;
        };
        ConvertInPieces(name, length, convert, &out);
        return out;
    }
    // Flush a shift state, for stateful charsets.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(converter_, nullptr, nullptr, &outPtr, &outLeft);
    AppendVisible(&out, buffer, static_cast<std::size_t>(outPtr - buffer));
    return out;
}

bool ConvertFromUtf8(const std::string& charset, const std::string& utf8, std::string* out) {
    out->clear();
    if (charset == "raw" || utf8.empty()) return false;
    const iconv_t converter = iconv_open(charset.c_str(), "UTF-8");
    if (converter == reinterpret_cast<iconv_t>(-1))
        return NamesCp949(charset) && Cp949FromUtf8(utf8, out);
    // One character of UTF-8 never becomes more than four bytes elsewhere, and a stateful
    // charset's shifts stay well within the doubled room.
    std::string bytes(utf8.size() * 8 + 16, '\0');
    char* in = const_cast<char*>(utf8.data());
    std::size_t inLeft = utf8.size();
    char* outPtr = &bytes[0];
    std::size_t outLeft = bytes.size();
    const bool whole =
        iconv(converter, &in, &inLeft, &outPtr, &outLeft) != static_cast<std::size_t>(-1) &&
        iconv(converter, nullptr, nullptr, &outPtr, &outLeft) != static_cast<std::size_t>(-1);
    iconv_close(converter);
    if (whole) out->assign(bytes.data(), static_cast<std::size_t>(outPtr - bytes.data()));
    explicit_bzero(&bytes[0], bytes.size());
    return whole;
}

#endif

void WipeText(std::string* text) {
    volatile char* bytes = text->empty() ? nullptr : &(*text)[0];
    for (std::size_t i = 0; i < text->size(); ++i)
        bytes[i] = 0;
    text->clear();
}

void NameCharsetGuess::Add(const char* name) {
    if (!allUtf8_) return;
    const std::string text(name);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t length = Utf8SequenceLength(text, i);
        if (length == 0) {
            allUtf8_ = false;
            return;
        }
        beyondAscii_ = beyondAscii_ || length > 1;
        i += length;
    }
}
