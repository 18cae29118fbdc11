// The owner's "getshares" with 1,000 and with 10,000 shares of real folders, over HTTP through
// the real server program, against a bare Poco HTTP server answering the same bytes, in the
// same run.
//
//   getshares_benchmark [shares] [seconds]
//
// Sequential: p50 and p99 of single requests on one keep-alive connection. Concurrent: 50
// clients, each on its own keep-alive connection, for the given seconds (10 by default).
// Goals: p50 of "getshares" at most 5 ms with 1,000 shares, at most 30 ms with 10,000.
#include "platform/morvathd/MorvathdProcess.h"
#include "support/BarePocoServer.h"
#include "support/BenchReport.h"

#include <Poco/AutoPtr.h>
#include <Poco/File.h>
#include <Poco/Net/HTTPBasicCredentials.h>
#include <Poco/Net/HTTPClientSession.h>
#include <Poco/Net/HTTPRequest.h>
#include <Poco/Net/HTTPResponse.h>
#include <Poco/Path.h>
#include <Poco/StreamCopier.h>
#include <Poco/TemporaryFile.h>
#include <Poco/Util/PropertyFileConfiguration.h>

#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// run() sets this password with set-password and Client sends it with each request, so the two
// must go on sharing one constant.
const std::string OWNER_PASSWORD = "bench password";

// One keep-alive connection that fetches the owner's share list.
class Client {
public:
    // Nothing is connected here: a Poco client session connects on its first sendRequest, so the
    // first get() also pays for the connection. The warm-up in measure() takes that cost out of
    // the sequential times.
    explicit Client(int port) : m_session("127.0.0.1", static_cast<Poco::UInt16>(port)) { m_session.setKeepAlive(true); }
    // Sends one GET and returns the whole body; a status other than 200 throws. What measure()
    // times around it therefore includes building the request and copying the body, for our server
    // and the reference alike.
    std::string get(const std::string& target) {
        Poco::Net::HTTPRequest request(Poco::Net::HTTPRequest::HTTP_GET, target, Poco::Net::HTTPMessage::HTTP_1_1);
        request.setKeepAlive(true);
        // The credentials go along with the request itself, so no extra round trip for a 401
        // challenge gets into the times.
        Poco::Net::HTTPBasicCredentials("owner", OWNER_PASSWORD).authenticate(request);
        m_session.sendRequest(request);
        Poco::Net::HTTPResponse response;
        std::istream& in = m_session.receiveResponse(response);
        std::string body;
        // The body is read to its end even when the status will be refused below; leftover bytes
        // would stand in the way of the next answer on this connection.
        Poco::StreamCopier::copyToString(in, body);
        if (response.getStatus() != Poco::Net::HTTPResponse::HTTP_OK) throw std::runtime_error("status " + std::to_string(response.getStatus()));
        return body;
    }

private:
    Poco::Net::HTTPClientSession m_session;
};

// What one call of measure() yields: p50 and p99 come from its sequential part, perSecond and
// concurrentP50 from its concurrent part, bytes from the last warm-up answer.
struct Figures {
    double p50 = 0, p99 = 0;       // ms, sequential
    double perSecond = 0;          // requests per second, concurrent
    double concurrentP50 = 0;      // ms, concurrent
    std::size_t bytes = 0;
};

// Takes its own copy, so sorting leaves the caller's order alone. The index is fraction times
// size, cut to a whole number and capped at the last value: of 500 times, 0.5 picks index 250 and
// 0.99 index 495. No values give 0, which a run without finished requests relies on.
double percentile(std::vector<double> values, double fraction) {
    std::sort(values.begin(), values.end());
    return values.empty() ? 0 : values[std::min(values.size() - 1, static_cast<std::size_t>(fraction * values.size()))];
}

