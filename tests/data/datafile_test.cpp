#include "data/datafile.h"

#include "data/fixtures/data_folders.h"
#include "core/digest.h"
#include "core/log.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <climits>
#include <cstring>
#include <functional>
#include <random>
#include <string>

namespace {

// Views the string's bytes without copying them, so the pointer is only valid while the string
// lives unchanged.
const uint8_t* bytes_of(const std::string& s) {
    return reinterpret_cast<const uint8_t*>(s.data());
}

// ------------------------------------------------------------ archive header

TEST(ArchiveHeader, Rules) {
    // One header text, with the status and member count the parser must give for it.
    struct Case {
        const char* what;
        std::string header;
        ArchiveStatus status;
        size_t members;
    };
    // The "binary junk" text is built with an explicit length of 7, so its embedded NUL byte stays
    // in the data.
    const Case cases[] = {
        {"space separator", "5 a.txt\n3 b/c.txt\n-\n", ArchiveStatus::complete, 2},
        {"tab separator", "5\ta.txt\n-\n", ArchiveStatus::complete, 1},
        {"no terminator", "5 a.txt\n3 b.txt\n", ArchiveStatus::rejected, 0},
        {"no size", "5 a.txt\nxyz b.txt\n-\n", ArchiveStatus::rejected, 0},
        {"negative size", "-5 a.txt\n-\n", ArchiveStatus::rejected, 0},
        {"long line", "5 " + std::string(1100, 'n') + "\n-\n", ArchiveStatus::rejected, 0},
        {"binary junk", std::string("\x01\x02\xff\x00zz\n", 7), ArchiveStatus::rejected, 0},
        {"empty file", "", ArchiveStatus::rejected, 0},
    };
    for (const Case& c : cases) {
        // The third argument says the data ends here; with false, a header that is cut short can
        // give need_more instead of rejected.
        ArchiveHeader h = parse_archive_header(bytes_of(c.header), c.header.size(), true);
        EXPECT_EQ(h.status, c.status) << c.what;
        EXPECT_EQ(h.members.size(), c.members) << c.what;
        // Every rejected header must explain itself in problem.
        if (c.status == ArchiveStatus::rejected) {
            EXPECT_FALSE(h.problem.empty()) << c.what;
        }
    }
}

TEST(ArchiveHeader, LineLimitIsExactly1023BytesWithItsLineFeed) {
    // "5 " + name + "\n": a name of 1020 bytes makes a line of 1023.
    for (size_t line : {size_t(1022), size_t(1023), size_t(1024), size_t(1025)}) {
        // "5 ", the name and "\n" make three bytes besides the name, so a line of 1023 bytes has a
        // 1020-byte name.
        const std::string name(line - 3, 'n');
        const std::string header = "5 " + name + "\n-\n";
        ArchiveHeader h = parse_archive_header(bytes_of(header), header.size(), true);
        if (line <= 1023) {
            ASSERT_EQ(h.status, ArchiveStatus::complete) << line << ": " << h.problem;
            ASSERT_EQ(h.members.size(), 1u);
            EXPECT_EQ(h.members[0].name, name);
            // The member's data starts after the line and the 2-byte "-\n", so a 1023-byte line
            // puts it at offset 1025.
            EXPECT_EQ(h.members[0].offset, static_cast<int64_t>(line + 2));
        } else {
            EXPECT_EQ(h.status, ArchiveStatus::rejected) << line;
            EXPECT_NE(h.problem.find("header line 1 is too long"), std::string::npos) << h.problem;
        }
    }
    // Cut short before its line feed, a line of up to 1022 bytes may still
    // end in the next read; 1023 bytes without one never can.
    const std::string part = "5 " + std::string(1100, 'n');
    // 1022 bytes with no line feed yet could still become a legal 1023-byte line, so the parser
    // waits for more.
    EXPECT_EQ(parse_archive_header(bytes_of(part), 1022, false).status, ArchiveStatus::need_more);
    // At 1023 bytes with no line feed, the limit is already reached, so the header is rejected
    // even though more data may follow.
    EXPECT_EQ(parse_archive_header(bytes_of(part), 1023, false).status, ArchiveStatus::rejected);
    // The second line counts from its own start.
    const std::string second = "1 a\n5 " + std::string(1020, 'n') + "\n-\n";
    // "1 a\n" takes 4 bytes and the next line is 2 + 1020 + 1 = 1023 bytes, which is accepted, so
    // the limit is per line and not counted from the header's start.
    EXPECT_EQ(parse_archive_header(bytes_of(second), second.size(), true).status,
              ArchiveStatus::complete);
}

TEST(ArchiveHeader, OffsetsFollowTheHeaderInOrder) {
    const std::string header = "5 a.txt\n3 sub//dir///b.txt\n-\n";
    ArchiveHeader h = parse_archive_header(bytes_of(header), header.size(), true);
    ASSERT_EQ(h.status, ArchiveStatus::complete);
    // header_length runs through the closing "-\n".
    EXPECT_EQ(h.header_length, header.size());
    ASSERT_EQ(h.members.size(), 2u);
    EXPECT_EQ(h.members[0].offset, static_cast<int64_t>(header.size()));
    // Members lie one after another in header order, so the second starts after the first's 5
    // bytes.
    EXPECT_EQ(h.members[1].offset, static_cast<int64_t>(header.size()) + 5);
    // Runs of slashes in a member name collapse to one.
    EXPECT_EQ(h.members[1].name, "sub/dir/b.txt");
    // A header cut short in mid-line asks for more unless the file has ended.
    EXPECT_EQ(parse_archive_header(bytes_of(header), 10, false).status, ArchiveStatus::need_more);
    EXPECT_EQ(parse_archive_header(bytes_of(header), 10, true).status, ArchiveStatus::rejected);
}

// --------------------------------------------------------------- gzip header

TEST(GzipHeader, SkipsNameCommentAndExtraAndRejectsOtherBytes) {
    const std::string with_name = make_gzip("hello", "hello.txt", "a comment");
    // 10 fixed bytes, "hello.txt" with its NUL (10), and "a comment" with its NUL (10) give 30.
    EXPECT_EQ(parse_gzip_header(bytes_of(with_name), with_name.size()), 10u + 10 + 10);

    // The flags are 4 | 2 (extra field and header CRC), and the extra length is 3 (bytes 3, 0 in
    // little-endian order). That means 10 fixed bytes, 2 length bytes, 3 extra bytes and 2 CRC
    // bytes.
    std::string extra = {'\x1f', '\x8b', 8, 4 | 2, 0,   0,   0, 0, 0,
                         3,      3,      0, 'a',   'b', 'c', 9, 9, 'D'};
    // 10 + 2 + 3 + 2 = 17; the trailing 'D' is where the deflate data would begin.
    EXPECT_EQ(parse_gzip_header(bytes_of(extra), extra.size()), 17u);

    const std::string bad[] = {
        "PK\x03\x04 not gzip at all",                                   // other magic
        std::string{'\x1f', '\x8b', 7, 0, 0, 0, 0, 0, 0, 3, 'x'},       // not deflate
        std::string{'\x1f', '\x8b', 8, 32, 0, 0, 0, 0, 0, 3, 'x'},      // reserved flag
        std::string{'\x1f', '\x8b', 8, 8, 0, 0, 0, 0, 0, 3, 'n', 'o'},  // name never ends
        std::string{'\x1f', '\x8b', 8, 4, 0, 0, 0, 0, 0, 3, 50, 0, 1},  // extra longer than data
    };
    // A return of 0 means the bytes are no usable gzip header.
    for (const std::string& b : bad) EXPECT_EQ(parse_gzip_header(bytes_of(b), b.size()), 0u) << b;
}

// ------------------------------------------------------------ lookup order

TEST(DataFiles, HomeFolderWinsOverDataFolder) {
    DataFolders f;
    DataFolders::put(f.home + "tracks/a/desc", "home copy");
    DataFolders::put(f.data + "tracks/a/desc", "data copy");
    DataFolders::put(f.data + "only_data", "data");
    // A name beginning with '@' is looked up in the home folder before the data folder.
    EXPECT_EQ(read_all_text("@tracks/a/desc"), "home copy");
    EXPECT_EQ(read_all_text("@only_data"), "data");
    EXPECT_EQ(read_all_text("@missing"), "<none>");
    EXPECT_STREQ(home_folder(), f.home.c_str());
    EXPECT_STREQ(data_folder(1), f.data.c_str());
    // Only one data folder exists under this fixture; asking for the second gives null.
    EXPECT_EQ(data_folder(2), nullptr);
}

TEST(DataFiles, PlainFileWinsOverArchiveAndFirstArchiveWinsOverLater) {
    DataFolders f;
    DataFolders::put(f.data + "b.saf",
                     make_archive({{"x.txt", "from b"}, {"y.txt", "y from b"}, {"Z.txt", "z"}}));
    DataFolders::put(f.data + "a.saf", make_archive({{"y.txt", "y from a"}}));
    DataFolders::put(f.data + "x.txt", "plain x");
    EXPECT_EQ(read_all_text("@x.txt"), "plain x");
    EXPECT_EQ(read_all_text("@y.txt"), "y from a");
    EXPECT_EQ(read_all_text("@z.TXT"), "z");  // the index ignores letter case

    // The name list holds each name once, in case-blind order.
    const auto& names = data_name_list();
    // Plain files, archives and members share one list. x.txt and y.txt appear once although each
    // exists in two places, Z.txt keeps its stored case, and case-blind ordering puts it after
    // y.txt.
    std::vector<std::string> want = {"a.saf", "b.saf", "x.txt", "y.txt", "Z.txt"};
    EXPECT_EQ(names, want);
}

TEST(DataFiles, MalformedArchiveContributesNothing) {
    DataFolders f;
    // The first line is fine, but no terminator follows.
    DataFolders::put(f.data + "broken.saf", "4 early.txt\n4 late.txt\nearlylate");
    DataFolders::put(f.data + "junk.saf", std::string("\x89\x00\x13junk", 7));
    DataFolders::put(f.data + "good.saf", make_archive({{"ok.txt", "fine"}}));
    EXPECT_EQ(read_all_text("@early.txt"), "<none>");
    EXPECT_EQ(read_all_text("@ok.txt"), "fine");
    // A rejected archive adds no names to the index, not even the member from its valid first
    // line.
    for (const DataIndexEntry& e : data_index()) EXPECT_NE(e.name, "early.txt");
    // Ordinals count every archive visited, valid or not: broken, good, junk.
    for (const DataIndexEntry& e : data_index()) {
        if (e.name == "ok.txt") {
            EXPECT_EQ(e.source, 2 + 1);
        }
    }
}

TEST(DataFiles, ArchiveHeaderLongerThanOneRead) {
    DataFolders f;
    std::vector<std::pair<std::string, std::string>> members;
    // 4000 names of about 32 bytes each make a header of roughly 150 KB, which has to be gathered
    // across reads. Both the first member and the last one must be found.
    for (int i = 0; i < 4000; ++i)
        members.push_back(
            {"tracks/long_name_folder/file" + std::to_string(i), "#" + std::to_string(i)});
    DataFolders::put(f.data + "big.saf", make_archive(members));
    EXPECT_EQ(read_all_text("@tracks/long_name_folder/file0"), "#0");
    EXPECT_EQ(read_all_text("@tracks/long_name_folder/file3999"), "#3999");
}

TEST(DataFiles, CompressedVariantsOpenAsPlainNames) {
    DataFolders f;
    const std::string text =
        std::string(70000, 'q') + "end of terrain";  // spans several input blocks
    DataFolders::put(
        f.data + "pack.saf",
        make_archive({{"t/terrain.hf.gz", make_gzip(text, "terrain.hf", "made by hand")},
                      {"after", "NEXT MEMBER"}}));
    DataFolders::put(f.data + "loose.gz", make_gzip("loose bytes"));
    // The member is stored as "t/terrain.hf.gz" but opens by its name without ".gz", already
    // decompressed.
    EXPECT_EQ(read_all_text("@t/terrain.hf"), text);
    EXPECT_EQ(read_all_text("@loose"), "loose bytes");
    // A plain path with no '@' also finds the ".gz" file.
    EXPECT_EQ(read_all_text((f.data + "loose").c_str()), "loose bytes");  // plain paths too

    // A ".gz" name whose bytes are not gzip fails to open rather than giving junk.
    DataFolders::put(f.data + "fake.gz", "plain text, not compressed");
    EXPECT_EQ(read_all_text("@fake"), "<none>");
}

TEST(DataFiles, TruncatedOrCorruptCompressedDataEndsCleanly) {
    DataFolders f;
    std::string text;
    for (int i = 0; i < 5000; ++i) text += "line " + std::to_string(i) + "\n";
    std::string gz = make_gzip(text);
    // Only the first half of the compressed bytes is written.
    DataFolders::put(f.data + "cut.gz", gz.substr(0, gz.size() / 2));
    std::string mangled = gz;
    // Every 7th byte from offset 20 is flipped, which leaves the 10-byte gzip header intact.
    for (size_t i = 20; i < mangled.size(); i += 7)
        mangled[i] = static_cast<char>(mangled[i] ^ 0x5A);
    DataFolders::put(f.data + "mangled.gz", mangled);

    std::string cut = read_all_text("@cut");
    ASSERT_NE(cut, "<none>");
    EXPECT_LT(cut.size(), text.size());
    // A truncated stream still gives back what decoded before the cut: an exact prefix of the
    // text, shorter than the whole.
    EXPECT_EQ(cut, text.substr(0, cut.size()));
    // For corrupt data only the amount is bounded; the bytes themselves are not checked.
    EXPECT_LE(read_all_text("@mangled").size(), text.size());
}

TEST(DataFiles, MangledArchivesAndGzipNeverCrashOrHang) {
    DataFolders f;
    std::string text;
    for (int i = 0; i < 400; ++i) text += "row " + std::to_string(i * 7919 % 1000) + "\n";
    const std::string gz = make_gzip(text, "rows.txt");
    const std::string archive = make_archive({{"a.txt", "alpha"}, {"b/rows.gz", gz}});
    // A fixed seed makes every round repeat exactly when a failure is rerun.
    std::mt19937 rng(1234);
    for (int round = 0; round < 150; ++round) {
        std::string g = gz, a = archive;
        for (int k = 0; k < 4; ++k) {
            // Four random byte overwrites go into each copy.
            g[rng() % g.size()] = static_cast<char>(rng());
            a[rng() % a.size()] = static_cast<char>(rng());
        }
        // Every third round also cuts the gzip copy to a random length.
        if (round % 3 == 0) g.resize(rng() % g.size());
        // A random-length prefix of the damaged archive is parsed, and whether the file has ended
        // alternates with each round.
        ArchiveHeader h = parse_archive_header(bytes_of(a), rng() % a.size(), round % 2 == 0);
        // Whatever the damage, a listed member never has a negative size.
        for (const ArchiveMember& m : h.members) EXPECT_GE(m.size, 0);
        const std::string path = f.data + "m" + std::to_string(round) + ".gz";
        DataFolders::put(path, g);
        std::vector<uint8_t> out;
        // Drops ".gz" so that the file is opened by its plain name.
        const std::string plain = path.substr(0, path.size() - 3);
        // Whatever comes out, it ends: no endless inflate, no read past the data.
        if (data_read_all(plain.c_str(), out)) {
            // Random bytes can still decode to something, so 64 KiB of slack is allowed above the
            // original text's size.
            EXPECT_LE(out.size(), text.size() + 64 * 1024);
        }
    }
}

// Runs `body` in a child process under a memory limit (when no sanitizer
// reserves address space of its own) and a time limit, and gives its exit
// status: a read that hangs or eats memory fails the test instead of stopping it.
int bounded_child(const std::function<int()>& body) {
    pid_t pid = fork();
    if (pid == 0) {
#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
        // Caps the child's address space at 1 GiB (1024 << 20 bytes).
        struct rlimit mem = {1024L << 20, 1024L << 20};
        setrlimit(RLIMIT_AS, &mem);
#endif
        // After 30 seconds SIGALRM (signal 14) ends the child, which shows up as status 142.
        alarm(30);
        // _exit leaves without running the parent's exit handlers or test teardown inside the
        // child.
        _exit(body());
    }
    int status = 0;
    waitpid(pid, &status, 0);
    // A normal exit gives its code; death by a signal gives 128 plus the signal number, such as
    // 142 for SIGALRM or 134 for SIGABRT.
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Names a hostile folder may hold that must never be read: devices (directly,
// through a link or by climbing out with ".."), a pipe no one writes to, and
// compressed data that inflates to gigabytes.
TEST(DataFiles, DevicesPipesClimbsAndBombsAreNotRead) {
    DataFolders f;
    // A link with an image-like name that points at a device.
    ASSERT_EQ(symlink("/dev/zero", (f.data + "zero.png").c_str()), 0);
    // A FIFO with no writer, so opening it for reading would block.
    ASSERT_EQ(mkfifo((f.data + "lighting").c_str(), 0644), 0);
    {
        // Twice the inflate cap, in a few hundred kilobytes.
        gzFile gz = gzopen((f.data + "bomb.gz").c_str(), "wb9");
        ASSERT_NE(gz, nullptr);
        std::vector<char> zeros(1 << 20, 0);
        // 256 writes of 1 MiB of zeros give 256 MiB of output, which level 9 squeezes into a small
        // file.
        for (int i = 0; i < 256; ++i) gzwrite(gz, zeros.data(), unsigned(zeros.size()));
        gzclose(gz);
    }
    DataFolders::put(f.data + "ok.gz", make_gzip("small and fine"));
    // Climbing out of the data folder with "..", an absolute device path, the link, the FIFO by
    // '@' name and by plain path, and the bomb opened by its plain name.
    const std::string names[] = {"@../../../../../../dev/zero", "/dev/zero", "@zero.png",
                                 "@lighting", (f.data + "lighting"), "@bomb"};
    for (const std::string& name : names) {
        int status = bounded_child([&] {
            std::vector<uint8_t> out;
            return data_read_all(name.c_str(), out) ? 1 : 0;
        });
        // A status of 0 means data_read_all refused the name and returned false.
        EXPECT_EQ(status, 0) << name << " (1: it was read, 142: it hung, 134: out of memory)";
    }
    // A normal compressed file still reads after all the refusals.
    EXPECT_EQ(read_all_text("@ok"), "small and fine");
}

// A damaged archive member's log line names the archive it lives in.
TEST(DataFiles, MemberProblemsNameTheArchive) {
    DataFolders f;
    const std::string log_path = f.root + "/log.txt";
    // Points the log at a file under the fixture's root.
    setenv("VEKT_LOGFILE", log_path.c_str(), 1);
    log_reset_for_run();
    log_printf("\x13" "FLUSH");
    std::string gz = make_gzip(std::string(5000, 'x'));
    DataFolders::put(f.data + "pack.saf", make_archive({{"t/cut.gz", gz.substr(0, gz.size() / 2)}}));
    std::vector<uint8_t> out;
    // The member is cut in half, so its inflate ends early and logs a problem.
    data_read_all("@t/cut", out);
    log_reset_for_run();
    unsetenv("VEKT_LOGFILE");
    // The log file is read only after logging has been reset again.
    std::string log = DataFolders::get(log_path);
    // The message carries the archive's path together with the member's stored ".gz" name.
    EXPECT_NE(log.find("pack.saf (member t/cut.gz)': compressed data ends early"), std::string::npos)
        << log;
}

TEST(DataFiles, ScrambledFilesAreFoundButNotOpened) {
    DataFolders f;
    DataFolders::put(f.data + "secret.scram", "xxxx");
    DataFolders::put(f.data + "pack.saf", make_archive({{"inner.png.scram", "yyyy"}}));
    // Both a loose ".scram" file and one inside an archive fail to open by their names without
    // ".scram".
    EXPECT_EQ(read_all_text("@secret"), "<none>");
    EXPECT_EQ(read_all_text("@inner.png"), "<none>");
}

// ------------------------------------------------------------------ streams

TEST(DataStream, MemberWindowSeekAndFormattedReads) {
    DataFolders f;
    // The member begins with three comment lines: a plain one, a lone "#", and one indented by two
    // blanks.
    const std::string member = "# a comment\n#\n  # another\n42 3.5 word\nsecond line\n";
    DataFolders::put(f.data + "p.saf", make_archive({{"m.txt", member}, {"n.txt", "99 NEXT"}}));
    DataFolders::put(f.data + "c.saf", make_archive({{"c.txt.gz", make_gzip(member)}}));

    DataStreamPtr s{data_open("@m.txt", "rb")};
    ASSERT_TRUE(s);
    // After skipping the comment lines, the next number read is 42.
    data_skip_comments(s.get());
    EXPECT_EQ(data_read_int(s.get()), 42);
    float x = 0;
    char word[16] = {};
    // %15s leaves room for the NUL in word[16].
    EXPECT_EQ(data_scanf(s.get(), "%f %15s", &x, word), 2);
    EXPECT_FLOAT_EQ(x, 3.5f);
    EXPECT_STREQ(word, "word");
    EXPECT_EQ(data_getc(s.get()), '\n');
    // data_peek shows the next byte without taking it, so data_gets below still starts at 's'.
    EXPECT_EQ(data_peek(s.get()), 's');
    char line[64];
    ASSERT_NE(data_gets(s.get(), line, sizeof line), nullptr);
    EXPECT_STREQ(line, "second line\n");
    // The window ends with the member: the next member's bytes never show.
    EXPECT_EQ(data_gets(s.get(), line, sizeof line), nullptr);
    // INT_MIN is what data_read_int gives when no integer is left.
    EXPECT_EQ(data_read_int(s.get()), INT_MIN);

    // Seeking inside the member works; at or past its end it does not.
    EXPECT_TRUE(data_seek(s.get(), 38));
    EXPECT_EQ(data_getc(s.get()), 's');
    EXPECT_TRUE(data_seek(s.get(), 0));
    EXPECT_EQ(data_getc(s.get()), '#');
    // The member's size is its end offset, and seeking there is refused.
    EXPECT_FALSE(data_seek(s.get(), static_cast<long>(member.size())));
    EXPECT_FALSE(data_seek(s.get(), -1));

    // Compressed streams read the same but cannot seek.
    DataStreamPtr c{data_open("@c.txt", "rb")};
    ASSERT_TRUE(c);
    data_skip_comments(c.get());
    EXPECT_EQ(data_read_int(c.get()), 42);
    // A compressed stream refuses a seek even back to 0.
    EXPECT_FALSE(data_seek(c.get(), 0));
}

TEST(DataStream, LongLinesComeInPieces) {
    DataFolders f;
    DataFolders::put(f.data + "long.txt", std::string(3000, 'a') + "\nb\n");
    DataStreamPtr s{data_open("@long.txt", "rb")};
    ASSERT_TRUE(s);
    char line[1024];
    size_t total = 0;
    while (data_gets(s.get(), line, sizeof line)) total += std::strlen(line);
    // 3000 a's plus "\n" come in pieces of 1023, 1023 and 955 bytes, then "b\n" adds 2, giving
    // 3003: nothing is lost at the piece boundaries.
    EXPECT_EQ(total, 3003u);
}

// ------------------------------------------------------------------- writes

TEST(DataWrite, AtNamesGoToTheHomeFolderAndCreateIt) {
    DataFolders f;
    // The home folder does not exist until the first write.
    EXPECT_FALSE(std::filesystem::exists(f.home));
    ASSERT_TRUE(data_write_all("@config", "a=1\n", 4));
    EXPECT_EQ(DataFolders::get(f.home + "config"), "a=1\n");

    // Missing folders on the way to a written name are created.
    DataStreamPtr s{data_open("@demos/deep/run.qzdemo", "wb")};
    ASSERT_TRUE(s);
    data_printf(s.get(), "%d-%s", 7, "laps");
    // The contents are checked only after the stream is released.
    s.reset();
    EXPECT_EQ(DataFolders::get(f.home + "demos/deep/run.qzdemo"), "7-laps");

    EXPECT_EQ(data_open("@../escape", "wb"), nullptr);
    // A ".." that leaves the home folder is refused, even after a component that went one level
    // down.
    EXPECT_EQ(data_open("@a/../../escape", "wb"), nullptr);
}

TEST(DataWrite, ReplacingKeepsTheOldFileUntilTheNewOneIsComplete) {
    DataFolders f;
    ASSERT_TRUE(data_write_all("@results", "old results\n", 12));

    DataStream* s = data_open("@results", "wb");
    ASSERT_NE(s, nullptr);
    // The new bytes go to a separate file, which is why the old contents are still visible below.
    data_puts(s, "half");
    // Until the stream closes, readers still see the old file.
    EXPECT_EQ(DataFolders::get(f.home + "results"), "old results\n");
    // Abandoning discards what was written and leaves the old file as it was.
    data_abandon(s);
    EXPECT_EQ(DataFolders::get(f.home + "results"), "old results\n");

    s = data_open("@results", "wb");
    data_puts(s, "new results\n");
    // Only a checked close that succeeds puts the new contents in place.
    EXPECT_TRUE(data_close_checked(s));
    EXPECT_EQ(DataFolders::get(f.home + "results"), "new results\n");

    // No temporary files are left behind.
    int files = 0;
    // Only "results" remains: neither the abandoned write nor the replaced one leaves another
    // file.
    for (auto& e : std::filesystem::directory_iterator(f.home)) files += e.is_regular_file();
    EXPECT_EQ(files, 1);

    // Appending writes straight to the file.
    s = data_open("@results", "ab");
    data_puts(s, "more\n");
    data_close(s);
    EXPECT_EQ(DataFolders::get(f.home + "results"), "new results\nmore\n");
}

// Only our own temporary files, old enough that no running game is still
// writing them, are swept up at start-up; everything else stays.
TEST(DataWrite, StrayTemporaryFilesAreRemovedAtStart) {
    DataFolders f;
    ASSERT_TRUE(data_write_all("@config", "a=1\n", 4));
    // Backdating by an hour makes these files look old enough to sweep.
    const auto old = std::filesystem::file_time_type::clock::now() - std::chrono::hours(1);
    struct Case {
        const char* name;
        bool removed;
    };
    // The pattern is a name, ".rutline-tmp." and six letters or digits at the end of the name.
    // Five characters, an added extension or an underscore keeps a file, and subfolders are
    // searched too.
    const Case cases[] = {
        {"config.rutline-tmp.Ab12Z9", true},
        {"setups/fast.rutline-tmp.x1y2z3", true},
        {"config.Ab12Z9", false},                // not our pattern
        {"config.rutline-tmp.Ab12Z", false},     // five characters
        {"config.rutline-tmp.Ab12Z9.png", false},
        {"notes.rutline-tmp.ab_123", false},
    };
    for (const Case& c : cases) {
        DataFolders::put(f.home + c.name, "half written");
        std::filesystem::last_write_time(f.home + c.name, old);
    }
    // Left at its current time, this matching file counts as still being written.
    DataFolders::put(f.home + "fresh.rutline-tmp.AAAAAA", "being written now");
    // A symbolic link that matches the pattern stays.
    ASSERT_EQ(symlink((f.data + "elsewhere").c_str(), (f.home + "link.rutline-tmp.BBBBBB").c_str()),
              0);
    // Matching files in the data folder are never swept.
    DataFolders::put(f.data + "x.rutline-tmp.CCCCCC", "not in the home folder");
    std::filesystem::last_write_time(f.data + "x.rutline-tmp.CCCCCC", old);

    // The return value counts removed files: the two marked true in the table.
    EXPECT_EQ(remove_stray_temporary_files(), 2);
    for (const Case& c : cases)
        EXPECT_EQ(std::filesystem::exists(f.home + c.name), !c.removed) << c.name;
    EXPECT_TRUE(std::filesystem::exists(f.home + "fresh.rutline-tmp.AAAAAA"));
    EXPECT_TRUE(std::filesystem::is_symlink(f.home + "link.rutline-tmp.BBBBBB"));
    EXPECT_TRUE(std::filesystem::exists(f.data + "x.rutline-tmp.CCCCCC"));
    EXPECT_EQ(DataFolders::get(f.home + "config"), "a=1\n");
}

TEST(DataWrite, RenameResolvesHomeNames) {
    DataFolders f;
    ASSERT_TRUE(data_write_all("@demos/a.qzdemo", "A", 1));
    ASSERT_TRUE(data_write_all("@demos/b.qzdemo", "B", 1));
    // Renaming onto an existing name replaces that file.
    EXPECT_TRUE(data_rename("@demos/a.qzdemo", "@demos/b.qzdemo"));
    EXPECT_EQ(DataFolders::get(f.home + "demos/b.qzdemo"), "A");
    // The source is already gone after the first rename, so the second rename fails.
    EXPECT_FALSE(data_rename("@demos/a.qzdemo", "@demos/c.qzdemo"));
}

// ---------------------------------------------------------------- start-up

TEST(DataStartup, GameDataCheck) {
    {
        DataFolders f;
        // With no game data, start-up reports failure but still creates the home folder.
        EXPECT_TRUE(datafile_startup() == false);
        EXPECT_TRUE(std::filesystem::is_directory(f.home));  // made even when the data is missing
    }
    {
        DataFolders f;
        DataFolders::put(f.home + "gamedata", "x");  // the home folder does not count
        EXPECT_FALSE(game_data_present());
    }
    {
        DataFolders f;
        DataFolders::put(f.data + "gamedata", "x");
        EXPECT_TRUE(game_data_present());
    }
    {
        DataFolders f;
        // A marker stored inside an archive in the data folder counts.
        DataFolders::put(f.data + "base.saf", make_archive({{"gamedata", "x"}}));
        EXPECT_TRUE(game_data_present());
    }
}

TEST(DataStartup, ExecutableFolderThenInstalledShareFolder) {
    // Layout: <root>/data/{bin,share/rutline}; which of them hold game data
    // decides where an executable in bin/ finds it.
    struct Case {
        const char* what;
        const char* in_bin;    // file put in bin/, or null
        const char* in_share;  // file put in share/rutline/, or null
        const char* expect;    // "bin" or "share"
    };
    // gamedata.gz and base.SAF (upper-case extension) count as game data in share/. The executable
    // names "rutline" and "rutline.6" do not, and when nothing is found the result falls back to
    // bin/.
    const Case cases[] = {
        {"build folder", "gamedata", nullptr, "bin"},
        {"build folder wins over an install", "gamedata", "gamedata", "bin"},
        {"installed", nullptr, "gamedata", "share"},
        {"installed, compressed marker", nullptr, "gamedata.gz", "share"},
        {"installed archive", nullptr, "base.SAF", "share"},
        {"only an executable beside it", "rutline", "rutline.6", "bin"},
        {"nothing anywhere", nullptr, nullptr, "bin"},
    };
    for (const Case& c : cases) {
        DataFolders f;
        const std::string bin = f.data + "bin/", share = f.data + "share/rutline/";
        std::filesystem::create_directories(bin);
        if (c.in_bin) DataFolders::put(bin + c.in_bin, "x");
        if (c.in_share) DataFolders::put(share + c.in_share, "x");
        const std::string want = std::string(c.expect) == "bin" ? bin : share;
        // The folder is passed without a trailing slash, but the folder that comes back has one.
        EXPECT_EQ(data_folder_for_executable(f.data + "bin"), want) << c.what;
    }
}

TEST(DataStartup, ShapeDigestCoversTheShapeFilesInOrder) {
    DataFolders f;
    DataFolders::put(f.data + "generic_frame.shp", "frame");
    DataFolders::put(f.data + "rear_wheel.shp", std::string(3000, 'w'));
    const std::string all = "frame" + std::string(3000, 'w');
    // The digest covers generic_frame.shp then rear_wheel.shp, joined with no separator.
    EXPECT_EQ(physics_shape_digest_hex(), digest_hex(digest_of(all.data(), all.size())));
    EXPECT_FALSE(check_physics_shapes());  // these are not the shipped shapes
    EXPECT_FALSE(physics_shapes_match());
}

TEST(DataStartup, ShippedShapeDigestMatchesTheGeneratedData) {
    const char* game = std::getenv("RUTLINE_GAME_DIR");
    // Runs only when RUTLINE_GAME_DIR names a folder that holds generated shape files.
    if (!game || !std::filesystem::exists(std::string(game) + "/generic_frame.shp"))
        GTEST_SKIP() << "no generated game data";
    DataFolders f;
    setenv("QZ_HOME", game, 1);
    // After QZ_HOME is pointed at the game folder, the reset makes lookups resolve again from
    // there.
    data_reset();
    EXPECT_TRUE(check_physics_shapes()) << "the shapes now digest to " << physics_shape_digest_hex()
                                        << "; set kShippedShapeDigest to it";
}

TEST(DataStartup, SkinListsPickPrefixedTextures) {
    DataFolders f;
    for (const char* name :
         {"rider_body-red.png", "gear/rider_body-blue.png", "rider_body-blue_norm.png",
          "rider_body-green_spec.png", "rider_head-x.png", "rider_body-notes.txt"})
        DataFolders::put(f.data + name, "p");
    // A scrambled archive member is still listed as a skin, with ".scram" dropped from its value.
    DataFolders::put(f.data + "skins.saf", make_archive({{"rider_body-gold.png.scram", "s"}}));
    SkinList list = build_skin_list("rider_body-");
    ASSERT_EQ(list.values.size(), list.labels.size());
    std::vector<std::string> values, labels;
    for (size_t i = 0; i < list.values.size(); ++i) {
        values.push_back(list.values[i] ? list.values[i] : "(none)");
        labels.push_back(list.labels[i]);
    }
    // Only ".png" files with the prefix count, and _norm and _spec variants are left out. Values
    // keep the '@' name, including its subfolder. A null value labelled "default" comes first, and
    // the rest follow in label order.
    EXPECT_EQ(values, (std::vector<std::string>{"(none)", "@gear/rider_body-blue.png",
                                                "@rider_body-gold.png", "@rider_body-red.png"}));
    EXPECT_EQ(labels, (std::vector<std::string>{"default", "blue", "gold", "red"}));
}

TEST(DataStartup, OpeningTheHomeFolderWithoutABrowserSaysSo) {
    DataFolders f;
    const char* old_path = std::getenv("PATH");
    std::string saved = old_path ? old_path : "";
    // With PATH pointed at a folder that has no opener, the open fails but the home folder is
    // still created.
    setenv("PATH", f.data.c_str(), 1);  // a folder without xdg-open
    EXPECT_FALSE(open_home_folder());
    // Puts PATH back so that later tests see the original value.
    setenv("PATH", saved.c_str(), 1);
    EXPECT_TRUE(std::filesystem::is_directory(f.home));
}

}  // namespace
