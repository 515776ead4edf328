// The parts of quill that need no archive: the command line, name conversion, path cleaning,
// JSON strings and the progress line's timing.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "engine_names.h"
#include "quill_listing.h"
#include "quill_options.h"
#include "quill_options_system.h"
#include "quill_paths.h"
#include "quill_progress.h"
#include "quill_status.h"
#include "quill_wildcard.h"
#include "quillmark.h"

namespace {

// The words arrive by value and may be changed here: the program name goes in front, and the
// parser can overwrite the characters argv points at, as it does with a password. The callers'
// case tables stay as written and can be used in failure messages.
bool Parse(std::vector<std::string> words, QuillOptions* options, std::string* error) {
    words.insert(words.begin(), "quill");
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    return ParseQuillArguments(static_cast<int>(argv.size()), argv.data(), options, error);
}

// -qjo is three flags in one word and -dout carries its value attached. The first plain word after
// the command is the archive and later ones are name patterns. After -- nothing is an option any
// more, so -n ends up among the names instead of clashing with the o in -qjo.
TEST(QuillOptions, AcceptsEachCommandsOptionsAnywhere) {
    QuillOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"x", "a.alz", "-qjo", "-dout", "--charset=EUC-KR", "*.txt", "--", "-n"},
                      &options, &error))
        << error;
    EXPECT_EQ(options.command, QuillCommand::EXTRACT);
    EXPECT_TRUE(options.quiet);
    EXPECT_TRUE(options.junkPaths);
    EXPECT_EQ(options.overwrite, Overwrite::ALWAYS);
    EXPECT_EQ(options.directory, "out");
    EXPECT_EQ(options.charset, "EUC-KR");
    EXPECT_EQ(options.archive, "a.alz");
    EXPECT_EQ(options.names, (std::vector<std::string>{"*.txt", "-n"}));
}

// Calls the parser directly instead of through Parse, because the last check reads the very argv
// the parser was given. The seven letters of the password become seven asterisks in place; on
// Linux a process listing reads those same bytes.
TEST(QuillOptions, PasswordIsTakenAndHiddenFromTheArguments) {
    std::vector<std::string> words = {"quill", "t", "-P", "hunter2", "a.alz"};
    std::vector<char*> argv;
    for (std::string& word : words)
        argv.push_back(&word[0]);
    QuillOptions options;
    std::string error;
    ASSERT_TRUE(ParseQuillArguments(5, argv.data(), &options, &error)) << error;
    EXPECT_TRUE(options.hasPassword);
    EXPECT_EQ(options.password, "hunter2");
    EXPECT_EQ(std::string(argv[3]), "*******");
}

// Options before the command mean what they mean after it; their values are never taken
// for the command.
TEST(QuillOptions, GlobalOptionsMayComeBeforeTheCommand) {
    struct Case {
        std::vector<std::string> words;
        QuillCommand command;
        std::string archive;
        std::vector<std::string> names;
    };
    // Several values look like commands: in the second row the first x is the password and the
    // second one the command, in the third the first l is a charset, and in the fifth -qd takes p
    // as its folder, which leaves x as the command.
    const Case cases[] = {
        {{"-q", "t", "a.alz"}, QuillCommand::TEST, "a.alz", {}},
        {{"-P", "x", "x", "a.alz", "n"}, QuillCommand::EXTRACT, "a.alz", {"n"}},
        {{"--charset", "l", "l", "a.alz"}, QuillCommand::LIST, "a.alz", {}},
        {{"-T", "2", "t", "a.alz"}, QuillCommand::TEST, "a.alz", {}},
        {{"-qd", "p", "x", "a.alz"}, QuillCommand::EXTRACT, "a.alz", {}},
        {{"--charset=raw", "-q", "p", "a.alz", "n"}, QuillCommand::PRINT, "a.alz", {"n"}},
    };
    for (const Case& c : cases) {
        QuillOptions options;
        std::string error;
        ASSERT_TRUE(Parse(c.words, &options, &error)) << c.words[0] << ": " << error;
        EXPECT_EQ(options.command, c.command) << c.words[0];
        EXPECT_EQ(options.archive, c.archive) << c.words[0];
        EXPECT_EQ(options.names, c.names) << c.words[0];
        // Reads as an implication: a row whose first word is -q must come out quiet, and the other
        // rows pass either way.
        EXPECT_TRUE(options.quiet || c.words[0] != "-q") << c.words[0];
    }
    QuillOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"-P", "x", "x", "a.alz"}, &options, &error));
    EXPECT_EQ(options.password, "x");
    EXPECT_FALSE(Parse({"-o", "t", "a.alz"}, &options, &error));  // still the command's rules
    EXPECT_NE(error.find("'t'"), std::string::npos) << error;
    QuillOptions help;
    EXPECT_TRUE(Parse({"-q", "--help"}, &help, &error));
    EXPECT_TRUE(help.help);
}

