// The backup vault's layout, checks, retention, index and the import of earlier manifests, on real
// files in a temporary folder.
#include "fleet.h"
#include "idlelistener.h"
#include "sqlitebytes.h"
#include "vault.h"
#include "vaultcheck.h"
#include "vaultmanifest.h"

#include <kvt_osfile.h>

#include <gtest/gtest.h>

#include <sqlite3.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <netdb.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace {

class VaultTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/vyxvault.XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        m_dir = pattern;
    }
    void TearDown() override { std::system(("rm -rf '" + m_dir + "'").c_str()); }

    static void write(const std::string &path, const std::string &body) {
        std::ofstream(path, std::ios::binary) << body;
    }

    // Runs one statement on the vault's index, as another program (or sqlite3) would.
    void onIndex(const std::string &sql) {
        sqlite3 *db = nullptr;
        ASSERT_EQ(sqlite3_open((m_dir + "/index.sqlite").c_str(), &db), SQLITE_OK);
        EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
        sqlite3_close(db);
    }

    static mode_t modeOf(const std::string &path) {
        struct stat st {};
        return ::stat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0;
    }

    // A row as the vault's JSONL manifest held it, written exactly as the earlier code wrote them.
    static std::string manifestRow(const std::string &file, const std::string &body, int64_t time,
                                   bool verified = true, const std::string &version = "vyxsim 0.1.0") {
        return R"({"site":"Office","host":"127.0.0.1","port":18000,"time":)" + std::to_string(time) +
               R"(,"utc":")" + Vault::timeText(time) + R"(","size":)" + std::to_string(body.size()) +
               R"(,"md5":")" + kvt::kvtMd5Hex(body.data(), body.size()) + R"(","version":")" + version +
               R"(","file":")" + file + R"(","verified":)" + (verified ? "true" : "false") + "}\n";
    }

    // A download as the fleet leaves it: a part file in the site folder, then added.
    VaultEntry addCopy(const Vault &v, const std::string &body, int64_t time, int keep = 0) {
        std::string error;
        const std::string part = v.partPath("127.0.0.1", 18000, error);
        EXPECT_FALSE(part.empty()) << error;
        write(part, body);
        VaultEntry e;
        EXPECT_TRUE(v.add("Office", "127.0.0.1", 18000, part, kvt::kvtMd5Hex(body.data(), body.size()),
                          "vyxsim 1", time, keep, e, error))
            << error;
        return e;
    }

    std::string m_dir;
};

