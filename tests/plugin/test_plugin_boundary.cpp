// The plugin's face to the host, needing no archive: the info exports, the registration
// callbacks, detection through the host's file services, and the names the open handlers
// refuse before the reader ever sees them. Runs on every build, the Windows ones included.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "fake_host.h"
#include "plugin_api.h"
#include "plugin_archive.h"

namespace {

// Each test works on the one shared fakeHost, so its counters, files and switches are put back
// before every test, and the exact counts checked below hold in whatever order the tests run.
class PluginBoundary : public ::testing::Test {
  protected:
    void SetUp() override { fakeHost.Reset(); }
};

TEST_F(PluginBoundary, InfoExportsCopyTheirRecordAndNothingMore) {
    // With a null destination there is nothing to fill in, yet the exports still answer 1.
    EXPECT_EQ(MorvanePluginGetInfoA(nullptr), 1);
    EXPECT_EQ(MorvanePluginGetInfoW(nullptr), 1);

    // A destination with guard bytes behind the record.
    unsigned char bytesA[sizeof(PluginInfo<char>) + 16];
    // The loop below takes its bounds from the narrow record and indexes both arrays with them, so
    // it relies on the two forms of PluginInfo having the same size.
    unsigned char bytesW[sizeof(PluginInfo<char16_t>) + 16];
    std::memset(bytesA, 0xAB, sizeof bytesA);
    std::memset(bytesW, 0xAB, sizeof bytesW);
    ASSERT_EQ(MorvanePluginGetInfoA(reinterpret_cast<PluginInfo<char>*>(bytesA)), 1);
    ASSERT_EQ(MorvanePluginGetInfoW(reinterpret_cast<PluginInfo<char16_t>*>(bytesW)), 1);
    for (std::size_t i = sizeof(PluginInfo<char>); i < sizeof bytesA; ++i) {
        EXPECT_EQ(bytesA[i], 0xAB) << "byte " << i;
        EXPECT_EQ(bytesW[i], 0xAB) << "byte " << i;
    }

    // The fields are read from real objects, because a byte array need not have the alignment that
    // PluginInfo requires.
    PluginInfo<char> a;
    PluginInfo<char16_t> w;
    std::memcpy(&a, bytesA, sizeof a);
    std::memcpy(&w, bytesW, sizeof w);
    // The expected size is the literal 20 and not sizeof, so the number reported to the host stays
    // pinned even in a build with wider pointers.
    EXPECT_EQ(a.structSize, 20u);
    EXPECT_EQ(w.structSize, 20u);
    EXPECT_EQ(a.interfaceVersion, 0x300u);
    EXPECT_EQ(w.interfaceVersion, 0x300u);
    EXPECT_EQ(a.versionCode, 0x01000500u);
    EXPECT_EQ(w.versionCode, 0x01000500u);
    EXPECT_STREQ(a.displayName, "Quillmark");
    EXPECT_EQ(std::u16string(w.displayName), u"Quillmark");
    EXPECT_EQ(a.registerFormats, &RegisterFormatsA);
    EXPECT_EQ(w.registerFormats, &RegisterFormatsW);
}

TEST_F(PluginBoundary, EachFormRegistersItsDescriptorWhateverTheHostAnswers) {
    // The fake's registration service answers 0.
    EXPECT_EQ(RegisterFormatsA(&fakeHost.object), 1);
    EXPECT_EQ(RegisterFormatsW(&fakeHost.object), 1);
    // The count has to hold before the list is indexed. The order of the two calls above decides
    // which element is cast to which descriptor type.
    ASSERT_EQ(fakeHost.registered.size(), 2u);
    const auto* a = static_cast<const FormatDescriptor<char>*>(fakeHost.registered[0]);
    const auto* w = static_cast<const FormatDescriptor<char16_t>*>(fakeHost.registered[1]);
    // Comparing addresses shows that the host is handed the static descriptor itself and not a
    // temporary copy.
    EXPECT_EQ(a, &ALZ_FORMAT_A);
    EXPECT_EQ(w, &ALZ_FORMAT_W);

    EXPECT_STREQ(a->description, "ALZip Archive");
    EXPECT_STREQ(a->extension, "ALZ");
    EXPECT_EQ(std::u16string(w->description), u"ALZip Archive");
    EXPECT_EQ(std::u16string(w->extension), u"ALZ");
    EXPECT_EQ(a->detectHandler, &AlzDetectA);
    EXPECT_EQ(w->detectHandler, &AlzDetectW);
    EXPECT_EQ(a->openHandler, &AlzOpenA);
    EXPECT_EQ(w->openHandler, &AlzOpenW);
    EXPECT_EQ(a->nextEntryHandler, &AlzNextEntryA);
    EXPECT_EQ(w->nextEntryHandler, &AlzNextEntryW);
    // Extract and close serve both forms.
    EXPECT_EQ(a->extractHandler, &AlzExtract);
    EXPECT_EQ(w->extractHandler, &AlzExtract);
    EXPECT_EQ(a->closeHandler, &AlzClose);
    EXPECT_EQ(w->closeHandler, &AlzClose);
}

struct DetectCase {
    const char* what;
    std::vector<std::uint8_t> bytes;
    // When set, the host's read fails although the bytes are right, so detection must answer 0.
    bool readFails;
    std::int32_t detected;
};

TEST_F(PluginBoundary, DetectReadsTheSignatureThroughTheHost) {
    const DetectCase cases[] = {
        {"signature alone", {'A', 'L', 'Z', 1}, false, 1},
        {"signature, then damage", {'A', 'L', 'Z', 1, 0xFF, 0xFF, 0xFF}, false, 1},
        {"three bytes", {'A', 'L', 'Z'}, false, 0},
        {"empty file", {}, false, 0},
        {"wrong fourth byte", {'A', 'L', 'Z', 2, 0, 0}, false, 0},
        {"lower case", {'a', 'l', 'z', 1}, false, 0},
        {"read fails", {'A', 'L', 'Z', 1}, true, 0},
    };
    for (const DetectCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Every case runs through both handlers. Reset comes first in each pass, so the closeCount
        // of 1 belongs to that pass alone, also where the read fails or comes up short.
        for (bool wide : {false, true}) {
            fakeHost.Reset();
            fakeHost.files["a.alz"] = c.bytes;
            fakeHost.readFails = c.readFails;
            fakeHost.wideNames = wide;
            const std::int32_t result = wide ? AlzDetectW(&fakeHost.record, u"a.alz")
                                             : AlzDetectA(&fakeHost.record, "a.alz");
            EXPECT_EQ(result, c.detected) << (wide ? "wide" : "ANSI");
            EXPECT_EQ(fakeHost.closeCount, 1) << "the opened file is closed";
        }
    }
}

TEST_F(PluginBoundary, DetectOfAMissingFileClosesNothing) {
    EXPECT_EQ(AlzDetectA(&fakeHost.record, "missing.alz"), 0);
    // The open was attempted and failed, so there is no handle to give back. A close here would
    // act on a handle that was never obtained.
    EXPECT_EQ(fakeHost.openCount, 1);
    EXPECT_EQ(fakeHost.closeCount, 0);
}

TEST_F(PluginBoundary, WideDetectHandsTheHostTheNameItWasGiven) {
    fakeHost.wideNames = true;
    fakeHost.files["w.alz"] = {'A', 'L', 'Z', 1};
    // The name sits in a named array because the check below compares addresses, not text: the
    // handler must pass the pointer through without converting or copying the name.
    const char16_t name[] = u"w.alz";
    EXPECT_EQ(AlzDetectW(&fakeHost.record, name), 1);
    ASSERT_EQ(fakeHost.openedNames.size(), 1u);
    EXPECT_EQ(fakeHost.openedNames[0], static_cast<const void*>(name));
}

TEST_F(PluginBoundary, OpenRefusesNamesTheReaderWouldSeeCut) {
    // 259 bytes and a terminator fill the buffer exactly; 260 bytes don't fit.
    const std::string tooLong(HOST_PATH_CAPACITY, 'n');
    // The archive pointer starts as a non-null dummy that is never meant to be followed. Finding
    // null afterwards proves that a refused open clears the field instead of leaving what was
    // there.
    ArchiveContext context{nullptr, reinterpret_cast<PluginArchive*>(&fakeHost)};
    EXPECT_EQ(AlzOpenA(&fakeHost.record, &context, tooLong.c_str()), 0);
    EXPECT_EQ(context.pluginArchive, nullptr);

    // A conversion that fills the whole buffer can't be told from one that was cut short, so the
    // open is refused although this name is short.
    fakeHost.wideToAnsiFillsCapacity = true;
    EXPECT_EQ(AlzOpenW(&fakeHost.record, &context, u"short.alz"), 0);
    EXPECT_EQ(context.pluginArchive, nullptr);

    // The reset turns off the previous switch, which leaves the empty conversion as the only
    // reason for this refusal.
    fakeHost.Reset();
    fakeHost.wideToAnsiWritesNothing = true;
    EXPECT_EQ(AlzOpenW(&fakeHost.record, &context, u"short.alz"), 0);
    EXPECT_EQ(context.pluginArchive, nullptr);
}

TEST_F(PluginBoundary, HandlersWithoutAnArchiveAnswerQuietly) {
    // This is the state after a failed open or a close. Next-entry and extract answer 0, while
    // close answers 1 because having nothing to release is not a failure.
    ArchiveContext context{nullptr, nullptr};
    HostEntryInfo<char> infoA{};
    HostEntryInfo<char16_t> infoW{};
    EXPECT_EQ(AlzNextEntryA(&fakeHost.record, &context, &infoA), 0);
    EXPECT_EQ(AlzNextEntryW(&fakeHost.record, &context, &infoW), 0);
    unsigned char buffer[4];
    EXPECT_EQ(AlzExtract(&fakeHost.record, &context, 1, buffer, sizeof buffer), 0);
    EXPECT_EQ(AlzClose(&fakeHost.record, &context), 1);
    EXPECT_EQ(AlzOpenA(&fakeHost.record, &context, "missing.alz"), 0);
    EXPECT_EQ(context.pluginArchive, nullptr);
}

}  // namespace
