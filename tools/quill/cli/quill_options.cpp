// Options may stand before or after the command and the archive, as GNU tools allow; "--" ends
// them. Short flags may be bundled ("-qo"); -P, -d and -T take the rest of their word or the next
// word.
#include "quill_options.h"
#include "quill_options_system.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "quill_messages.h"

namespace {

// The password options of t, x and p, word for word the same in each help.
#define PASSWORD_HELP                                                                       \
    "  -P PASSWORD, --password PASSWORD\n"                                                  \
    "               password of encrypted entries (see 'quill --help' for other sources)\n" \
    "  --password-file FILE\n"                                                              \
    "               the password is the first line of FILE\n"                               \
    "  --password-fd N\n"                                                                   \
    "               the password is the first line read from file descriptor N\n"

// The words between @ signs are markers that QuillHelp replaces with the system's own text.
// @CHARSET@ stands directly before the line of -x, so its text has to bring its own line break at
// the end. What the help texts say about options must be kept in step with AllowedFor and the
// Parser by hand.
const char GENERAL_HELP[] =
    "Usage: quill [OPTIONS] COMMAND [OPTIONS] ARCHIVE [NAME...]\n"
    "       quill [OPTIONS] mount [OPTIONS] ARCHIVE DIR\n"
    "       quill [OPTIONS] c [OPTIONS] ARCHIVE OUT [NAME...]\n"
    "       quill help [COMMAND]\n"
    "Lists, tests and extracts ALZ archives, also split into several volumes: ARCHIVE is\n"
    "the first volume (set.alz), and set.a00, set.a01, ... are found beside it, also when\n"
    "written in capitals (SET.A00). A missing volume is named, and the entries before it\n"
    "are still worked on. One archive per call: the words after it are NAMEs in it.\n"
    "ARCHIVE - is standard input, read once from front to back as a stream;\n"
    "@STREAMS@"
    "l, t, x and p take its entries as they come. A stream holds no later volume of a split\n"
    "set, and c, mount and x -s need a file.\n"
    "\n"
    "Commands:\n"
    "  l   list the entries\n"
    "  t   test: decode the entries and check their CRC-32, writing nothing\n"
    "  x   extract the entries into a folder\n"
    "  p   write the entries' data to standard output\n"
    "  mount  show the archive as a read-only folder at DIR (Linux, FUSE)\n"
    "  c   convert: write the entries into OUT as a ZIP or a tar file\n"
    "\n"
    "NAME is a shell wildcard (*, ?, [...]) matched against the whole entry name, '/' included;\n"
    "quote it so the shell leaves it alone. A NAME that matches a folder selects everything in\n"
    "it. Without NAME every entry is selected. Names are used whole, also beyond the 255\n"
    "bytes that Windows hosts keep; a name shown with \\xNN is typed with that \\xNN.\n"
    "\n"
    "Options may stand before or after the command, the archive and the names; '--' ends\n"
    "them. Options for every command:\n"
    "@CHARSET@"
    "  -x PATTERN, --exclude PATTERN\n"
    "                  leave out the entries PATTERN selects, as a NAME would; repeatable\n"
    "  -C, --ignore-case\n"
    "                  NAME and PATTERN match letters in either case\n"
    "  --literal       NAME and PATTERN are exact names, not wildcards (as 'l --json' gives\n"
    "                  them)\n"
    "  -q, --quiet     quiet: no progress, no per-entry lines; errors are still reported\n"
    "  -v, --verbose   also show each check of the archive that failed on the way, as what\n"
    "                  was checked (the failures themselves are reported anyway); with l\n"
    "                  also the long listing\n"
    "  -h, --help      help; 'quill COMMAND --help' or 'quill help COMMAND' explains one\n"
    "                  command\n"
    "  --version       the version\n"
    "\n"
    "Passwords come from one of -P PASSWORD (--password), --password-file FILE (its first\n"
    "line) or --password-fd N (the first line read from descriptor N), else from the\n"
    "environment variable QUILL_PASSWORD when it is not empty, else, when an encrypted entry\n"
    "is met and standard input is a terminal, from a prompt that does not echo. -P is\n"
    "visible to other users of the machine while quill starts; prefer a file, a descriptor,\n"
    "the variable or the prompt. A password is never printed. It is tried in the archive's\n"
    "charset (--charset, converted from your locale's, as Windows writers encipher with\n"
    "CP949 bytes), then as typed.\n"
    "\n"
    "@SIGNALS@"
    "\n"
    "Exit codes (when several apply, the highest wins):\n"
    "   0  every selected entry is fine\n"
    "   1  a warning: the archive opened only in part (damaged tail) but every entry read\n"
    "      is fine, or an existing file was kept, or unsafe path parts were stripped\n"
    "   2  a damaged archive, an entry failing its CRC or decoding or not of its recorded\n"
    "      size, an entry that could not be written, or standard output that could not be\n"
    "      written\n"
    "   9  the archive can't be found or read\n"
    "  10  usage error\n"
    "  11  no entry matches a NAME\n"
    "  81  an entry uses an unsupported compression method\n"
    "  82  an entry was skipped for a missing or wrong password\n";

const char LIST_HELP[] =
    "Usage: quill l [-v] [--json] [--charset NAME] [-q] ARCHIVE [NAME...]\n"
    "Lists the entries: size, date and time (as stored in the archive, no zone), name,\n"
    "and a total line. A stored time that names no time (month 15, hour 31) shows blank.\n"
    "\n"
    "  -v          add method (stored, dlz, deflate, or its number), compressed size,\n"
    "              ratio, CRC-32, an encryption mark (*) and the DOS attributes (R read-only,\n"
    "              H hidden, S system, D folder, A archive)\n"
    "  --json      one JSON array of objects with name, size, compressed_size, method,\n"
    "              crc32, encrypted, directory, attributes (a list of read-only, hidden,\n"
    "              system, directory, archive), mtime (YYYY-MM-DDTHH:MM:SS as stored, or\n"
    "              null for a time that names none); when the archive could be read only\n"
    "              in part, the array ends with {\"incomplete\": true, \"reason\": ...}\n"
    "  -q          leave out the heading and the total line\n";

// PASSWORD_HELP is a macro because adjacent string literals are joined at compile time, which a
// variable could not take part in. No comma may stand before or after it.
const char TEST_HELP[] =
    "Usage: quill t [-P PASSWORD] [-T N] [--json] [--charset NAME] [-q] ARCHIVE [NAME...]\n"
    "Decodes every selected entry without writing it and checks its CRC-32; prints one line\n"
    "per entry and a summary. On a terminal a progress line appears after about a second.\n"
    "\n"
    "  --json       instead, one JSON array with an object per file entry: name, result\n"
    "               (ok, failed, or skipped for a password or an unsupported method) and\n"
    "               reason (null when ok)\n" PASSWORD_HELP
    "  -T N, --jobs N\n"
    "               test N entries at once (default: one per processor core); the lines\n"
    "               still come in archive order. A single large block-sorting entry is\n"
    "               decoded on N threads instead\n"
    "  -q           only report failures\n";

// @NAMES@ and @ATTRIBUTES@ occur in this text alone; QuillHelp fills them in.
const char EXTRACT_HELP[] =
    "Usage: quill x [-d DIR] [-s] [-P PASSWORD] [-o | -n | -u | --rename] [-j] [-T N]\n"
    "               [--keep-broken]\n"
    "               [--charset NAME] [-q] ARCHIVE [NAME...]\n"
    "Extracts the selected entries into DIR, keeping their folders; prints a line for each\n"
    "entry once it is written, and a summary. The modification time comes from the entry's\n"
    "DOS time, read as local time.\n"
    "\n"
    "Entries land only inside DIR: absolute paths, drive letters and '..' parts are\n"
    "stripped and reported, backslashes count as folder separators, and nothing is written\n"
    "through a symbolic link that already exists in DIR. An entry that fails leaves no file\n"
    "behind and does not stop the others.\n"
    "@NAMES@"
    "\n"
    "An entry whose data is damaged (CRC, decoding, or a size other than the recorded one)\n"
    "is not kept unless --keep-broken is given. A read-only entry becomes a read-only file\n"
    "@ATTRIBUTES@"
    "\n"
    "  -d DIR       extract into DIR (default: the current folder), made when missing\n"
    "  -s, --folder\n"
    "               extract into a folder named after the archive (set for set.alz) in\n"
    "               DIR, unless all the entries already lie in one folder at the top\n"
    "  -o           overwrite existing files\n"
    "  -n           never overwrite existing files, and say nothing about them\n"
    "  -u           update: replace an existing file only when it is older than the\n"
    "               entry, and keep a newer one without a word\n"
    "  --rename     write the entry beside an existing file, as 'name (1).ext'\n"
    "               Without any of these, an existing file is kept and reported; on a\n"
    "               terminal quill asks: [y]es, [n]o, [A]ll, [N]one, [r]ename\n"
    "  -j           junk the folders: every file lands directly in DIR\n"
    "  -T N, --jobs N\n"
    "               extract N entries at once (default: one per processor core)\n"
    "  --keep-broken\n"
    "               keep what was decoded of a damaged entry under its name, with a\n"
    "               warning (exit code 2 all the same)\n" PASSWORD_HELP
    "  -q           only report problems\n";

// -T means something else here than for t and x: RunPrint writes one entry after another and gives
// the number to the reader as threads for a single entry.
const char PRINT_HELP[] =
    "Usage: quill p [-P PASSWORD] [-T N] [--charset NAME] [-q] ARCHIVE [NAME...]\n"
    "Writes the data of the selected file entries (every one without NAME), in archive\n"
    "order, to standard output and nothing else there; messages go to standard error.\n"
    "\n" PASSWORD_HELP
    "  -T N, --jobs N\n"
    "               decode a large block-sorting entry on N threads (default: one per\n"
    "               processor core); the output is the same\n";

const char CONVERT_HELP[] =
    "Usage: quill c [--format zip|tar] [-o] [-P PASSWORD] [-T N] [--charset NAME] [-q]\n"
    "               ARCHIVE OUT [NAME...]\n"
    "Writes the selected entries into OUT as a ZIP file or a tar file (pax, with UTF-8\n"
    "names), keeping their folders and modification times; read-only files stay read-only.\n"
    "The format comes from --format, else from OUT's extension (.zip, .tar). OUT '-' is\n"
    "standard output, which needs --format. Names are cleaned as 'quill x' cleans them, so\n"
    "OUT holds no absolute path and no '..'.\n"
    "\n"
    "Every entry is decoded and checked before it is written: one that fails its CRC, does\n"
    "not decode or has no password is left out of OUT and reported, and the exit code says\n"
    "why (2, 81 or 82), as 't' would. What OUT holds is sound.\n"
    "\n"
    "  --format zip|tar\n"
    "               the format of OUT, whatever its name\n"
    "  -o           replace OUT when it exists (without -o an existing OUT is an "
    "error)\n" PASSWORD_HELP
    "  -T N, --jobs N\n"
    "               decode a large block-sorting entry on N threads (default: one per\n"
    "               processor core)\n"
    "  -q           no progress and no summary; problems are still reported\n";

// The password options are written out here instead of taken from PASSWORD_HELP, since this text
// has a wider first column and adds a note on the prompt. A change to the macro has to be repeated
// here.
const char MOUNT_HELP[] =
    "Usage: quill mount [-f] [--nonempty] [--cache-size MIB] [-P PASSWORD] [--charset NAME]\n"
    "                   [-q] [-v] ARCHIVE DIR\n"
    "Shows the archive as a read-only folder at DIR: every entry at the path 'quill x'\n"
    "would give it, with sizes and times as 'quill l' shows them. quill returns once the\n"
    "archive is mounted and serves it in the background; 'fusermount3 -u DIR' or SIGTERM\n"
    "ends it. Problems while serving go to the system log (to standard error with -f).\n"
    "\n"
    "Files can be read at any offset without decoding from the start each time. A read of\n"
    "bad data fails with EIO (an input/output error); a read of an encrypted entry without\n"
    "its password fails with EACCES. Only a read that reaches the end of a file checks the\n"
    "CRC-32 of the whole entry (decoding all of it once); a read of part of a file returns\n"
    "only bytes that decoded, but their CRC is not known yet. Once the CRC failed, every\n"
    "read of the file fails.\n"
    "\n"
    "  -f              stay in the foreground (Ctrl-C unmounts)\n"
    "  --nonempty      mount also on a folder that holds files or is a mount point already,\n"
    "                  hiding what is there until the unmount; without it quill refuses\n"
    "  --cache-size MIB\n"
    "                  memory for decoded pieces of entries, in MiB (default 64), also\n"
    "                  those decoded ahead of a reader (up to 4 MiB per file); beside it\n"
    "                  quill keeps a block-sorting decoder per core (2 to 8, 4.6 MB each),\n"
    "                  8 MB of input per block-sorting file while it is first decoded,\n"
    "                  32 KiB per MiB of deflate data read and 16 bytes per block read\n"
    "  -P PASSWORD, --password PASSWORD\n"
    "                  password of encrypted entries (see 'quill --help' for other\n"
    "                  sources); a prompt comes before quill goes to the background\n"
    "  --password-file FILE\n"
    "                  the password is the first line of FILE\n"
    "  --password-fd N\n"
    "                  the password is the first line read from file descriptor N\n"
    "  -q              no notes about entries left out of the tree\n"
    "  -v              log the mount, the unmount and the reader's failed checks\n";

// Which options each command accepts.
struct Allowed {
    // AllowedFor fills these by position, so a field added or moved here shifts the meaning of its
    // rows. -q, -h and --charset have no field because no command refuses them; -x, -C and
    // --literal are decided by SelectsNames instead.
    bool verbose, json, password, extractOptions, jobs, mount, convert;
};

// The rows read in the order of the fields: PRINT's true values are the first, third and fifth,
// which are verbose, password and jobs. NONE allows nothing that has a field.
Allowed AllowedFor(QuillCommand command) {
    switch (command) {
        case QuillCommand::LIST:
            return {true, true, false, false, false, false, false};
        case QuillCommand::TEST:
            return {true, true, true, false, true, false, false};
        case QuillCommand::PRINT:
            return {true, false, true, false, true, false, false};
        case QuillCommand::EXTRACT:
            return {true, false, true, true, true, false, false};
        case QuillCommand::MOUNT:
            return {true, false, true, false, false, true, false};
        case QuillCommand::CONVERT:
            return {true, false, true, false, true, false, true};
        case QuillCommand::NONE:
            break;
    }
    return {false, false, false, false, false, false, false};
}

// The match is exact and in small letters, so "X" is no command. NONE also stands for an unknown
// word, and the caller has to test for it.
QuillCommand CommandFromWord(const char* word) {
    if (std::strcmp(word, "l") == 0) return QuillCommand::LIST;
    if (std::strcmp(word, "t") == 0) return QuillCommand::TEST;
    if (std::strcmp(word, "x") == 0) return QuillCommand::EXTRACT;
    if (std::strcmp(word, "p") == 0) return QuillCommand::PRINT;
    if (std::strcmp(word, "mount") == 0) return QuillCommand::MOUNT;
    if (std::strcmp(word, "c") == 0) return QuillCommand::CONVERT;
    return QuillCommand::NONE;
}

// Only `text` is folded, so `end` must be given in small letters. The folding covers A to Z and
// does not depend on the locale.
bool EndsWithFolded(const std::string& text, const char* end) {
    const std::size_t length = std::strlen(end);
    // A name that is nothing but the ending does not count: ".zip" has no name before its
    // extension. This also keeps the index below from going under zero.
    if (text.size() <= length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        const char c = text[text.size() - length + i];
        if ((c >= 'A' && c <= 'Z' ? c + ('a' - 'A') : c) != end[i]) return false;
    }
    return true;
}

// Unlike an extension, the word after --format must be in small letters: "ZIP" gives NONE here,
// while FormatOfName accepts OUT.ZIP.
ConvertFormat FormatNamed(const char* name) {
    if (std::strcmp(name, "zip") == 0) return ConvertFormat::ZIP;
    if (std::strcmp(name, "tar") == 0) return ConvertFormat::TAR;
    return ConvertFormat::NONE;
}

// The last extension decides, so a.zip.tar is a tar file. "-" has none and gives NONE, which is
// why standard output needs --format.
ConvertFormat FormatOfName(const std::string& out) {
    if (EndsWithFolded(out, ".zip")) return ConvertFormat::ZIP;
    if (EndsWithFolded(out, ".tar")) return ConvertFormat::TAR;
    return ConvertFormat::NONE;
}

// atoi would read " 5" and "+5" as 5 and turn "abc" into 0 without a complaint. Checking first
// refuses them, along with the empty word and a minus sign.
bool AllDigits(const char* text) {
    if (*text == '\0') return false;
    for (const char* p = text; *p != '\0'; ++p) {
        if (*p < '0' || *p > '9') return false;
    }
    return true;
}

// What users of other archive tools type for a command, and what quill calls it.
const char* SuggestedCommand(const std::string& word) {
    struct Spelling {
        const char* typed;
        const char* meant;
    };
    // Only spellings that are no option of quill's: "-v" before the command is quill's own.
    static const Spelling SPELLINGS[] = {
        {"-l", "quill l"},    {"list", "quill l"},  {"-t", "quill t"},      {"test", "quill t"},
        {"e", "quill x -j"},  {"-e", "quill x -j"}, {"extract", "quill x"}, {"-p", "quill p"},
        {"print", "quill p"}, {"cat", "quill p"},   {"-c", "quill p"},
    };
    // The spelling must match whole and in the same case. The answer goes into a message only; no
    // command is run on the strength of it.
    for (const Spelling& spelling : SPELLINGS) {
        if (word == spelling.typed) return spelling.meant;
    }
    return nullptr;
}

// The message for a first word that is no command, with a hint where one can be guessed.
std::string UnknownCommand(const std::string& word) {
    // The hints are tried from the surest to the vaguest: a known spelling, a command that would
    // write an archive, a word that is an archive's name, and last the list of commands.
    std::string text = "unknown command '" + word + "'";
    if (const char* meant = SuggestedCommand(word)) {
        return text + "; did you mean '" + meant + "'?";
    }
    static const char* const WRITING[] = {"a", "add", "create", "u", "update", "d", "delete"};
    for (const char* writing : WRITING) {
        if (word == writing) return text + "; quill reads ALZ archives, it does not write them";
    }
    if (LooksLikeArchiveName(word)) {
        // This replaces the text begun above, since calling the archive an unknown command would
        // mislead. For set.alz it suggests 'quill x set.alz'.
        return "no command before the archive; did you mean 'quill x " + word + "' (or l, t, p)?";
    }
    return text + "; the commands are l, t, x, p, mount and c ('quill help')";
}

// Works on the argument's own memory, which on Linux is what process listings show. The length
// stays visible, and the password is gone from the word afterwards, so it must have been copied
// before.
void HidePassword(char* text) {
    for (char* p = text; *p; ++p)
        *p = '*';
}

// Reads the words once, from left to right, and writes into the options as it goes, so after a
// failure they are partly filled and not to be used. It changes argv as well: the command word
// moves to the front and a typed password turns into asterisks. The counters are not reset, so a
// Parser serves one Run.
class Parser {
  public:
    Parser(int argc, char** argv, QuillOptions* options)
        : argc_(argc), argv_(argv), options_(options) {}

