// The ranged transfer object against a loopback recording server: range
// arithmetic, the headers of every chunk, resume, progress, abort, failures.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <stdexcept>
#include <thread>

#include "common/Log.h"
#include "common/Types.h"
#include "tests/transport/RecordingServer.h"
#include "tests/transport/TestSupport.h"
#include "transport/DownloadObject.h"
#include "transport/WebDav.h"

using namespace tarnhold;
using namespace tarnhold::testing;

namespace {

using Headers = std::vector<std::pair<std::string, std::string>>;
// The literal ranges in the tests below assume 524288 bytes per chunk, so a change of CHUNK_SIZE
// means changing them and kThreeChunks too.
constexpr std::uint64_t kChunk = CDownloadObject::CHUNK_SIZE;
constexpr std::uint64_t kThreeChunks = 1048577;  // 2 full chunks and 1 byte

// Leaves out Host, User-Agent and Authorization, which the tests check apart where they matter.
// Content-Length stays only for GET, where it is part of the expected list; for PUT it varies with
// the chunk and is compared on its own. The order of arrival is kept, so comparing the result with
// a list also checks the order of the headers.
Headers callerHeaders(const RecordedRequest& r) {
  Headers out;
  for (const auto& h : r.headers)
    if (h.first != "Host" && h.first != "User-Agent" && h.first != "Authorization" &&
        (h.first != "Content-Length" || r.method == "GET"))
      out.push_back(h);
  return out;
}

// The members are destroyed in reverse order: transfer goes before the server it talks to, and the
// server before files, which its handler reads. Keep that order when adding members.
class DownloadObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    clearProxyEnvironment();
    files.content = patternBytes(kThreeChunks);
    // The handler calls files anew for each request, so a test may change files.content,
    // files.etag or files.putAnswerHeaders after SetUp and later answers follow.
    server = std::make_unique<RecordingServer>([this](const RecordedRequest& r) { return files(r); });
    transfer.SetAccount("OEM1", "user@x.jp", "secret", "PC01");
  }
  TempDir dir;
  RangedFiles files;
  std::unique_ptr<RecordingServer> server;
  CDownloadObject transfer;
  ProgressRecorder progress;
};

}  // namespace

// One stream: every range on the one kept connection, each after the last.
TEST_F(DownloadObjectTest, DownloadMovesThreeChunksWithTheirHeaders) {
  transfer.setDownloadStreams(1);
  std::string local = dir.path("17");
  std::string raw;
  int rc = transfer.Download(server->url("/zovoda/webdav/root/a.bin"), local, kThreeChunks, "F1", 0, &progress, 17,
                             "R1", &raw);
  // The result of a finished download is the HTTP status of its ranges, not a zero for success.
  ASSERT_EQ(rc, 206);
  EXPECT_EQ(readFile(local), files.content);
  auto got = server->requests();
  ASSERT_EQ(got.size(), 3u);
  const char* ranges[] = {"bytes=0-524287", "bytes=524288-1048575", "bytes=1048576-1048576"};
  // The last range starts and ends at 1048576: two full chunks cover bytes 0 to 1048575, and the
  // one byte left is a range of its own.
  for (size_t i = 0; i < 3; ++i) {
    Headers expect = {{"Content-Length", "0"}, {"Range", ranges[i]}};
    // If-Range carries the previous chunk's entity tag, from the second on.
    if (i > 0) expect.push_back({"If-Range", files.etag});
    // These follow If-Range directly, so the whole list, order included, must match what was sent.
    expect.insert(expect.end(), {{"Connection", "Keep-Alive"},
                                 {"zovoda-oem-id", "OEM1"},
                                 {"zovoda-ope-src", "PC01"},
                                 {"zovoda-file-id", "F1"},
                                 {"zovoda-real-file-id", "R1"}});
    EXPECT_EQ(got[i].method, "GET");
    EXPECT_EQ(got[i].target, "/zovoda/webdav/root/a.bin");
    EXPECT_EQ(callerHeaders(got[i]), expect) << "chunk " << i;
    EXPECT_EQ(got[i].header("Authorization"), basicAuthorization("user@x.jp", "secret"));
    EXPECT_EQ(got[i].header("User-Agent"), "Tarnhold@Disk Client");
    EXPECT_EQ(got[i].connection, 1) << "chunks share one kept-alive connection";
  }
  // A DoneCall holds the id given to Download, the bytes done so far, the offset of the chunk just
  // finished and the total. The second one reads 1048576 done, chunk from 524288, of 1048577.
  EXPECT_EQ(progress.doneCalls, (std::vector<DoneCall>{{17, kChunk, 0, kThreeChunks},
                                                       {17, 2 * kChunk, kChunk, kThreeChunks},
                                                       {17, kThreeChunks, 2 * kChunk, kThreeChunks}}));
  // The raw text is the header block of the last answer, as its Content-Range shows, from the
  // status line up to and including the empty line. A search with rfind from position 0 is a test
  // for a prefix.
  EXPECT_EQ(raw.rfind("HTTP/1.1 206 Partial Content\r\n", 0), 0u);
  EXPECT_NE(raw.find("Content-Range: bytes 1048576-1048576/1048577\r\n"), std::string::npos);
  EXPECT_EQ(raw.substr(raw.size() - 4), "\r\n\r\n");
}