// Runs two parts one after the other against the same target: single requests on one connection,
// then all clients at once for the given seconds. An error in the first part throws to the caller;
// in the second it ends just the client it hit.
Figures measure(int port, const std::string& target, int sequential, int clients, int seconds) {
    Figures f;
    {
        // The enclosing block closes this connection before the concurrent clients open theirs, so
        // it takes up no place on the server during that part.
        Client client(port);
        for (int i = 0; i < 20; ++i) f.bytes = client.get(target).size(); // warm up
        std::vector<double> times;
        for (int i = 0; i < sequential; ++i) {
            const auto start = Clock::now();
            client.get(target);
            times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        f.p50 = percentile(times, 0.5);
        f.p99 = percentile(times, 0.99);
    }
    // Shared by all client threads and this one, hence atomic.
    std::atomic<bool> stop{false};
    std::atomic<long> done{0}, failed{0};
    // One list per client, made before the threads start: each thread appends to its own list and
    // the outer vector never grows, so no lock is needed.
    std::vector<std::vector<double>> times(static_cast<std::size_t>(clients));
    std::vector<std::thread> threads;
    const auto start = Clock::now();
    for (int c = 0; c < clients; ++c)
        threads.emplace_back([&, c] {
            // An exception leaving a thread's function would end the whole program. A failed
            // client is counted once and sends nothing more, which lowers the rate; the others go
            // on.
            try {
                Client client(port);
                // The flag is looked at between requests only, so one under way when time runs out
                // is still finished, timed and counted.
                while (!stop) {
                    const auto begin = Clock::now();
                    client.get(target);
                    times[static_cast<std::size_t>(c)].push_back(
                        std::chrono::duration<double, std::milli>(Clock::now() - begin).count());
                    ++done;
                }
            } catch (std::exception&) {
                ++failed;
            }
        });
    std::this_thread::sleep_for(std::chrono::seconds(seconds));
    stop = true;
    // The join must come before the elapsed time and the lists are read: the threads append until
    // they end, and the last requests run past the given seconds. Dividing by the real span,
    // 50,000 requests in 10.1 s count as about 4,950 per second, not 5,000.
    for (std::thread& t : threads) t.join();
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    f.perSecond = static_cast<double>(done.load()) / elapsed;
    // All clients' times go into one pool, so a client that got more answers weighs more in the
    // median.
    std::vector<double> all;
    for (const auto& one : times) all.insert(all.end(), one.begin(), one.end());
    f.concurrentP50 = percentile(all, 0.5);
    if (failed > 0) std::cerr << failed << " concurrent client(s) failed" << std::endl;
    return f;
}

void exec(sqlite3* db, const std::string& sql) {
    char* error = nullptr;
    // SQLite allocates the message, so it is copied into a string and released with sqlite3_free
    // before the throw.
    if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error) != SQLITE_OK) {
        std::string text = error ? error : "?";
        sqlite3_free(error);
        throw std::runtime_error(text + " in " + sql.substr(0, 80));
    }
}

