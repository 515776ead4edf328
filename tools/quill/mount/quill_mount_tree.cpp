#include "quill_mount_tree.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <utility>

#include "quill_dos_time.h"
#include "quill_paths.h"

namespace {

// The kernel asks for a folder's entries a page at a time, 4 KiB at the least, and a name must
// fit one page with its 24-byte record head: a longer one fails the whole listing from there
// on, hiding every later name of the folder. Such an entry is left out, with a note.
constexpr std::size_t LONGEST_LISTED_PART = 4096 - 24;

bool HasUnlistablePart(const std::vector<std::string_view>& parts) {
    return std::any_of(parts.begin(), parts.end(),
                       [](std::string_view part) { return part.size() > LONGEST_LISTED_PART; });
}

// A cleaned path's parts, as views into it: a cleaned path has no empty part.
void SplitJoined(std::string_view joined, std::vector<std::string_view>* parts) {
    parts->clear();
    if (joined.empty()) return;
    while (true) {
        const std::size_t slash = joined.find('/');
        parts->push_back(joined.substr(0, slash));
        if (slash == std::string_view::npos) break;
        joined.remove_prefix(slash + 1);
    }
}

std::size_t Hash(std::uint32_t parent, std::string_view name) {
    return std::hash<std::string_view>()(name) ^
           (parent * static_cast<std::size_t>(0x9E3779B97F4A7C15ull));
}

}  // namespace

MountTree::Probe MountTree::Locate(std::uint32_t parent, std::string_view name) const {
    return LocateHashed(parent, name, Hash(parent, name));
}

MountTree::Probe MountTree::LocateHashed(std::uint32_t parent, std::string_view name,
                                         std::size_t hash) const {
    const std::uint64_t tag = static_cast<std::uint64_t>(hash >> (sizeof(std::size_t) * 8 - 32))
                              << 32;
    const std::size_t mask = slots_.size() - 1;
    std::size_t at = hash & mask;
    for (;; at = (at + 1) & mask) {
        const std::uint64_t slot = slots_[at];
        if (slot == EMPTY) break;
        if ((slot & ~std::uint64_t{0xFFFFFFFFu}) != tag) continue;
        const std::uint32_t index = static_cast<std::uint32_t>(slot);
        if (nodes_[index].parent == parent && NameOf(index) == name) break;
    }
    return {at, tag};
}

void MountTree::Rehash(std::size_t size) {
    slots_.assign(size, EMPTY);
    for (std::uint32_t index = 1; index < nodes_.size(); ++index) {
        const Probe probe = Locate(nodes_[index].parent, NameOf(index));
        slots_[probe.slot] = probe.tag | index;
    }
}

std::uint32_t MountTree::AddNode(std::uint32_t parent, std::string_view name, bool directory,
                                 std::time_t mtime, Probe probe) {
    const std::uint32_t index = static_cast<std::uint32_t>(nodes_.size());
    MountNode node;
    node.directory = directory;
    node.mtime = mtime;
    node.parent = parent;
    node.nameAt = static_cast<std::uint32_t>(names_.size());
    node.nameLength = static_cast<std::uint32_t>(name.size());
    names_.append(name);
    names_.push_back('\0');
    nodes_.push_back(node);
    if (index == 0) return index;
    if (2 * nodes_.size() > slots_.size()) {
        Rehash(2 * slots_.size());  // this node's name is placed with the others
    } else {
        slots_[probe.slot] = probe.tag | index;
    }
    ++nodes_[parent].childCount;
    return index;
}

// Children grouped by folder (a counting sort keeps them in the order they were added), then
// put in name order where they are not already: archives mostly store a folder's files sorted.
void MountTree::LayOutChildren() {
    std::uint32_t next = 0;
    for (MountNode& node : nodes_) {
        node.firstChild = next;
        next += node.childCount;
        node.childCount = 0;
    }
    children_.assign(next, 0);
    for (std::uint32_t index = 1; index < nodes_.size(); ++index) {
        MountNode& parent = nodes_[nodes_[index].parent];
        children_[parent.firstChild + parent.childCount++] = index;
    }
    const auto byName = [this](std::uint32_t a, std::uint32_t b) { return NameOf(a) < NameOf(b); };
    for (const MountNode& node : nodes_) {
        const auto first = children_.begin() + node.firstChild;
        const auto last = first + node.childCount;
        if (!std::is_sorted(first, last, byName)) std::sort(first, last, byName);
    }
}