    bool Run(std::string* error) {
        // Past this test argv_[1] exists, which the steps below and Refused rely on.
        if (argc_ < 2) return Fail("no command given", error);
        // "-l ARCHIVE" would otherwise end as an unknown command named after the archive.
        if (SuggestedCommand(argv_[1]) != nullptr && argv_[1][0] == '-') {
            return Fail(UnknownCommand(argv_[1]), error);
        }
        BringCommandFirst();
        // After the move this is the command word if there is one. It still starts with '-' when
        // the search met options alone or a "--" first.
        const char* first = argv_[1];
        if (first[0] == '-' && first[1] != '\0') {
            // No command among the words: only help or the version can be meant.
            for (int i = 1; i < argc_; ++i) {
                if (std::strcmp(argv_[i], "--help") == 0 || std::strcmp(argv_[i], "-h") == 0) {
                    first = argv_[i];
                }
            }
        }
        // The command is still NONE here, which makes QuillHelp choose the general text.
        if (std::strcmp(first, "--help") == 0 || std::strcmp(first, "-h") == 0) {
            options_->help = true;
            return true;
        }
        if (std::strcmp(first, "--version") == 0) {
            options_->version = true;
            return true;
        }
        if (std::strcmp(first, "help") == 0) {
            // "quill help [COMMAND]" is "quill [COMMAND] --help".
            options_->help = true;
            // Options between "help" and the command are passed over, and the first other word
            // decides. Without one the command stays NONE, for the general help.
            for (int i = 2; i < argc_; ++i) {
                if (argv_[i][0] == '-') continue;
                options_->command = CommandFromWord(argv_[i]);
                // Fail returns false, so an unknown command both sets the message and ends the
                // parsing here.
                return options_->command != QuillCommand::NONE ||
                       Fail(UnknownCommand(argv_[i]), error);
            }
            return true;
        }
        options_->command = CommandFromWord(first);
        // A single word that is no command may be an archive meant to be opened. With more words,
        // the first was meant as a command and is reported as an unknown one.
        if (options_->command == QuillCommand::NONE && argc_ == 2 && first[0] != '-') {
            return LoneWord(first, error);
        }
        options_->command = CommandFromWord(first);
        if (options_->command == QuillCommand::NONE) return Fail(UnknownCommand(first), error);
        // This has to be set before the first option is read: until then nothing is allowed, and
        // any option with a field in Allowed would be refused.
        allowed_ = AllowedFor(options_->command);
        std::vector<std::string> positional;
        bool optionsEnded = false;
        // The position is a member because Value moves it on when an option takes the next word,
        // so that this loop does not read the value again as an option or an archive.
        for (index_ = 2; index_ < argc_; ++index_) {
            char* word = argv_[index_];
            // "-" alone is a word, not an option: it stands for standard input as ARCHIVE or
            // standard output as OUT. After "--" every word is taken as it is, so "quill x --
            // -odd.alz" can name such a file.
            if (optionsEnded || word[0] != '-' || word[1] == '\0') {
                positional.emplace_back(word);
            } else if (std::strcmp(word, "--") == 0) {
                optionsEnded = true;
            } else if (word[1] == '-') {
                if (!LongOption(word, error)) return false;
            } else if (!ShortOptions(word, error)) {
                return false;
            }
        }
        // Help is answered before the archive is missed, so "quill x --help" works alone. A wrong
        // option on the same line is still an error, since the loop has already returned for it.
        if (options_->help) return true;
        if (overwriteFlags_ > 1) return Fail("-o, -n, -u and --rename exclude each other", error);
        if (positional.empty()) return Fail("no archive given", error);
        options_->archive = positional[0];
        // For mount and c the first of these is no NAME but the folder or the output file.
        // ConvertTarget takes OUT away again; mount's folder stays in the list.
        options_->names.assign(positional.begin() + 1, positional.end());
        if (options_->command == QuillCommand::CONVERT) return ConvertTarget(error);
        return true;
    }