TEST(QuillOptions, RefusesWhatDoesNotFit) {
    // Each row breaks one rule: no command or an unknown one, no archive, an option the command
    // does not take, -o together with -n, a -d with no value after it, an empty charset, or an
    // option that does not exist.
    const std::vector<std::vector<std::string>> cases = {
        {},
        {"y", "a.alz"},
        {"l"},
        {"l", "-P", "pw", "a.alz"},
        {"p", "--json", "a.alz"},
        {"t", "--nonempty", "a.alz"},
        {"p", "-o", "a.alz", "n"},
        {"x", "-o", "-n", "a.alz"},
        {"x", "a.alz", "-d"},
        {"l", "--charset", "", "a.alz"},
        {"l", "--colour", "a.alz"},
        {"l", "-z", "a.alz"},
    };
    for (const auto& words : cases) {
        QuillOptions options;
        std::string error;
        EXPECT_FALSE(Parse(words, &options, &error)) << (words.empty() ? "" : words[0]);
        EXPECT_FALSE(error.empty());
    }
    QuillOptions help;
    std::string error;
    // Help outranks the missing archive that would otherwise refuse a bare x, and the command is
    // still recorded.
    EXPECT_TRUE(Parse({"x", "--help"}, &help, &error));
    EXPECT_TRUE(help.help);
    EXPECT_EQ(help.command, QuillCommand::EXTRACT);
}

// Windows starts quill.exe with a dropped file as its only word; elsewhere that is a mistake.
TEST(QuillOptions, AnArchiveAloneIsOpenedWhereWindowsDropsIt) {
    QuillOptions options;
    std::string error;
    const bool parsed = Parse({"C:\\Users\\me\\set.alz"}, &options, &error);
    // The constant picks which half is expected. Where it is true, the single word acts like x
    // with ownFolder set, and the target directory is the archive's own folder with its last
    // backslash kept. Elsewhere the parse fails and the message spells out two commands to use
    // instead.
    if (SYSTEM_OPENS_A_LONE_ARCHIVE) {
        ASSERT_TRUE(parsed) << error;
        EXPECT_EQ(options.command, QuillCommand::EXTRACT);
        EXPECT_TRUE(options.ownFolder);
        EXPECT_TRUE(options.loneArchive);
        EXPECT_EQ(options.archive, "C:\\Users\\me\\set.alz");
        EXPECT_EQ(options.directory, "C:\\Users\\me\\");
    } else {
        EXPECT_FALSE(parsed);
        EXPECT_NE(error.find("did you mean 'quill x C:\\Users\\me\\set.alz'"), std::string::npos)
            << error;
        EXPECT_NE(error.find("'quill x -s C:\\Users\\me\\set.alz' extracts it"), std::string::npos)
            << error;
    }
    QuillOptions option;
    EXPECT_FALSE(Parse({"--bogus"}, &option, &error)) << "an option is never an archive";
    QuillOptions folder;
    // Asking for the folder with an explicit x sets ownFolder but not loneArchive, which tells the
    // two forms apart.
    ASSERT_TRUE(Parse({"x", "--folder", "a.alz"}, &folder, &error)) << error;
    EXPECT_TRUE(folder.ownFolder);
    EXPECT_FALSE(folder.loneArchive);
    QuillOptions refused;
    EXPECT_FALSE(Parse({"t", "-s", "a.alz"}, &refused, &error));
}

