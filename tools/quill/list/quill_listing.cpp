/*
 * Prints archive entries as a short table, a verbose table or a JSON array. Add writes the heading
 * through Begin if it is still due, adds the entry to the running totals and prints its row; End
 * closes the table or the array. Short rows collect in a ShortLines buffer while all other output
 * goes straight to PrintText, so End must empty that buffer before it prints the totals. The
 * helpers turn raw fields into column or JSON text, and both date paths go through FormatDosTime.
 */
#include "quill_listing.h"

#include <cinttypes>
#include <cstring>

#include "quill_dos_time.h"
#include "quill_sizes.h"
#include "quill_text.h"

namespace {

// Length of the UTF-8 sequence starting at text[i], or 0 when it isn't a well-formed one.
std::size_t Utf8SequenceLength(const std::string& text, std::size_t i) {
    const unsigned char lead = static_cast<unsigned char>(text[i]);
    std::size_t length;
    std::uint32_t lowest;
    if (lead < 0x80) return 1;
    // C0 and C1 could only begin overlong two-byte forms, so they are left out here and end up as
    // 0 below.
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, lowest = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, lowest = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, lowest = 0x10000;
    } else {
        return 0;
    }
    // A sequence cut off by the end of the string is malformed; this also keeps the loop below
    // inside the text.
    if (i + length > text.size()) return 0;
    // The shift leaves just the lead's payload bits: 0x1F, 0x0F or 0x07 for lengths 2, 3 and 4. E2
    // 82 AC starts with 0x2, becomes 0x82 after the second byte and 0x20AC after the third.
    std::uint32_t value = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k) {
        const unsigned char next = static_cast<unsigned char>(text[i + k]);
        if ((next & 0xC0) != 0x80) return 0;
        value = (value << 6) | (next & 0x3F);
    }
    // Refuses values that a shorter form could hold (E0 80 80 gives 0, below 0x800), those past
    // the last code point, and the surrogates, which UTF-8 does not allow.
    if (value < lowest || value > 0x10FFFF || (value >= 0xD800 && value <= 0xDFFF)) return 0;
    return length;
}

// Percent saved, the usual reading of an archive listing; 0 for an empty entry.
int Ratio(std::uint64_t size, std::uint64_t compressed) {
    if (size == 0) return 0;
    // Recorded sizes can make the ratio any number at all; the column holds four characters.
    constexpr double LOWEST_SHOWN = -999.0;
    // Goes negative when the data grew: size 100 stored in 150 bytes gives -50.
    double saved = 100.0 * (1.0 - static_cast<double>(compressed) / static_cast<double>(size));
    if (saved < LOWEST_SHOWN) saved = LOWEST_SHOWN;
    // The cast drops the fraction, so half is added away from zero first: 66.67 becomes 67.17 and
    // then 67. The lower limit survives this, as -999.5 is cut to -999.
    return static_cast<int>(saved + (saved < 0 ? -0.5 : 0.5));
}

bool IsEncrypted(const ArchiveItem& item) {
    return item.entry.is_encrypted != 0;
}

// The listing's date and time column, blank for a stamp that names no time.
void FillDateColumn(std::uint32_t dosDateTime, char* text) {
    // FormatDosTime leaves the buffer untouched when it fails, so the blanks must cover its whole
    // length. No terminating NUL is written, so callers have to pass the length along.
    if (!FormatDosTime(dosDateTime, ' ', text)) std::memset(text, ' ', DOS_TIME_LENGTH);
}

std::string DateColumn(std::uint32_t dosDateTime) {
    char text[DOS_TIME_LENGTH];
    FillDateColumn(dosDateTime, text);
    return std::string(text, DOS_TIME_LENGTH);
}

// The DOS attributes as l -v shows them: R(ead-only), H(idden), S(ystem), D(irectory),
// A(rchive), a '-' for each that is not set.
std::string AttributeColumn(std::uint8_t attributes) {
    // Each letter has a fixed place, so the column keeps its width: 0x21 gives "R---A". Bits
    // without a letter, such as 0x08, are ignored.
    std::string text = "-----";
    const char letters[] = "RHSDA";
    const std::uint8_t bits[] = {0x01, 0x02, 0x04, 0x10, 0x20};
    for (int i = 0; i < 5; ++i) {
        if (attributes & bits[i]) text[i] = letters[i];
    }
    return text;
}