  private:
    // Global options may come before the command ("quill -q t ARCHIVE"). Options are accepted
    // anywhere after it anyway, so moving the command word to the front changes nothing else;
    // only the words that are option values must not be taken for the command.
    void BringCommandFirst() {
        for (int i = 1; i < argc_; ++i) {
            const char* word = argv_[i];
            if (word[0] != '-' || word[1] == '\0') {
                // Moves one word to the front and shifts those before it, keeping their order: "-q
                // -T 2 t a.alz" becomes "t -q -T 2 a.alz". When the command is first already,
                // nothing moves.
                std::rotate(argv_ + 1, argv_ + i, argv_ + i + 1);
                return;
            }
            if (std::strcmp(word, "--") == 0) return;
            // The value is skipped with its option, or the 2 of "-T 2" would be taken for the
            // command. When the value is missing, i passes the end and the loop stops.
            if (TakesNextWord(word)) ++i;
        }
    }

    // A word alone that is no command: on Windows the archive a user dropped on quill.exe,
    // extracted beside itself into a folder of its own; elsewhere a hint at the command that
    // does that.
    bool LoneWord(const char* word, std::string* error) {
        // Where a lone archive is not opened, this is an error like any other unknown command. A
        // name in .alz gets two hints, the one from UnknownCommand and the one added here.
        if (!SYSTEM_OPENS_A_LONE_ARCHIVE) {
            std::string message = UnknownCommand(word);
            if (LooksLikeArchiveName(word)) {
                message +=
                    " 'quill x -s " + std::string(word) + "' extracts it into a folder of its own.";
            }
            return Fail(message, error);
        }
        options_->command = QuillCommand::EXTRACT;
        options_->archive = word;
        options_->ownFolder = true;
        options_->loneArchive = true;
        const std::string path = word;
        // Both separators count, and the last one is kept in the folder: "C:\dl\set.alz" gives
        // "C:\dl\", and "\set.alz" gives "\" instead of an empty name. A word without a separator
        // is extracted into the current folder.
        const std::size_t slash = path.find_last_of("/\\");
        options_->directory = slash == std::string::npos ? "." : path.substr(0, slash + 1);
        return true;
    }