// The padding alone is 9000 bytes. The transfer itself must still succeed; only the copy of the
// headers is given up.
TEST_F(DownloadObjectTest, AHeaderBlockLongerThanItsBufferIsNotHandedOut) {
  RecordingServer chatty([&](const RecordedRequest& r) {
    Reply reply = files(r);
    reply.headers.push_back({"X-Padding", std::string(9000, 'p')});
    return reply;
  });
  // A value from before the call, so that an empty string afterwards proves the output was cleared
  // and not merely left alone.
  std::string raw = "stale";
  files.content = "abc";
  ASSERT_EQ(transfer.Download(chatty.url("/x"), dir.path("f"), 3, "F", 0, nullptr, 1, "R", &raw), 206);
  EXPECT_EQ(raw, "");
  EXPECT_EQ(readFile(dir.path("f")), "abc");
}

// The real file id R1 is passed, yet it is not sent either: an empty file id switches off the
// whole group of zovoda headers, the OEM id and the operation source included.
TEST_F(DownloadObjectTest, WithoutFileIdNoZovodaHeadersAndNoProgressObjectNeeded) {
  std::string local = dir.path("f");
  ASSERT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "", 0, nullptr, 1, "R1"), 206);
  EXPECT_EQ(readFile(local), files.content);
  for (const auto& r : server->requests())
    for (const auto& h : r.headers) EXPECT_EQ(h.first.rfind("zovoda-", 0), std::string::npos) << h.first;
}

// If-Range needs an entity tag from an earlier answer of the same call. The first request of a
// resumed call has none, so it goes out with the range alone.
TEST_F(DownloadObjectTest, ResumeStartsAtTheChunkOfTheOffsetWithoutIfRange) {
  std::string local = dir.path("f");
  // Two full chunks on disk match the offset passed below, which leaves just the last byte to
  // fetch.
  writeFile(local, files.content.substr(0, 2 * kChunk));
  ASSERT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", 2 * kChunk, &progress, 5, "R"), 206);
  auto got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].header("Range"), "bytes=1048576-1048576");
  EXPECT_FALSE(got[0].hasHeader("If-Range"));
  EXPECT_EQ(readFile(local), files.content);
  // The offset reported is that of the resumed chunk, and the bytes done include what the file
  // held before the call.
  EXPECT_EQ(progress.doneCalls, (std::vector<DoneCall>{{5, kThreeChunks, 2 * kChunk, kThreeChunks}}));
}

// An entry queued again while an older attempt still reported its ranges
// may name an offset its new cache file does not hold: only what the file
// holds is kept, never a hole at its start.
TEST_F(DownloadObjectTest, AResumeStartsNoFurtherThanTheCacheFileHolds) {
  std::string local = dir.path("f");
  writeFile(local, files.content.substr(0, kChunk));
  // The caller names 1048576, but the file holds 524288 bytes, so the call starts at the second
  // chunk and needs two requests.
  ASSERT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", 2 * kChunk, &progress, 5, "R"), 206);
  ASSERT_EQ(server->requests().size(), 2u);
  EXPECT_EQ(server->requests()[0].header("Range"), "bytes=524288-1048575");
  EXPECT_EQ(readFile(local), files.content);
  ::unlink(local.c_str());
  // With the file gone nothing is held, and the same offset now leads back to byte 0. Index 2
  // below is the first request of this call, after the two of the call before.
  ASSERT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", 2 * kChunk, &progress, 5, "R"), 206);
  EXPECT_EQ(server->requests()[2].header("Range"), "bytes=0-524287");
  EXPECT_EQ(readFile(local), files.content);
}

// The cache file was removed and made anew while the download wrote it
// (its entry queued again): what was fetched went into a file nobody reads,
// so the download does not count as done.
TEST_F(DownloadObjectTest, ADownloadWhoseCacheFileWasReplacedIsNotDone) {
  std::string local = dir.path("f");
  // The hook runs inside Download, between two ranges, so the replacement happens while the
  // transfer is still under way.
  progress.onDone = [&](const DoneCall& call) {
    // Only the report of the first range replaces the file; doing it again on later reports would
    // add nothing.
    if (call.offset != 0) return;
    ::unlink(local.c_str());
    // The path is the same, but it now names a different file from the one the download began
    // with.
    writeFile(local, "");
  };
  EXPECT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", 0, &progress, 5, "R"), kResultAborted);
  // The new file stays empty: the later ranges did not go into it by way of its path.
  EXPECT_EQ(readFile(local), "");
}

// An offset equal to the size leaves nothing to fetch, but the caller still needs a server status.
// The last chunk is therefore asked for again: for 1048577 bytes that is the single byte at
// 1048576.
TEST_F(DownloadObjectTest, OffsetsAtOrPastTheEndStillEndWithAnAnswer) {
  std::string local = dir.path("f");
  writeFile(local, files.content);
  ASSERT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", kThreeChunks, &progress, 1, "R"), 206);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].header("Range"), "bytes=1048576-1048576");
  EXPECT_EQ(readFile(local), files.content);
  // The content got shorter than what was fetched before: from the start.
  files.content = "short";
  // The file on disk still holds 1048577 bytes here. Ending with exactly five bytes shows that the
  // old length was cut as well as the start overwritten.
  ASSERT_EQ(transfer.Download(server->url("/x"), local, 5, "F", kThreeChunks, &progress, 1, "R"), 206);
  EXPECT_EQ(server->requests()[1].header("Range"), "bytes=0-4");
  EXPECT_EQ(readFile(local), "short");
}

// No byte range can describe an empty entity, so the call makes the file by itself and returns 200
// without asking the server. Progress is not reported either, unlike the upload of an empty file.
TEST_F(DownloadObjectTest, ZeroLengthCreatesAnEmptyFileWithoutARequest) {
  std::string local = dir.path("empty");
  EXPECT_EQ(transfer.Download(server->url("/x"), local, 0, "F", 0, &progress, 1, ""), 200);
  struct stat st;
  ASSERT_EQ(::stat(local.c_str(), &st), 0);
  EXPECT_EQ(st.st_size, 0);
  // Only the owner may read or write the cache file; the mask removes the file type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  // An older content in the cache file goes too.
  writeFile(local, "old content");
  EXPECT_EQ(transfer.Download(server->url("/x"), local, 0, "F", 0, &progress, 1, ""), 200);
  EXPECT_EQ(readFile(local), "");
  EXPECT_TRUE(server->requests().empty());
  EXPECT_TRUE(progress.doneCalls.empty());
}

