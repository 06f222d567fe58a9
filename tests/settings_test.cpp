#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <random>
#include <set>
#include <sstream>
#include <thread>

#include "ini.h"
#include "os.h"
#include "replace.h"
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
        for (auto& entry : fs::directory_iterator(dir_))
            names.push_back(entry.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
    static int openFiles() {
#ifdef _WIN32
        DWORD handles = 0;
        ::GetProcessHandleCount(::GetCurrentProcess(), &handles);
        return static_cast<int>(handles);
#else
        return static_cast<int>(std::distance(fs::directory_iterator("/proc/self/fd"), {}));
#endif
    }

    support::TempDir temp_{"velmora-settings"};
    fs::path dir_ = temp_.path(), file_;
};

const std::string kFirstSave =
    "[Main]\r\nmode=3\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n";

// The path as the replace library takes it.
std::string bytesOf(const fs::path& path) {
    auto utf8 = path.u8string();
    return {utf8.begin(), utf8.end()};
}

// Holds the lock a save of `file` takes, as another Velmora saving it would,
// until it goes; nothing when the lock is not had within `wait`.
std::unique_ptr<velmora::replace::Replacement> holdLock(
    const fs::path& file, std::chrono::milliseconds wait = std::chrono::seconds(1)) {
    auto held = std::make_unique<velmora::replace::Replacement>();
    velmora::replace::Options options;
    options.regularOnly = true;
    options.lockWait = wait;
    if (held->open(bytesOf(file), options)) return nullptr;
    return held;
}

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
        // Windows' profile functions end a line at a lone CR too.
        {"lone CR line ends", "[Main]\rmode=1\rlat=1\r[Other]\ramp=1",
         "mode=1 lat=1 amp=0 dol=0 apo=0 quo=0 bm=0"},
        {"CR LF, LF and lone CR in one file", "[Main]\r\nmode=2\nlat=1\rbm=1\r\n",
         "mode=2 lat=1 amp=0 dol=0 apo=0 quo=0 bm=1"},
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