    // c ARCHIVE OUT: OUT is the first word after the archive, and names the format unless
    // --format does.
    bool ConvertTarget(std::string* error) {
        // front() on an empty list would be undefined, so this test has to stay ahead of it.
        if (options_->names.empty()) return Fail("no output file given", error);
        options_->output = options_->names.front();
        // What is left are the NAMEs proper. If OUT stayed, it would be looked for among the
        // entries.
        options_->names.erase(options_->names.begin());
        // --format was read before this and wins over the extension: "--format tar" with out.zip
        // writes a tar file.
        if (options_->format == ConvertFormat::NONE) {
            options_->format = FormatOfName(options_->output);
        }
        if (options_->format == ConvertFormat::NONE) {
            return Fail("can't tell the format of '" + options_->output +
                            "': give --format zip or --format tar",
                        error);
        }
        if (options_->charset == "raw") {
            return Fail("c writes UTF-8 names, which --charset raw does not give", error);
        }
        return true;
    }

    // Says beforehand what Value will do later, when the options are really read. An option with a
    // value that is added to LongOption or ShortOptions must be added here too, or its value would
    // be taken for the command when it stands first.
    static bool TakesNextWord(const char* word) {
        if (word[1] == '-') {
            for (const char* name : {"--charset", "--jobs", "--cache-size", "--password",
                                     "--password-file", "--password-fd", "--exclude", "--format"}) {
                // The whole word has to match: "--jobs=4" carries its value and leaves the next
                // word alone.
                if (std::strcmp(word, name) == 0) return true;
            }
            return false;
        }
        for (const char* p = word + 1; *p != '\0'; ++p) {
            // The first letter that takes a value settles it, because the rest of the word belongs
            // to that value. "-qT" takes the next word, "-qT4" has its 4, and in "-Pd" the d is
            // the password.
            if (*p == 'P' || *p == 'd' || *p == 'T' || *p == 'x') return p[1] == '\0';
        }
        return false;
    }

