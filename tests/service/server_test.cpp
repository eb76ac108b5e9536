// The service as a server among many peers: abusive requests, slow and idle peers, bursts, the
// connection cap, the deadlines, the answer cache and the bounded log.
#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <future>
#include <memory>
#include <thread>

#include "service_test_support.h"

namespace PlokSample::testing {
namespace {

using namespace std::chrono_literals;

// Generous bounds for what should take milliseconds: a loaded 2-core machine under a sanitizer
// must not fail them, a hang or a shut-out peer must.
constexpr auto kPromptly = 5s;

// The separator goes before each piece except the first, so none trails: Repeat("0-0", 3, ",")
// gives "0-0,0-0,0-0". Zero times gives an empty string.
std::string Repeat(std::string_view piece, std::size_t times, std::string_view separator = "") {
    std::string out;
    for (std::size_t i = 0; i < times; ++i) {
        out += (i == 0 ? "" : std::string(separator)) + std::string(piece);
    }
    return out;
}

// The first blank line ends the head, and the 4 skips its two line ends. An answer whose head
// never ends gives "" just as an answer without a body does, so a test that expects "" should
// check the status or a header as well.
std::string Body(const std::string& raw) {
    auto end = raw.find("\r\n\r\n");
    return end == std::string::npos ? "" : raw.substr(end + 4);
}

// A media folder with a 1000-byte stand-in for video/coral-1.mp4.
class ServerTest : public ServiceTest {
protected:
    // The files are written before the options are returned, so the folder is complete by the time
    // a service can be built from them.
    SampleServiceOptions Options() override {
        std::filesystem::create_directories(dir.Path() / "video");
        // The stream is a temporary: it is flushed and closed at the end of this statement. Binary
        // mode keeps the size at exactly 1000 bytes, which the range tests count on.
        std::ofstream(dir.Path() / "video/coral-1.mp4", std::ios::binary) << Video();
        std::filesystem::create_directories(dir.Path() / "images");
        // Only 20 bytes, so that the heads of a multipart answer outweigh the file itself in the
        // range test.
        std::ofstream(dir.Path() / "images/coral-1.jpg", std::ios::binary) << Video().substr(0, 20);
        SampleServiceOptions options;
        options.mediaDir = dir.Path();
        return options;
    }

    // Byte i is the letter at i % 26, so a slice taken from the wrong offset differs from the
    // expected one unless it is off by a multiple of 26. Offset 0 holds 'a' and offset 900 holds
    // 'q' (900 = 34 * 26 + 16).
    static std::string Video() {
        std::string bytes(1000, '\0');
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            bytes[i] = static_cast<char>('a' + i % 26);
        }
        return bytes;
    }

    // The request is the full text, with its own line ends and blank line, so a case can send
    // framing that an HTTP client library would not build. The answer comes back as one string,
    // which StatusOf, HeaderOf and Body take apart.
    std::string Exchange(const std::string& request) {
        return RawExchange(service->Port(), request);
    }