TEST(QuillPaths, OwnFolderUnlessTheEntriesBringOne) {
    struct Case {
        std::vector<std::string> names;  // a trailing '/' marks a folder entry
        bool oneTopFolder;
    };
    // The answer is true when the cleaned paths all belong to one top folder. A lone a.txt at the
    // top makes it false, and so does a file named docs beside the folder docs, since the two
    // cannot share that name. An empty list has no folder to offer and gives false.
    const Case cases[] = {
        {{"docs/", "docs/a.txt", "docs/sub/b.txt"}, true},
        {{"docs/a.txt", "docs/b.txt"}, true},  // no entry for the folder itself
        {{"docs/"}, true},
        {{"docs/a.txt", "c.txt"}, false},
        {{"docs/a.txt", "more/b.txt"}, false},
        {{"a.txt"}, false},
        {{"docs", "docs/a.txt"}, false},           // a file, and a folder by the same name
        {{"../docs/a.txt", "/docs/b.txt"}, true},  // as the cleaned paths lie
        {{}, false},
    };
    for (const Case& c : cases) {
        std::vector<CleanPath> paths;
        for (const std::string& name : c.names)
            paths.push_back(CleanEntryPath(name.c_str(), false, NameRules::POSIX));
        EXPECT_EQ(InOneTopFolder(paths), c.oneTopFolder) << (c.names.empty() ? "" : c.names[0]);
    }
    // Either kind of slash ends the folder part, and just the last extension goes, so v1.2.alz
    // gives v1.2. A name with no extension to drop gets .d added, as a folder called the same as
    // the archive could not be created beside it; .alz counts as such a name.
    const std::pair<const char*, const char*> names[] = {
        {"set.alz", "set"},           {"backups/set.ALZ", "set"},
        {"C:\\in\\v1.2.alz", "v1.2"}, {"noextension", "noextension.d"},
        {".alz", ".alz.d"},
    };
    for (const auto& [archive, folder] : names)
        EXPECT_EQ(OwnFolderName(archive), folder) << archive;
}

TEST(QuillOptions, LongFormsAndHelpAsACommand) {
    QuillOptions options;
    std::string error;
    ASSERT_TRUE(Parse({"t", "--quiet", "--verbose", "--password", "pw", "--json", "a.alz"},
                      &options, &error))
        << error;
    EXPECT_TRUE(options.quiet && options.verbose && options.json && options.hasPassword);
    EXPECT_EQ(options.password, "pw");
    struct Case {
        std::vector<std::string> words;
        QuillCommand command;
    };
    // help takes the next word as its topic: help x reports EXTRACT with help set, while help
    // alone or followed by --help leaves NONE. Options before it are still accepted, as -q help
    // mount shows.
    for (const Case& c :
         {Case{{"help"}, QuillCommand::NONE}, Case{{"help", "x"}, QuillCommand::EXTRACT},
          Case{{"-q", "help", "mount"}, QuillCommand::MOUNT},
          Case{{"help", "--help"}, QuillCommand::NONE}}) {
        QuillOptions help;
        ASSERT_TRUE(Parse(c.words, &help, &error)) << c.words.back() << ": " << error;
        EXPECT_TRUE(help.help) << c.words.back();
        EXPECT_EQ(help.command, c.command) << c.words.back();
    }
    EXPECT_FALSE(Parse({"help", "y"}, &options, &error));
    EXPECT_NE(error.find("'y'"), std::string::npos) << error;
}

// Other archive tools' spellings of a command get a hint at quill's own.
TEST(QuillOptions, OtherToolsSpellingsGetAHint) {
    struct Case {
        std::vector<std::string> words;
        const char* hint;
    };
    // Each hint is looked up as a fragment of the message, so the text around it may change.
    const Case cases[] = {
        {{"-l", "a.alz"}, "did you mean 'quill l'?"},
        {{"-t", "a.alz"}, "did you mean 'quill t'?"},
        {{"list", "a.alz"}, "did you mean 'quill l'?"},
        {{"e", "a.alz"}, "did you mean 'quill x -j'?"},
        {{"extract", "-d", "out", "a.alz"}, "did you mean 'quill x'?"},
        {{"a.ALZ"}, "did you mean 'quill x a.ALZ'"},
        {{"a", "new.alz", "file"}, "does not write"},
        {{"frobnicate", "a.alz"}, "quill help"},
    };
    for (const Case& c : cases) {
        // Windows takes an archive alone for one dropped on quill.exe (the test above).
        if (c.words.size() == 1 && SYSTEM_OPENS_A_LONE_ARCHIVE) continue;
        QuillOptions options;
        std::string error;
        EXPECT_FALSE(Parse(c.words, &options, &error)) << c.words[0];
        EXPECT_NE(error.find(c.hint), std::string::npos) << c.words[0] << ": " << error;
        // find and rfind agree when there is one opening parenthesis, and also when there is none,
        // as both then give npos.
        EXPECT_EQ(error.find('('), error.rfind('(')) << error;  // no nested parentheses
    }
}