    // Returns false so that a caller can set the message and give up in a single return statement.
    // A later call replaces the message of an earlier one.
    bool Fail(const std::string& message, std::string* error) {
        *error = message;
        return false;
    }

    bool Refused(const std::string& option, std::string* error) {
        // The options are read after BringCommandFirst, so this is the command word, wherever the
        // user typed it.
        const char* word = argv_[1];
        return Fail("option " + option + " is not valid with '" + word + "'", error);
    }

    // The value of an option: the rest of the word, or the next word.
    char* Value(char* rest, const std::string& option, std::string* error) {
        // The result points into argv and is no copy, which lets HidePassword overwrite it there.
        if (*rest != '\0') return rest;
        if (index_ + 1 >= argc_) {
            Fail("option " + option + " needs a value", error);
            return nullptr;
        }
        // The next word is taken whatever it looks like, so "-d -o" names a folder "-o". It may
        // also be empty, which is why options that need some text test for that themselves.
        return argv_[++index_];
    }

    bool Jobs(const char* value, std::string* error) {
        // Four digits at most keep atoi far from overflow.
        const int jobs = AllDigits(value) && std::strlen(value) <= 4 ? std::atoi(value) : 0;
        // 0 stands for a word that is no number or is too long, so this one test covers those, a
        // real 0 and a number that is too high.
        if (jobs < 1 || jobs > MAX_JOBS) {
            return Fail("-T needs a number of jobs from 1 to " + std::to_string(MAX_JOBS), error);
        }
        options_->jobs = jobs;
        return true;
    }