// A single stream makes the count of requests exact. With several, later ranges could already be
// on their way when the refusal arrives.
TEST_F(DownloadObjectTest, AnErrorStatusEndsTheDownloadAtThatChunk) {
  transfer.setDownloadStreams(1);
  // The status comes back to the caller unchanged, whether it is a client or a server error; none
  // of these is turned into a result code of the transfer's own.
  for (int status : {416, 404, 401, 503}) {
    RecordingServer failing([&](const RecordedRequest& r) {
      if (r.header("Range") == "bytes=524288-1048575") {
        Reply reply;
        reply.status = status;
        reply.reason = "No";
        reply.body = "error page";
        return reply;
      }
      return files(r);
    });
    // A recorder for each round, so that the count of one report below is not mixed with those of
    // earlier statuses.
    ProgressRecorder p;
    EXPECT_EQ(transfer.Download(failing.url("/x"), dir.path("f"), kThreeChunks, "F", 0, &p, 1, "R"), status);
    EXPECT_EQ(failing.requests().size(), 2u) << "nothing after the refused chunk";
    EXPECT_EQ(p.doneCalls.size(), 1u);
  }
}

// Several streams: the first range alone (it names the entity tag), then
// the others at once, each with that tag; the progress is the contiguous
// part done, in order, whatever order the answers come in. Range 1 is
// answered only once range 4 has arrived: one range after the other would
// wait here until the handler gives up.
TEST_F(DownloadObjectTest, AParallelDownloadHasRangesInFlightAtOnceAndReportsInOrder) {
  // 4194305 bytes, which makes nine ranges, the last of them one byte long.
  constexpr std::uint64_t kSize = 8 * kChunk + 1;
  files.content = patternBytes(kSize);
  // The handler runs on several server threads at once here, so the two flags are shared under
  // this lock.
  std::mutex lock;
  std::condition_variable arrived;
  bool fourthArrived = false, overlapped = false;
  RecordingServer parallel([&](const RecordedRequest& r) {
    std::string range = r.header("Range");
    // The hyphen after the number makes the match exact: "bytes=2097152-" cannot match a start
    // that merely begins with the same digits.
    if (range.rfind("bytes=" + std::to_string(4 * kChunk) + "-", 0) == 0) {
      std::lock_guard<std::mutex> g(lock);
      fourthArrived = true;
      arrived.notify_all();
    }
    if (range.rfind("bytes=" + std::to_string(kChunk) + "-", 0) == 0) {
      std::unique_lock<std::mutex> g(lock);
      // wait_for returns the value of the predicate, so overlapped stays false if the 20 seconds
      // run out. The lock is released while waiting, which lets the thread serving range 4 set its
      // flag.
      overlapped = arrived.wait_for(g, std::chrono::seconds(20), [&] { return fourthArrived; });
    }
    return files(r);
  });
  transfer.setDownloadStreams(4);
  std::string local = dir.path("p");
  ASSERT_EQ(transfer.Download(parallel.url("/x"), local, kSize, "F", 0, &progress, 3, "R"), 206);
  EXPECT_TRUE(overlapped) << "range 1 was not in flight beside range 4";
  // Compared inside EXPECT_TRUE, a mismatch does not print four megabytes of content as EXPECT_EQ
  // would.
  EXPECT_TRUE(readFile(local) == files.content);
  auto got = parallel.requests();
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(got[0].header("Range"), "bytes=0-524287");
  EXPECT_FALSE(got[0].hasHeader("If-Range"));
  // Index 0 is surely the first range, because it is sent alone. The others may arrive in any
  // order, so only what they have in common is checked.
  for (size_t i = 1; i < got.size(); ++i) EXPECT_EQ(got[i].header("If-Range"), files.etag) << i;
  EXPECT_LE(parallel.connectionCount(), 4);
  std::vector<DoneCall> inOrder;
  // The end of the last range is capped at the size: for k = 8 the chunk would end at 4718592, but
  // 4194305 is reported, with offset 4194304.
  for (std::uint64_t k = 0; k < 9; ++k) inOrder.push_back({3, std::min(kSize, (k + 1) * kChunk), k * kChunk, kSize});
  EXPECT_EQ(progress.doneCalls, inOrder);
}