TEST(QuillNames, ConvertsEscapesAndSeparates) {
    struct Case {
        const char* charset;
        std::string stored;
        std::string shown;
    };
    // Converted names are UTF-8, with a byte that has no conversion written as \xHH. Under raw, C2
    // 9B is read as one code point, 0x9B, so it comes out as \x9B and not byte by byte, while the
    // ED 95 9C after it stays whole. Some literals are split in two because a C++ hex escape would
    // swallow a following hex digit such as b or 2.
    const Case cases[] = {
        {"CP949", "\xC7\xD1\xB1\xDB.txt", "\xED\x95\x9C\xEA\xB8\x80.txt"},
        {"CP949",
         "a\xFF"
         "b",
         "a\\xFFb"},                            // no CP949 lead byte
        {"CP949", "end\xC7", "end\\xC7"},       // a sequence cut off by the end
        {"CP949", "dir\\sub\\f", "dir/sub/f"},  // Windows separators
        {"CP949", "line\nfeed\x1B[2J", "line\\x0Afeed\\x1B[2J"},
        {"raw", "\xC7\xD1\\x", "\xC7\xD1/x"},
        {"raw", "tab\there", "tab\\x09here"},
        // Bytes past ASCII stay as stored, but those a terminal reads as C1 controls (0x9B is
        // CSI) do not.
        {"raw",
         "csi\x9B"
         "2J\x80\xA0\xFF",
         "csi\\x9B2J\\x80\xA0\xFF"},
        // C1 controls: as code points of the converted text, as bytes of a raw name; a raw
        // name that is UTF-8 keeps its sequences, continuation bytes 0x80..0x9F among them.
        {"ISO-8859-1", "csi\x9B[2J\x85", "csi\\x9B[2J\\x85"},
        {"raw", "csi\x9B[2J", "csi\\x9B[2J"},
        {"raw", "\xC2\x9B\xED\x95\x9C", "\\x9B\xED\x95\x9C"},
#ifndef _WIN32
        // Charsets that read some ASCII bytes as other characters or as shifts are converted
        // whole even where a name is ASCII alone (iconv's; Windows' code page 932 keeps the
        // backslash).
        {"SHIFT_JIS", "a\\b~",
         "a\xC2\xA5"
         "b\xE2\x80\xBE"},
        {"UTF-16LE", "ab", "\xE6\x89\xA1"},
        // glibc reports A2 E8, which CP949 lacks, as failing after it: a name that ends with it
        // read on past its end. Windows' code page 949 has a character there.
        {"CP949", "x\xA2\xE8", "x\\xA2\\xE8"},
        {"CP949",
         "\xA2\xE8"
         "B\xC7\xD1",
         "\\xA2\\xE8"
         "B\xED\x95\x9C"},
#endif
    };
    for (const Case& c : cases) {
        // A fresh converter for each row, so nothing carries over from the charset before.
        NameConverter converter;
        ASSERT_TRUE(converter.Open(c.charset));
        EXPECT_EQ(converter.Convert(c.stored.c_str()), c.shown) << c.stored;
    }
    NameConverter unknown;
    EXPECT_FALSE(unknown.Open("NO-SUCH-CHARSET"));
}