// Whatever units follow the mark, surrogates paired or not and an odd last
// byte, reading them as UTF-8 and writing them back gives every byte back.
TEST(IniText, Utf16FilesComeBackByteForByte) {
    std::mt19937 random(21);
    const char units[] = {'\x00', '\x41', '\xD8', '\xDB', '\xDC', '\xDF', '\xFF', '\x04', '\x0D'};
    for (int trial = 0; trial < 6000; ++trial) {
        std::string bytes = trial % 2 ? "\xFF\xFE" : "\xFE\xFF";
        for (int n = static_cast<int>(random() % 24); n > 0; --n)
            bytes += units[random() % sizeof units];
        auto text = velmora::ini::fromUtf16(bytes);
        ASSERT_TRUE(text);
        ASSERT_EQ(escaped(velmora::ini::toUtf16(*text)), escaped(bytes));
    }
    EXPECT_FALSE(velmora::ini::fromUtf16("[Main]"));
    EXPECT_EQ(velmora::ini::fromUtf16(std::string("\xFF\xFE[\0\x1F\x04", 6))->utf8, "[\xD0\x9F");
    EXPECT_EQ(velmora::ini::fromUtf16(std::string("\xFE\xFF\0[\x04\x1F", 6))->utf8, "[\xD0\x9F");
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
        {"lone CR lines keep their ends", "[Main]\rlat=0\rmode=1\r", "lat", "1",
         "[Main]\rlat=1\rmode=1\r"},
        {"new key after a lone CR line", "[Main]\rmode=1\r\r[B]\r", "lat", "0",
         "[Main]\rmode=1\rlat=0\r\n\r[B]\r"},
        {"new key after a last line without its end", "[Main]\rmode=1", "lat", "0",
         "[Main]\rmode=1\r\nlat=0\r\n"},
        {"section appended after a lone CR", "[A]\rk=v\r", "lat", "1",
         "[A]\rk=v\r[Main]\r\nlat=1\r\n"},
        {"CR then LF is one line end, LF then CR two", "[Main]\n\rlat=0\r\n", "lat", "1",
         "[Main]\n\rlat=1\r\n"},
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

// Number forms beyond the reading table; each row is a mistake a parser
// could make.
TEST(ParseInteger, NumberForms) {
    const std::pair<const char*, std::optional<std::int32_t>> cases[] = {
        {"+-5", std::nullopt},  // one sign only
        {"-+5", std::nullopt},
        {"++5", std::nullopt},
        {"--5", std::nullopt},
        {"+5", 5},
        {"-0", 0},
        {"017", 17},  // decimal, not octal
        {" \t7\t ", 7},
        {"- 5", std::nullopt},  // no space after the sign
        {"1 2", std::nullopt},
        {"1e3", std::nullopt},
        {"0x", std::nullopt},  // a prefix needs digits
        {"$", std::nullopt},
        {"0x-1", std::nullopt},  // no sign after a prefix
        {"0x+1", std::nullopt},
        {"$-1", std::nullopt},
        {"-0x1", std::nullopt},
        {"0x 1", std::nullopt},
        {"0X1f", 31},
        {"$ff", 255},
        {"0x80000000", INT_MIN},  // hexadecimal is 32 bits, read as signed
        {"2147483647", INT_MAX},
        {"2147483648", std::nullopt},
        {"-2147483649", std::nullopt},
        {"0b1", std::nullopt},
    };
    for (auto [text, expected] : cases)
        EXPECT_EQ(velmora::ini::parseInteger(text), expected) << escaped(text);
}

TEST_F(SettingsFile, LoneCrLinesAreRewrittenInPlace) {
    write("[Main]\rmode=1\rlat=1\r; mine\r");
    velmora::saveSettings(file_, {.cif = true, .uni = false});
    EXPECT_EQ(
        escaped(read()),
        escaped("[Main]\rmode=2\rlat=0\r; mine\ramp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n"));
}

// The real operating system, except that the one step named fails, as a
// full disk or a lost network drive would make it.
class FailingStep : public velmora::replace::Steps {
public:
    explicit FailingStep(velmora::replace::Step failing, bool unnamed = true)
        : failing_(failing), unnamed_(unnamed) {}
    std::error_code before(velmora::replace::Step step) const override {
        return step == failing_ ? std::make_error_code(std::errc::io_error) : std::error_code();
    }
    bool unnamedTemporaries() const override { return unnamed_; }

private:
    velmora::replace::Step failing_;
    bool unnamed_;
};

// Whatever step fails, the save reports it and the old file stays whole:
// the outcome is the one the first of the seven writes failing would give.
// No temporary file or open file is left, and a file the save was to
// create does not appear half made. (The folder's sync comes after the
// replacement: the new file is there, reported as not known to be durable.)
TEST_F(SettingsFile, FailureInTheMiddleOfASaveLosesNothing) {
    using velmora::replace::Step;
    const std::string old = "; mine\r\n[Main]\r\nmode=1\r\nlat=1\r\namp=1\r\n";
    const Step everyStep[] = {Step::write, Step::sync, Step::close, Step::rename};
    auto check = [&](Step step, bool fileBefore, bool unnamed, bool hardLinked) {
        SCOPED_TRACE(std::to_string(static_cast<int>(step)) +
                     (fileBefore ? " fails" : " fails making a new file") +
                     (unnamed ? "" : " (named temporary)") + (hardLinked ? " (hard-linked)" : ""));
        fs::remove(file_);
        fs::remove(dir_ / "other-name.ini");
        if (fileBefore) write(old);
        if (hardLinked) fs::create_hard_link(file_, dir_ / "other-name.ini");
        int before = openFiles();
        try {
            velmora::detail::saveSettings(file_, {.cif = true, .uni = false},
                                          FailingStep(step, unnamed));
            ADD_FAILURE() << "no error";
        } catch (const velmora::SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + file_.string());
        }
        std::vector<std::string> left;
        if (hardLinked) left.push_back("other-name.ini");
        if (fileBefore) {
            EXPECT_EQ(escaped(read()), escaped(old));
            left.push_back("velmora.ini");
        }
        EXPECT_EQ(folder(), left);
        EXPECT_EQ(openFiles(), before);
    };
    for (bool unnamed : {true, false}) {
        for (Step step : everyStep) {
            check(step, true, unnamed, false);
            check(step, false, unnamed, false);
        }
    }
    // Written in place, the file is changed only by the last write, after
    // its room is set aside: a failure before it leaves it whole.
    check(Step::write, true, true, true);
}

// A FIFO or a device must not block the window at start-up (an open or a
// read of either can wait for ever) nor be written over.
TEST_F(SettingsFile, OnlyARegularFileIsReadOrWritten) {
#ifdef _WIN32
    GTEST_SKIP() << "Windows has no FIFOs or devices in its file system";
#else
    ::alarm(60);  // a blocked open or an endless read would hang the suite
    const fs::path fifo = dir_ / "fifo.ini", folderPath = dir_ / "folder.ini";
    ASSERT_EQ(::mkfifo(fifo.c_str(), 0666), 0);
    fs::create_directory(folderPath);
    fs::create_symlink(fifo, dir_ / "link-to-fifo.ini");
    const fs::path cases[] = {fifo, dir_ / "link-to-fifo.ini", "/dev/zero", "/dev/null",
                              folderPath};
    for (const fs::path& path : cases) {
        SCOPED_TRACE(path.string());
        EXPECT_EQ(describe(velmora::loadSettings(path)), describe(StoredSettings{}));
        try {
            velmora::saveSettings(path, ControlStates{});
            ADD_FAILURE() << "no error";
        } catch (const velmora::SettingsError& e) {
            EXPECT_EQ(std::string(e.what()), "Unable to write to " + path.string());
        }
    }
    EXPECT_TRUE(fs::is_fifo(fifo));
    EXPECT_TRUE(fs::is_character_file("/dev/null"));
    EXPECT_TRUE(fs::is_empty(folderPath));
    ::alarm(0);
#endif
}

