// One contract, two back ends: every case runs on a SQLite file and on a PostgreSQL
// database of its own, through the Store interface and the server's writer thread.
#include "Store.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <bit>
#include <cmath>
#include <limits>
#include <tuple>

#include "Credential.h"
#include "Retention.h"
#include "ServerCommand.h"
#include "StoreWriter.h"
#include "TestDatabase.h"

namespace kestrix::refserver {
namespace {

using test::Backend;

int64_t Ms(const char* iso) {
    int64_t ms = 0;
    EXPECT_TRUE(ParseIsoMs(iso, ms)) << iso;
    return ms;
}

StoredPoint Live(const char* received, double lat, double lon = 1.0) {
    return {.receivedMs = Ms(received), .latitude = lat, .longitude = lon};
}

class StoreContract : public ::testing::TestWithParam<Backend> {
protected:
    void SetUp() override {
        if (!db_.Skip().empty()) GTEST_SKIP() << db_.Skip();
        ASSERT_FALSE(db_.Location().empty());
        store_ = Opened();
        ASSERT_TRUE(store_);
    }

    // A connection of its own, as another server or the command line has.
    std::unique_ptr<Store> Opened() {
        std::unique_ptr<Store> s = MakeStore(db_.Location());
        if (!s->Open(db_.Location())) {
            ADD_FAILURE() << s->Error();
            return nullptr;
        }
        return s;
    }

    std::vector<StoredPoint> PointsOf(uint32_t userId) {
        std::vector<StoredPoint> points;
        std::unique_ptr<Store> reader = Opened();
        EXPECT_TRUE(reader && reader->ForEachPoint(userId, [&](const StoredPoint& p) { points.push_back(p); }));
        return points;
    }