// A range refused in the middle ends the call with its status; only the
// part before it counts as done (ranges fetched past it are fetched again),
// and the next call resumes there and completes the file. An abort ends it
// the same way, with 1005.
TEST_F(DownloadObjectTest, AParallelDownloadStopsAtTheFirstGapAndTheNextCallResumes) {
  constexpr std::uint64_t kSize = 6 * kChunk;
  files.content = patternBytes(kSize);
  bool refuse = true;
  RecordingServer failing([&](const RecordedRequest& r) {
    // Range 3 starts at 1572864. It is refused until the flag is cleared, so the same server can
    // serve the resumed call.
    if (refuse && r.header("Range").rfind("bytes=" + std::to_string(3 * kChunk) + "-", 0) == 0) {
      Reply reply;
      reply.status = 503;
      reply.reason = "Busy";
      return reply;
    }
    return files(r);
  });
  transfer.setDownloadStreams(4);
  std::string local = dir.path("g");
  EXPECT_EQ(transfer.Download(failing.url("/x"), local, kSize, "F", 0, &progress, 1, "R"), 503);
  ASSERT_FALSE(progress.doneCalls.empty());
  // Ranges 0 to 2 are the contiguous part. Ranges 4 and 5 may have arrived as well, but counting
  // them would let a resume skip the gap at range 3.
  EXPECT_EQ(progress.doneCalls.back().done, 3 * kChunk);
  refuse = false;
  // The last reported value is what an owner would store, and it is the right offset for the next
  // call as it stands.
  std::uint64_t resumeAt = progress.doneCalls.back().done;
  EXPECT_EQ(transfer.Download(failing.url("/x"), local, kSize, "F", resumeAt, &progress, 1, "R"), 206);
  EXPECT_TRUE(readFile(local) == files.content);
  EXPECT_EQ(progress.doneCalls.back().done, kSize);

  RecordingServer slow([&](const RecordedRequest& r) {
    Reply reply = files(r);
    // Range 2 is held back so long that the abort arrives while it is still missing.
    if (r.header("Range").rfind("bytes=" + std::to_string(2 * kChunk) + "-", 0) == 0) reply.delayMs = 5000;
    return reply;
  });
  // A new recorder, since the other one already holds reports that reach the full size.
  ProgressRecorder stopped;
  std::thread stopper([&] {
    // Waiting for four requests makes sure that the parallel phase has begun; an abort before
    // Download starts would be cleared by the call itself.
    slow.waitForRequests(4);
    transfer.abort();
  });
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer.Download(slow.url("/x"), dir.path("a"), kSize, "F", 0, &stopped, 1, "R"), kResultAborted);
  // Less than the five seconds of delay: the abort must break off the wait for range 2, not just
  // be noticed after its answer.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(4000));
  stopper.join();
  // Range 2 never completed, so no report may go beyond the 1048576 bytes before it, even if range
  // 3 or a later one was fetched.
  for (const DoneCall& c : stopped.doneCalls) EXPECT_LE(c.done, 2 * kChunk) << "nothing past the gap";
}

// A tag of 31 characters is sent back as If-Range, one of 32 is not sent at all. It is dropped
// whole, because a shortened tag would never match and the server would answer with the full
// entity. The download completes in both cases.
TEST_F(DownloadObjectTest, LongEntityTagIsDropped) {
  for (size_t length : {31u, 32u}) {
    files.etag = std::string(length, 'e');
    RecordingServer tagged([&](const RecordedRequest& r) { return files(r); });
    ASSERT_EQ(transfer.Download(tagged.url("/x"), dir.path("f"), kThreeChunks, "F", 0, nullptr, 1, "R"), 206);
    auto got = tagged.requests();
    ASSERT_EQ(got.size(), 3u);
    for (size_t i = 1; i < 3; ++i) {
      if (length == 31) {
        EXPECT_EQ(got[i].header("If-Range"), std::string(31, 'e'));
      } else {
        EXPECT_FALSE(got[i].hasHeader("If-Range"));
      }
    }
  }
}

TEST_F(DownloadObjectTest, AnAnswerWithoutTheRequestedRangeIsNotWritten) {
  // The entity changed between chunks: If-Range does not match and the
  // server sends the whole new entity with 200. Writing it at the chunk's
  // offset would corrupt the file.
  RecordingServer changing([&](const RecordedRequest& r) {
    Reply reply = files(r);
    // The tag is shared with the other server threads, since ranges after the first can be asked
    // for at the same time.
    std::lock_guard<std::mutex> lock(files.mutex);
    files.etag = "\"etag-2\"";
    return reply;
  });
  std::string local = dir.path("f");
  EXPECT_EQ(transfer.Download(changing.url("/x"), local, kThreeChunks, "F", 0, &progress, 1, "R"), kResultNoAnswer);
  EXPECT_EQ(progress.doneCalls.size(), 1u);
  // The first chunk stays on disk: it was valid when written, and the refused answers changed
  // neither its content nor the length of the file.
  EXPECT_EQ(readFile(local), files.content.substr(0, kChunk));

  // A server that ignores ranges: a file of one chunk may come back whole
  // with 200; a longer one may not.
  RecordingServer whole([&](const RecordedRequest&) {
    Reply reply;
    reply.body = files.content;
    return reply;
  });
  // The file still holds the chunk from the call before. Finding it unchanged shows that even a
  // download from offset 0 does not empty the file before a usable answer has come.
  EXPECT_EQ(transfer.Download(whole.url("/x"), local, kThreeChunks, "F", 0, nullptr, 1, "R"), kResultNoAnswer);
  EXPECT_EQ(readFile(local), files.content.substr(0, kChunk)) << "nothing written";
  // Ten bytes, as the size passed below says. The one range covers the whole file, so a 200 with
  // the full body is exactly what was asked for.
  files.content = "small file";
  EXPECT_EQ(transfer.Download(whole.url("/x"), local, 10, "F", 0, nullptr, 1, "R"), 200);
  EXPECT_EQ(readFile(local), "small file");
}

TEST_F(DownloadObjectTest, ACutConnectionIsATemporaryFailureAndTheNextCallResumes) {
  // The ranges are asked for on several connections at once, each served
  // on a thread of its own.
  std::atomic<bool> cut{true};
  RecordingServer cutting([&](const RecordedRequest& r) {
    Reply reply = files(r);
    // The exchange runs only for the matching range, so other ranges do not use up the cut. It
    // yields true once: the first answer breaks off, and the same range is served in full in the
    // next call.
    if (r.header("Range") == "bytes=524288-1048575" && cut.exchange(false)) reply.cutAfter = 100000;
    return reply;
  });
  std::string local = dir.path("f");
  EXPECT_EQ(transfer.Download(cutting.url("/x"), local, kThreeChunks, "F", 0, &progress, 1, "R"), kResultNoAnswer);
  // The last range may have been fetched on another connection, but it lies past the cut one and
  // is not reported.
  ASSERT_EQ(progress.doneCalls.size(), 1u);
  std::uint64_t resumeAt = progress.doneCalls.back().done;
  EXPECT_EQ(transfer.Download(cutting.url("/x"), local, kThreeChunks, "F", resumeAt, &progress, 1, "R"), 206);
  EXPECT_EQ(readFile(local), files.content);
}