// Each file or folder that its owner made unwritable gives the error and
// keeps its bytes, as the profile functions would. Root writes anyway, so
// the save runs as "nobody", who then owns both.
TEST_F(SettingsFile, WhatItsOwnerCannotWriteIsLeftAlone) {
#ifdef _WIN32
    // Windows has the read-only attribute, which a replacement must respect
    // too; folders and other users are a matter of ACLs.
    const std::string old = "[Main]\r\nmode=1\r\n";
    write(old);
    fs::permissions(file_, fs::perms(0444));
    try {
        velmora::saveSettings(file_, ControlStates{});
        ADD_FAILURE() << "no error";
    } catch (const velmora::SettingsError& e) {
        EXPECT_EQ(std::string(e.what()), "Unable to write to " + file_.string());
    }
    fs::permissions(file_, fs::perms(0666));
    EXPECT_EQ(read(), old);
    EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
#else
    struct Case {
        const char* name;
        fs::perms file, folder;
    } cases[] = {
        {"read-only file in a writable folder", fs::perms(0444), fs::perms(0755)},
        {"read-only file in a read-only folder", fs::perms(0444), fs::perms(0555)},
        {"writable file in a read-only folder", fs::perms(0644), fs::perms(0555)},
        {"write-only file", fs::perms(0200), fs::perms(0755)},
        {"file without permissions", fs::perms::none, fs::perms(0777)},
    };
    const std::string old = "[Main]\r\nmode=1\r\n";
    const std::string expected = "Unable to write to " + file_.string();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::permissions(dir_, fs::perms::owner_all);
        fs::remove(file_);
        write(old);
        if (::geteuid() == 0) {
            ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
            ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
        }
        fs::permissions(file_, c.file);
        fs::permissions(dir_, c.folder);
        int result = support::runUnprivileged([&] {
            try {
                velmora::saveSettings(file_, ControlStates{});
            } catch (const velmora::SettingsError& e) {
                return e.what() == expected ? 0 : 2;
            }
            return 3;
        });
        EXPECT_EQ(result, 0) << "2: wrong message, 3: no error";
        fs::permissions(dir_, fs::perms::owner_all);
        fs::permissions(file_, fs::perms::owner_read | fs::perms::owner_write);
        EXPECT_EQ(read(), old);
        EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
    }
#endif
}

TEST_F(SettingsFile, SaveKeepsTheFilesPermissionBits) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits";
#else
    // 0666 is more than the usual umask lets a new file have.
    for (unsigned mode : {0600u, 0640u, 0666u}) {
        SCOPED_TRACE(mode);
        write("[Main]\r\n");
        fs::permissions(file_, fs::perms(mode));
        velmora::saveSettings(file_, ControlStates{});
        EXPECT_EQ(static_cast<unsigned>(fs::status(file_).permissions()), mode);
    }
#endif
}

