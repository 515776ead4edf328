#include "quill_names.h"

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace {

void AppendEscaped(std::string* out, unsigned char byte) {
    // Room for four characters and the NUL. The padding in %02X keeps the form fixed: 0x0A gives
    // \x0A, not \xA.
    char text[5];
    std::snprintf(text, sizeof text, "\\x%02X", byte);
    out->append(text);
}

// Control characters of the converted text (C0 and DEL) are escaped too.
void AppendVisible(std::string* out, const char* text, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\\') {
            out->push_back('/');
        } else if (c < 0x20 || c == 0x7F) {
            AppendEscaped(out, c);
        } else {
            out->push_back(static_cast<char>(c));
        }
    }
}

}  // namespace

NameConverter::~NameConverter() {
    if (converter_ != reinterpret_cast<iconv_t>(-1)) iconv_close(converter_);
}

bool NameConverter::Open(const std::string& charset) {
    if (charset == "raw") return true;
    converter_ = iconv_open("UTF-8", charset.c_str());
    return converter_ != reinterpret_cast<iconv_t>(-1);
}

std::string NameConverter::Convert(const char* name) const {
    std::string out;
    const std::size_t length = std::strlen(name);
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
        // EILSEQ or EINVAL (a sequence cut off by the end): show one byte, go on after it.
        AppendEscaped(&out, static_cast<unsigned char>(*in));
        ++in;
        --inLeft;
        iconv(converter_, nullptr, nullptr, nullptr, nullptr);
    }
    // Flush a shift state, for stateful charsets.
    char* outPtr = buffer;
    std::size_t outLeft = sizeof buffer;
    iconv(converter_, nullptr, nullptr, &outPtr, &outLeft);
    AppendVisible(&out, buffer, static_cast<std::size_t>(outPtr - buffer));
    return out;
}