// The second answer is held back for three seconds and the call must return within two, so abort()
// has to interrupt a wait for the server as well as the reading of a body.
TEST_F(DownloadObjectTest, AbortFromAnotherThreadStopsAfterTheBlockInHand) {
  transfer.setDownloadStreams(1);  // one range after the other (parallel: the gap test)
  RecordingServer slow([&](const RecordedRequest& r) {
    Reply reply = files(r);
    if (r.header("Range") == "bytes=524288-1048575") reply.delayMs = 3000;
    return reply;
  });
  std::thread stopper([&] {
    // The second request has arrived, so the first range is finished and reported, and the
    // transfer is now waiting for the delayed answer.
    slow.waitForRequests(2);
    transfer.abort();
  });
  std::string local = dir.path("f");
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(transfer.Download(slow.url("/x"), local, kThreeChunks, "F", 0, &progress, 1, "R"), kResultAborted);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(2000));
  stopper.join();
  ASSERT_EQ(progress.doneCalls.size(), 1u) << "the interrupted chunk is not reported";
  // The flag is cleared by the next call, which resumes at the last report.
  EXPECT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", progress.doneCalls.back().done, &progress,
                              1, "R"),
            206);
  EXPECT_EQ(readFile(local), files.content);
}

TEST_F(DownloadObjectTest, AbortDuringTheBodyStopsWithinOneBlock) {
  transfer.setDownloadStreams(1);  // one range after the other (parallel: the gap test)
  std::string local = dir.path("f");
  // The first setDoneSize raises the flag: the body of chunk 2 is not written.
  progress.onDone = [&](const DoneCall&) { transfer.mAbortFlag = 1; };
  EXPECT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", 0, &progress, 1, "R"), kResultAborted);
  EXPECT_EQ(progress.doneCalls.size(), 1u);
  // Exactly one chunk: not a single block of the second body reached the file.
  EXPECT_EQ(readFile(local).size(), kChunk);
}

TEST_F(DownloadObjectTest, AnExceptionHalfWayIsNoSuccess) {
  // The owner's progress object fails (its store, say) after the first
  // range: the transfer must not end with that range's 206 or 201.
  // (With several streams the ranges in flight end before the call does.)
  progress.onDone = [](const DoneCall&) { throw std::runtime_error("store failed"); };
  transfer.setDownloadStreams(4);
  // The exception does not leave the call; it comes out as a failure result. The size is larger
  // than the content of the fixture, which does not matter, because the first report already
  // throws.
  EXPECT_EQ(transfer.Download(server->url("/x"), dir.path("p"), 8 * kChunk, "F", 0, &progress, 1, "R"),
            kResultNoAnswer);
  // How many ranges the parallel call had sent is not fixed, so the exact count below starts from
  // here.
  const std::size_t before = server->requests().size();
  transfer.setDownloadStreams(1);
  EXPECT_EQ(transfer.Download(server->url("/x"), dir.path("f"), kThreeChunks, "F", 0, &progress, 1, "R"),
            kResultNoAnswer);
  writeFile(dir.path("up"), files.content);
  std::string fileId, counter, exchange, real;
  EXPECT_EQ(transfer.Upload(server->url("/a"), dir.path("up"), "", fileId, counter, exchange, 0, &progress, 1, "", real),
            kResultNoAnswer);
  // One GET and one PUT: with a single stream, and for an upload, nothing is sent after the
  // failing report.
  EXPECT_EQ(server->requests().size(), before + 2);
}

TEST_F(DownloadObjectTest, LocalFileProblemsAre1001) {
  // The local file cannot be created because its directory does not exist. This is found before
  // the server is contacted.
  EXPECT_EQ(transfer.Download(server->url("/x"), dir.path("missing/dir/f"), 10, "F", 0, nullptr, 1, "R"),
            kResultLocalFileError);
  EXPECT_TRUE(server->requests().empty());
  // A read-only cache file is made writable first.
  std::string local = dir.path("ro");
  writeFile(local, "x");
  ::chmod(local.c_str(), 0400);
  files.content = "fresh";
  EXPECT_EQ(transfer.Download(server->url("/x"), local, 5, "F", 0, nullptr, 1, "R"), 206);
  EXPECT_EQ(readFile(local), "fresh");
}

// The old file is 5000 bytes longer than the new content. Overwriting the ranges alone would leave
// those bytes at the end, and the comparison would fail.
TEST_F(DownloadObjectTest, ALongerOldContentLeavesNoTail) {
  std::string local = dir.path("f");
  writeFile(local, std::string(kThreeChunks + 5000, 'z'));
  ASSERT_EQ(transfer.Download(server->url("/x"), local, kThreeChunks, "F", 0, nullptr, 1, "R"), 206);
  EXPECT_EQ(readFile(local), files.content);
}