// The figures of one share count, on a profile of its own.
void run(int shares, int seconds, double goalMs) {
    // Declared before the servers and so destroyed after them: the temporary tree is removed only
    // once they are gone.
    Poco::TemporaryFile dir;
    const std::string profile = dir.path() + "/profile", disk = dir.path() + "/disk";
    Poco::File(disk).createDirectories();
    if (TestSupport::runMorvathd({"--profile", profile, "set-password"}, OWNER_PASSWORD + "\n") != 0)
        throw std::runtime_error("set-password failed");
    const std::string settingsFile = Poco::Path(Poco::Path::forDirectory(profile), "profile.properties").toString();
    // The constructor reads the existing file, so this has to follow set-password; saving then
    // keeps the settings already there beside the two set here.
    Poco::AutoPtr<Poco::Util::PropertyFileConfiguration> settings(new Poco::Util::PropertyFileConfiguration(settingsFile));
    settings->setString("HttpPort", "0");
    settings->setString("AllowedRoots", disk);
    settings->save(settingsFile);

    // One start makes the share database; the shares go in at once, half of them public.
    {
        TestSupport::MorvathdServer server;
        server.start({"--profile", profile, "--plugins", FENWYK_PLUGIN_DIR});
        if (server.port() == 0) throw std::runtime_error("the server did not start");
    }
    sqlite3* db = nullptr;
    sqlite3_open((profile + "/plugindata/fenwyk/fenwyk.db").c_str(), &db);
    // One transaction around all inserts; otherwise SQLite would commit each row on its own, and
    // thousands of commits would make the setup slow.
    exec(db, "BEGIN;");
    for (int i = 0; i < shares; ++i) {
        const std::string name = "Folder " + std::to_string(i);
        Poco::File(disk + "/" + name).createDirectories();
        // Share 3, for example, is named "Folder3", lies in the folder "Folder 3", and is a public
        // GALLERY; share 4 is a LIST and not public.
        exec(db, "INSERT INTO SHARE (SHARENAME, SHARELOCATION, VIEWMODE, VALIDITYPERIOD, SHARESIZELIMIT, VIEWSIZE, "
                 "THUMBSIZE, ALLOWPUBLICACCESS) VALUES ('Folder" + std::to_string(i) + "', '" + disk + "/" + name +
                 "', '" + (i % 3 == 0 ? "GALLERY" : "LIST") + "', '', 0, 0, 1, " + std::to_string(i % 2) + ");");
    }
    exec(db, "COMMIT;");
    sqlite3_close(db);

    TestSupport::MorvathdServer server;
    server.start({"--profile", profile, "--plugins", FENWYK_PLUGIN_DIR});
    if (server.port() == 0) throw std::runtime_error("the server did not start");
    // The first listing makes the public folders' short links.
    const std::string body = Client(server.port()).get("/app/fenwyk/getshares");
    const Figures road = measure(server.port(), "/app/fenwyk/getshares", 500, 50, seconds);

    // The same road with an answer of a few bytes: what the listing itself leaves to the road.
    const Figures status = measure(server.port(), "/app/fenwyk/getstatus", 500, 1, 0);

    Bench::BarePocoServer bare({{"/shares.xml", {"text/xml; charset=utf-8", body, ""}}}, 64);
    // Same request count, clients and seconds as for getshares above, so the two rows can be
    // compared directly.
    const Figures reference = measure(bare.port(), "/shares.xml", 500, 50, seconds);

    std::printf("getshares_benchmark: %d shares of real folders, %zu bytes per answer\n", shares, road.bytes);
    std::printf("%-36s %10s %10s %14s %16s\n", "", "p50 ms", "p99 ms", "50 clients/s", "50 clients p50");
    std::printf("%-36s %10.3f %10.3f %14.0f %16.3f\n", "getshares through morvathd", road.p50, road.p99, road.perSecond,
                road.concurrentP50);
    std::printf("%-36s %10.3f %10.3f %14.0f %16.3f\n", "same bytes from a bare Poco server", reference.p50,
                reference.p99, reference.perSecond, reference.concurrentP50);
    // Only sequential figures here: getstatus was measured with one client for zero seconds, so
    // its concurrent part says nothing.
    std::printf("%-36s %10.3f %10.3f\n", "getstatus through morvathd (road)", status.p50, status.p99);
    const std::string count = std::to_string(shares);
    Bench::Report& report = Bench::Report::get();
    // The goal applies to the sequential p50 alone; the bare server's figure goes along as a note.
    report.limit("getshares_benchmark", "getshares p50 with " + count + " shares", road.p50, "ms", goalMs,
                 "bare Poco server " + Bench::number(reference.p50) + " ms");
    report.info("getshares_benchmark", "getshares with " + count + " shares, 50 clients", road.perSecond, "req/s",
                "bare Poco server " + Bench::number(reference.perSecond) + " req/s", road.perSecond / reference.perSecond);
}

} // namespace

int main(int argc, char** argv) {
    // A missing argument, or one that atoi cannot read, gives 0, which stands for both standard
    // sizes.
    const int shares = argc > 1 ? std::atoi(argv[1]) : 0;
    const int seconds = argc > 2 ? std::atoi(argv[2]) : 10;
    try {
        if (shares <= 0 || shares == 1000) run(1000, seconds, 5);
        if (shares <= 0 || shares == 10000) run(10000, seconds, 30);
        // Any other count gets the goal of the standard size at or above it, or 30 ms beyond that:
        // 500 shares must meet 5 ms, 5,000 shares 30 ms.
        if (shares > 0 && shares != 1000 && shares != 10000) run(shares, seconds, shares <= 1000 ? 5 : 30);
    } catch (std::exception& e) {
        std::cerr << "getshares_benchmark: " << e.what() << std::endl;
        return 2;
    }
    return Bench::Report::get().exitStatus();
}