// A link is written through to its target, which is replaced in its own
// folder; the link stays a link.
TEST_F(SettingsFile, SymbolicLinksAreWrittenThrough) {
    struct Case {
        const char* name;
        std::vector<std::pair<const char*, const char*>> links;  // name in a/, what it points to
        bool targetExists;
    } cases[] = {
        {"absolute link", {{"velmora.ini", "ABS"}}, true},
        {"relative link", {{"velmora.ini", "../b/real.ini"}}, true},
        {"chain of links", {{"velmora.ini", "middle.ini"}, {"middle.ini", "../b/real.ini"}}, true},
        {"dangling link: the target is made", {{"velmora.ini", "../b/real.ini"}}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const fs::path a = dir_ / "a", b = dir_ / "b", target = b / "real.ini";
        fs::remove_all(a);
        fs::remove_all(b);
        fs::create_directories(a);
        fs::create_directories(b);
        if (c.targetExists) support::writeFile(target, "; target\r\n");
        std::set<std::string> linkNames;
        for (auto [name, to] : c.links) {
            std::error_code error;
            fs::create_symlink(std::string(to) == "ABS" ? target : fs::path(to), a / name, error);
            if (error) GTEST_SKIP() << "this system makes no symbolic links: " << error.message();
            linkNames.insert(name);
        }
        velmora::saveSettings(a / "velmora.ini", ControlStates{});
        EXPECT_EQ(escaped(support::readFile(target)),
                  escaped((c.targetExists ? "; target\r\n" : "") + kFirstSave));
        std::set<std::string> inA, inB;
        for (auto& entry : fs::directory_iterator(a)) {
            EXPECT_TRUE(fs::is_symlink(entry.symlink_status())) << entry.path();
            inA.insert(entry.path().filename().string());
        }
        for (auto& entry : fs::directory_iterator(b)) inB.insert(entry.path().filename().string());
        EXPECT_EQ(inA, linkNames);
        EXPECT_EQ(inB, std::set<std::string>{"real.ini"});
    }
}

// A replacement would cut the other name off; the file is written in place,
// and what it no longer needs is cut off its end.
TEST_F(SettingsFile, HardLinkedFileKeepsItsIdentity) {
    write(
        "[Main]\r\nmode=0003\r\nlat=0001\r\namp=0001\r\nquo=0001\r\napo=0001\r\ndol=0001\r\nbm="
        "01\r\n");
    const fs::path other = dir_ / "other.ini";
    fs::create_hard_link(file_, other);
    velmora::saveSettings(file_, ControlStates{});
    EXPECT_EQ(escaped(read()), escaped(kFirstSave));
    EXPECT_EQ(escaped(support::readFile(other)), escaped(kFirstSave));
    EXPECT_TRUE(fs::equivalent(file_, other));
    EXPECT_EQ(folder(), (std::vector<std::string>{"other.ini", "velmora.ini"}));
}

// Where the file system has no unnamed files, a save killed part-way
// leaves ".<name>.<pid>.<six letters or digits>", 0600; the next save
// removes those whose process is gone (or whose number this process now
// has), and nothing else: no other name, no file of another mode.
TEST_F(SettingsFile, StaleTemporaryFilesOfOursAreRemoved) {
    support::ProcessResult child = support::runProcess(VELMORA_SETTINGS_CHILD, {"pid"});
    ASSERT_EQ(child.exitCode, 0);
    const std::string dead = std::to_string(std::stoull(child.out));
    const std::string self = std::to_string(velmora::os::native().processId());
    std::vector<std::string> kept = {
        ".other.ini.velmora-" + dead + "-a1b2c3",
        ".velmora.ini.velmora-" + dead + "-a1b2c",
        ".velmora.ini.velmora-" + dead + "-a1b2c3d",
        ".velmora.ini.velmora-" + dead + "-a1.b2c",
        ".velmora.ini.velmora-0" + dead + "-a1b2c3",
        "velmora.ini.tmp" + dead,
        ".velmora.ini.2024.backup",
        ".velmora.ini." + dead + ".a1b2c3",
    };
#ifndef _WIN32
    // init, always running (wine has no such process)
    kept.push_back(".velmora.ini.velmora-1-a1b2c3");
#endif
    auto make = [&](const std::string& name, const std::string& text) {
        support::writeFile(dir_ / name, text);
        fs::permissions(dir_ / name, fs::perms::owner_read | fs::perms::owner_write);
    };
    for (const std::string& name : kept) make(name, "");
    make(".velmora.ini.velmora-" + dead + "-a1b2c3", "half a save");
    // A number reused by this process: its own save must not fail on it.
    make(".velmora.ini.velmora-" + self + "-Zz09Zz", "");
#ifndef _WIN32
    // The shape, but a mode a run never leaves: the user's own file.
    support::writeFile(dir_ / (".velmora.ini.velmora-" + dead + "-b1b2c3"), "mine");
    kept.push_back(".velmora.ini.velmora-" + dead + "-b1b2c3");
#endif
    struct Named : velmora::replace::Steps {
        bool unnamedTemporaries() const override { return false; }
    } named;
    velmora::detail::saveSettings(file_, ControlStates{}, named);
    std::vector<std::string> expected = kept;
    expected.push_back("velmora.ini");
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(folder(), expected);
}

// Two windows closing at once, many times over, with a third process
// loading meanwhile: each save is whole, so the file always ends as one of
// the two saves made it and a load sees the file before, or one save.
TEST_F(SettingsFile, SavesFromSeveralProcessesTakeTurns) {
    const std::string old = "; mine\r\n[Main]\r\nlat=1\r\n[Other]\r\nx=1\r\n";
    // nul cif uni lat amp dollar quote apostr bolmen
    const std::string first = "100101010", second = "010010101";
    const std::string byFirst =
        "; mine\r\n[Main]\r\nlat=1\r\nmode=1\r\namp=0\r\nquo=0\r\napo=1\r\ndol=1\r\nbm=0\r\n"
        "[Other]\r\nx=1\r\n";
    const std::string bySecond =
        "; mine\r\n[Main]\r\nlat=0\r\nmode=2\r\namp=1\r\nquo=1\r\napo=0\r\ndol=0\r\nbm=1\r\n"
        "[Other]\r\nx=1\r\n";
    // mode lat amp dol apo quo bm, as the child prints a load
    const std::set<std::string> wholeStates = {"3 1 0 0 0 0 0", "1 1 0 1 1 0 0", "2 0 1 0 0 1 1"};
    const std::string file = file_.string();
    for (int trial = 0; trial < 20; ++trial) {
        SCOPED_TRACE("trial " + std::to_string(trial));
        write(old);
        support::ProcessResult results[3];
        std::thread runs[] = {
            std::thread([&] {
                results[0] =
                    support::runProcess(VELMORA_SETTINGS_CHILD, {"save", file, first, "15"});
            }),
            std::thread([&] {
                results[1] =
                    support::runProcess(VELMORA_SETTINGS_CHILD, {"save", file, second, "15"});
            }),
            std::thread([&] {
                results[2] = support::runProcess(VELMORA_SETTINGS_CHILD, {"load", file, "40"});
            }),
        };
        for (std::thread& run : runs) run.join();
        for (const auto& result : results) ASSERT_EQ(result.exitCode, 0) << result.err;
        const std::string now = read();
        EXPECT_TRUE(now == byFirst || now == bySecond) << escaped(now);
        std::istringstream loads(results[2].out);
        for (std::string line; std::getline(loads, line);) {
            if (!line.empty() && line.back() == '\r') line.pop_back();  // Windows' text mode
            EXPECT_TRUE(wholeStates.count(line)) << line;
        }
        EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
    }
}

// While one save holds the file, another waits; when the first has put a
// new file in place, the second builds on that one, not on the file it
// first opened.
TEST_F(SettingsFile, ASaveWaitsForTheOneUnderWayAndBuildsOnIt) {
    write("[Main]\r\nmode=1\r\n");
    auto lock = holdLock(file_);
    ASSERT_TRUE(lock);
    support::ProcessResult saved;
    std::thread child([&] {
        saved =
            support::runProcess(VELMORA_SETTINGS_CHILD, {"save", file_.string(), "010000000", "1"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(escaped(read()), escaped("[Main]\r\nmode=1\r\n")) << "the second save did not wait";
    // The first save's new file, renamed over the old one.
    support::writeFile(dir_ / "new", "; kept\r\n[Main]\r\nmode=1\r\n");
    fs::rename(dir_ / "new", file_);
    lock.reset();
    child.join();
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(escaped(read()), escaped("; kept\r\n[Main]\r\nmode=2\r\nlat=0\r\namp=0\r\nquo=0\r\n"
                                       "apo=0\r\ndol=0\r\nbm=0\r\n"));
}

// A save that waited on a file which the holder then replaced must not
// take its turn on the old file: a newcomer holds the new one meanwhile.
TEST_F(SettingsFile, AWaitingSaveLocksTheFileThatIsThereNow) {
#ifdef _WIN32
    GTEST_SKIP() << "the lock on Windows is a file of its own, which is never replaced";
#else
    write("old");
    auto first = holdLock(file_, std::chrono::seconds(5));
    ASSERT_TRUE(first);
    std::atomic<bool> locked = false;
    std::thread waiting([&] {
        auto lock = holdLock(file_, std::chrono::seconds(5));
        locked = true;
        EXPECT_TRUE(lock);
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    support::writeFile(dir_ / "new", "new");
    fs::rename(dir_ / "new", file_);
    auto newcomer = holdLock(file_);
    ASSERT_TRUE(newcomer);
    first.reset();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(locked) << "two saves hold the file at once";
    newcomer.reset();
    waiting.join();
    EXPECT_TRUE(locked);
#endif
}

// UTF-16LE bytes, mark first, of `text`.
std::string utf16le(std::u16string_view text) {
    std::string bytes = "\xFF\xFE";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit & 0xFF);
        bytes += static_cast<char>(unit >> 8);
    }
    return bytes;
}

// UTF-16BE bytes, mark first, of `text`.
std::string utf16be(std::u16string_view text) {
    std::string bytes = "\xFE\xFF";
    for (char16_t unit : text) {
        bytes += static_cast<char>(unit >> 8);
        bytes += static_cast<char>(unit & 0xFF);
    }
    return bytes;
}

// A file Notepad saved as "Unicode" is read and written as UTF-16LE, and one
// saved as "Unicode big endian" as UTF-16BE, every
// unit that is not a value written kept, a lone surrogate and an odd last
// byte included; one saved as UTF-8 with a mark keeps its mark.
TEST_F(SettingsFile, UnicodeFilesFromNotepadStayAsTheyAre) {
    const std::u16string head = u"; Настройки \U0001F600 ";
    std::u16string lone = head + char16_t(0xD800) + u"x\r\n";
    struct Case {
        const char* name;
        std::string before, after;
    } cases[] = {
        {"UTF-16LE", utf16le(lone + u"[Main]\r\nmode=1\r\nlat=1\r\n[Other]\r\nx=1\r\n") + "\x07",
         utf16le(lone + u"[Main]\r\nmode=1\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n"
                        u"[Other]\r\nx=1\r\n") +
             "\x07"},
        {"UTF-16BE", utf16be(lone + u"[Main]\r\nmode=1\r\nlat=1\r\n[Other]\r\nx=1\r\n") + "\x07",
         utf16be(lone + u"[Main]\r\nmode=1\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n"
                        u"[Other]\r\nx=1\r\n") +
             "\x07"},
        {"UTF-16BE, only the mark", "\xFE\xFF",
         utf16be(u"[Main]\r\nmode=1\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n")},
        {"UTF-16LE, only the mark", "\xFF\xFE",
         utf16le(u"[Main]\r\nmode=1\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n")},
        {"UTF-8 with a mark", "\xEF\xBB\xBF[Main]\r\nmode=1\r\nlat=1\r\n",
         "\xEF\xBB\xBF[Main]\r\nmode=1\r\nlat=0\r\namp=0\r\nquo=0\r\napo=0\r\ndol=0\r\nbm=0\r\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        write(c.before);
        StoredSettings loaded = velmora::loadSettings(file_);
        if (c.before.size() > 3) {
            EXPECT_EQ(loaded.mode, 1);
            EXPECT_TRUE(loaded.lat);
        }
        velmora::saveSettings(file_, {.nul = true, .uni = false});
        EXPECT_EQ(escaped(read()), escaped(c.after));
    }
}

// Root pressing "Выход" in a user's copy of the program leaves the user a
// file they can still save: the replacement keeps the owner and group, and
// the set-ID bits that a change of owner clears.
TEST_F(SettingsFile, RootSavingAUsersFileLeavesItTheUsers) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to give files away";
    ASSERT_EQ(::chown(dir_.c_str(), 65534, 65534), 0);
    for (unsigned mode : {0640u, 02660u}) {
        SCOPED_TRACE(mode);
        write("[Main]\r\nmode=1\r\n");
        ASSERT_EQ(::chown(file_.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
        velmora::saveSettings(file_, ControlStates{});
        struct stat st {};
        ASSERT_EQ(::stat(file_.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
        EXPECT_EQ(st.st_mode & 07777, mode);
        int result = support::runUnprivileged([&] {
            try {
                velmora::saveSettings(file_, {.cif = true, .uni = false});
            } catch (const velmora::SettingsError&) {
                return 1;
            }
            return 0;
        });
        EXPECT_EQ(result, 0) << "the user can no longer save";
        EXPECT_EQ(velmora::loadSettings(file_).mode, 2);
    }
#endif
}

// A settings file is read no further than 1 MiB: a bigger one (a log put
// in its place, a sparse file of a gigabyte) loads as defaults and is not
// rewritten, so it costs neither the memory nor the disk.
TEST_F(SettingsFile, AFileOverOneMebibyteIsNeitherLoadedNorRewritten) {
    const std::string head = "[Main]\r\nmode=1\r\n";
    const std::size_t kLimit = std::size_t(1) << 20;
    write(head + std::string(kLimit - head.size(), ';'));
    EXPECT_EQ(velmora::loadSettings(file_).mode, 1) << "a file of exactly 1 MiB is read";
    EXPECT_NO_THROW(velmora::saveSettings(file_, {.cif = true, .uni = false})) << "and rewritten";
    EXPECT_EQ(read().substr(0, head.size()), "[Main]\r\nmode=2\r\n");
    write(head + std::string(kLimit + 1 - head.size(), ';'));
    EXPECT_EQ(velmora::loadSettings(file_).mode, 3);
    EXPECT_THROW(velmora::saveSettings(file_, {.cif = true, .uni = false}), velmora::SettingsError);
    EXPECT_EQ(fs::file_size(file_), kLimit + 1);
    EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
#ifndef _WIN32
    write(head);
    ASSERT_EQ(::truncate(file_.c_str(), off_t(1) << 30), 0);
    struct stat before {};
    struct stat after {};
    ASSERT_EQ(::stat(file_.c_str(), &before), 0);
    EXPECT_EQ(velmora::loadSettings(file_).mode, 3);
    EXPECT_THROW(velmora::saveSettings(file_, ControlStates{}), velmora::SettingsError);
    ASSERT_EQ(::stat(file_.c_str(), &after), 0);
    EXPECT_EQ(after.st_size, off_t(1) << 30);
    EXPECT_EQ(after.st_blocks, before.st_blocks) << "room was set aside";
#endif
}

// A loop of links is no file to save: the save fails and the links stay.
TEST_F(SettingsFile, ALoopOfLinksIsNotSaved) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links";
#else
    fs::create_symlink("velmora.ini", file_);
    EXPECT_THROW(velmora::saveSettings(file_, ControlStates{}), velmora::SettingsError);
    fs::create_symlink("b.ini", dir_ / "a.ini");
    fs::create_symlink("a.ini", dir_ / "b.ini");
    EXPECT_THROW(velmora::saveSettings(dir_ / "a.ini", ControlStates{}), velmora::SettingsError);
    EXPECT_TRUE(fs::is_symlink(file_));
    EXPECT_EQ(folder(), (std::vector<std::string>{"a.ini", "b.ini", "velmora.ini"}));
#endif
}

// A chain of links is followed as far as the kernel follows one: 40 links,
// not 41.
TEST_F(SettingsFile, LinksAreFollowedAsFarAsTheKernelFollowsThem) {
#ifdef _WIN32
    GTEST_SKIP() << "symbolic links";
#else
    write("");
    for (int links : {40, 41}) {
        SCOPED_TRACE(links);
        const fs::path chain = dir_ / ("chain" + std::to_string(links));
        fs::create_directory(chain);
        fs::path first = file_;
        for (int i = links; i > 0; --i) {
            const fs::path link = chain / std::to_string(i);
            fs::create_symlink(first, link);
            first = link;
        }
        const int fd = ::open(first.c_str(), O_RDONLY | O_CLOEXEC);
        const bool kernelOpens = fd >= 0;
        if (fd >= 0) ::close(fd);
        bool saved = true;
        try {
            velmora::saveSettings(first, ControlStates{});
        } catch (const velmora::SettingsError&) {
            saved = false;
        }
        EXPECT_EQ(saved, kernelOpens);
        EXPECT_EQ(saved, links == 40);
    }
#endif
}

// Root's first save into a user's missing ~/.config/velmora makes the
// folders and the file the user's, so that the user's own next save works.
TEST_F(SettingsFile, RootsFirstSaveIntoAUsersFolderLeavesAllOfItTheirs) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX owners";
#else
    if (::geteuid() != 0) GTEST_SKIP() << "needs root and another user";
    ::chmod(dir_.c_str(), 0755);
    const fs::path home = dir_ / "home";
    fs::create_directory(home);
    ASSERT_EQ(::chown(home.c_str(), 65534, 65534), 0);
    const fs::path file = home / ".config" / "velmora" / "velmora.ini";
    velmora::saveSettings(file, ControlStates{});
    for (const fs::path& made : {home / ".config", file.parent_path(), file}) {
        SCOPED_TRACE(made.string());
        struct stat st {};
        ASSERT_EQ(::stat(made.c_str(), &st), 0);
        EXPECT_EQ(st.st_uid, 65534u);
        EXPECT_EQ(st.st_gid, 65534u);
    }
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
    int result = support::runUnprivileged([&] {
        try {
            velmora::saveSettings(file, {.cif = true, .uni = false});
        } catch (const velmora::SettingsError&) {
            return 1;
        }
        return 0;
    });
    EXPECT_EQ(result, 0) << "the user cannot save their own settings";
    EXPECT_EQ(velmora::loadSettings(file).mode, 2);
#endif
}

// A file without write permission is left alone whoever saves, root
// included, whose open would succeed.
TEST_F(SettingsFile, ReadOnlyFileIsLeftAloneEvenByRoot) {
#ifdef _WIN32
    GTEST_SKIP() << "POSIX permission bits (the read-only attribute is tested above)";
#else
    for (unsigned mode : {0444u, 0400u, 0u}) {
        SCOPED_TRACE(mode);
        fs::remove(file_);
        write("[Main]\r\nmode=1\r\n");
        ASSERT_EQ(::chmod(file_.c_str(), mode), 0);
        EXPECT_THROW(velmora::saveSettings(file_, ControlStates{}), velmora::SettingsError);
        ASSERT_EQ(::chmod(file_.c_str(), 0600), 0);
        EXPECT_EQ(read(), "[Main]\r\nmode=1\r\n");
        EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
    }
#endif
}

// While the first save of a file is under way nothing stands at its name:
// a save killed then leaves no empty file. Another save still waits.
TEST_F(SettingsFile, AFirstSaveMakesNoFileBeforeItsContent) {
    auto lock = holdLock(file_);
    ASSERT_TRUE(lock);
    EXPECT_FALSE(fs::exists(file_));  // (Windows' lock file goes with the process)
    EXPECT_FALSE(holdLock(file_, std::chrono::milliseconds(100)))
        << "two saves hold the file at once";
    support::ProcessResult saved;
    std::thread child([&] {
        saved =
            support::runProcess(VELMORA_SETTINGS_CHILD, {"save", file_.string(), "010000000", "1"});
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // The first save puts its file in place and ends; the waiting one
    // builds on it.
    support::writeFile(dir_ / "new", "; first\r\n");
    fs::rename(dir_ / "new", file_);
    lock.reset();
    child.join();
    EXPECT_EQ(saved.exitCode, 0) << saved.err;
    EXPECT_EQ(escaped(read()), escaped("; first\r\n[Main]\r\nmode=2\r\nlat=0\r\namp=0\r\nquo=0\r\n"
                                       "apo=0\r\ndol=0\r\nbm=0\r\n"));
}

// Once the new file is in place its folder is synced; a failure there is
// reported (a power loss could bring the old file back) though the new
// file stays. The steps come in this order, on both kinds of temporary.
TEST_F(SettingsFile, TheFolderIsSyncedAfterTheReplacement) {
    using velmora::replace::Step;
    struct Watched : velmora::replace::Steps {
        mutable std::vector<int> steps;
        bool failFolder = false, unnamed = true;
        std::error_code before(Step step) const override {
            steps.push_back(static_cast<int>(step));
            if (failFolder && step == Step::syncFolder)
                return std::make_error_code(std::errc::io_error);
            return {};
        }
        bool unnamedTemporaries() const override { return unnamed; }
    };
    for (bool fails : {false, true}) {
        for (bool unnamed : {false, true}) {
            SCOPED_TRACE(fails ? "the sync fails" : "the sync succeeds");
            SCOPED_TRACE(unnamed ? "unnamed" : "named");
            write("[Main]\r\nmode=1\r\n");
            Watched watched;
            watched.failFolder = fails;
            watched.unnamed = unnamed;
            bool reported = false;
            try {
                velmora::detail::saveSettings(file_, ControlStates{}, watched);
            } catch (const velmora::SettingsError&) {
                reported = true;
            }
            EXPECT_EQ(reported, fails);
            const int order[] = {static_cast<int>(Step::write), static_cast<int>(Step::sync),
                                 static_cast<int>(Step::close), static_cast<int>(Step::rename),
                                 static_cast<int>(Step::syncFolder)};
            EXPECT_EQ(watched.steps, std::vector<int>(std::begin(order), std::end(order)));
            EXPECT_EQ(velmora::loadSettings(file_).mode, 3);
            EXPECT_EQ(folder(), std::vector<std::string>{"velmora.ini"});
        }
    }
}

#ifndef _WIN32
// A hard-linked file is written in place; on a full disk the save must
// fail before it writes over the old bytes. Run on a 64 KiB RAM disk
// mounted in a mount namespace of a child's own (root only), filled to
// every level around the room the save needs.
TEST_F(SettingsFile, FullDiskLeavesAHardLinkedFileWhole) {
    if (::geteuid() != 0) GTEST_SKIP() << "needs root to mount a small file system";
    const fs::path disk = dir_ / "disk";
    fs::create_directory(disk);
    // Almost a page, so that the keys a save adds need a new one.
    std::string old = "[Main]\r\n";
    for (int i = 0; old.size() < 4070; ++i) old += "; line " + std::to_string(i) + "\r\n";
    old += "[Other]\r\nx=1\r\n";
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::unshare(CLONE_NEWNS) != 0 ||
            ::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("velmora", disk.c_str(), "tmpfs", 0, "size=64k") != 0)
            ::_exit(77);
        const fs::path file = disk / "velmora.ini", filler = disk / "filler";
        int failures = 0, saves = 0;
        for (std::size_t room = 0; room <= 16384; room += 512) {
            fs::remove(filler);
            fs::remove(file);
            fs::remove(disk / "other.ini");
            support::writeFile(file, old);
            fs::create_hard_link(file, disk / "other.ini");
            // Fill the disk, then give back `room` bytes.
            int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0600);
            std::string block(4096, 'x');
            while (::write(fd, block.data(), block.size()) > 0) {
            }
            off_t size = ::lseek(fd, 0, SEEK_END);
            (void)!::ftruncate(fd, size > static_cast<off_t>(room) ? size - room : 0);
            ::close(fd);
            try {
                velmora::saveSettings(file, ControlStates{});
                ++saves;
                if (velmora::loadSettings(file).mode != 3) ::_exit(2);
            } catch (const velmora::SettingsError&) {
                ++failures;
                if (support::readFile(file) != old) ::_exit(1);
            }
        }
        ::_exit(failures > 0 && saves > 0 ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ASSERT_TRUE(WIFEXITED(status));
    if (WEXITSTATUS(status) == 77) GTEST_SKIP() << "no mount namespace here";
    EXPECT_EQ(WEXITSTATUS(status), 0)
        << "1: the old file was cut, 2: a save reported done is not there, "
           "3: no fill level both failed and succeeded";
}
#endif

// The executable's path comes from the system as it is, so a folder whose
// name is not UTF-8 (or is Cyrillic, on Windows) still has its own file.
TEST_F(SettingsFile, SettingsFileIsBesideTheExecutableWhateverItsFolderIsCalled) {
#ifdef _WIN32
    const fs::path folderName = fs::u8path("Программы v1.3");
#else
    const fs::path folderName = "\xC0\xFF v1.3";
#endif
    const fs::path program = dir_ / folderName / fs::path(VELMORA_SETTINGS_CHILD).filename();
    fs::create_directories(program.parent_path());
    fs::copy_file(VELMORA_SETTINGS_CHILD, program);
    support::ProcessResult child = support::runProcess(program, {"path"});
    ASSERT_EQ(child.exitCode, 0) << child.err;
    auto expected = velmora::settingsPathFor(program).u8string();
    EXPECT_EQ(escaped(child.out), escaped(std::string(expected.begin(), expected.end())));
}

TEST_F(SettingsFile, UserConfigFolder) {
    const fs::path home = dir_ / "home", config = dir_ / "config";
    const std::pair<std::string, fs::path> cases[] = {
        {config.string(), config / "velmora" / "velmora.ini"},
        {config.string() + "/", config / "velmora" / "velmora.ini"},
        {"", home / ".config" / "velmora" / "velmora.ini"},  // unset or empty: the default
        {"relative/config", home / ".config" / "velmora" / "velmora.ini"},  // ignored
        {"./config", home / ".config" / "velmora" / "velmora.ini"},
    };
    for (const auto& [xdg, expected] : cases)
        EXPECT_EQ(velmora::userConfigSettingsPath(xdg, home), expected) << xdg;

#ifndef _WIN32
    // From the environment, as the program reads it.
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", config.c_str(), 1), 0);
    EXPECT_EQ(velmora::settingsPath(velmora::SettingsPlace::userConfig),
              config / "velmora" / "velmora.ini");
    ASSERT_EQ(::setenv("XDG_CONFIG_HOME", "relative", 1), 0);
    ASSERT_EQ(::setenv("HOME", home.c_str(), 1), 0);
    EXPECT_EQ(velmora::settingsPath(velmora::SettingsPlace::userConfig),
              home / ".config" / "velmora" / "velmora.ini");
    ::unsetenv("XDG_CONFIG_HOME");
#endif

    // The first save makes the folders, only for the owner, with the same
    // content as anywhere else.
    const fs::path file = home / ".config" / "velmora" / "velmora.ini";
    velmora::saveSettings(file, ControlStates{});
    EXPECT_EQ(escaped(support::readFile(file)), escaped(kFirstSave));
#ifndef _WIN32
    EXPECT_EQ(fs::status(home / ".config").permissions(), fs::perms::owner_all);
    EXPECT_EQ(fs::status(file.parent_path()).permissions(), fs::perms::owner_all);
#endif
}

}  // namespace