TEST_F(DownloadObjectTest, UnreachableServerIsNoAnswer) {
  int port;
  {
    // The server lives only inside this block. Its port was valid a moment ago and now has no
    // listener, so connecting to it fails.
    RecordingServer gone;
    port = gone.port();
  }
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/x";
  EXPECT_EQ(transfer.Download(url, dir.path("f"), 10, "F", 0, nullptr, 1, "R"), kResultNoAnswer);
  std::string a, b, c, real;
  writeFile(dir.path("u"), "data");
  // Upload and the web API call give the same result as Download, so an owner can handle a missing
  // server in one way for all three.
  EXPECT_EQ(transfer.Upload(url, dir.path("u"), "F", a, b, c, 0, nullptr, 1, "P", real), kResultNoAnswer);
  std::string body;
  EXPECT_EQ(transfer.PostFileControllerAPI(url, "?file_id=F", body), kResultNoAnswer);
  EXPECT_TRUE(isTemporaryFailure(kResultNoAnswer));
}

// ---- Upload ----

TEST_F(DownloadObjectTest, UploadSendsContentRangesAndLearnsTheRealFileId) {
  std::string local = dir.path("up");
  writeFile(local, files.content);
  // The exchange name is percent-encoded, as it travels in a header; the other values are plain.
  files.putAnswerHeaders = {{"zovoda-file-id", "F42"},
                            {"zovoda-update-counter", "7"},
                            {"zovoda-exchange-name", "%E3%81%82%20(2).txt"},
                            {"zovoda-real-file-id", "R900"}};
  std::string fileId, counter, exchange, real;
  int rc = transfer.Upload(server->url("/zovoda/webdav/root/a.txt"), local, "", fileId, counter, exchange, 0,
                           &progress, 33, "P5", real);
  ASSERT_EQ(rc, 201);
  EXPECT_EQ(files.uploaded, files.content);
  auto got = server->requests();
  ASSERT_EQ(got.size(), 3u);
  const char* ranges[] = {"bytes 0-524287/1048577", "bytes 524288-1048575/1048577", "bytes 1048576-1048576/1048577"};
  for (size_t i = 0; i < 3; ++i) {
    // Content-Length is missing from this list because callerHeaders removes it for PUT; it is
    // compared separately below.
    Headers expect = {{"Content-Range", ranges[i]},
                      {"Connection", "Keep-Alive"},
                      {"zovoda-oem-id", "OEM1"},
                      {"zovoda-ope-src", "PC01"},
                      {"zovoda-parent-folder-id", "P5"}};
    // Unknown on entry: the first answer names it, later chunks send it.
    if (i > 0) expect.push_back({"zovoda-real-file-id", "R900"});
    expect.insert(expect.end(), {{"Pragma", "no-cache"}, {"Cache-Control", "no-cache"}});
    EXPECT_EQ(got[i].method, "PUT");
    EXPECT_EQ(callerHeaders(got[i]), expect) << "chunk " << i;
    // 524288 for the first two chunks and 1 for the last.
    EXPECT_EQ(got[i].header("Content-Length"), std::to_string(i < 2 ? kChunk : 1));
    EXPECT_EQ(got[i].header("Authorization"), basicAuthorization("user@x.jp", "secret"));
    EXPECT_EQ(got[i].connection, 1);
  }
  // Each answer carries the real file id, but the progress object hears of it once, when it is
  // first learned.
  EXPECT_EQ(progress.realFileIds, (std::vector<std::pair<std::int64_t, std::string>>{{33, "R900"}}));
  EXPECT_EQ(progress.doneCalls, (std::vector<DoneCall>{{33, kChunk, 0, kThreeChunks},
                                                       {33, 2 * kChunk, kChunk, kThreeChunks},
                                                       {33, kThreeChunks, 2 * kChunk, kThreeChunks}}));
  EXPECT_EQ(fileId, "F42");
  EXPECT_EQ(counter, "7");
  // Decoded before it is handed out: %E3%81%82 becomes the three bytes of one UTF-8 character and
  // %20 a space.
  EXPECT_EQ(exchange, "\xE3\x81\x82 (2).txt");
  EXPECT_EQ(real, "R900");
}

// A worker sends file after file: one connection carries them all, and the
// web API calls in between. A call stopped half-way leaves its connection
// unused; the next call connects anew.
TEST_F(DownloadObjectTest, ConsecutiveCallsShareOneConnectionUntilOneIsStopped) {
  // With more streams the download could open further connections, and the count of one below
  // would no longer hold.
  transfer.setDownloadStreams(1);
  std::string local = dir.path("up");
  writeFile(local, files.content);
  std::string fileId, counter, exchange, real, body;
  for (const char* name : {"/a", "/b", "/c"}) {
    // Cleared for each file, since Upload both reads and fills it: the id of the file before would
    // otherwise be sent with this one.
    real.clear();
    ASSERT_EQ(transfer.Upload(server->url(name), local, "", fileId, counter, exchange, 0, nullptr, 1, "P", real), 201);
  }
  ASSERT_EQ(transfer.Download(server->url("/a"), dir.path("down"), kThreeChunks, "F", 0, nullptr, 1, "R"), 206);
  ASSERT_EQ(transfer.PostFileControllerAPI(server->url("/api/x/"), "?a=1", body), 200);
  // Three uploads of three chunks, three ranges of the download and one POST: 9 + 3 + 1 = 13.
  EXPECT_EQ(server->requests().size(), 13u);
  EXPECT_EQ(server->connectionCount(), 1);

  server->setHandler([&](const RecordedRequest& r) {
    Reply reply = files(r);
    if (r.target == "/slow") reply.delayMs = 3000;
    return reply;
  });
  std::thread stopper([&] {
    // The 14th request is the first chunk sent to /slow, so the abort falls into the wait for its
    // answer.
    server->waitForRequests(14);
    transfer.abort();
  });
  EXPECT_EQ(transfer.Upload(server->url("/slow"), local, "", fileId, counter, exchange, 0, nullptr, 1, "P", real),
            kResultAborted);
  stopper.join();
  ASSERT_EQ(transfer.Upload(server->url("/d"), local, "", fileId, counter, exchange, 0, nullptr, 1, "P", real), 201);
  // The stopped call left its connection with an answer still to come, which a later request could
  // take for its own. The upload to /d therefore uses a second one.
  EXPECT_EQ(server->connectionCount(), 2);
}

