// The three listings of `quill l`: columns for people (short and -v) and JSON for programs.
#pragma once

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "quill_archive.h"

enum class ListingFormat { SHORT, VERBOSE, JSON };

class ShortLines;

// A listing printed as its entries come: the heading at once, each entry's line as it is added,
// the totals (or the end of the JSON array) at End. `incomplete` as for PrintListing.
class Listing {
  public:
    Listing(ListingFormat format, bool quiet, std::FILE* out);
    ~Listing();
    Listing(const Listing&) = delete;
    Listing& operator=(const Listing&) = delete;
    void Add(const ArchiveItem& item);
    void End(const std::string& incomplete = "");

  private:
    void Begin();

    const ListingFormat format_;
    const bool quiet_;
    std::FILE* const out_;
    std::unique_ptr<ShortLines> lines_;
    std::uint64_t total_ = 0;
    std::uint64_t totalCompressed_ = 0;
    std::size_t count_ = 0;
    const char* separator_ = "\n";
    bool begun_ = false;
};

// quiet leaves out the heading and the total line (not applicable to JSON). `incomplete`, when
// not empty, says why the archive's entries are not all there; the JSON array then ends with
// one object that is no entry, {"incomplete": true, "reason": ...}, so a program can tell a
// short list from a whole one.
void PrintListing(const std::vector<ArchiveItem*>& items, ListingFormat format, bool quiet,
                  std::FILE* out, const std::string& incomplete = "");

// "1 entry", "2 entries": the count with the word in its number.
std::string CountOf(std::size_t count, const char* one, const char* many);

// "stored", "dlz", "deflate", or the number.
std::string MethodName(int method);

// The body of a JSON string (no quotes). Bytes that aren't UTF-8 (possible with --charset raw)
// become the text \xNN, so the output always parses.
std::string JsonEscape(const std::string& text);
