// The replace library as its two users meet it: the settings save (through
// settings_child) and the filter's -o (velmora-convert), each run as a user
// the test picks, on symbolic links planted by other users. What each run
// may do is what the kernel lets that user do: found by opening the same
// names as that user, in a child that has taken the user's identity. Root
// only (it gives files to other users); otherwise each test skips, saying so.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <string>
#include <thread>
#include <vector>

#include "replace.h"
#include "support.h"

namespace fs = std::filesystem;

namespace {

#ifndef _WIN32

// Users every Debian system has, and their names for the table.
struct User {
    uid_t uid;
    const char* name;
};
constexpr User kRoot{0, "root"}, kDaemon{1, "daemon"}, kNobody{65534, "nobody"};
const User kUsers[] = {kRoot, kDaemon, kNobody};

// Runs `body` in a child that is `user` (its uid, and its gid the same
// number, with no other groups); the child's exit code.
int as(const User& user, const std::function<int()>& body) {
    pid_t pid = ::fork();
    if (pid == 0) {
        if (::setgroups(0, nullptr) != 0 || ::setresgid(user.uid, user.uid, user.uid) != 0 ||
            ::setresuid(user.uid, user.uid, user.uid) != 0)
            ::_exit(120);
        ::_exit(body());
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 121;
}

// errno of opening `path` as `user` (for writing unless told), 0 when it
// opens: the kernel's own answer. (O_WRONLY without O_TRUNC changes
// nothing.)
int openError(const User& user, const fs::path& path, int flags = O_WRONLY) {
    return as(user, [&] {
        int fd = ::open(path.c_str(), flags | O_NONBLOCK | O_CLOEXEC);
        if (fd < 0) return errno;
        ::close(fd);
        return 0;
    });
}

// Runs `program` with `args` as `user`; its exit code.
int runAs(const User& user, const std::string& program, std::vector<std::string> args) {
    return as(user, [&] {
        int null = ::open("/dev/null", O_RDWR);
        ::dup2(null, 1);
        ::dup2(null, 2);
        std::vector<char*> argv{const_cast<char*>(program.c_str())};
        for (std::string& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        ::execv(program.c_str(), argv.data());
        return 127;
    });
}

bool kernelProtectsLinks() {
    std::ifstream in("/proc/sys/fs/protected_symlinks");
    int value = 0;
    return in >> value && value == 1;
}

void give(const fs::path& path, const User& user) {
    if (::lchown(path.c_str(), user.uid, user.uid) != 0)
        throw std::runtime_error("cannot give " + path.string() + ": " + std::strerror(errno));
}

void makeLink(const fs::path& target, const fs::path& link, const User& owner) {
    fs::remove(link);
    fs::create_symlink(target, link);
    give(link, owner);
}

class Links : public ::testing::Test {
protected:
    void SetUp() override {
        if (::geteuid() != 0) GTEST_SKIP() << "needs root to act as other users";
        ::chmod(dir_.path().c_str(), 0755);
        fs::create_directory(targets_);
        ::chmod(targets_.c_str(), 01777);
        support::writeFile(in_, "\xCF");
        ::chmod(in_.c_str(), 0644);
    }

    // The settings save and -o of `name` as `writer`: whether each wrote.
    struct Ran {
        bool saved, converted;
    };
    Ran both(const User& writer, const fs::path& name, const fs::path& target,
             const std::string& old) {
        Ran ran{};
        ran.saved =
            runAs(writer, VELMORA_SETTINGS_CHILD, {"save", name.string(), "001000000", "1"}) == 0;
        bool savedThere = support::readFile(target) != old;
        EXPECT_EQ(ran.saved, savedThere) << "the save's report and the file disagree";
        support::writeFile(target, old);
        ran.converted = runAs(writer, VELMORA_CONVERT, {"-o", name.string(), in_.string()}) == 0;
        bool convertedThere = support::readFile(target) == "\xD0\x9F";
        EXPECT_EQ(ran.converted, convertedThere) << "-o's report and the file disagree";
        support::writeFile(target, old);
        return ran;
    }

    support::TempDir dir_{"velmora-links"};
    const fs::path targets_ = dir_ / "targets", in_ = dir_ / "in.txt";
};

// Every owner of the link's folder, the link and the file it leads to,
// among root, daemon and nobody, in a folder that is sticky and writable by
// all (as /tmp) and in one that is writable by all but not sticky; the
// writer root or daemon. A run writes exactly when the kernel would open
// the link for the writer and, for a link the writer does not own, the
// file for the link's owner as well; else it fails and changes nothing. The
// table is printed, with what the kernel says of each link.
TEST_F(Links, EachRunWritesWhatTheKernelLetsItsUserAndTheLinksOwnerWrite) {
    const bool kernelRule = kernelProtectsLinks();
    if (!kernelRule)
        std::cout << "fs.protected_symlinks is not 1 here: whether the kernel follows a link "
                     "comes from the rule's table (replace::followsLink), the rest from opens\n";
    std::cout << "sticky folder  link    target  writer  | follows writes(kernel) save -o\n";
    const fs::path folder = dir_ / "shared", target = targets_ / "target.ini",
                   link = folder / "velmora.ini";
    const std::string old = "[Main]\r\nmode=1\r\n";
    for (bool sticky : {true, false}) {
        for (const User& folderOwner : kUsers) {
            for (const User& linkOwner : kUsers) {
                for (const User& targetOwner : kUsers) {
                    for (const User& writer : {kRoot, kDaemon}) {
                        fs::remove_all(folder);
                        fs::create_directory(folder);
                        give(folder, folderOwner);
                        ::chmod(folder.c_str(), sticky ? 01777 : 0777);
                        support::writeFile(target, old);
                        give(target, targetOwner);
                        ::chmod(target.c_str(), 0644);
                        makeLink(target, link, linkOwner);
                        const bool follows = velmora::replace::followsLink(
                            {sticky, writer.uid, linkOwner.uid, folderOwner.uid});
                        const int throughLink = openError(writer, link);
                        const int direct = openError(writer, target);
                        if (kernelRule) {
                            // Everyone may read the file: a refusal to read it
                            // through the link is the kernel's not following it.
                            EXPECT_EQ(follows, openError(writer, link, O_RDONLY) == 0)
                                << "the rule's table is not the kernel's";
                        }
                        const bool kernelWrites =
                            kernelRule ? throughLink == 0 : follows && direct == 0;
                        const bool ownerMay =
                            linkOwner.uid == writer.uid || openError(linkOwner, target) == 0;
                        const bool expected = kernelWrites && ownerMay;
                        char row[80];
                        std::snprintf(row, sizeof row, "%-6s %-7s %-7s %-7s %-7s | %-7s %-14s",
                                      sticky ? "yes" : "no", folderOwner.name, linkOwner.name,
                                      targetOwner.name, writer.name, follows ? "yes" : "no",
                                      expected ? "yes" : "no");
                        SCOPED_TRACE(row);
                        Ran ran = both(writer, link, target, old);
                        EXPECT_EQ(ran.saved, expected);
                        EXPECT_EQ(ran.converted, expected);
                        std::cout << row << ' ' << (ran.saved ? "yes " : "no  ") << ' '
                                  << (ran.converted ? "yes" : "no") << '\n';
                        struct stat st {};
                        ASSERT_EQ(::stat(target.c_str(), &st), 0);
                        EXPECT_EQ(st.st_uid, targetOwner.uid) << "the file changed hands";
                        EXPECT_TRUE(fs::is_symlink(link)) << "the link was replaced";
                        std::vector<std::string> left;
                        for (auto& entry : fs::directory_iterator(targets_))
                            left.push_back(entry.path().filename().string());
                        EXPECT_EQ(left, std::vector<std::string>{"target.ini"})
                            << "a temporary was left";
                    }
                }
            }
        }
    }
}

// A user flips their link, as fast as they can, between a file of their
// own and root's 0600 file, while root saves and converts onto the link
// again and again. Whatever the timing, root's file is never written: in
// root's sticky folder the link is never followed (its owner is neither
// root nor the folder's), and in the user's own sticky folder it is
// followed only to the user's file.
TEST_F(Links, AFlippedLinkNeverLeadsRootIntoAFileItsOwnerCouldNotWrite) {
    const fs::path secret = targets_ / "secret";
    struct Place {
        const char* name;
        User folderOwner;
    } places[] = {{"root's sticky folder", kRoot}, {"nobody's sticky folder", kNobody}};
    for (const Place& place : places) {
        SCOPED_TRACE(place.name);
        const fs::path folder = dir_ / "shared";
        fs::remove_all(folder);
        fs::create_directory(folder);
        give(folder, place.folderOwner);
        ::chmod(folder.c_str(), 01777);
        const fs::path theirs = folder / "theirs.ini", link = folder / "velmora.ini";
        support::writeFile(secret, "secret");
        ::chmod(secret.c_str(), 0600);
        support::writeFile(theirs, "[Main]\r\n");
        give(theirs, kNobody);
        makeLink(theirs, link, kNobody);
        std::atomic<bool> stop = false;
        std::thread flipper([&] {
            const fs::path next = folder / ".next";
            for (int round = 0; !stop; ++round) {
                makeLink(round % 2 ? secret : theirs, next, kNobody);
                fs::rename(next, link);
            }
        });
        int written = 0;
        for (int round = 0; round < 150; ++round) {
            written += runAs(kRoot, VELMORA_SETTINGS_CHILD,
                             {"save", link.string(), "001000000", "1"}) == 0;
            written += runAs(kRoot, VELMORA_CONVERT, {"-o", link.string(), in_.string()}) == 0;
            if (support::readFile(secret) != "secret") break;
        }
        stop = true;
        flipper.join();
        EXPECT_EQ(support::readFile(secret), "secret") << "root's file was written";
        struct stat st {};
        ASSERT_EQ(::stat(secret.c_str(), &st), 0);
        EXPECT_EQ(st.st_mode & 07777, 0600u);
        std::cout << place.name << ": " << written << " of 300 runs wrote the user's file\n";
    }
}

// The same with the link on the way: nobody flips a folder link between a
// folder of their own and root's, which holds root's 0600 file of the same
// name. Each folder is met once, by descriptor, so root's file is never
// written.
TEST_F(Links, AFlippedFolderLinkOnTheWayChangesNothingEither) {
    const fs::path folder = dir_ / "shared", theirs = dir_ / "theirs", roots = targets_ / "roots";
    fs::create_directory(folder);
    give(folder, kNobody);
    ::chmod(folder.c_str(), 01777);
    fs::create_directory(theirs);
    give(theirs, kNobody);
    fs::create_directory(roots);
    support::writeFile(roots / "velmora.ini", "secret");
    ::chmod((roots / "velmora.ini").c_str(), 0600);
    support::writeFile(theirs / "velmora.ini", "[Main]\r\n");
    give(theirs / "velmora.ini", kNobody);
    const fs::path link = folder / "config";
    makeLink(theirs, link, kNobody);
    std::atomic<bool> stop = false;
    std::thread flipper([&] {
        const fs::path next = folder / ".next";
        for (int round = 0; !stop; ++round) {
            makeLink(round % 2 ? roots : theirs, next, kNobody);
            fs::rename(next, link);
        }
    });
    const std::string file = (link / "velmora.ini").string();
    for (int round = 0; round < 150; ++round) {
        runAs(kRoot, VELMORA_SETTINGS_CHILD, {"save", file, "001000000", "1"});
        runAs(kRoot, VELMORA_CONVERT, {"-o", file, in_.string()});
        if (support::readFile(roots / "velmora.ini") != "secret") break;
    }
    stop = true;
    flipper.join();
    EXPECT_EQ(support::readFile(roots / "velmora.ini"), "secret") << "root's file was written";
    std::vector<std::string> left;
    for (auto& entry : fs::directory_iterator(roots))
        left.push_back(entry.path().filename().string());
    EXPECT_EQ(left, std::vector<std::string>{"velmora.ini"})
        << "something was made in root's folder";
}

// A link followed into a folder, a link to a link, a link to a file not
// made yet: each is judged as it is met on the way, and the file made for
// a dangling link is made only where the link's owner could make it.
TEST_F(Links, LinksOnTheWayAndDanglingLinksAreJudgedToo) {
    const fs::path folder = dir_ / "shared";
    fs::create_directory(folder);
    give(folder, kNobody);
    ::chmod(folder.c_str(), 01777);
    fs::create_directory(dir_ / "roots");
    ::chmod((dir_ / "roots").c_str(), 0755);
    // nobody's link in nobody's folder to root's folder: followed (the
    // folder's owner owns it), but nobody could not make a file there.
    makeLink(dir_ / "roots", folder / "dir", kNobody);
    EXPECT_NE(
        runAs(kRoot, VELMORA_CONVERT, {"-o", (folder / "dir" / "new").string(), in_.string()}), 0);
    EXPECT_NE(runAs(kRoot, VELMORA_SETTINGS_CHILD,
                    {"save", (folder / "dir" / "new.ini").string(), "001000000", "1"}),
              0);
    // A dangling link of nobody's to root's folder: nothing made there.
    makeLink(dir_ / "roots" / "made.ini", folder / "dangling", kNobody);
    EXPECT_NE(runAs(kRoot, VELMORA_CONVERT, {"-o", (folder / "dangling").string(), in_.string()}),
              0);
    EXPECT_NE(runAs(kRoot, VELMORA_SETTINGS_CHILD,
                    {"save", (folder / "dangling").string(), "001000000", "1"}),
              0);
    EXPECT_TRUE(fs::is_empty(dir_ / "roots"));
    // A dangling link of nobody's into nobody's own folder: made there.
    fs::create_directory(dir_ / "nobodys");
    give(dir_ / "nobodys", kNobody);
    makeLink(dir_ / "nobodys" / "made.wml", folder / "mine", kNobody);
    EXPECT_EQ(runAs(kRoot, VELMORA_CONVERT, {"-o", (folder / "mine").string(), in_.string()}), 0);
    EXPECT_EQ(support::readFile(dir_ / "nobodys" / "made.wml"), "\xD0\x9F");
    // root's own link to nobody's link in root's sticky folder: the second
    // is not followed, whoever's link led to it.
    const fs::path rootsShared = dir_ / "tmp";
    fs::create_directory(rootsShared);
    ::chmod(rootsShared.c_str(), 01777);
    support::writeFile(targets_ / "file", "old");
    makeLink(targets_ / "file", rootsShared / "theirs", kNobody);
    makeLink(rootsShared / "theirs", dir_ / "mine", kRoot);
    EXPECT_NE(runAs(kRoot, VELMORA_CONVERT, {"-o", (dir_ / "mine").string(), in_.string()}), 0);
    EXPECT_EQ(support::readFile(targets_ / "file"), "old");
}

#endif

}  // namespace