// The file id and the real file id are known on entry, so even the first request carries both. An
// empty parent folder id leaves its header out.
TEST_F(DownloadObjectTest, UploadWithAKnownRealFileIdAndAFileIdSendsThemFromTheStart) {
  std::string local = dir.path("up");
  writeFile(local, files.content);
  std::string fileId, counter, exchange, real = "R1";
  files.putAnswerHeaders = {{"zovoda-real-file-id", "R1"}};
  // Resume at the second chunk.
  ASSERT_EQ(transfer.Upload(server->url("/a"), local, "F9", fileId, counter, exchange, kChunk, &progress, 3, "", real),
            201);
  auto got = server->requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].header("Content-Range"), "bytes 524288-1048575/1048577");
  for (const auto& r : got) {
    EXPECT_EQ(r.header("zovoda-file-id"), "F9");
    EXPECT_EQ(r.header("zovoda-real-file-id"), "R1");
    EXPECT_FALSE(r.hasHeader("zovoda-parent-folder-id"));
  }
  // The answer names the id that was passed in, so there is nothing new to report.
  EXPECT_TRUE(progress.realFileIds.empty());
  // Only the part from the second chunk on is compared, because this call never sent the first
  // one.
  EXPECT_EQ(files.uploaded.substr(kChunk), files.content.substr(kChunk));
}

// A Content-Range cannot express zero bytes, so it is left out. The request itself must still be
// made, since its answer names the new item.
TEST_F(DownloadObjectTest, EmptyFileIsOnePutOfLengthZero) {
  std::string local = dir.path("empty");
  writeFile(local, "");
  transfer.SetAccount("OEM1", "u", "p", "");
  std::string fileId, counter, exchange, real;
  ASSERT_EQ(transfer.Upload(server->url("/e"), local, "", fileId, counter, exchange, 0, &progress, 4, "", real), 201);
  auto got = server->requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_FALSE(got[0].hasHeader("Content-Range"));
  EXPECT_EQ(got[0].header("Content-Length"), "0");
  EXPECT_EQ(got[0].body, "");
  // PUT always sends the OEM id and the operation source, even empty.
  EXPECT_TRUE(got[0].hasHeader("zovoda-ope-src"));
  EXPECT_EQ(callerHeaders(got[0]).front(), (std::pair<std::string, std::string>{"Connection", "Keep-Alive"}));
  // One report with zero done of zero.
  EXPECT_EQ(progress.doneCalls, (std::vector<DoneCall>{{4, 0, 0, 0}}));
  // No answer headers were set in this test; these ids are what RangedFiles sends by default.
  EXPECT_EQ(real, "R900");
  EXPECT_EQ(fileId, "F42");
}

// The refusal ends the upload with its own status, and the third chunk is not sent.
TEST_F(DownloadObjectTest, UploadStopsAtARefusedChunk) {
  std::string local = dir.path("up");
  writeFile(local, files.content);
  RecordingServer refusing([&](const RecordedRequest& r) {
    if (r.header("Content-Range").rfind("bytes 524288-", 0) == 0) {
      Reply reply;
      reply.status = 507;
      reply.reason = "Insufficient Storage";
      return reply;
    }
    return files(r);
  });
  std::string fileId, counter, exchange, real;
  EXPECT_EQ(transfer.Upload(refusing.url("/a"), local, "", fileId, counter, exchange, 0, &progress, 1, "", real), 507);
  EXPECT_EQ(refusing.requests().size(), 2u);
  EXPECT_EQ(progress.doneCalls.size(), 1u);
  EXPECT_EQ(real, "R900") << "the id named by the accepted chunk is kept for the retry";
}

TEST_F(DownloadObjectTest, UploadAbortStopsAndTheNextCallResumes) {
  std::string local = dir.path("up");
  writeFile(local, files.content);
  // The abort is called from within the report of the first chunk, on the way to the second, so
  // that one is not sent.
  progress.onDone = [&](const DoneCall& d) {
    if (d.done == kChunk) transfer.abort();
  };
  std::string fileId, counter, exchange, real;
  EXPECT_EQ(transfer.Upload(server->url("/a"), local, "", fileId, counter, exchange, 0, &progress, 1, "", real),
            kResultAborted);
  EXPECT_EQ(progress.doneCalls.size(), 1u);
  EXPECT_EQ(real, "R900");
  progress.onDone = nullptr;
  // The offset is read from the last report before the call starts: 524288. The real id learned by
  // the stopped call goes in with it.
  EXPECT_EQ(transfer.Upload(server->url("/a"), local, "", fileId, counter, exchange, progress.doneCalls.back().done,
                            &progress, 1, "", real),
            201);
  EXPECT_EQ(files.uploaded, files.content);
  // The second call already knew the id, so it does not report it again.
  EXPECT_EQ(progress.realFileIds.size(), 1u);
}