TEST(VaultNames, SiteFoldersAreOneHarmlessPathElement) {
    const struct {
        const char *host;
        int port;
        const char *folder;
    } cases[] = {
        {"127.0.0.1", 18000, "127.0.0.1_18000"},
        {"Office.Example", 1, "office.example_1"},
        {"::1", 5, "__1_5"},
        {"../x", 1, "_.._x_1"},
        {"", 7, "__7"},
        {"a/b\\c", 2, "a_b_c_2"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(Vault::siteFolder(c.host, c.port), c.folder) << c.host;
}

TEST_F(VaultTest, CopiesAreNamedByDateAndMd5WithAnIndexRow) {
    Vault v(m_dir);
    const VaultEntry e = addCopy(v, "database one", 1764581400); // 2025-12-01T09:30:00Z
    EXPECT_EQ(e.file, "2025-12-01T09-30-00Z_" + kvt::kvtMd5Hex("database one", 12) + ".db");
    EXPECT_EQ(kvt::kvtMd5File(v.filePath(e)), e.md5);
    // The same content in the same second gets a name of its own.
    const VaultEntry again = addCopy(v, "database one", 1764581400);
    EXPECT_NE(again.file, e.file);
    const auto rows = v.list("127.0.0.1", 18000);
    ASSERT_EQ(rows.size(), 2u);
    // Within one second the copy added last is the newest, whatever its name sorts as.
    EXPECT_EQ(rows[0].file, again.file);
    const VaultEntry third = addCopy(v, "database two", 1764581400);
    EXPECT_EQ(v.list("127.0.0.1", 18000)[0].file, third.file);
    EXPECT_EQ(rows[0].site, "Office");
    EXPECT_EQ(rows[0].version, "vyxsim 1");
    EXPECT_EQ(rows[0].size, 12u);
    EXPECT_TRUE(rows[0].verified);
}

// The manifest is written aside under a new random name: a link planted where the aside file
// used to be is never written through.
// A link planted where the vault's index goes never leads the vault to write elsewhere: the
// vault refuses to keep a copy instead.
TEST_F(VaultTest, TheIndexIsNeverWrittenThroughAPlantedLink) {
    const std::string victim = m_dir + "/victim";
    write(victim, "someone else's file");
    ASSERT_EQ(symlink(victim.c_str(), (m_dir + "/index.sqlite").c_str()), 0);
    Vault v(m_dir);
    std::string error;
    const std::string part = v.partPath("127.0.0.1", 18000, error);
    VaultEntry e;
    if (!part.empty()) {
        write(part, "database one");
        EXPECT_FALSE(v.add("Office", "127.0.0.1", 18000, part, kvt::kvtMd5Hex("database one", 12), "",
                           1764581400, 1, e, error));
    }
    std::ifstream in(victim);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "someone else's file");
    EXPECT_TRUE(v.list("127.0.0.1", 18000).empty());
}

TEST_F(VaultTest, ACopyThatDoesNotMatchTheServerDigestIsNotKept) {
    Vault v(m_dir);
    std::string error;
    const std::string part = v.partPath("127.0.0.1", 18000, error);
    write(part, "truncated");
    VaultEntry e;
    EXPECT_FALSE(
        v.add("Office", "127.0.0.1", 18000, part, kvt::kvtMd5Hex("complete", 8), "", 1, 0, e, error));
    EXPECT_NE(error.find("does not match"), std::string::npos);
    EXPECT_NE(access(part.c_str(), F_OK), 0);
    EXPECT_TRUE(v.list("127.0.0.1", 18000).empty());
}

TEST_F(VaultTest, RetentionKeepsTheNewestAndNeverTheNewestVerifiedCopy) {
    Vault v(m_dir);
    std::vector<VaultEntry> copies;
    for (int i = 1; i <= 4; ++i)
        copies.push_back(addCopy(v, "copy " + std::to_string(i), 1000 * i, 2));
    auto rows = v.list("127.0.0.1", 18000);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, 4000);
    EXPECT_EQ(rows[1].time, 3000);
    EXPECT_NE(access(v.filePath(copies[0]).c_str(), F_OK), 0);

    // The two newest copies were damaged on disk: keeping one must not leave only damaged ones.
    addCopy(v, "copy 5", 5000);
    write(v.filePath(rows[0]), "damaged");
    std::ofstream(v.filePath(v.list("127.0.0.1", 18000)[0]), std::ios::app) << "x";
    std::string error;
    EXPECT_EQ(v.prune("127.0.0.1", 18000, 1, error), 1) << error;
    rows = v.list("127.0.0.1", 18000, true);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, 5000);
    EXPECT_FALSE(rows[0].verified);
    EXPECT_EQ(rows[1].time, 3000);
    EXPECT_TRUE(rows[1].verified);
}