    test::TestDatabase db_{GetParam()};
    std::unique_ptr<Store> store_;
};

TEST_P(StoreContract, AccountsAreKnownToEveryConnectionAndListedWithWhatTheySent) {
    uint32_t alice = 0, bob = 0;
    ASSERT_TRUE(store_->AddUser("alice", PasswordDigest("secret"), alice)) << store_->Error();
    ASSERT_TRUE(store_->AddUser("bob", PasswordDigest("pw"), bob));
    EXPECT_EQ(alice, 1u);
    EXPECT_EQ(bob, 2u);
    const std::pair<const char*, const char*> refused[] = {{"alice", "user alice already exists"},
                                                           {"", "the user name is empty"}};
    for (const auto& [name, why] : refused) {
        uint32_t id = 0;
        EXPECT_FALSE(store_->AddUser(name, "d", id));
        EXPECT_EQ(store_->Error(), why);
        EXPECT_FALSE(store_->Unavailable());
    }
    std::unique_ptr<Store> other = Opened();
    ASSERT_TRUE(other);
    UserRecord found;
    ASSERT_TRUE(other->FindUser("bob", found));
    EXPECT_EQ(found.id, bob);
    EXPECT_EQ(found.name, "bob");
    EXPECT_TRUE(VerifyCredential(found.credential, PasswordDigest("pw"))) << found.credential;
    EXPECT_FALSE(found.admin);
    for (const std::string& stranger : {std::string("carol"), std::string("bob\0x", 5), std::string("Bob")}) {
        EXPECT_FALSE(other->FindUser(stranger, found));
        EXPECT_EQ(other->Error(), "");
    }

    StoredPoint track = Live("2026-12-06T10:00:02.500Z", 3);
    track.kind = PointKind::Track;
    ASSERT_TRUE(store_->AddPoints(alice, std::vector{Live("2026-12-06T10:00:01.000Z", 1), track}));
    ASSERT_TRUE(store_->AddPoints(alice, std::vector{Live("2026-12-06T09:00:00.000Z", 2)}));
    std::vector<UserSummary> users;
    ASSERT_TRUE(other->ListUsers(users)) << other->Error();
    ASSERT_EQ(users.size(), 2u);
    EXPECT_EQ(std::tie(users[0].id, users[0].name, users[0].livePoints, users[0].trackPoints, users[0].lastReceived),
              std::make_tuple(alice, std::string("alice"), int64_t{2}, int64_t{1},
                              std::string("2026-12-06T10:00:02.500Z")));
    EXPECT_EQ(std::tie(users[1].name, users[1].livePoints, users[1].trackPoints, users[1].lastReceived),
              std::make_tuple(std::string("bob"), int64_t{0}, int64_t{0}, std::string()));

    // Administrators, passwords and web sessions; a name nobody has is an empty Error().
    const int64_t now = NowMs();
    ASSERT_TRUE(store_->AddSession("k-alice", alice, now + 60000)) << store_->Error();
    ASSERT_TRUE(store_->AddSession("k-old", alice, now - 1));
    ASSERT_TRUE(store_->AddSession("k-bob", bob, now + 60000));
    ASSERT_TRUE(other->FindSession("k-alice", now, found)) << other->Error();
    EXPECT_EQ(std::tie(found.id, found.name), std::tie(alice, users[0].name));
    EXPECT_FALSE(other->FindSession("k-alice", now + 60000, found));
    EXPECT_FALSE(other->FindSession("k-old", now - 2, found)) << "forgotten by the next AddSession";
    ASSERT_TRUE(store_->SetAdmin("alice", true));
    ASSERT_TRUE(store_->SetCredential("alice", MakeCredential(PasswordDigest("new"))));
    ASSERT_TRUE(other->FindUser("alice", found));
    EXPECT_TRUE(found.admin);
    EXPECT_TRUE(VerifyCredential(found.credential, PasswordDigest("new")));
    EXPECT_FALSE(other->FindSession("k-alice", now, found)) << "a new password signs the account out";
    ASSERT_TRUE(store_->DeleteSession("k-bob"));
    EXPECT_FALSE(other->FindSession("k-bob", now, found));
    int64_t deleted = -1;
    for (bool ok : {store_->SetAdmin("carol", true), store_->SetCredential("carol", "x"),
                    store_->DeleteUser("carol", deleted)}) {
        EXPECT_FALSE(ok);
        EXPECT_EQ(store_->Error(), "");
    }
    ASSERT_TRUE(store_->AddSession("k-alice2", alice, now + 60000));
    ASSERT_TRUE(store_->DeleteUser("alice", deleted)) << store_->Error();
    EXPECT_EQ(deleted, 3);
    EXPECT_FALSE(other->FindUser("alice", found));
    EXPECT_FALSE(other->FindSession("k-alice2", now, found));
    EXPECT_TRUE(PointsOf(alice).empty());
    ASSERT_TRUE(other->ListUsers(users));
    ASSERT_EQ(users.size(), 1u);
    EXPECT_TRUE(store_->AddUser("alice", PasswordDigest("x"), alice, true));
    ASSERT_TRUE(other->ListUsers(users));
    EXPECT_TRUE(users.back().admin);
}

// Doubles and floats bit for bit, times to the millisecond across the calendar the protocol
// carries, oldest receive time first and the order of arrival within one time.
TEST_P(StoreContract, PointsComeBackExactlyOldestFirst) {
    const StoredPoint a{.receivedMs = Ms("2026-12-06T10:00:00.123Z"), .timeMs = Ms("1601-01-01T00:00:00.000Z"),
                        .latitude = 52.520008123456789, .longitude = -179.99999999999997, .altitude = -12.25f,
                        .speed = 301.5f, .kind = PointKind::Track};
    StoredPoint b = a;
    b.timeMs = Ms("9999-12-31T23:59:59.999Z");
    b.latitude = -std::numeric_limits<double>::denorm_min();
    b.longitude = 1e-300;
    b.altitude = std::numeric_limits<float>::max();
    b.speed = 0.0f;
    const StoredPoint c = Live("1969-12-31T23:59:59.999Z", -89.999999999999);
    const StoredPoint d = Live("2026-12-06T10:00:00.123Z", 0.0);
    // Two users' packets interleaved in one transaction, then an older point on its own.
    const PacketRef packets[] = {{1, 2}, {2, 1}, {1, 1}};
    const std::vector<StoredPoint> points = {a, b, a, d};
    ASSERT_TRUE(store_->WritePackets(packets, points, nullptr)) << store_->Error();
    ASSERT_TRUE(store_->AddPoints(1, std::vector{c}));
    std::vector<StoredPoint> back = PointsOf(1);
    const StoredPoint expected[] = {c, a, b, d};
    ASSERT_EQ(back.size(), std::size(expected));
    for (size_t i = 0; i < back.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(std::tie(back[i].receivedMs, back[i].timeMs, back[i].kind),
                  std::tie(expected[i].receivedMs, expected[i].timeMs, expected[i].kind));
        EXPECT_EQ(std::bit_cast<uint64_t>(back[i].latitude), std::bit_cast<uint64_t>(expected[i].latitude));
        EXPECT_EQ(std::bit_cast<uint64_t>(back[i].longitude), std::bit_cast<uint64_t>(expected[i].longitude));
        EXPECT_EQ(back[i].altitude, expected[i].altitude);
        EXPECT_EQ(back[i].speed, expected[i].speed);
    }
    int64_t count = -1;
    ASSERT_TRUE(store_->CountPoints(2, count));
    EXPECT_EQ(count, 1);
}

// A range selects and orders by a track point's own time (else the receive time); prune
// and the daily retention delete by the receive time, of one account or of all.
TEST_P(StoreContract, RangesOfTimeAndKindAndDeletingOlderPoints) {
    StoredPoint lateFix = Live("2026-12-06T12:00:00.000Z", 1);
    lateFix.kind = PointKind::Track;
    lateFix.timeMs = Ms("2026-12-06T09:30:00.000Z");  // sent from the offline store hours later
    StoredPoint noFix = Live("2026-12-06T11:00:00.000Z", 2);
    noFix.kind = PointKind::Track;
    const std::vector<StoredPoint> points = {Live("2026-12-06T09:00:00.000Z", 3), Live("2026-12-06T10:00:00.000Z", 4),
                                             noFix, lateFix};
    ASSERT_TRUE(store_->AddPoints(1, points));
    ASSERT_TRUE(store_->AddPoints(2, std::vector{Live("2026-12-06T09:00:00.000Z", 9)}));
    struct Case {
        const char* what;
        PointQuery query;
        std::vector<double> latitudes;
    };
    const int64_t top = std::numeric_limits<int64_t>::max();
    const Case cases[] = {
        {"all", {}, {3, 1, 4, 2}},
        {"from, inclusive", {Ms("2026-12-06T09:30:00.000Z"), top, true, true}, {1, 4, 2}},
        {"to, inclusive", {kNoTime, Ms("2026-12-06T10:00:00.000Z"), true, true}, {3, 1, 4}},
        {"live", {kNoTime, top, true, false}, {3, 4}},
        {"track in a range", {Ms("2026-12-06T09:00:00.001Z"), Ms("2026-12-06T12:00:00.000Z"), false, true}, {1, 2}},
        {"none", {kNoTime, top, false, false}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<double> got;
        ASSERT_TRUE(store_->ForEachPointIn(1, c.query, [&](const StoredPoint& p) {
            got.push_back(p.latitude);
            return true;
        })) << store_->Error();
        EXPECT_EQ(got, c.latitudes);
    }
    StoredPoint last;
    ASSERT_TRUE(store_->LastPoint(1, last)) << store_->Error();
    EXPECT_EQ(last.latitude, 2);
    EXPECT_FALSE(store_->LastPoint(3, last));
    EXPECT_EQ(store_->Error(), "");
    int64_t received = 0;
    ASSERT_TRUE(store_->LastReceived(1, received)) << store_->Error();
    EXPECT_EQ(received, Ms("2026-12-06T12:00:00.000Z"));
    EXPECT_FALSE(store_->LastReceived(3, received));
    EXPECT_EQ(store_->Error(), "");
    // A reader that stops early leaves the connection usable.
    size_t seen = 0;
    ASSERT_TRUE(store_->ForEachPointIn(1, {}, [&](const StoredPoint&) { return ++seen < 2; }));
    EXPECT_EQ(seen, 2u);
    int64_t deleted = -1;
    ASSERT_TRUE(store_->DeletePoints(1, Ms("2026-12-06T10:00:00.000Z"), deleted)) << store_->Error();
    EXPECT_EQ(deleted, 1);
    // --keep-days 1 on 2026-12-07 at 11:00: a point received before 11:00 the day before goes.
    Retention retention(db_.Location(), 1, [] { return Ms("2026-12-07T11:00:00.000Z"); });
    std::string why;
    ASSERT_TRUE(retention.Start(why)) << why;
    ASSERT_TRUE(test::WaitFor([&] { return retention.Rounds() >= 1; }));
    retention.Stop();
    EXPECT_EQ(retention.Deleted(), 2);
    ASSERT_TRUE(store_->DeletePoints(0, Ms("2026-12-06T11:00:00.001Z"), deleted));
    EXPECT_EQ(deleted, 1);
    EXPECT_EQ(PointsOf(1).size(), 1u);
}

// A coordinate that is not a number is refused by either database, which fails its
// transaction half way (here at the start of megabytes of points): nothing of it stays, and
// the failure is not taken for an outage.
TEST_P(StoreContract, APacketIsStoredWholeOrNotAtAll) {
    std::vector<StoredPoint> points(30001, Live("2026-12-06T10:00:00.000Z", 1));
    points[0].latitude = std::nan("");
    const PacketRef packets[] = {{1, 1}, {1, 30000}};
    EXPECT_FALSE(store_->WritePackets(packets, points, nullptr));
    EXPECT_FALSE(store_->Unavailable()) << store_->Error();
    EXPECT_NE(store_->Error().find("cannot store"), std::string::npos) << store_->Error();
    EXPECT_TRUE(PointsOf(1).empty());
    ASSERT_TRUE(store_->AddPoints(1, std::span(points).subspan(1, 2))) << store_->Error();
    EXPECT_EQ(PointsOf(1).size(), 2u);
}

// The writer thread: packets in order with only the refused one left out, and each login
// answered once everything queued before it is committed.
TEST_P(StoreContract, TheWriterStoresWhatTheDatabaseTakesAndAnswersLogins) {
    uint32_t alice = 0;
    ASSERT_TRUE(store_->AddUser("alice", PasswordDigest("secret"), alice));
    StoreWriter writer(*store_, {});
    std::string error;
    ASSERT_TRUE(writer.Start(error)) << error;
    std::vector<StoredPoint> good = {Live("2026-12-06T10:00:00.000Z", 1), Live("2026-12-06T10:00:00.000Z", 2)};
    writer.AddPacket(alice, good);
    writer.AddPacket(alice, std::vector{Live("2026-12-06T10:00:00.000Z", std::nan(""))});
    writer.AddPacket(alice, std::vector{Live("2026-12-06T10:00:00.000Z", 3)});
    std::string upper = PasswordDigest("secret");
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    writer.AddLogin(7, 1, "alice", upper);
    writer.AddLogin(7, 2, "alice", PasswordDigest("Secret"));
    writer.AddLogin(8, 1, "carol", PasswordDigest("secret"));
    std::vector<std::tuple<uint64_t, uint64_t, uint32_t>> answers;
    ASSERT_TRUE(test::WaitFor([&] {
        pollfd p{writer.NotifyFd(), POLLIN, 0};
        if (poll(&p, 1, 0) > 0)
            for (const auto& a : writer.TakeAnswers()) answers.emplace_back(a.session, a.request, a.userId);
        return answers.size() >= 3;
    }));
    EXPECT_EQ(answers, (decltype(answers){{7, 1, alice}, {7, 2, 0}, {8, 1, 0}}));
    EXPECT_EQ(writer.Stored(), 3u);
    std::vector<double> latitudes;
    for (const StoredPoint& p : PointsOf(alice)) latitudes.push_back(p.latitude);
    EXPECT_EQ(latitudes, (std::vector<double>{1, 2, 3}));
    writer.Stop();
    EXPECT_EQ(writer.Queued(), 0u);
}

// A writer learns after a lost connection whether its last commit happened: the mark is
// committed with the points or not at all.
TEST_P(StoreContract, AWritersMarkIsCommittedWithItsPoints) {
    const WriteMark mark{"0a1b2c", 5};
    const PacketRef packet{1, 1};
    ASSERT_TRUE(store_->WritePackets({&packet, 1}, std::vector{Live("2026-12-06T10:00:00.000Z", 1)}, &mark));
    const WriteMark refused{"0a1b2c", 6};
    EXPECT_FALSE(store_->WritePackets({&packet, 1}, std::vector{Live("2026-12-06T10:00:00.000Z", std::nan(""))},
                                      &refused));
    const std::pair<WriteMark, bool> cases[] = {
        {mark, true}, {{"0a1b2c", 4}, true}, {{"0a1b2c", 6}, false}, {{"ffff", 1}, false}};
    std::unique_ptr<Store> other = Opened();
    ASSERT_TRUE(other);
    for (const auto& [m, expected] : cases) {
        bool committed = !expected;
        ASSERT_TRUE(other->Committed(m, committed)) << other->Error();
        EXPECT_EQ(committed, expected) << m.writer << " " << m.sequence;
    }
    ASSERT_TRUE(store_->ForgetWriter(mark.writer));
    bool committed = true;
    ASSERT_TRUE(other->Committed(mark, committed));
    EXPECT_FALSE(committed);
}

// A database of the second schema keeps password digests: they become credentials, and its
// points stay.
TEST_P(StoreContract, DigestsOfAnOlderDatabaseBecomeCredentials) {
    ASSERT_TRUE(store_->AddPoints(1, std::vector{Live("2026-12-06T09:00:00.000Z", 3)}));
    store_->Close();
    ASSERT_TRUE(db_.Execute("DROP INDEX points_user_at; ALTER TABLE points DROP COLUMN at;"
                            "ALTER TABLE users RENAME COLUMN credential TO digest; ALTER TABLE users DROP COLUMN admin;"
                            "DROP TABLE sessions; UPDATE schema_version SET version = 2;"
                            "INSERT INTO users(name, digest) VALUES ('anna', '5EBE2294ECD0E0F08EAB7690D2A6EE69')"));
    std::unique_ptr<Store> upgraded = Opened();
    ASSERT_TRUE(upgraded);
    EXPECT_EQ(upgraded->UpgradedFrom(), 2);
    UserRecord anna;
    ASSERT_TRUE(upgraded->FindUser("anna", anna));
    EXPECT_EQ(anna.credential.rfind("scrypt$2048$8$1$", 0), 0u) << anna.credential;
    EXPECT_TRUE(VerifyCredential(anna.credential, PasswordDigest("secret")));
    EXPECT_EQ(PointsOf(1).size(), 1u);
}

TEST_P(StoreContract, TheSchemaIsVersionedAndANewerOneIsRefused) {
    EXPECT_EQ(store_->UpgradedFrom(), 0);
    std::unique_ptr<Store> again = Opened();
    ASSERT_TRUE(again);
    EXPECT_EQ(again->UpgradedFrom(), Store::kSchemaVersion);
    ASSERT_TRUE(db_.Execute("UPDATE schema_version SET version = 4"));
    std::unique_ptr<Store> newer = MakeStore(db_.Location());
    EXPECT_FALSE(newer->Open(db_.Location()));
    EXPECT_EQ(newer->Error(), "the database " + db_.Location() +
                                  " has schema version 4, newer than this kestrix-server knows (3): use a newer "
                                  "kestrix-server");
    EXPECT_FALSE(newer->IsOpen());

    // Reading commands make no database where there is none.
    test::TestDatabase empty(GetParam());
    std::unique_ptr<Store> reader = MakeStore(empty.Location());
    EXPECT_FALSE(reader->Open(empty.Location(), Store::Mode::Existing));
    EXPECT_EQ(reader->Error(), (GetParam() == Backend::Sqlite ? "no database at " : "no kestrix-server database at ") +
                                   empty.Location());
}

INSTANTIATE_TEST_SUITE_P(Backends, StoreContract, ::testing::Values(Backend::Sqlite, Backend::Postgres),
                         [](const auto& info) { return info.param == Backend::Sqlite ? "Sqlite" : "Postgres"; });

TEST(StoreLocation, PasswordsStayOutOfMessages) {
    const std::pair<std::string, std::string> cases[] = {
        {"/var/lib/kestrix-server/server.sqlite", "/var/lib/kestrix-server/server.sqlite"},
        {"postgresql://fleet:s3cr:et@db.example:5432/kestrix", "postgresql://fleet:***@db.example:5432/kestrix"},
        {"postgres://fleet@db.example/kestrix?password=pw&sslmode=require",
         "postgres://fleet@db.example/kestrix?password=***&sslmode=require"},
        {"postgresql:///kestrix?host=/run/postgresql&password=pw", "postgresql:///kestrix?host=/run/postgresql&password=***"},
    };
    for (const auto& [location, shown] : cases) EXPECT_EQ(RedactLocation(location), shown);
}

}  // namespace
}  // namespace kestrix::refserver
