#include <gtest/gtest.h>

#include <cerrno>
#include <filesystem>

#include "file_ops.h"
#include "ini.h"
#include "reference.h"
#include "settings.h"
#include "support.h"

namespace fs = std::filesystem;
using support::escaped;
using velmora::ControlStates;
using velmora::StoredSettings;

namespace {

class SettingsFile : public ::testing::Test {
protected:
    void SetUp() override { file_ = dir_ / "velmora.ini"; }

    void write(const std::string& contents) { support::writeFile(file_, contents); }
    std::string read() const { return support::readFile(file_); }
    std::vector<std::string> folder() const {
        std::vector<std::string> names;
        for (auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
        return names;
    }
    static int openFiles() {
        return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
    }

    support::TempDir temp_{"velmora-settings"};
    fs::path dir_ = temp_.path(), file_;
};

const std::string kFirstSave =
    "[Main]\r\nmode=3\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n";

std::string describe(const StoredSettings& s) {
    return "mode=" + std::to_string(s.mode) + " lat=" + std::to_string(s.lat) +
           " amp=" + std::to_string(s.amp) + " dol=" + std::to_string(s.dol) +
           " apo=" + std::to_string(s.apo) + " quo=" + std::to_string(s.quo) +
           " bm=" + std::to_string(s.bm);
}

TEST_F(SettingsFile, ReadingRules) {
    struct Case {
        const char* name;
        const char* contents;  // nullptr: no file
        const char* expected;
    } cases[] = {
        {"no file", nullptr, "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"empty file", "", "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"garbage", "\x01\xFF[\n==\n[Main\n=1\n", "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"all on", "[Main]\r\nmode=1\r\nlat=1\r\namp=1\r\ndol=1\r\napo=1\r\nquo=1\r\nbm=1\r\n",
         "mode=1 lat=1 amp=1 dol=1 apo=1 quo=1 bm=1"},
        {"mode=7 kept as found", "[Main]\nmode=7\n", "mode=7 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"hexadecimal", "[Main]\nmode=0x2\nlat=$0\namp=0X1F\n",
         "mode=2 lat=0 amp=1 dol=0 apo=0 quo=0 bm=0"},
        {"a word is not a number", "[Main]\nlat=yes\namp=1x\ndol=0x\n",
         "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"any number but 0 is on", "[Main]\nlat=5\namp=-1\ndol=+2\napo=+0\n",
         "mode=3 lat=1 amp=1 dol=1 apo=0 quo=0 bm=0"},
        {"beyond 32 bits is the default",
         "[Main]\nmode=4294967298\nlat=99999999999\namp=0x100000000\n",
         "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"32-bit limits", "[Main]\nmode=-2147483648\nlat=0xFFFFFFFF\n",
         "mode=-2147483648 lat=1 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"empty value is the default", "[Main]\nmode=\nlat= \n",
         "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"case and spaces do not count",
         "\xEF\xBB\xBF [ mAIN ] \r\n  MODE =  2  \r\n\tLat\t=\t1\r\n",
         "mode=2 lat=1 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"other sections do not count", "[Other]\nmode=1\nlat=1\n[Main]\nbm=1\n[More]\namp=1\n",
         "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=1"},
        {"the first of a repeated key", "[Main]\nlat=1\nlat=0\n",
         "mode=3 lat=1 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"a comment is not a key", "[Main]\n;lat=1\n# amp=1\n",
         "mode=3 lat=0 amp=0 dol=0 apo=0 quo=0 bm=0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove(file_);
        if (c.contents) write(c.contents);
        EXPECT_EQ(describe(velmora::loadSettings(file_)), c.expected);
    }
}

TEST_F(SettingsFile, AFolderOrAnUnreadablePathReadsAsDefaults) {
    EXPECT_EQ(describe(velmora::loadSettings(dir_)), describe(StoredSettings{}));
    EXPECT_EQ(describe(velmora::loadSettings("/nonexistent/velmora.ini")),
              describe(StoredSettings{}));
}

TEST_F(SettingsFile, FirstSaveOfAnUntouchedInstallation) {
    int before = openFiles();
    velmora::saveSettings(file_, ControlStates{});
    EXPECT_EQ(escaped(read()), escaped(kFirstSave));
    EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
    EXPECT_EQ(openFiles(), before);
}

TEST_F(SettingsFile, ValuesRoundTripAndOnIsSavedAsOne) {
    write("[Main]\r\nmode=7\r\nlat=5\r\n");
    StoredSettings loaded = velmora::loadSettings(file_);
    EXPECT_TRUE(loaded.lat);
    // mode 7 selected nothing, so the window still shows uni.
    ControlStates states;
    states.lat = loaded.lat;
    states.bolmen = true;
    velmora::saveSettings(file_, states);
    EXPECT_EQ(escaped(read()),
              escaped("[Main]\r\nmode=3\r\nlat=1\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=1\r\n"));

    ControlStates none{.nul = false, .cif = false, .uni = false};
    write("[Main]\r\nmode=2\r\n");
    velmora::saveSettings(file_, none);
    EXPECT_EQ(velmora::loadSettings(file_).mode, 2) << "no mode selected: mode is not written";
}

TEST_F(SettingsFile, SaveKeepsEveryOtherLineByteForByte) {
    const std::string before =
        "; written by hand\n"
        "[Window]\r\n"
        "mode=1\r\n"
        "\r\n"
        "[ main ]\n"
        "  Lat = 1   \n"
        "unknown=keep me\n"
        "AMP=\n"
        "\n"
        "[Other]\n"
        "x = y";
    const std::string after =
        "; written by hand\n"
        "[Window]\r\n"
        "mode=1\r\n"
        "\r\n"
        "[ main ]\n"
        "  Lat = 0   \n"
        "unknown=keep me\n"
        "AMP=1\n"
        "mode=2\r\n"
        "quo=0\r\n"
        "apo=0\r\n"
        "dol=0\r\n"
        "bm=0\r\n"
        "\n"
        "[Other]\n"
        "x = y";
    write(before);
    velmora::saveSettings(file_, {.cif = true, .uni = false, .amp = true});
    EXPECT_EQ(escaped(read()), escaped(after));
}

TEST(IniText, Writes) {
    struct Case {
        const char* name;
        std::string before, key, value, after;
    } cases[] = {
        {"empty text", "", "lat", "1", "[Main]\r\nlat=1\r\n"},
        {"section appended after a last line without its end", "[A]\nk=v", "lat", "1",
         "[A]\nk=v\r\n[Main]\r\nlat=1\r\n"},
        {"value replaced in place", "[Main]\r\n lat = 0 ; note\r\n", "lat", "1",
         "[Main]\r\n lat = 1\r\n"},
        {"equal value leaves the line alone", "[Main]\n  lat  =  1  \n", "lat", "1",
         "[Main]\n  lat  =  1  \n"},
        {"new key after the last line of its section", "[Main]\nmode=1\n\n\n[B]\n", "lat", "0",
         "[Main]\nmode=1\nlat=0\r\n\n\n[B]\n"},
        {"byte-order mark kept", "\xEF\xBB\xBF[Main]\r\nlat=0\r\n", "LAT", "1",
         "\xEF\xBB\xBF[Main]\r\nlat=1\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        velmora::ini::IniText text(c.before);
        text.set("Main", c.key, c.value);
        EXPECT_EQ(escaped(text.text()), escaped(c.after));
    }
}

TEST(SettingsPath, ExtensionReplacedOrAppended) {
    const std::pair<const char*, const char*> cases[] = {
        {"/opt/velmora/velmora", "/opt/velmora/velmora.ini"},
        {"/opt/velmora/velmora.exe", "/opt/velmora/velmora.ini"},
        {"/opt/v1.3/velmora", "/opt/v1.3/velmora.ini"},
        {"/opt/v1.3/velmora.tar.gz", "/opt/v1.3/velmora.tar.ini"},
    };
    for (auto [exe, ini] : cases) EXPECT_EQ(velmora::settingsPathFor(exe), fs::path(ini)) << exe;
}

TEST_F(SettingsFile, ReadOnlyFolderGivesTheErrorAndKeepsTheFile) {
    const std::string old = "[Main]\r\nmode=1\r\n";
    write(old);
    fs::permissions(file_, fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
    fs::permissions(dir_, fs::perms::owner_read | fs::perms::owner_exec | fs::perms::group_read |
                              fs::perms::group_exec | fs::perms::others_read |
                              fs::perms::others_exec);
    const std::string expected = "Unable to write to " + file_.string();
    int result = support::runUnprivileged([&] {
        try {
            velmora::saveSettings(file_, ControlStates{});
        } catch (const velmora::SettingsError& e) {
            return e.what() == expected ? 0 : 2;
        }
        return 3;
    });
    EXPECT_EQ(result, 0) << "2: wrong message, 3: no error";
    EXPECT_EQ(read(), old);
    EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
}

TEST_F(SettingsFile, FailureInTheMiddleOfASaveLosesNothing) {
    enum class Fault { create, rename };
    for (Fault fault : {Fault::create, Fault::rename}) {
        SCOPED_TRACE(fault == Fault::create ? "temporary file not created" : "rename failed");
        write("; mine\r\n[Main]\r\nmode=1\r\nlat=1\r\namp=1\r\n");
        int calls = 0;
        velmora::detail::FileOps ops = velmora::detail::systemFileOps();
        auto createFile = ops.createFile;
        auto rename = ops.rename;
        // The third write (amp) fails.
        if (fault == Fault::create) {
            ops.createFile = [&](const fs::path& p) {
                if (++calls == 3) return errno = ENOSPC, -1;
                return createFile(p);
            };
        } else {
            ops.rename = [&](const fs::path& from, const fs::path& to) {
                if (++calls == 3) return errno = EIO, false;
                return rename(from, to);
            };
        }
        int before = openFiles();
        try {
            velmora::detail::saveSettings(file_, {.cif = true, .uni = false}, ops);
            ADD_FAILURE() << "no error";
        } catch (const velmora::SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + file_.string());
        }
        EXPECT_EQ(escaped(read()), escaped("; mine\r\n[Main]\r\nmode=2\r\nlat=0\r\namp=1\r\n"));
        EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
        EXPECT_EQ(openFiles(), before);
    }
}

TEST_F(SettingsFile, UnreadableFileIsNotReplaced) {
    write("[Main]\r\nmode=1\r\n");
    fs::permissions(file_, fs::perms::none);
    fs::permissions(dir_, fs::perms::all);  // only the file stands in the way
    int result = support::runUnprivileged([&] {
        try {
            velmora::saveSettings(file_, ControlStates{});
        } catch (const velmora::SettingsError&) {
            return 0;
        }
        return 1;
    });
    EXPECT_EQ(result, 0);
    fs::permissions(file_, fs::perms::owner_read);
    EXPECT_EQ(read(), "[Main]\r\nmode=1\r\n");
}

}  // namespace