// A manifest the earlier vault wrote, damaged rows and all, is imported into the index once: its
// sound rows whose file is there, in their order, and a copy it called verified only if it passes
// today's checks.
TEST_F(VaultTest, AnEarlierManifestIsImportedOnce) {
    Vault v(m_dir);
    const std::string folder = v.sitePath("127.0.0.1", 18000);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string first = sqliteBytes(2, 1), second = sqliteBytes(3, 2);
    write(folder + "/2026-12-01T09-00-00Z_a.db", first);
    write(folder + "/2026-12-01T09-00-00Z_b.db", second);
    write(folder + "/2026-12-02T09-00-00Z_e.db", "");
    const std::string md5(32, 'a');
    write(folder + "/manifest.jsonl",
          manifestRow("2026-12-01T09-00-00Z_a.db", first, 2000) + "not json\n" +
              std::string(kVaultManifestMaxLine * 3, '{') + "\n" +
              R"({"host":"127.0.0.1","port":18000,"time":3000,"md5":")" + md5 +
              R"(","file":"../../escape.db"})" + "\n" +
              R"({"host":"127.0.0.1","port":18000,"time":3000,"md5":"XYZ","file":"a.db"})" + "\n" +
              R"({"host":"127.0.0.1","port":99999,"time":3000,"md5":")" + md5 + R"(","file":"b.db"})" + "\n" +
              manifestRow("2026-12-01T09-00-00Z_b.db", second, 2000) +
              manifestRow("2026-12-01T10-00-00Z_gone.db", second, 2500) +
              manifestRow("2026-12-02T09-00-00Z_e.db", "", 3000));
    auto rows = v.list("127.0.0.1", 18000);
    ASSERT_EQ(rows.size(), 3u);
    // Within one second the row written later is the newer one, as before.
    EXPECT_EQ(rows[1].file, "2026-12-01T09-00-00Z_b.db");
    EXPECT_EQ(rows[2].file, "2026-12-01T09-00-00Z_a.db");
    EXPECT_TRUE(rows[1].verified && rows[2].verified);
    EXPECT_EQ(rows[1].version, "vyxsim 0.1.0");
    EXPECT_EQ(rows[1].site, "Office");
    // The empty copy the earlier vault took for verified is what it is.
    EXPECT_FALSE(rows[0].verified);
    EXPECT_EQ(rows[0].suspect, "the copy is empty (0 bytes)");
    EXPECT_NE(access((folder + "/manifest.jsonl").c_str(), F_OK), 0);
    EXPECT_EQ(access((folder + "/manifest.jsonl.imported").c_str(), F_OK), 0);
    // Once: a manifest that appears again (an older program still writing) adds nothing known.
    write(folder + "/manifest.jsonl", manifestRow("2026-12-01T09-00-00Z_a.db", first, 2000));
    EXPECT_EQ(v.list("127.0.0.1", 18000).size(), 3u);
}

// The earlier reader stopped at 8 MiB or 100,000 rows and so lost the newest copies; the import
// takes every row.
TEST_F(VaultTest, ALargeManifestIsImportedWithItsNewestRows) {
    Vault v(m_dir);
    const std::string folder = v.sitePath("127.0.0.1", 18000);
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    const std::string body = sqliteBytes(2, 3);
    const std::string version(2900, 'v');
    const int rows = 3000; // about 9 MB of manifest
    {
        std::ofstream manifest(folder + "/manifest.jsonl", std::ios::binary);
        for (int i = 1; i <= rows; ++i) {
            const std::string name = "copy-" + std::to_string(i) + ".db";
            write(folder + "/" + name, body);
            manifest << manifestRow(name, body, 1000 + i, true, version);
        }
    }
    const auto listed = v.list("127.0.0.1", 18000);
    ASSERT_EQ(listed.size(), size_t(rows));
    EXPECT_EQ(listed.front().file, "copy-3000.db");
    EXPECT_EQ(listed.front().time, 1000 + rows);
}