// The same for --json, as names: ["read-only", "archive"].
std::string JsonAttributes(std::uint8_t attributes) {
    const char* const names[] = {"read-only", "hidden", "system", "directory", "archive"};
    const std::uint8_t bits[] = {0x01, 0x02, 0x04, 0x10, 0x20};
    std::string text = "[";
    for (int i = 0; i < 5; ++i) {
        if ((attributes & bits[i]) == 0) continue;
        // Anything longer than the opening bracket means a name is already in, so a comma is due;
        // with no known bit set the result is "[]".
        if (text.size() > 1) text += ", ";
        text += std::string("\"") + names[i] + "\"";
    }
    return text + "]";
}

std::string JsonTime(std::uint32_t dosDateTime) {
    const std::string text = FormatDosTime(dosDateTime, 'T');
    // An invalid stamp becomes a bare null, without quotes, so a reader can tell it from a string.
    return text.empty() ? "null" : "\"" + text + "\"";
}

}  // namespace

// The short listing's lines, put together by hand and handed on some tens of kilobytes at a
// time: a printf per line was a third of listing a large archive.
class ShortLines {
  public:
    explicit ShortLines(std::FILE* out) : out_(out) {}
    // Rows still held when the listing is dropped without End go out here.
    ~ShortLines() { Flush(); }

    void Add(std::uint64_t size, std::uint32_t dosDateTime, std::string_view name) {
        // The largest 64-bit value, 18446744073709551615, has exactly 20 digits.
        char digits[20];
        int count = 0;
        // Digits come out lowest first and are copied back in reverse below. Testing at the end
        // makes a size of 0 still give one digit.
        do {
            digits[count++] = static_cast<char>('0' + size % 10);
            size /= 10;
        } while (size != 0);
        // Right-aligns to 12 columns as the heading does. A longer number takes the room it needs,
        // and the test keeps the unsigned subtraction from wrapping.
        if (count < 12) text_.append(static_cast<std::size_t>(12 - count), ' ');
        while (count > 0)
            text_.push_back(digits[--count]);
        text_.append(2, ' ');
        char date[DOS_TIME_LENGTH];
        FillDateColumn(dosDateTime, date);
        text_.append(date, DOS_TIME_LENGTH);
        text_.append(2, ' ');
        text_.append(name);
        text_.push_back('\n');
        if (text_.size() >= FLUSH_AT) Flush();
    }

    void Flush() {
        // The rows are passed as an argument and not as the format, so a '%' in an entry's name is
        // printed as it stands.
        if (!text_.empty()) PrintText(out_, "%s", text_.c_str());
        text_.clear();
    }

  private:
    static constexpr std::size_t FLUSH_AT = 32 * 1024;
    std::FILE* out_;
    std::string text_;
};

// The listing as it goes: heading first, a line per entry as it comes, totals at the end, so
// that a stream is listed while it is read.
Listing::Listing(ListingFormat format, bool quiet, std::FILE* out)
    : format_(format), quiet_(quiet), out_(out), lines_(std::make_unique<ShortLines>(out)) {}

// Defined here, where ShortLines is a complete type, because the unique_ptr has to be able to
// delete it.
Listing::~Listing() = default;

// The heading waits for the first entry or the end, so that a stream found to be no archive
// before its first entry shows none.
void Listing::Begin() {
    // Add and End both call this, so an archive with no entries still gets its heading, and later
    // calls do nothing.
    if (begun_) return;
    begun_ = true;
    switch (format_) {
        case ListingFormat::SHORT:
            if (quiet_) break;
            PrintText(out_, "      Length  Date       Time      Name\n");
            PrintText(out_, "------------  ---------- --------  ----\n");
            break;
        case ListingFormat::VERBOSE:
            if (quiet_) break;
            PrintText(out_,
                      "      Length  Method    Compressed  Ratio  Date       Time      CRC-32"
                      "    Enc  Attr   Name\n");
            PrintText(out_,
                      "------------  -------  ------------  -----  ---------- --------  --------"
                      "  ---  -----  ----\n");
            break;
        case ListingFormat::JSON:
            PrintText(out_, "[");
            break;
    }
}