TEST(QuillPaths, UnsafePartsAreStripped) {
    struct Case {
        std::string name;
        bool junk;
        std::string path;  // "" when nothing usable is left
        std::string stripped;
        bool directory;
    };
    // Parts are dropped rather than resolved: a/../../x gives a/x, where resolving it would climb
    // above the start. Empty and . parts vanish without a report, and a slash at the end still
    // marks a directory, even for / which leaves no path. A drive needs a letter, so 1:x stays a
    // plain name. With junk set just the last part remains, but a .. before it is still reported.
    const Case cases[] = {
        {"docs/a.txt", false, "docs/a.txt", "", false},
        {"../x", false, "x", "'..'", false},
        {"/abs", false, "abs", "absolute path", false},
        {"a/../../x", false, "a/x", "'..'", false},
        {"C:/x", false, "x", "absolute path, drive letter", false},
        {"c:x", false, "x", "drive letter", false},
        {"./a//b/./", false, "a/b", "", true},
        {"..", false, "", "'..'", false},
        {"/", false, "", "absolute path", true},
        {"deep/er/f", true, "f", "", false},
        {"../up/f", true, "f", "'..'", false},
        {"C:", false, "", "drive letter", false},
        {"1:x", false, "1:x", "", false},
    };
    for (const Case& c : cases) {
        const CleanPath path = CleanEntryPath(c.name.c_str(), c.junk, NameRules::POSIX);
        EXPECT_EQ(path.joined, c.path) << c.name;
        EXPECT_EQ(DescribeStripped(path), c.stripped) << c.name;
        // Stripped() must agree with the description: an empty one means nothing was taken out.
        EXPECT_EQ(path.Stripped(), !c.stripped.empty()) << c.name;
        EXPECT_EQ(path.directory, c.directory) << c.name;
    }
}

// What Windows would read as a device, a stream, another root or another name becomes a plain
// name in the folder, and the change is reported. Names arrive with '\' already as '/'.
TEST(QuillPaths, WindowsNamesBecomePlainFiles) {
    struct Case {
        std::string name;
        std::string path;
        std::string changes;
    };
    // Case, extensions and a space before the dot do not hide a device, so nul.txt and LPT9 .log
    // get an underscore in front, while com10 and CONSOLE.txt merely begin like one. A name that
    // another change has already made harmless needs no prefix: CON. becomes CON_ and nul:x.
    // becomes nul_x_. A letter and colon at the start are stripped as a drive, but in x/C:/y the
    // colon is replaced.
    const Case cases[] = {
        {"docs/a.txt", "docs/a.txt", ""},
        {"C:/Windows/x", "Windows/x", "stripped absolute path, drive letter"},
        {"//server/share/x", "server/share/x", "stripped absolute path"},
        {"//?/C:/x", "x", "stripped absolute path, drive letter"},
        {"//?/UNC/server/share/x", "server/share/x", "stripped absolute path"},
        {"//./PhysicalDrive0", "PhysicalDrive0", "stripped absolute path"},
        {"a/../../x", "a/x", "stripped '..'"},
        {"CON", "_CON", "renamed device name"},
        {"nul.txt", "_nul.txt", "renamed device name"},
        {"Aux.tar.gz", "_Aux.tar.gz", "renamed device name"},
        {"dir/com1/f", "dir/_com1/f", "renamed device name"},
        {"LPT9 .log", "_LPT9 .log", "renamed device name"},
        {"COM\xC2\xB9", "_COM\xC2\xB9", "renamed device name"},
        {"conout$", "_conout$", "renamed device name"},
        {"CONSOLE.txt", "CONSOLE.txt", ""},
        {"com10", "com10", ""},
        {"a.txt:secret", "a.txt_secret", "renamed character Windows reserves"},
        {"x/C:/y", "x/C_/y", "renamed character Windows reserves"},
        {"a<b>c|d?e*f\"g", "a_b_c_d_e_f_g", "renamed character Windows reserves"},
        {"esc\\x01", "esc_x01", "renamed character Windows reserves"},
        {"tab\tname", "tab_name", "renamed character Windows reserves"},
        {"trail.", "trail_", "renamed trailing dot or space"},
        {"trail .. ", "trail____", "renamed trailing dot or space"},
        {"...", "___", "renamed trailing dot or space"},
        {"CON.", "CON_", "renamed trailing dot or space"},
        {"../nul:x.", "nul_x_",
         "stripped '..'; renamed character Windows reserves, trailing dot or space"},
    };
    for (const Case& c : cases) {
        // The rules are passed in, so the Windows ones are tested on Linux as well.
        const CleanPath path = CleanEntryPath(c.name.c_str(), false, NameRules::WINDOWS);
        EXPECT_EQ(path.joined, c.path) << c.name;
        EXPECT_EQ(DescribeChanges(path), c.changes) << c.name;
    }
    // The same names mean nothing special to POSIX.
    EXPECT_EQ(CleanEntryPath("a.txt:secret", false, NameRules::POSIX).joined, "a.txt:secret");
    // Equal keys mean that two paths would land on the same file. Windows rules ignore case and
    // POSIX rules keep it, so the same pair must match under one and differ under the other.
    EXPECT_EQ(PathKey("Dir/A.TXT", NameRules::WINDOWS), PathKey("dir/a.txt", NameRules::WINDOWS));
    EXPECT_NE(PathKey("Dir/A.TXT", NameRules::POSIX), PathKey("dir/a.txt", NameRules::POSIX));
#ifdef _WIN32
    // Windows folds more than ASCII: entries whose names meet only there must still be written
    // in archive order, or -j N would decide which one is kept.
    EXPECT_EQ(PathKey("\xC3\x84pfel/\xD0\x96.txt"),
              PathKey("\xC3\xA4PFEL/\xD0\xB6.TXT"));              // Ä/ä, Ж/ж
    EXPECT_NE(PathKey("\xC3\xA4.txt"), PathKey("\xC3\xB6.txt"));  // ä, ö
#endif
}