// What a copy must be beyond matching the server's digest.
TEST_F(VaultTest, CopiesThatAreNoBackupAreKeptAsSuspect) {
    const std::string good = sqliteBytes(2, 4);
    std::string badPageSize = good;
    badPageSize[16] = 0x03, badPageSize[17] = 0x00;
    const struct {
        const char *name;
        std::string before; // the site's copy before, empty for none
        std::string body;
        const char *suspect; // empty: verified
    } cases[] = {
        {"empty", good, "", "the copy is empty (0 bytes)"},
        {"empty first copy", "", "", "the copy is empty (0 bytes)"},
        {"not SQLite where the site keeps SQLite", good, "a text file",
         "the copy is not an SQLite database, as this site's earlier copies are"},
        {"damaged header", good, badPageSize, "the copy's SQLite header is damaged (page size 768)"},
        {"cut short", good, good.substr(0, 6000),
         "the copy is cut short: its SQLite header announces 8192 bytes, the file has 6000"},
        {"not whole pages", "", good + "x",
         "the copy is cut short: 8193 bytes are not whole SQLite pages of 4096"},
        {"sound SQLite", good, sqliteBytes(3, 5), ""},
        {"a site that never kept SQLite", "opaque bytes", "other opaque bytes", ""},
    };
    int port = 1000;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Vault v(m_dir);
        ++port;
        std::string error;
        VaultEntry e;
        if (!c.before.empty()) {
            const std::string part = v.partPath("10.0.0.1", port, error);
            write(part, c.before);
            ASSERT_TRUE(v.add("S", "10.0.0.1", port, part, kvt::kvtMd5Hex(c.before.data(), c.before.size()),
                              "", 100, 0, e, error))
                << error;
        }
        const std::string part = v.partPath("10.0.0.1", port, error);
        write(part, c.body);
        ASSERT_TRUE(v.add("S", "10.0.0.1", port, part, kvt::kvtMd5Hex(c.body.data(), c.body.size()), "", 200,
                          0, e, error))
            << error;
        EXPECT_EQ(e.suspect, c.suspect);
        EXPECT_EQ(e.verified, std::string(c.suspect).empty());
        const auto rows = v.list("10.0.0.1", port);
        ASSERT_FALSE(rows.empty());
        EXPECT_EQ(rows[0].suspect, c.suspect);
        EXPECT_EQ(rows[0].file, e.file);
    }
}

// The server's database went empty between two backups, with one copy to keep: the good copy
// stays verified, the empty one is kept as suspect, and the site asks for a look.
TEST_F(VaultTest, AnEmptyBackupNeverPushesOutTheLastVerifiedCopy) {
    Vault v(m_dir);
    const VaultEntry good = addCopy(v, sqliteBytes(16, 6), 1000, 1);
    addCopy(v, "", 2000, 1);
    addCopy(v, "", 3000, 1);
    const auto rows = v.list("127.0.0.1", 18000);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].time, 3000);
    EXPECT_FALSE(rows[0].verified);
    EXPECT_EQ(rows[1].file, good.file);
    EXPECT_TRUE(rows[1].verified);
    EXPECT_EQ(kvt::kvtMd5File(v.filePath(rows[1])), good.md5);
    EXPECT_EQ(Vault::attention(rows), "the newest copy is suspect: the copy is empty (0 bytes)");
    std::string error;
    EXPECT_EQ(v.prune("127.0.0.1", 18000, 1, error), 0) << error;
    EXPECT_EQ(v.list("127.0.0.1", 18000).size(), 2u);
}

// A verified copy that shrank below half of the one before asks for a look, and retention keeps
// the full one it is compared with.
TEST_F(VaultTest, ACopyThatShrankBelowHalfAsksForALook) {
    Vault v(m_dir);
    addCopy(v, sqliteBytes(8, 7), 1000);
    EXPECT_EQ(Vault::attention(v.list("127.0.0.1", 18000)), "");
    addCopy(v, sqliteBytes(5, 8), 2000); // 5 of 8 pages: not below half
    EXPECT_EQ(Vault::attention(v.list("127.0.0.1", 18000)), "");
    const VaultEntry full = addCopy(v, sqliteBytes(6, 9), 3000, 1);
    addCopy(v, sqliteBytes(2, 10), 4000, 1);
    const auto rows = v.list("127.0.0.1", 18000);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_TRUE(rows[0].verified);
    EXPECT_EQ(rows[1].file, full.file);
    EXPECT_EQ(Vault::attention(rows), "the newest copy (8192 bytes) is less than half the size of the "
                                      "verified copy before it (24576 bytes)");
}