    TempDir dir;
};

TEST_F(ServerTest, AbusiveRequestsGetBoundedAnswers) {
    // Left open after "Range: ": a case appends the value, and `close` then ends that line.
    const std::string video = "GET /media/video/coral-1.mp4 HTTP/1.1\r\nHost: x\r\nRange: ";
    // Starts with a line end because it follows an unfinished header line, and ends with the blank
    // line that completes the head.
    const std::string close = "\r\nConnection: close\r\n\r\n";
    const std::string post = "POST /api/v2/reploks?access_token= HTTP/1.1\r\nHost: x\r\n";
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    // Several rows sit on either side of a limit. 16 ranges pass and 17 do not; the sixteen are
    // one byte long with a byte between them, so none overlap. The file's last byte is 999, so a
    // range from 1000 has nothing to send. 0-499, 100-599 and 200- join into 0-999. The million
    // lines of 26 bytes make a head of 26 MB. 2147483648 is one more than an int32 holds.
    const Case cases[] = {
        {"1000 ranges", video + "bytes=" + Repeat("0-", 1000, ",") + close, 416},
        {"17 ranges", video + "bytes=" + Repeat("0-0", 17, ",") + close, 416},
        {"a range past the end", video + "bytes=1000-1001" + close, 416},
        {"a range that ends before it starts", video + "bytes=20-10" + close, 416},
        {"overlapping ranges, merged", video + "bytes=0-499,100-599,200-" + close, 206},
        {"16 one-byte ranges",
         video +
             "bytes=0-0,2-2,4-4,6-6,8-8,10-10,12-12,14-14,16-16,18-18,20-20,22-22,24-24,26-"
             "26,28-28,30-30" +
             close,
         206},
        {"a head over 64 KB",
         "GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(70000, 'x') + close,
         431},
        {"a million header lines",
         "GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\n" +
             Repeat("X-Line: 0123456789abcdef\r\n", 1000000) + "\r\n",
         431},
        {"two Content-Length values",
         post + "Content-Type: application/json\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\n"
                "{}{}{}",
         400},
        {"a Content-Length that is no number", post + "Content-Length: 5x\r\n\r\n{}{}{", 400},
        {"a negative Content-Length", post + "Content-Length: -1\r\n\r\n", 400},
        {"Content-Length beside chunked",
         post + "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n0\r\n\r\n", 400},
        {"a body over 1 MB", post + "Content-Length: 2000000\r\n\r\n", 413},
        {"a page above int32",
         "GET /api/v2/timeline/hot?page=2147483648 HTTP/1.1\r\nHost: x" + close, 400},
        {"a page size above int32",
         "GET /api/v2/timeline/hot?per_page=99999999999 HTTP/1.1\r\nHost: x" + close, 400},
        {"the last int32 page",
         "GET /api/v2/timeline/hot?page=2147483647 HTTP/1.1\r\nHost: x" + close, 200},
    };
    for (const Case& c : cases) {
        // Names the row in a failure message, since every row fails on the same lines.
        SCOPED_TRACE(c.what);
        std::string raw = Exchange(c.request);
        EXPECT_EQ(StatusOf(raw), c.status) << raw.substr(0, 200);
        // Holds for every row, whatever its status: at most 2000 bytes of body, twice the media
        // file. Without merging, ranges that each cover most of the file would multiply what is
        // sent.
        EXPECT_LE(Body(raw).size(), 2 * Video().size());
    }
    // The service refused the head by itself, and still logged it.
    bool logged431 = false;
    // One matching entry is enough. Both 431 rows ask for this target, so the check does not tell
    // which of them was logged.
    for (const auto& entry : service->Requests()) {
        logged431 = logged431 || (entry.status == 431 && entry.target == "/api/v2/ploks/1001");
    }
    EXPECT_TRUE(logged431);

    // Takes the last row of the table, so the int32 page must stay last. The page number is valid
    // but far past the data: the answer repeats the number and holds an empty list. With more than
    // one entry a page, the offset of such a page no longer fits an int32, so it has to be
    // computed in a wider type.
    Json page = Json::parse(Body(Exchange(cases[std::size(cases) - 1].request)));
    EXPECT_EQ(page["page"], 2147483647);
    EXPECT_TRUE(page["ploks"].empty());
}

// Framing that a proxy in front could read otherwise than the service: each is refused, the
// connection closes, and what followed the head (here a whole second request) is never taken
// for a request of its own.
TEST_F(ServerTest, FramingThatAProxyWouldReadDifferentlyIsRefused) {
    // Complete and valid in itself, so a service that went on reading after the refused head would
    // answer it, and the second read below would see that.
    const std::string smuggled = "GET /api/v2/ploks/1002 HTTP/1.1\r\nHost: x\r\n\r\n";
    // Stops after the request line, without a Host, so that each row decides which header lines
    // follow.
    const std::string post = "POST /api/v2/reploks?access_token= HTTP/1.1\r\n";
    // The first line end closes the head, "0" is the final empty chunk, and the second request
    // follows directly. Each row must therefore end its last header line before appending this.
    const std::string body = "\r\n0\r\n\r\n" + smuggled;
    struct Case {
        const char* what;
        std::string request;
        int status;
    };
    const Case cases[] = {
        {"chunked, then gzip", post + "Host: x\r\nTransfer-Encoding: chunked, gzip\r\n" + body,
         400},
        {"chunked twice", post + "Host: x\r\nTransfer-Encoding: chunked, chunked\r\n" + body, 400},
        {"chunked on two lines",
         post + "Host: x\r\nTransfer-Encoding: chunked\r\nTransfer-Encoding: chunked\r\n" + body,
         400},
        {"an empty coding", post + "Host: x\r\nTransfer-Encoding: ,\r\n" + body, 400},
        // Without chunked last the body's length is unknown: 400 before any coding is looked at.
        {"only a coding it does not know",
         post + "Host: x\r\nTransfer-Encoding: xchunked\r\n" + body, 400},
        {"gzip, then chunked", post + "Host: x\r\nTransfer-Encoding: gzip, chunked\r\n" + body,
         501},
        {"chunked in HTTP/1.0",
         "POST /api/v2/reploks?access_token= HTTP/1.0\r\nTransfer-Encoding: chunked\r\n" + body,
         400},
        {"no Host", "GET /api/v2/ploks/1001 HTTP/1.1\r\n\r\n" + smuggled, 400},
        {"two Hosts", "GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\nHost: y\r\n\r\n" + smuggled,
         400},
        {"one Host twice",
         "GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\nHost: x\r\n\r\n" + smuggled, 400},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A connection for each row, as the refusal is expected to close it.
        Peer peer(service->Port());
        peer.Send(c.request);
        EXPECT_EQ(StatusOf(peer.ReadAnswer()), c.status);
        // The first read took the refusal. Anything that arrives now would be an answer to the
        // bytes after the head.
        EXPECT_EQ(peer.ReadAnswer(kPromptly), "") << "the smuggled request was answered";
        EXPECT_TRUE(peer.ClosedWithin(kPromptly));
    }
    // What stays allowed: one chunked coding in any letter case, and HTTP/1.0 without a Host.
    Peer chunked(service->Port());
    // The same trailing bytes as in the refused rows, but behind a body whose end is clear, so
    // here they are a proper second request and must be answered.
    chunked.Send(post + "Host: x\r\nTransfer-Encoding: Chunked\r\n\r\n0\r\n\r\n" + smuggled);
    // A 401 is about authorization, not framing, which shows that the body was accepted as
    // chunked. The connection stays open after it.
    EXPECT_EQ(StatusOf(chunked.ReadAnswer()), 401);
    EXPECT_EQ(StatusOf(chunked.ReadAnswer()), 200) << "a second request, pipelined";
    EXPECT_EQ(StatusOf(Exchange("GET /api/v2/ploks/1001 HTTP/1.0\r\n\r\n")), 200);
}

// An HTTP/1.0 client keeps its connection only when the answer says so; without that it waits
// for a close that never comes.
TEST_F(ServerTest, AnHttp10ClientIsToldWhetherItsConnectionIsKept) {
    Peer kept(service->Port());
    // The second round uses the same connection, which proves that it is really kept and not
    // merely announced as kept.
    for (int i = 0; i < 2; ++i) {
        kept.Send("GET /api/v2/ploks/1001 HTTP/1.0\r\nConnection: Keep-Alive\r\n\r\n");
        std::string answer = kept.ReadAnswer();
        EXPECT_EQ(StatusOf(answer), 200) << i;
        // The line ends on both sides make this match a whole header line, not part of another
        // value.
        EXPECT_NE(answer.find("\r\nConnection: keep-alive\r\n"), std::string::npos) << answer;
    }
    Peer plain(service->Port());
    plain.Send("GET /api/v2/ploks/1001 HTTP/1.0\r\n\r\n");
    std::string answer = plain.ReadAnswer();
    EXPECT_EQ(StatusOf(answer), 200);
    EXPECT_EQ(answer.find("keep-alive"), std::string::npos) << answer;
    EXPECT_TRUE(plain.ClosedWithin(kPromptly));
}

// JSON goes out gzip-encoded to a client that offers gzip, from the cache as when it is rendered;
// media files, small answers and other clients get what they got before.
TEST_F(ServerTest, JsonIsGzipEncodedForAClientThatOffersIt) {
    // The comparisons below need this page to stay the same for the whole test, so nothing here
    // may edit its entries.
    const std::string page = "/api/v2/timeline/tag/memes?page=1&per_page=25";
    // `headers` is either empty or made of whole lines that each end in a line end, because
    // "Connection: close" follows directly.
    auto get = [&](const std::string& target, const std::string& headers,
                   const char* method = "GET") {
        return Exchange(std::string(method) + " " + target + " HTTP/1.1\r\nHost: x\r\n" + headers +
                        "Connection: close\r\n\r\n");
    };
    // The reference for the comparisons below: unpacked gzip answers and refused encodings must
    // match this body byte for byte.
    const std::string plain = get(page, "");
    ASSERT_EQ(StatusOf(plain), 200);
    EXPECT_EQ(HeaderOf(plain, "Content-Encoding"), "");
    // Needed on the plain answer too: one URL has two forms, and a shared cache that stored this
    // one without Vary could hand it to a client with other wishes.
    EXPECT_EQ(HeaderOf(plain, "Vary"), "Accept-Encoding");
    for (const char* when : {"rendered", "from the cache"}) {
        SCOPED_TRACE(when);
        const std::string packed = get(page, "Accept-Encoding: br, gzip\r\n");
        EXPECT_EQ(HeaderOf(packed, "Content-Encoding"), "gzip");
        EXPECT_EQ(HeaderOf(packed, "Vary"), "Accept-Encoding");
        // The length counts the packed bytes. With the plain length, a client would wait for bytes
        // that never come.
        EXPECT_EQ(HeaderOf(packed, "Content-Length"), std::to_string(Body(packed).size()));
        EXPECT_EQ(Gunzip(Body(packed)), Body(plain));
        // A plain body of 10000 bytes has to pack to fewer than 2000.
        EXPECT_LT(Body(packed).size(), Body(plain).size() / 5);
    }
    const std::string packed = get(page, "Accept-Encoding: gzip\r\n");
    // HEAD must announce the length that GET would send, here the packed one, and send no body.
    // This also needs the same page to pack to the same length each time.
    const std::string head = get(page, "Accept-Encoding: gzip\r\n", "HEAD");
    EXPECT_EQ(HeaderOf(head, "Content-Length"), std::to_string(Body(packed).size()));
    EXPECT_EQ(Body(head), "");
    EXPECT_EQ(
        HeaderOf(get(page, "Accept-Encoding: br\r\nAccept-Encoding: gzip\r\n"), "Content-Encoding"),
        "gzip")
        << "every Accept-Encoding field counts";
    // Three ways to rule gzip out: by name with a weight of 0, by listing only identity, and
    // through a wildcard of weight 0 that covers gzip because the field does not name it.
    for (const char* refusal : {"gzip;q=0", "identity", "*;q=0, deflate"}) {
        const std::string raw = get(page, "Accept-Encoding: " + std::string(refusal) + "\r\n");
        EXPECT_EQ(HeaderOf(raw, "Content-Encoding"), "") << refusal;
        EXPECT_EQ(Body(raw), Body(plain)) << refusal;
    }

    // Rendered for each request, never cached.
    const std::string random =
        get("/api/v2/timeline/explore/random?page=1&per_page=25", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(HeaderOf(random, "Content-Encoding"), "gzip");
    // Checked by the number of entries asked for, not against an earlier body.
    EXPECT_EQ(Json::parse(Gunzip(Body(random)))["ploks"].size(), 25u);
    // Held back by a fault, and then answered as usual; cut short by one, as it would be sent.
    service->AddFault({"/api/v2/timeline/", FaultKind::Delay, 200, std::chrono::milliseconds(10)});
    EXPECT_EQ(Gunzip(Body(get(page, "Accept-Encoding: gzip\r\n"))), Body(plain));
    service->AddFault({"/api/v2/timeline/", FaultKind::TruncatedBody});
    const std::string truncated = get(page, "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(HeaderOf(truncated, "Content-Encoding"), "");
    // Cut to half of the plain body, rounded down: 101 bytes would leave 50. Since no encoding is
    // announced, the client sees broken JSON, not a broken gzip stream.
    EXPECT_EQ(Body(truncated), Body(plain).substr(0, Body(plain).size() / 2));

    const std::string media = get("/media/video/coral-1.mp4", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(Body(media), Video());
    EXPECT_EQ(HeaderOf(media, "Content-Encoding"), "");
    // Media has just one form, so a cache need not tell clients apart by what they accept.
    EXPECT_EQ(HeaderOf(media, "Vary"), "");
    const std::string small = get("/api/v2/ploks/nope", "Accept-Encoding: gzip\r\n");
    EXPECT_EQ(StatusOf(small), 404);
    EXPECT_EQ(HeaderOf(small, "Content-Encoding"), "");
}

TEST_F(ServerTest, RangesAreMergedAndSentInFileOrder) {
    const std::string whole = Video();
    auto get = [&](const char* range) {
        return client->Get("/media/video/coral-1.mp4", {{"Range", range}});
    };
    // Both ends of a range count: 0-499, 100-599 and 200-699 join into 0-699, which is 700 bytes.
    // As one range is left, it goes out as a plain 206 with its own Content-Range, not as
    // multipart.
    auto merged = get("bytes=0-499,100-599,200-699");
    ASSERT_TRUE(merged);
    EXPECT_EQ(merged->status, 206);
    EXPECT_EQ(merged->get_header_value("Content-Range"), "bytes 0-699/1000");
    EXPECT_EQ(merged->body, whole.substr(0, 700));

    // Asked for back to front, and with a space after the comma, which must be accepted. The parts
    // come in file order all the same.
    auto parts = get("bytes=900-949, 0-49");
    ASSERT_TRUE(parts);
    EXPECT_EQ(parts->status, 206);
    ASSERT_TRUE(parts->get_header_value("Content-Type").starts_with("multipart/byteranges"));
    // Searching for the label, the blank line and the 50 bytes as one string ties each label to
    // its own data. It also needs Content-Range to be the last header of its part.
    std::size_t first =
        parts->body.find("Content-Range: bytes 0-49/1000\r\n\r\n" + whole.substr(0, 50));
    std::size_t second =
        parts->body.find("Content-Range: bytes 900-949/1000\r\n\r\n" + whole.substr(900, 50));
    // Both must be found before they are compared: npos is the largest value, so a missing second
    // part would pass the order check.
    ASSERT_NE(first, std::string::npos);
    ASSERT_NE(second, std::string::npos);
    EXPECT_LT(first, second);

    // As parts, three bytes of a 20-byte file would weigh more than twice the file: it is sent
    // whole instead.
    auto small = client->Get("/media/images/coral-1.jpg", {{"Range", "bytes=0-0,5-5,10-10"}});
    ASSERT_TRUE(small);
    // Twice the file is 40 bytes. One "Content-Range: bytes 0-0/20" takes 27 already, and three
    // parts need three of them.
    EXPECT_EQ(small->status, 200);
    EXPECT_EQ(small->body, whole.substr(0, 20));
}

TEST_F(ServerTest, StopDoesNotWaitForIdlePeers) {
    Peer idle(service->Port());
    // Its request line is complete but its head is not, so the service is still waiting for more
    // when it is stopped.
    Peer halfway(service->Port());
    halfway.Send("GET /api/v2/ploks/1001 HTTP/1.1\r\n");
    auto started = std::chrono::steady_clock::now();
    service->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    EXPECT_TRUE(idle.ClosedWithin(kPromptly));
}

// 64 peers that hold a connection without finishing a request: a third idle, a third sending a
// head line by line, a third trickling a body. None of them may keep a normal client waiting.
TEST_F(ServerTest, SlowAndIdlePeersDoNotShutOthersOut) {
    // Held by pointer, so the vector can grow without moving a Peer.
    std::vector<std::unique_ptr<Peer>> peers;
    // By i % 3 this gives 22 idle peers, 21 with an unfinished head and 21 with one byte sent of a
    // 1000-byte body.
    for (int i = 0; i < 64; ++i) {
        peers.push_back(std::make_unique<Peer>(service->Port()));
        if (i % 3 == 1) {
            peers.back()->Send("GET /api/v2/timeline/hot HTTP/1.1\r\nHost: x\r\n");
        } else if (i % 3 == 2) {
            peers.back()->Send(
                "POST /api/v2/reploks?access_token= HTTP/1.1\r\nHost: x\r\n"
                "Content-Type: application/json\r\nContent-Length: 1000\r\n\r\n{");
        }
    }
    // Atomic because this thread writes it while the trickling thread reads it.
    std::atomic<bool> done{false};
    std::promise<void> trickling;
    std::thread trickle([&] {
        // After the start of this thread only it touches `peers`. Each header line ends itself but
        // never the head, and each space is one byte of the body: at ten a second the missing 999
        // take about 100 seconds, far longer than the probes should need.
        for (bool first = true; !done; first = false) {
            for (std::size_t i = 0; i < peers.size(); ++i) {
                if (i % 3 == 1) {
                    peers[i]->Send("X-Slow: 1\r\n");
                } else if (i % 3 == 2) {
                    peers[i]->Send(" ");
                }
            }
            // Only after the first full round, because setting a promise a second time throws.
            if (first) trickling.set_value();
            std::this_thread::sleep_for(100ms);  // the pace of a slow peer
        }
    });
    // The probes connect after every peer, so the server accepts them all before a probe (one
    // queue, first come first served); once each slow peer has sent more, the probes go.
    trickling.get_future().wait();
    // The checks in this loop are EXPECT, not ASSERT: an early return would destroy the running
    // thread before its join, which ends the whole program.
    for (int probe = 0; probe < 3; ++probe) {
        SCOPED_TRACE(probe);
        auto started = std::chrono::steady_clock::now();
        Peer fresh(service->Port());
        fresh.Send("GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\n\r\n");
        std::string answer = fresh.ReadAnswer(kPromptly);
        EXPECT_EQ(StatusOf(answer), 200);
        EXPECT_LT(std::chrono::steady_clock::now() - started, kPromptly);
    }
    // Must come before the join, or the loop never ends and the join never returns.
    done = true;
    trickle.join();
}

TEST_F(ServerTest, ABurstOfNewConnectionsIsAnsweredWhole) {
    std::vector<std::unique_ptr<Peer>> burst;
    // All 128 connections are open before the first request goes out, and all requests are out
    // before the first answer is read, so the service has to hold the whole burst at once.
    for (int i = 0; i < 128; ++i) {
        burst.push_back(std::make_unique<Peer>(service->Port()));
    }
    for (auto& peer : burst) {
        peer->Send("GET /api/v2/timeline/hot?page=1&per_page=3 HTTP/1.1\r\nHost: x\r\n\r\n");
    }
    int answered = 0;
    for (auto& peer : burst) {
        // Counted rather than checked one by one, so a failure tells how many were left without an
        // answer.
        answered += StatusOf(peer->ReadAnswer()) == 200 ? 1 : 0;
    }
    EXPECT_EQ(answered, 128);
}

// A peer that pipelines two requests in one write gets two answers, in order.
TEST_F(ServerTest, PipelinedRequestsAreAnsweredInOrder) {
    Peer peer(service->Port());
    peer.Send(
        "GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\n\r\n"
        "GET /api/v2/ploks/nope HTTP/1.1\r\nHost: x\r\n\r\n");
    // The two targets give different statuses, so swapped answers would show. Each read has to
    // stop at the end of one answer and leave the next for the following call.
    EXPECT_EQ(StatusOf(peer.ReadAnswer()), 200);
    EXPECT_EQ(StatusOf(peer.ReadAnswer()), 404);
}

TEST_F(ServerTest, ABodyAnnouncedWithExpectWaitsForContinue) {
    Peer peer(service->Port());
    const std::string body = R"({"replok_to_id":"1001","channel_id":"101"})";
    // Only the head is sent, with the length of a body still to come. If the service waited for
    // that body before saying 100, both sides would wait for each other.
    peer.Send("POST /api/v2/reploks?access_token=" + service->IssueToken() +
              " HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\nExpect: 100-continue\r\n"
              "Content-Length: " +
              std::to_string(body.size()) + "\r\n\r\n");
    EXPECT_EQ(StatusOf(peer.ReadAnswer()), 100);
    peer.Send(body);
    // 201 shows that the body sent after the 100 was joined to the head that announced it.
    EXPECT_EQ(StatusOf(peer.ReadAnswer()), 201);
}

TEST_F(ServerTest, AnEditShowsInTheNextPageAndEveryHitIsLogged) {
    const std::string page = "/api/v2/timeline/tag/cats?page=1&per_page=5";
    // Used letter for letter in each request and in the count at the end, because the log is
    // compared by the whole target.
    Json before = GetJson(page);
    ASSERT_EQ(GetJson(page), before);  // from the cache now
    // The id has to be a JSON number: dump() then gives its bare digits, while a string would
    // bring its quotes into the path.
    const std::string id = before["ploks"][0]["id"].dump();
    // The form key is the encoded plok[title]. The entry edited is the first of the cached page,
    // so a stale page would show the old title.
    auto edit = client->Post(
        ("/api/v2/ploks/" + id + "/update_info?access_token=" + service->IssueToken()).c_str(),
        "plok%5Btitle%5D=Renamed", "application/x-www-form-urlencoded");
    ASSERT_TRUE(edit);
    ASSERT_EQ(edit->status, 200);
    // Same target as before, so an answer that stayed in the cache past the edit would fail here.
    Json after = GetJson(page);
    EXPECT_EQ(after["ploks"][0]["title"], "Renamed");
    EXPECT_EQ(GetJson("/api/v2/ploks/" + id)["title"], "Renamed");
    // Another query of the same route is another answer.
    EXPECT_EQ(GetJson("/api/v2/timeline/tag/cats?page=1&per_page=2")["ploks"].size(), 2u);

    std::vector<std::string> targets;
    for (const auto& entry : service->Requests()) {
        targets.push_back(entry.target);
    }
    // The first read, the repeat and the read after the edit. If hits from the cache went
    // unlogged, the count would be 2. The request with per_page=2 is a different string and does
    // not count.
    EXPECT_EQ(std::count(targets.begin(), targets.end(), page), 3);
}

TEST(RequestLogTest, KeepsTheLastEntriesAndCutsLongTargets) {
    SampleServiceOptions options;
    options.requestLogCapacity = 5;
    SampleService service(options);
    service.Start();
    httplib::Client client("127.0.0.1", service.Port());
    // With the long one below this makes nine requests for five places. 1001 to 1004 drop out, so
    // the log starts at 1005, holds 1008 at index 3 and the long target at index 4.
    for (int i = 0; i < 8; ++i) {
        client.Get("/api/v2/ploks/" + std::to_string(1001 + i));
    }
    client.Get("/api/v2/ploks/" + std::string(5000, 'x'));
    auto log = service.Requests();
    ASSERT_EQ(log.size(), 5u);
    EXPECT_EQ(log[0].target, "/api/v2/ploks/1005");
    EXPECT_EQ(log[3].target, "/api/v2/ploks/1008");
    // The target has 5014 characters. Its first 2048 are kept, and "..." marks the cut, which
    // gives 2051.
    EXPECT_EQ(log[4].target.size(), 2048u + 3);
    EXPECT_TRUE(log[4].target.ends_with("xxx..."));
}

// A test waits for a request on the log's signal rather than polling for it: a request logged
// before the wait counts, and one that comes during it ends it, however many come before it.
TEST(RequestLogTest, AwaitRequestFindsWhatWasLoggedAndWakesForWhatComes) {
    SampleServiceOptions options;
    options.requestLogCapacity = 3;
    SampleService service(options);
    service.Start();
    auto target = [](int id) { return "/api/v2/ploks/" + std::to_string(id); };
    auto is = [&](int id) {
        // The wanted target is built once and stored in the predicate, so the predicate does not
        // depend on `id` after this call returns.
        return [want = target(id)](const LoggedRequest& r) { return r.target == want; };
    };
    httplib::Client client("127.0.0.1", service.Port());
    client.Get(target(1001));
    // With no time to wait, this holds only if a request is logged before its client has the
    // answer.
    EXPECT_TRUE(service.AwaitRequest(is(1001), 0ms)) << "logged before the wait";
    EXPECT_FALSE(service.AwaitRequest(is(1002), 50ms)) << "never sent";
    // Sends seven requests into a log of three from another thread, so they arrive while the main
    // thread waits. Entries drop out meanwhile, so the wait cannot go by a position or a count in
    // the log.
    std::thread later([&] {
        httplib::Client other("127.0.0.1", service.Port());
        for (int id = 1002; id <= 1008; ++id) other.Get(target(id));
    });
    // 60 seconds is just an upper bound: the wait ends when 1008 is logged.
    EXPECT_TRUE(service.AwaitRequest(is(1008), 60s)) << "the last of several, past the capacity";
    // Joined before the clearing, so that no request of this thread can reach the log after it.
    later.join();
    service.ClearRequests();
    EXPECT_FALSE(service.AwaitRequest(is(1008), 0ms)) << "cleared";
    client.Get(target(1001));
    // 1001 was logged once before, but that entry was cleared, so only the new request can satisfy
    // this.
    EXPECT_TRUE(service.AwaitRequest(is(1001), 60s)) << "logged after the clearing";
}

class CapTest : public ServiceTest {
protected:
    // A cap small enough to fill with a handful of peers.
    SampleServiceOptions Options() override {
        SampleServiceOptions options;
        options.maxConnections = 4;
        return options;
    }
};

TEST_F(CapTest, ConnectionsPastTheCapGetA503AndTheSlotComesBack) {
    std::vector<std::unique_ptr<Peer>> held;
    // These four send nothing: an open connection takes a slot by itself, without any request.
    for (int i = 0; i < 4; ++i) {
        held.push_back(std::make_unique<Peer>(service->Port()));
    }
    Peer extra(service->Port());
    extra.Send("GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\n\r\n");
    std::string refused = extra.ReadAnswer();
    EXPECT_EQ(StatusOf(refused), 503) << refused;
    // The refused client has to know that this connection is of no further use and that it must
    // connect again.
    EXPECT_NE(refused.find("Connection: close"), std::string::npos);

    // Destroying the Peer gives up its connection, while the other three keep theirs.
    held.pop_back();
    int status = 0;
    // The service notices the closed connection in its own time, so a 503 is still possible at
    // first and the request is repeated until it gets 200 or the time is up. Each try asks for a
    // close, so that it does not hold on to the slot it was given.
    for (auto until = std::chrono::steady_clock::now() + kPromptly;
         status != 200 && std::chrono::steady_clock::now() < until;) {
        status = StatusOf(
            RawExchange(service->Port(),
                        "GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n"));
    }
    EXPECT_EQ(status, 200);
}

class DeadlineTest : public ServiceTest {
protected:
    // Short enough to keep the test quick, yet several times the 50 ms between two drips.
    SampleServiceOptions Options() override {
        SampleServiceOptions options;
        options.headDeadline = 300ms;
        options.bodyDeadline = 300ms;
        return options;
    }
};

// The deadlines are whole: a peer that sends a little well within any per-read time-out, but
// never finishes, is still closed.
TEST_F(DeadlineTest, HeadAndBodyDeadlinesAreWholeNotPerRead) {
    struct Case {
        const char* what;
        std::string start;
        std::string drip;
    };
    // No row can finish within the loop: a drip never ends the head, and the body lacks 100000
    // bytes. About 100 drips of 8 bytes fit into five seconds, so the head also stays far below
    // the size limit, and it is the deadline that must close it. The last row sends empty strings.
    const Case cases[] = {
        {"a head line by line", "GET /api/v2/ploks/1001 HTTP/1.1\r\nHost: x\r\n", "X-A: b\r\n"},
        {"a body byte by byte",
         "POST /api/v2/reploks HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n", "x"},
        {"nothing at all", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        Peer peer(service->Port());
        peer.Send(c.start);
        bool closed = false;
        for (auto until = std::chrono::steady_clock::now() + kPromptly;
             !closed && std::chrono::steady_clock::now() < until;) {
            // A failed send and a close seen while waiting both count. The 50 ms wait also sets
            // the pace: about six drips fit before the deadline of 300 ms, and a time-out that
            // restarted with each read would never run out.
            closed = !peer.Send(c.drip) || peer.ClosedWithin(50ms);
        }
        EXPECT_TRUE(closed);
    }
}

}  // namespace
}  // namespace PlokSample::testing