void Listing::Add(const ArchiveItem& item) {
    Begin();
    const qm_entry& record = item.entry;
    total_ = AddSizes(total_, record.size);
    totalCompressed_ = AddSizes(totalCompressed_, record.compressed_size);
    ++count_;
    switch (format_) {
        case ListingFormat::SHORT:
            lines_->Add(record.size, record.dos_time, item.name);
            break;
        case ListingFormat::VERBOSE:
            // The strings made for the columns are temporaries that live until the call returns,
            // which is what keeps their c_str() pointers valid.
            PrintText(
                out_,
                "%12" PRIu64 "  %-7s  %12" PRIu64 "  %4d%%  %s  %08" PRIx32 "  %-3s  %s  %s\n",
                record.size, MethodName(record.method).c_str(), record.compressed_size,
                Ratio(record.size, record.compressed_size), DateColumn(record.dos_time).c_str(),
                record.crc32, IsEncrypted(item) ? "*" : "",
                AttributeColumn(record.attributes).c_str(), record.name);
            break;
        case ListingFormat::JSON:
            PrintText(out_,
                      "%s  {\"name\": \"%s\", \"size\": %" PRIu64 ", \"compressed_size\": %" PRIu64
                      ", \"method\": \"%s\", \"crc32\": \"%08" PRIx32
                      "\", \"encrypted\": %s, \"directory\": %s, \"attributes\": %s, \"mtime\": "
                      "%s}",
                      separator_, JsonEscape(std::string(item.name)).c_str(), record.size,
                      record.compressed_size, MethodName(record.method).c_str(), record.crc32,
                      IsEncrypted(item) ? "true" : "false", item.directory ? "true" : "false",
                      JsonAttributes(record.attributes).c_str(), JsonTime(record.dos_time).c_str());
            // The separator is printed before an object, not after it, so the last one is not
            // followed by a comma, which JSON forbids.
            separator_ = ",\n";
            break;
    }
}

void Listing::End(const std::string& incomplete) {
    Begin();
    // The rows must go out before the totals printed below. For the other formats the buffer is
    // empty and this does nothing.
    lines_->Flush();
    switch (format_) {
        case ListingFormat::SHORT:
            if (quiet_) break;
            PrintText(out_, "------------                       ----\n");
            PrintText(out_, "%12" PRIu64 "                       %s\n", total_,
                      CountOf(count_, "entry", "entries").c_str());
            break;
        case ListingFormat::VERBOSE:
            if (quiet_) break;
            // The total's name column lines up with the rows' (87 columns in).
            PrintText(out_, "------------           ------------  -----%45s----\n", "");
            PrintText(out_, "%12" PRIu64 "           %12" PRIu64 "  %4d%%%45s%s\n", total_,
                      totalCompressed_, Ratio(total_, totalCompressed_), "",
                      CountOf(count_, "entry", "entries").c_str());
            break;
        case ListingFormat::JSON:
            // The reason goes in as a last element of the array, so the output of a listing cut
            // short still parses as JSON. The two tables do not show it.
            if (!incomplete.empty()) {
                PrintText(out_, "%s  {\"incomplete\": true, \"reason\": \"%s\"}", separator_,
                          JsonEscape(incomplete).c_str());
                separator_ = ",\n";
            }
            // Once an object is out the separator begins with a comma, and the bracket then needs
            // a line break before it.
            PrintText(out_, separator_[0] == '\n' ? "]\n" : "\n]\n");
            break;
    }
}

std::string CountOf(std::size_t count, const char* one, const char* many) {
    return std::to_string(count) + " " + (count == 1 ? one : many);
}

std::string MethodName(int method) {
    switch (method) {
        case 0:
            return "stored";
        case 1:
            return "dlz";
        case 2:
            return "deflate";
        default:
            // A method without a name here is shown by its number, so the entry is still listed.
            return std::to_string(method);
    }
}

std::string JsonEscape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        const std::size_t length = Utf8SequenceLength(text, i);
        char escape[8];
        if (length == 0) {
            // A byte that is not part of valid UTF-8 is spelled out as text: 0xFF becomes \\xFF,
            // which a JSON reader takes as a backslash followed by xFF. Only that one byte is
            // skipped, so valid text right after it is kept.
            std::snprintf(escape, sizeof escape, "\\\\x%02X", c);
            out += escape;
            ++i;
            continue;
        }
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (c < 0x20 || c == 0x7F) {
            std::snprintf(escape, sizeof escape, "\\u%04x", c);
            out += escape;
        } else {
            // Copies the whole sequence, so characters outside ASCII stay readable and are not
            // escaped.
            out.append(text, i, length);
        }
        i += length;
    }
    return out;
}

void PrintListing(const std::vector<ArchiveItem*>& items, ListingFormat format, bool quiet,
                  std::FILE* out, const std::string& incomplete) {
    Listing listing(format, quiet, out);
    for (const ArchiveItem* item : items)
        listing.Add(*item);
    listing.End(incomplete);
}