// A copy whose file went is never offered; a pruned copy's row goes in the same transaction that
// decides it, and its file only after that: when the index cannot record it, no file goes.
TEST_F(VaultTest, RowsNeverOutliveTheirFiles) {
    Vault v(m_dir);
    const VaultEntry one = addCopy(v, sqliteBytes(2, 11), 1000);
    const VaultEntry two = addCopy(v, sqliteBytes(2, 12), 2000);
    const VaultEntry three = addCopy(v, sqliteBytes(2, 13), 3000);
    ASSERT_EQ(unlink(v.filePath(two).c_str()), 0);
    auto rows = v.list("127.0.0.1", 18000);
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].file, three.file);
    EXPECT_EQ(rows[1].file, one.file);

    onIndex("CREATE TRIGGER refuse BEFORE DELETE ON copies BEGIN SELECT RAISE(ABORT, 'refused'); END");
    std::string error;
    EXPECT_EQ(v.prune("127.0.0.1", 18000, 1, error), -1);
    EXPECT_NE(error.find("refused"), std::string::npos) << error;
    EXPECT_EQ(access(v.filePath(one).c_str(), F_OK), 0);
    EXPECT_EQ(v.list("127.0.0.1", 18000).size(), 2u);
    onIndex("DROP TRIGGER refuse");
    EXPECT_EQ(v.prune("127.0.0.1", 18000, 1, error), 2) << error; // the gone copy's row, and one
    EXPECT_NE(access(v.filePath(one).c_str(), F_OK), 0);
    rows = v.list("127.0.0.1", 18000);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].file, three.file);
}

TEST_F(VaultTest, CopiesAndTheIndexAreTheOwnersAlone) {
    ::umask(022);
    Vault v(m_dir + "/vault");
    const VaultEntry e = addCopy(v, sqliteBytes(2, 14), 1000);
    EXPECT_EQ(modeOf(m_dir + "/vault"), 0700u);
    EXPECT_EQ(modeOf(v.sitePath("127.0.0.1", 18000)), 0700u);
    EXPECT_EQ(modeOf(v.filePath(e)), 0600u);
    EXPECT_EQ(modeOf(m_dir + "/vault/index.sqlite"), 0600u);
}

TEST_F(VaultTest, SitesFileTakesPasswordsOnlyFromTheEnvironmentOrAnOwnerOnlyFile) {
    const std::string pw = m_dir + "/pw";
    write(pw, "s3cret\nignored");
    chmod(pw.c_str(), 0600);
    setenv("FLEET_TEST_PW", "fromenv", 1);
    std::vector<FleetSite> sites;
    std::string error;
    ASSERT_TRUE(parseFleetSites(R"({"sites":[{"host":"10.0.0.1","passwordFile":"pw"},
        {"name":"B","host":"10.0.0.2","port":"18001","user":"bob","passwordEnv":"FLEET_TEST_PW"}]})",
                                m_dir, sites, error))
        << error;
    ASSERT_EQ(sites.size(), 2u);
    EXPECT_EQ(sites[0].password, "s3cret");
    EXPECT_EQ(sites[0].name, "10.0.0.1:18000");
    EXPECT_EQ(sites[1].password, "fromenv");
    EXPECT_EQ(sites[1].port, 18001);
    EXPECT_EQ(sites[1].user, "bob");

    chmod(pw.c_str(), 0644);
    const struct {
        const char *json;
        const char *error;
    } refused[] = {
        {R"([{"host":"h","passwordFile":"pw"}])", "readable by you alone"},
        {R"([{"host":"h","password":"x"}])", "passwordEnv or passwordFile"},
        {R"([{"host":"h","passwordEnv":"FLEET_TEST_UNSET"}])", "is not set"},
        {R"([{"host":"h","passwordFile":"a","passwordEnv":"FLEET_TEST_PW"}])", "more than one"},
        {R"([{"host":"h","tunnel":"ssh://-oProxyCommand=x@h"}])", "ssh://user@host"},
        {R"([{"host":"h","port":0}])", "invalid port"},
        {R"([{"port":1}])", "no valid \"host\""},
        {R"({"hosts":[]})", "no list of sites"},
        {R"([1])", "not an object"},
        {"[", "not JSON"},
    };
    for (const auto &c : refused) {
        EXPECT_FALSE(parseFleetSites(c.json, m_dir, sites, error)) << c.json;
        EXPECT_NE(error.find(c.error), std::string::npos) << c.json << ": " << error;
    }
}