    bool CacheSize(const char* value, std::string* error) {
        // Six digits: up to 999,999 MiB, far from overflow.
        const long mib = AllDigits(value) && std::strlen(value) <= 6 ? std::atol(value) : 0;
        // As with Jobs, an unreadable value arrives here as 0 and gets the same message as a cache
        // of nothing.
        if (mib < 1) return Fail("--cache-size needs a number of MiB, at least 1", error);
        // The number is widened before it is multiplied, since a long has 32 bits on Windows and
        // could not hold the larger sizes. The default 64 of the help would be 67,108,864 bytes.
        options_->cacheBytes = static_cast<std::uint64_t>(mib) * 1024 * 1024;
        return true;
    }

    // Whether `word` is the long option `name`, alone (the value is the next word) or as
    // name=VALUE. *value is null when the value is missing, which *error then says.
    bool IsLongWithValue(char* word, const char* name, char** value, std::string* error) {
        const std::size_t length = std::strlen(name);
        // A common beginning is not enough: "--password-file" also starts with "--password", but
        // the '-' that follows is neither '=' nor the end, so it is turned down below. That makes
        // the order in which names are tried unimportant.
        if (std::strncmp(word, name, length) != 0) return false;
        if (word[length] == '=') {
            *value = word + length + 1;
        } else if (word[length] == '\0') {
            *value = Value(word + length, name, error);
        } else {
            return false;
        }
        // True is returned for a missing value too, because the option itself was recognized. The
        // caller must look for null before using the value.
        return true;
    }

    // One way with existing files; the same option twice is still one.
    void Choose(Overwrite wanted) {
        // The first choice counts even when it equals the default in the options, hence the test
        // for zero. "-o -o" leaves the count at 1 and "-o -n" makes it 2, which Run refuses once
        // the words are read.
        if (overwriteFlags_ == 0 || options_->overwrite != wanted) ++overwriteFlags_;
        options_->overwrite = wanted;
    }

    // mount takes a folder where the others take NAMEs.
    bool SelectsNames() const { return options_->command != QuillCommand::MOUNT; }