// Windows has no fnmatch: our matcher must read patterns as the shell's wildcards do there.
TEST(QuillWildcard, MatchesAsTheShellDoes) {
    struct Case {
        const char* pattern;
        const char* name;
        bool match;
    };
    // A set may be negated by ! or ^, and a ] right after the opening bracket is a member, so []]
    // matches ]. A backslash takes the next character literally. With several stars the letters
    // must come in order: xaybzc fits *a*b*c with y and z in the gaps, while xaybz has no c to end
    // on.
    const Case cases[] = {
        {"*.txt", "docs/a.txt", true},  // '*' crosses '/'
        {"*.txt", "a.txt.gz", false},
        {"docs/?.txt", "docs/a.txt", true},
        {"docs/?.txt", "docs/ab.txt", false},
        {"?.txt", "\xED\x95\x9C.txt", true},  // one character, three bytes
        {"[ab]*", "b.dat", true},
        {"[!ab]*", "b.dat", false},
        {"[^ab]*", "c.dat", true},
        {"[a-c]1", "b1", true},
        {"[a-c]1", "d1", false},
        {"[]]", "]", true},
        {"\\*", "*", true},
        {"\\*", "a", false},
        {"[abc", "[abc", true},  // no ']': an ordinary '['
        {"*a*b*c", "xaybzc", true},
        {"*a*b*c", "xaybz", false},
        {"", "", true},
        {"*", "", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchWildcard(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
    }
}

TEST(QuillWildcard, PatternsSelectFoldersExactNamesAndShownEscapes) {
    const NameRulesOfSelection plain;
    // The first field ignores case and the second takes the pattern literally, as the rows below
    // show; plain has neither.
    const NameRulesOfSelection anyCase{true, false};
    const NameRulesOfSelection exact{false, true};
    struct Case {
        const char* pattern;
        NameRulesOfSelection rules;
        const char* name;
        bool selects;
    };
    // A pattern selects an entry by its full name or by a folder above it, so docs takes
    // docs/a/b.txt but not docsx/a.txt. The brackets in a[1].txt are a set under plain rules and
    // ordinary characters under exact ones. A shown escape such as \x0A matches as the text it is,
    // with hex digits in either case; if its backslash merely made the x literal, newx0Aline.txt
    // would be selected.
    const Case cases[] = {
        {"docs", plain, "docs/", true},
        {"docs", plain, "docs/a/b.txt", true},
        {"docs/", plain, "docs/a.txt", true},
        {"docs/a", plain, "docs/a/b.txt", true},
        {"docs", plain, "docsx/a.txt", false},
        {"ocs", plain, "docs/a.txt", false},
        {"d*s", plain, "docs/a.txt", true},
        {"*.txt", plain, "Notes.TXT", false},
        {"*.txt", anyCase, "Notes.TXT", true},
        {"DOCS", anyCase, "docs/a.txt", true},
        {"a[1].txt", plain, "a1.txt", true},
        {"a[1].txt", exact, "a1.txt", false},
        {"a[1].txt", exact, "a[1].txt", true},
        {"a*", exact, "ab", false},
        {"a*?\\", exact, "a*?\\", true},
        {"A[1].TXT", {true, true}, "a[1].txt", true},
        {"new\\x0Aline.txt", plain, "new\\x0Aline.txt", true},
        {"new\\x0aline.txt", plain, "new\\x0Aline.txt", true},
        {"new\\x0Aline.txt", exact, "new\\x0Aline.txt", true},
        {"*\\x0A*", plain, "new\\x0Aline.txt", true},
        {"new\\x0Aline.txt", plain, "newx0Aline.txt", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(NamePattern(c.pattern, c.rules).Selects(c.name), c.selects)
            << c.pattern << " " << c.name;
    }
}

TEST(QuillListing, JsonStringsAlwaysParse) {
    struct Case {
        std::string text;
        std::string escaped;
    };
    // The result has to fit between JSON quotes, so quotes, backslashes and control characters are
    // escaped, 0x7F among them. A byte that is not valid UTF-8 gets a doubled backslash and xHH,
    // which a JSON reader turns back into text such as \xC7. Valid UTF-8 passes unchanged.
    const Case cases[] = {
        {"plain.txt", "plain.txt"},
        {"q\"b\\s", "q\\\"b\\\\s"},
        {"\x01\x1F\x7F", "\\u0001\\u001f\\u007f"},
        {"\xED\x95\x9C", "\xED\x95\x9C"},
        {"bad\xC7\xD1", "bad\\\\xC7\\\\xD1"},       // raw CP949 is not UTF-8
        {"\xC0\xAF", "\\\\xC0\\\\xAF"},             // overlong
        {"\xED\xA0\x80", "\\\\xED\\\\xA0\\\\x80"},  // a surrogate
    };
    for (const Case& c : cases)
        EXPECT_EQ(JsonEscape(c.text), c.escaped) << c.text;
    // A method number without a name, such as 9, is shown as its digits.
    EXPECT_EQ(MethodName(0), "stored");
    EXPECT_EQ(MethodName(1), "dlz");
    EXPECT_EQ(MethodName(2), "deflate");
    EXPECT_EQ(MethodName(9), "9");
}

// -j only junks folders and -T only sets jobs, so no word after either changes what it means:
// "x -j 2" keeps junking folders and takes 2 for the archive.
TEST(QuillOptions, JobsApartFromJunkPaths) {
    struct Case {
        std::vector<std::string> words;
        int jobs;
        bool junkPaths;
        std::string archive;
    };
    // jobs is 0 where no -T was given. In the row with -oj the 2 becomes the archive, which leaves
    // a.alz as a name to extract. -qjT4 shows a value attached to the last flag of a bundle.
    const Case cases[] = {
        {{"t", "-T", "3", "a.alz"}, 3, false, "a.alz"},
        {{"t", "a.alz", "-T2"}, 2, false, "a.alz"},
        {{"t", "--jobs=5", "a.alz"}, 5, false, "a.alz"},
        {{"p", "--jobs", "256", "a.alz"}, 256, false, "a.alz"},
        {{"x", "-j", "a.alz"}, 0, true, "a.alz"},
        {{"x", "-oj", "2", "a.alz"}, 0, true, "2"},
        {{"x", "-qjT4", "a.alz"}, 4, true, "a.alz"},
        {{"-T", "4", "x", "-j", "7"}, 4, true, "7"},
    };
    for (const Case& c : cases) {
        QuillOptions options;
        std::string error;
        ASSERT_TRUE(Parse(c.words, &options, &error)) << c.words[1] << ": " << error;
        EXPECT_EQ(options.jobs, c.jobs) << c.words[1];
        EXPECT_EQ(options.junkPaths, c.junkPaths) << c.words[1];
        EXPECT_EQ(options.archive, c.archive) << c.words[1];
    }
    // t and p refuse -j, and the message points to -T N for whoever wanted jobs.
    for (const char* command : {"t", "p"}) {
        QuillOptions options;
        std::string error;
        EXPECT_FALSE(Parse({command, "-j", "2", "a.alz"}, &options, &error));
        EXPECT_NE(error.find("-T N"), std::string::npos) << error;
    }
}

// Everything written to a temporary file so far.
std::string Written(std::FILE* file) {
    // The flush sends buffered text out before the position moves, and the seek after the loop
    // puts it back at the end, so Progress goes on appending after the reads.
    std::fflush(file);
    std::rewind(file);
    std::string text;
    char buffer[256];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, file)) > 0;)
        text.append(buffer, n);
    std::fseek(file, 0, SEEK_END);
    return text;
}