// A sites file names password files only inside its own folder (or below it) or under
// $CREDENTIALS_DIRECTORY: one that came from elsewhere cannot send ~/.ssh/... to a host it names.
TEST_F(VaultTest, SitesFileNamesPasswordFilesOnlyBesideItselfOrAmongTheCredentials) {
    const std::string sites = m_dir + "/sites", home = m_dir + "/home", credentials = m_dir + "/credentials";
    for (const std::string &d : {sites, sites + "/secrets", home, home + "/.ssh", credentials})
        ASSERT_EQ(mkdir(d.c_str(), 0700), 0) << d;
    const struct {
        std::string path;
        const char *content;
    } files[] = {{sites + "/secrets/office.pw", "office"},
                 {home + "/.ssh/id_ed25519", "-----BEGIN OPENSSH PRIVATE KEY-----"},
                 {credentials + "/plant", "plant"}};
    for (const auto &f : files) {
        write(f.path, f.content);
        chmod(f.path.c_str(), 0600);
    }
    ASSERT_EQ(symlink((home + "/.ssh").c_str(), (sites + "/keys").c_str()), 0);
    ASSERT_EQ(symlink((home + "/.ssh/id_ed25519").c_str(), (sites + "/link.pw").c_str()), 0);
    setenv("CREDENTIALS_DIRECTORY", credentials.c_str(), 1);
    const struct {
        std::string entry;
        const char *password; // nullptr: refused with error
        const char *error;
    } cases[] = {
        {R"("passwordFile":"secrets/office.pw")", "office", ""},
        {R"("passwordFile":")" + sites + R"(/secrets/office.pw")", "office", ""},
        {R"("passwordFile":")" + credentials + R"(/plant")", "plant", ""},
        {R"("credential":"plant")", "plant", ""},
        {R"("passwordFile":")" + home + R"(/.ssh/id_ed25519")", nullptr, "only inside its own folder"},
        {R"("passwordFile":"../home/.ssh/id_ed25519")", nullptr, "only inside its own folder"},
        {R"("passwordFile":"keys/id_ed25519")", nullptr, "only inside its own folder"},
        {R"("passwordFile":"link.pw")", nullptr, "cannot open the password file"},
        {R"("credential":"../home/.ssh/id_ed25519")", nullptr, "not a credential name"},
        {R"("credential":"missing")", nullptr, "cannot open the credential"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.entry);
        std::vector<FleetSite> parsed;
        std::string error;
        const bool ok = parseFleetSites(R"([{"host":"10.0.0.1",)" + c.entry + "}]", sites, parsed, error);
        ASSERT_EQ(ok, c.password != nullptr) << error;
        if (ok) {
            EXPECT_EQ(parsed[0].password, c.password);
            EXPECT_EQ(parsed[0].passwordMissing, "");
        } else {
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
        }
    }
    unsetenv("CREDENTIALS_DIRECTORY");
}