void MountTree::Build(const ArchiveItems& items, std::time_t impliedTime,
                      std::vector<std::string>* notes) {
    nodes_.clear();
    names_.clear();
    children_.clear();
    // Most archives name each file once and imply a few folders: room for the files keeps the
    // nodes from moving and the table from growing while the tree is built.
    nodes_.reserve(items.size() + items.size() / 16 + 1);
    std::size_t nameBytes = 1;
    for (const ArchiveItem& item : items)
        nameBytes += item.name.size() + 1;
    names_.reserve(nameBytes);
    std::size_t slots = 64;
    while (slots < 2 * (items.size() + 1))
        slots *= 2;
    slots_.assign(slots, EMPTY);
    AddNode(0, {}, true, impliedTime, {});
    // Archives store a folder's files together: the folders of the entry before, and their
    // nodes, spare most entries a lookup per folder in a table too large for the cache.
    std::vector<std::string> previousNames;
    std::vector<std::uint32_t> previousFolders;
    // Then each entry's own name is one lookup that misses the cache: its slot is fetched
    // while the next entry's path is cleaned, which leaves the tree as it is.
    CleanPath path;
    CleanPath next;
    std::vector<std::string_view> parts;  // into path.joined
    bool cleanedAhead = false;
    for (std::size_t index = 0; index < items.size(); ++index) {
        const ArchiveItem& item = items[index];
        if (cleanedAhead) {
            path.joined.swap(next.joined);
            path.directory = next.directory;
            path.changes = next.changes;
        } else {
            CleanEntryPathJoined(item.name.data(), HOST_NAME_RULES, &path);
        }
        cleanedAhead = false;
        SplitJoined(path.joined, &parts);
        if (parts.empty()) {
            if (path.Stripped() || !item.directory) {
                notes->push_back(std::string(item.name) + ": no usable path is left; left out");
            }
            continue;
        }
        if (HasUnlistablePart(parts)) {
            notes->push_back(std::string(item.name.substr(0, 64)) +
                             "...: a name part longer than " + std::to_string(LONGEST_LISTED_PART) +
                             " bytes cannot be listed; left out");
            continue;
        }
        if (path.Stripped()) {
            notes->push_back(std::string(item.name) + ": stripped " + DescribeStripped(path) +
                             "; shown as " + path.joined);
        }
        std::time_t mtime = impliedTime;
        DosTimeToUnix(item.entry.dos_time, &mtime);

        std::uint32_t at = 0;
        bool blocked = false;
        std::size_t shared = 0;
        while (shared < previousFolders.size() && shared + 1 < parts.size() &&
               parts[shared] == previousNames[shared]) {
            at = previousFolders[shared++];
        }
        previousFolders.resize(shared);
        previousNames.resize(shared);
        for (std::size_t i = shared; i + 1 < parts.size(); ++i) {
            const Probe probe = Locate(at, parts[i]);
            const std::uint32_t found = At(probe);
            if (found == EMPTY) {
                at = AddNode(at, parts[i], true, impliedTime, probe);
            } else if (nodes_[found].directory) {
                at = found;
            } else {
                blocked = true;
                break;
            }
            previousFolders.push_back(at);
            previousNames.emplace_back(parts[i]);
        }
        if (blocked) {
            notes->push_back(path.joined +
                             ": a file of an earlier entry stands in its path; left out");
            continue;
        }
        const std::string_view last = parts.back();
        const std::size_t hash = Hash(at, last);
        __builtin_prefetch(&slots_[hash & (slots_.size() - 1)]);
        if (index + 1 < items.size()) {
            CleanEntryPathJoined(items[index + 1].name.data(), HOST_NAME_RULES, &next);
            cleanedAhead = true;
        }
        const Probe probe = LocateHashed(at, last, hash);
        const std::uint32_t found = At(probe);
        if (found != EMPTY) {
            MountNode& existing = nodes_[found];
            if (item.directory && existing.directory) {
                // A folder named by an entry after its contents: it takes the entry's time.
                if (existing.item < 0) {
                    existing.item = static_cast<std::int64_t>(index);
                    existing.mtime = mtime;
                }
                continue;
            }
            notes->push_back(path.joined + ": an earlier entry has this path; left out");
            continue;
        }
        const std::uint32_t node = AddNode(at, last, item.directory, mtime, probe);
        nodes_[node].item = static_cast<std::int64_t>(index);
        if (!item.directory) nodes_[node].size = item.entry.size;
    }
    LayOutChildren();
}

const MountNode* MountTree::Find(const char* path) const {
    std::uint32_t at = 0;
    const char* p = path;
    while (*p != '\0') {
        while (*p == '/')
            ++p;
        if (*p == '\0') break;
        const char* end = std::strchr(p, '/');
        const std::size_t length =
            end != nullptr ? static_cast<std::size_t>(end - p) : std::strlen(p);
        if (!nodes_[at].directory) return nullptr;
        at = At(Locate(at, std::string_view(p, length)));
        if (at == EMPTY) return nullptr;
        p += length;
    }
    return &nodes_[at];
}