TEST(QuillProgress, ShowsOnlyAfterASecondAndClears) {
    // The clock is a variable the lambda reads by reference, so the test sets the time instead of
    // sleeping.
    double now = 100.0;
    std::FILE* out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    {
        Progress progress(
            true, 4 << 20, [&] { return now; }, out);
        now = 100.5;
        progress.Add(1 << 20);
        EXPECT_EQ(Written(out), "");  // too early
        now = 102.0;
        progress.Add(1 << 20);
        // 2 MiB in the 2 seconds since 100.0 is 1.0 MiB/s, and half of 4 MiB is 50%. The MiB added
        // at 100.5 is counted although it drew nothing.
        const std::string first = "\r2.0 MiB of 4.0 MiB (50%), 1.0 MiB/s";
        EXPECT_EQ(Written(out), first);
        // A shorter line covers the rest of the longer one with spaces; no escapes, which
        // Windows consoles before Windows 10 show as text.
        now = 100.0 + 4096;
        // Adding nothing still redraws. 2 MiB over 4096 seconds is 512 B/s, which makes the line
        // two characters shorter than the first, hence the two spaces expected after it.
        progress.Add(0);
        const std::string second = "2.0 MiB of 4.0 MiB (50%), 512 B/s";
        EXPECT_EQ(Written(out), first + "\r" + second + "  ");
        progress.Clear();
        // Clear blanks just the length of the last line, as its two padding spaces already cover
        // the longer one, and the final return leaves the cursor at the start.
        EXPECT_EQ(Written(out),
                  first + "\r" + second + "  \r" + std::string(second.size(), ' ') + "\r");
    }
    std::fclose(out);

    out = std::tmpfile();
    ASSERT_NE(out, nullptr);
    // Each look at this clock moves it 10 seconds on, so time alone would let a line appear; the
    // false passed first must keep the file empty.
    Progress disabled(
        false, 100, [&] { return now += 10; }, out);
    disabled.Add(50);
    disabled.Clear();
    EXPECT_EQ(Written(out), "");
    std::fclose(out);
}

TEST(QuillStatus, HighestCodeWins) {
    ExitStatus status;
    // The highest code is raised second, with lower ones after it, so keeping the first or the
    // last code would fail the check.
    for (int code : {EXIT_WARNING, EXIT_BAD_PASSWORD, EXIT_DAMAGED, EXIT_NO_MATCH}) {
        status.Raise(code);
    }
    EXPECT_EQ(status.Code(), EXIT_BAD_PASSWORD);
    // Several engine results share an exit code: a CRC error and a read error both count as
    // damage, and a missing password ends like a wrong one.
    EXPECT_EQ(ExitCodeForResult(QM_ERR_CRC), EXIT_DAMAGED);
    EXPECT_EQ(ExitCodeForResult(QM_ERR_METHOD), EXIT_UNSUPPORTED);
    EXPECT_EQ(ExitCodeForResult(QM_ERR_NO_PASSWORD), EXIT_BAD_PASSWORD);
    EXPECT_EQ(ExitCodeForResult(QM_ERR_WRONG_PASSWORD), EXIT_BAD_PASSWORD);
    EXPECT_EQ(ExitCodeForResult(QM_ERR_READ), EXIT_DAMAGED);
}

}  // namespace