    bool Exclude(const char* value, const std::string& option, std::string* error) {
        if (!SelectsNames()) return Refused(option, error);
        // An empty pattern is more likely a shell variable without a value than a wish, so it is
        // an error and not ignored.
        if (*value == '\0') return Fail(option + " needs a pattern", error);
        options_->excludes.emplace_back(value);
        return true;
    }

    bool Password(char* value, const std::string& option, std::string* error) {
        if (!allowed_.password) return Refused(option, error);
        // One way only, so that no source silently wins over another; the same option given
        // again takes its last value, as every option does.
        const std::string kind = option == "-P" ? "--password" : option;
        if (!passwordKind_.empty() && passwordKind_ != kind) {
            return Fail("give the password one way only: -P, --password-file or --password-fd",
                        error);
        }
        passwordKind_ = kind;
        if (option == "--password-file") {
            if (*value == '\0') return Fail("--password-file needs a file name", error);
            // Only the name is kept. RunParsed reads the file later and sets hasPassword then, and
            // help or version never open it.
            options_->passwordFile = value;
            return true;
        }
        if (option == "--password-fd") {
            const int fd = AllDigits(value) && std::strlen(value) <= 4 ? std::atoi(value) : -1;
            // Descriptor 0 is a valid one, so a bad number is marked by -1 here and not by 0 as in
            // Jobs.
            if (fd < 0) return Fail("--password-fd needs a descriptor number", error);
            options_->passwordFd = fd;
            return true;
        }
        options_->password = value;
        // The flag, not the text, says that a password was given, so an empty one from -P ""
        // counts as well.
        options_->hasPassword = true;
        // Must come after the copy above, or the asterisks would become the password.
        HidePassword(value);
        return true;
    }

    // Each branch asks whether the command accepts the option before it stores anything. A false
    // result means that the error text is set.
    bool LongOption(char* word, std::string* error) {
        char* value = nullptr;
        if (std::strcmp(word, "--help") == 0) {
            options_->help = true;
        } else if (std::strcmp(word, "--quiet") == 0) {
            options_->quiet = true;
        } else if (std::strcmp(word, "--verbose") == 0) {
            if (!allowed_.verbose) return Refused(word, error);
            options_->verbose = true;
        } else if (std::strcmp(word, "--ignore-case") == 0) {
            if (!SelectsNames()) return Refused(word, error);
            options_->ignoreCase = true;
        } else if (std::strcmp(word, "--literal") == 0) {
            if (!SelectsNames()) return Refused(word, error);
            options_->literal = true;
        } else if (IsLongWithValue(word, "--exclude", &value, error)) {
            // For a null value the message is there already, from Value, so returning false is
            // enough. The other options with a value do the same.
            return value != nullptr && Exclude(value, "--exclude", error);
        } else if (std::strcmp(word, "--nonempty") == 0) {
            if (!allowed_.mount) return Refused(word, error);
            options_->nonEmpty = true;
        } else if (std::strcmp(word, "--rename") == 0) {
            if (!allowed_.extractOptions) return Refused(word, error);
            Choose(Overwrite::RENAME);
        } else if (std::strcmp(word, "--keep-broken") == 0) {
            if (!allowed_.extractOptions) return Refused(word, error);
            options_->keepBroken = true;
        } else if (std::strcmp(word, "--folder") == 0) {
            if (!allowed_.extractOptions) return Refused(word, error);
            options_->ownFolder = true;
        } else if (std::strcmp(word, "--json") == 0) {
            if (!allowed_.json) return Refused(word, error);
            options_->json = true;
        } else if (IsLongWithValue(word, "--jobs", &value, error)) {
            // The refusal comes before the look at the value and replaces its message: "quill l
            // --jobs" is told that the option is not valid with l, not that a number is missing.
            if (!allowed_.jobs) return Refused("--jobs", error);
            return value != nullptr && Jobs(value, error);
        } else if (IsLongWithValue(word, "--cache-size", &value, error)) {
            if (!allowed_.mount) return Refused("--cache-size", error);
            return value != nullptr && CacheSize(value, error);
        } else if (IsLongWithValue(word, "--format", &value, error)) {
            if (!allowed_.convert) return Refused("--format", error);
            if (value == nullptr) return false;
            options_->format = FormatNamed(value);
            if (options_->format == ConvertFormat::NONE) {
                return Fail("--format takes zip or tar, not '" + std::string(value) + "'", error);
            }
        } else if (IsLongWithValue(word, "--charset", &value, error)) {
            if (value == nullptr) return false;
            // In the options an empty charset means that none was given, so an empty name typed by
            // the user would quietly become the default if it were let through.
            if (*value == '\0') return Fail("--charset needs a name", error);
            options_->charset = value;
        } else {
            for (const char* name : {"--password", "--password-file", "--password-fd"}) {
                if (IsLongWithValue(word, name, &value, error)) {
                    // The plain name is passed on rather than the word, so a refusal of
                    // "--password=VALUE" does not repeat the password.
                    return value != nullptr && Password(value, name, error);
                }
            }
            return Fail(std::string("unknown option ") + word, error);
        }
        return true;
    }