// A path that does not exist and one that names a directory give the same result, both without a
// request.
TEST_F(DownloadObjectTest, UploadOfAMissingFileIs1001) {
  std::string fileId, counter, exchange, real;
  EXPECT_EQ(transfer.Upload(server->url("/a"), dir.path("nope"), "", fileId, counter, exchange, 0, nullptr, 1, "", real),
            kResultLocalFileError);
  EXPECT_EQ(transfer.Upload(server->url("/a"), dir.root(), "", fileId, counter, exchange, 0, nullptr, 1, "", real),
            kResultLocalFileError);
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(DownloadObjectTest, UploadOffsetsPastTheEndStillEndWithAnAnswer) {
  std::string local = dir.path("up");
  writeFile(local, files.content);
  std::string fileId, counter, exchange, real = "R1";
  // Everything was accepted but not recorded: the last chunk goes again so
  // that its answer names the item.
  ASSERT_EQ(transfer.Upload(server->url("/a"), local, "", fileId, counter, exchange, kThreeChunks, nullptr, 1, "", real),
            201);
  ASSERT_EQ(server->requests().size(), 1u);
  EXPECT_EQ(server->requests()[0].header("Content-Range"), "bytes 1048576-1048576/1048577");
  EXPECT_EQ(fileId, "F42");
  // A file that shrank since the last attempt starts again from its start.
  writeFile(local, "short");
  // The stored offset 1048577 lies beyond the new size of 5. What the server accepted belongs to
  // other content, so the upload begins at byte 0.
  ASSERT_EQ(transfer.Upload(server->url("/a"), local, "", fileId, counter, exchange, kThreeChunks, nullptr, 1, "", real),
            201);
  EXPECT_EQ(server->requests()[1].header("Content-Range"), "bytes 0-4/5");
}

// ---- PostFileControllerAPI ----

TEST_F(DownloadObjectTest, PostSendsTheEncodedTargetAndParameterWithoutBody) {
  // The status depends on the target, so that one server gives both a success and a failure with
  // the same long body.
  RecordingServer api([](const RecordedRequest& r) {
    Reply reply;
    reply.status = r.target.find("fail") != std::string::npos ? 500 : 200;
    reply.reason = "X";
    reply.body = std::string(20000, 'j');
    return reply;
  });
  std::string body;
  EXPECT_EQ(transfer.PostFileControllerAPI(api.url("/zovoda/webdav/my_root/api/completedel/"), "?file_id=F%2D1", body),
            200);
  // The whole body is collected, however many reads its 20000 bytes take.
  EXPECT_EQ(body, std::string(20000, 'j'));
  auto got = api.requests();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  // The underscore in the path is encoded as %5F, while the parameter goes out as given: its %2D
  // is not encoded a second time.
  EXPECT_EQ(got[0].target, "/zovoda/webdav/my%5Froot/api/completedel/?file_id=F%2D1");
  EXPECT_EQ(callerHeaders(got[0]), (Headers{{"Connection", "Keep-Alive"},
                                            {"zovoda-oem-id", "OEM1"},
                                            {"zovoda-ope-src", "PC01"},
                                            {"Pragma", "no-cache"},
                                            {"Cache-Control", "no-cache"}}));
  EXPECT_EQ(got[0].header("Content-Length"), "0");
  EXPECT_EQ(got[0].body, "");
  // The body comes back whatever the status.
  EXPECT_EQ(transfer.PostFileControllerAPI(api.url("/fail/api/x/"), "", body), 500);
  EXPECT_EQ(body, std::string(20000, 'j'));
}

// Scheme, host and port stay as they are, hence the hyphen kept in the first host. In the path,
// the hyphen, underscore, tilde, space and bytes above ASCII are encoded. An escape already there,
// such as %40, is kept, but a percent sign that starts no escape becomes %25. The parameter is
// appended untouched, even where there is no path.
TEST(FileControllerRequestUrl, EncodesThePathOnly) {
  struct Case {
    const char* target;
    const char* parameter;
    const char* url;
  } cases[] = {
      {"http://web-dav.example:8080/zovoda/webdav/a b/api/x/", "?file_id=1",
       "http://web-dav.example:8080/zovoda/webdav/a%20b/api/x/?file_id=1"},
      {"https://h/x-y_z~/api/gethistory/", "", "https://h/x%2Dy%5Fz%7E/api/gethistory/"},
      // The store's server root already carries the encoded root folder.
      {"http://h/zovoda/webdav/user%40mail/api/x/", "?a=%20", "http://h/zovoda/webdav/user%40mail/api/x/?a=%20"},
      {"http://h/100%/api/", "", "http://h/100%25/api/"},
      {"http://h/\xE3\x81\x82/api/", "", "http://h/%E3%81%82/api/"},
      {"http://h:1", "?q", "http://h:1?q"},
  };
  for (const auto& c : cases) EXPECT_EQ(fileControllerRequestUrl(c.target, c.parameter), c.url) << c.target;
}

// The account password from SetUp and the one in the parameter are the same word, so a single
// search covers both.
TEST_F(DownloadObjectTest, PasswordsNeverReachTheLog) {
  std::string logPath = dir.path("transport.log");
  setLogFile(logPath);
  // All mask bits are set along with the level, so that the lines searched for below are written.
  setLogMask(0xFFFFFFFFu);
  setLogLevel(4);
  std::string body;
  transfer.PostFileControllerAPI(server->url("/api/selshareinf/selbyacnt/OEM1/"),
                                 "?account=user&password=secret&accountId=A1", body);
  std::string local = dir.path("f");
  transfer.Download(server->url("/x"), local, kThreeChunks, "F", 0, &progress, 1, "R");
  setLogFile("");
  std::string log = readFile(logPath);
  // These finds must succeed for the last check to mean anything: an empty log would not contain
  // the password either.
  EXPECT_NE(log.find("Account Name=[user@x.jp]"), std::string::npos);
  EXPECT_NE(log.find("Target=["), std::string::npos);
  // The name of the parameter stays readable and only its value is masked.
  EXPECT_NE(log.find("password=****"), std::string::npos);
  EXPECT_NE(log.find("setDoneSize(), id=[1], size=[524288 / 1048577]."), std::string::npos);
  EXPECT_EQ(log.find("secret"), std::string::npos);
}