// No shared default: a site that names no password source of its own gets neither $VYX_PASSWORD
// nor "admin"; its backup fails with "no password" before anything is sent.
TEST_F(VaultTest, ASiteWithoutAPasswordOfItsOwnIsSkipped) {
    setenv("VYX_PASSWORD", "shared-secret", 1);
    std::vector<FleetSite> sites;
    std::string error;
    ASSERT_TRUE(parseFleetSites(R"([{"host":"127.0.0.1","port":1},
        {"host":"127.0.0.1","port":2,"credential":"office"}])",
                                m_dir, sites, error))
        << error;
    unsetenv("VYX_PASSWORD");
    ASSERT_EQ(sites.size(), 2u);
    for (const FleetSite &s : sites) {
        EXPECT_EQ(s.password, "");
        EXPECT_EQ(s.passwordMissing.compare(0, 11, "no password"), 0) << s.passwordMissing;
    }
    FleetOptions options;
    options.timeoutSeconds = 1;
    const std::vector<FleetResult> results = backupFleet(sites, Vault(m_dir), options);
    ASSERT_EQ(results.size(), 2u);
    EXPECT_FALSE(results[0].ok);
    EXPECT_EQ(results[0].reason, "no password");
    EXPECT_EQ(results[1].reason.compare(0, 11, "no password"), 0) << results[1].reason;
}

} // namespace

namespace {

// The test's own name for the two loopback addresses, IPv6 first, as many resolvers answer.
const char kDualHost[] = "dual-stack.vyx.test";
const char kOwnHostsFlag[] = "VYX_TEST_OWN_HOSTS";

int firstFamily(const char *host) {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    if (::getaddrinfo(host, "80", &hints, &found) != 0 || !found)
        return AF_UNSPEC;
    const int family = found->ai_family;
    ::freeaddrinfo(found);
    return family;
}

} // namespace

// The server listens on IPv4 only, as the client connects; the site's name resolves to ::1 first.
// The probe must find it reachable. The name lives in a hosts file of the test's own, mounted in a
// mount namespace of its own (unshare -rm), where this test runs again.
TEST(FleetProbe, ANameWhoseFirstAddressIsIPv6IsProbedAsTheClientConnects) {
    if (!std::getenv(kOwnHostsFlag)) {
        if (std::system("unshare -rm true >/dev/null 2>&1") != 0)
            GTEST_SKIP() << "cannot make a mount namespace (unshare -rm)";
        char hosts[] = "/tmp/vyxhosts.XXXXXX";
        const int fd = mkstemp(hosts);
        ASSERT_GE(fd, 0);
        ::close(fd);
        std::ofstream(hosts) << "::1 " << kDualHost << "\n127.0.0.1 " << kDualHost << "\n";
        char self[4096] = {};
        ASSERT_GT(::readlink("/proc/self/exe", self, sizeof self - 1), 0);
        const std::string run = std::string(kOwnHostsFlag) +
                                "=1 unshare -rm sh -c 'mount --bind \"$0\" /etc/hosts && exec \"$1\" "
                                "--gtest_filter=FleetProbe.*' '" +
                                hosts + "' '" + self + "'";
        const int rc = std::system(run.c_str());
        std::remove(hosts);
        EXPECT_EQ(rc, 0) << "the run with its own hosts file failed";
        return;
    }
    ASSERT_EQ(firstFamily(kDualHost), AF_INET6) << "the hosts file of the test was not used as meant";
    IdleListener server(8);
    ASSERT_GT(server.port(), 0);
    const FleetProbe probe = probeSite(kDualHost, server.port(), 3000);
    EXPECT_TRUE(probe.reachable) << probe.reason;
}

// Retention hashes every verified copy; once cancelled it stops and removes nothing.
TEST_F(VaultTest, CancelledRetentionRemovesNothing) {
    const Vault v(m_dir);
    for (int i = 0; i < 3; ++i)
        addCopy(v, "copy " + std::to_string(i), 1700000000 + i);
    const std::atomic<bool> cancel{true};
    std::string error;
    EXPECT_EQ(v.prune("127.0.0.1", 18000, 1, error, &cancel), -1);
    EXPECT_EQ(error, "cancelled");
    EXPECT_EQ(v.list("127.0.0.1", 18000).size(), 3u);
    EXPECT_EQ(v.prune("127.0.0.1", 18000, 1, error), 2) << error;
}