    bool ShortOptions(char* word, std::string* error) {
        // Flags without a value go on to the next letter, while those with one return, since the
        // rest of the word is used up. "-qd out" sets quiet and the folder "out"; "-doq" sets the
        // folder "oq".
        for (char* p = word + 1; *p != '\0'; ++p) {
            // Messages name the single letter at fault, not the whole bundle.
            const std::string option = std::string("-") + *p;
            switch (*p) {
                case 'h':
                    options_->help = true;
                    break;
                case 'q':
                    options_->quiet = true;
                    break;
                case 's':
                    if (!allowed_.extractOptions) return Refused(option, error);
                    options_->ownFolder = true;
                    break;
                case 'C':
                    if (!SelectsNames()) return Refused(option, error);
                    options_->ignoreCase = true;
                    break;
                // Here x leaves entries out and has nothing to do with the command x. Whether the
                // command takes it is checked in Exclude.
                case 'x': {
                    char* value = Value(p + 1, option, error);
                    return value != nullptr && Exclude(value, option, error);
                }
                case 'f':
                    if (!allowed_.mount) return Refused(option, error);
                    options_->foreground = true;
                    break;
                case 'v':
                    if (!allowed_.verbose) return Refused(option, error);
                    options_->verbose = true;
                    break;
                case 'j':
                    // Junking folders alone: a number of jobs is -T, so "-j 2" can never
                    // be read two ways.
                    if (!allowed_.extractOptions) {
                        return Fail(
                            "option -j junks folders, which only 'x' does; -T N sets "
                            "the number of jobs",
                            error);
                    }
                    options_->junkPaths = true;
                    break;
                case 'T': {
                    // Checked ahead of Value, so a command without -T says so even when the number
                    // is missing.
                    if (!allowed_.jobs) return Refused(option, error);
                    char* value = Value(p + 1, option, error);
                    return value != nullptr && Jobs(value, error);
                }
                case 'o':
                case 'n':
                case 'u':
                    // c replaces its OUT with -o; the other choices are x's alone.
                    if (!allowed_.extractOptions && !(allowed_.convert && *p == 'o')) {
                        return Refused(option, error);
                    }
                    // With c only 'o' gets this far. The choice goes through Choose because
                    // --rename competes with these letters and is counted with them.
                    Choose(*p == 'o'   ? Overwrite::ALWAYS
                           : *p == 'n' ? Overwrite::NEVER_SILENT
                                       : Overwrite::IF_OLDER);
                    break;
                case 'd': {
                    if (!allowed_.extractOptions) return Refused(option, error);
                    char* value = Value(p + 1, option, error);
                    if (value == nullptr) return false;
                    // Given twice, the last folder wins; the two are not joined.
                    options_->directory = value;
                    return true;
                }
                case 'P': {
                    // Password makes this check as well; made here first, it puts the refusal
                    // before the complaint about a missing value.
                    if (!allowed_.password) return Refused(option, error);
                    char* value = Value(p + 1, option, error);
                    return value != nullptr && Password(value, option, error);
                }
                // Letters before the unknown one have already taken effect in the options, which
                // does not matter as the whole parse fails.
                default:
                    return Fail("unknown option " + option, error);
            }
        }
        return true;
    }

    int argc_;
    // Belongs to the caller; its words are reordered and a password among them is overwritten.
    char** argv_;
    QuillOptions* options_;
    Allowed allowed_{};
    int index_ = 0;
    int overwriteFlags_ = 0;    // distinct choices among -o, -n, -u and --rename
    std::string passwordKind_;  // the long name of the password option given, if any
};

}  // namespace

// The caller's argv is changed even when this returns false. *error is set on failure and names
// the first mistake met, so later ones show only once that is mended.
bool ParseQuillArguments(int argc, char** argv, QuillOptions* options, std::string* error) {
    return Parser(argc, argv, options).Run(error);
}

namespace {

const char* CommandHelp(QuillCommand command) {
    switch (command) {
        case QuillCommand::LIST:
            return LIST_HELP;
        case QuillCommand::TEST:
            return TEST_HELP;
        case QuillCommand::EXTRACT:
            return EXTRACT_HELP;
        case QuillCommand::PRINT:
            return PRINT_HELP;
        case QuillCommand::MOUNT:
            return MOUNT_HELP;
        case QuillCommand::CONVERT:
            return CONVERT_HELP;
        case QuillCommand::NONE:
            break;
    }
    // Reached for NONE, which is what plain "quill --help" and "quill help" leave as the command.
    return GENERAL_HELP;
}

}  // namespace

// What differs between systems (charsets, signals, file names) is each system's text, put in
// where the help names it.
std::string QuillHelp(QuillCommand command) {
    // A copy, since the texts are constants and the markers are replaced in place.
    std::string help = CommandHelp(command);
    const std::pair<const char*, const char*> parts[] = {{"@CHARSET@", SYSTEM_HELP.charset},
                                                         {"@SIGNALS@", SYSTEM_HELP.signals},
                                                         {"@NAMES@", SYSTEM_HELP.names},
                                                         {"@ATTRIBUTES@", SYSTEM_HELP.attributes},
                                                         {"@STREAMS@", SYSTEM_HELP.streams}};
    for (const auto& [marker, text] : parts) {
        const std::size_t at = help.find(marker);
        // Most markers are absent from a given text, and LIST_HELP has none of them, so not
        // finding one is normal. Only the first place is replaced: a marker used twice in one text
        // would be left standing the second time.
        if (at != std::string::npos) help.replace(at, std::strlen(marker), text);
    }
    return help;
}
