// The WebDAV side of the real service: listings with the service's
// properties, chunked and resumable uploads, ranged downloads, the recycle
// bin, name clashes, malformed input and concurrency.
#include <libxml/parser.h>
#include <libxml/xpath.h>
#include <libxml/xpathInternals.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <atomic>
#include <thread>

#include "tests/service/Harness.h"

namespace tarnhold::service::test {
namespace {

// Has no trailing slash, so a test appends "/name" for an item and "/" for the root itself. The
// base address ends in a slash, so expected hrefs and Destination headers are written as base plus
// "zovoda/webdav/..." instead of base plus kRoot.
const std::string kRoot = "/zovoda/webdav";
// A request with these headers is treated as coming from a service client: it is shown binned
// files, and a create on a taken name gets a free name. The same request without them is handled
// as one from a stock WebDAV client, so the tests add or leave them out to choose the behaviour.
const std::vector<std::string> kClient = {"zovoda-oem-id: SL001", "zovoda-ope-src: PC1"};

// The first list is taken by value, so appending to it leaves a shared constant such as kClient
// unchanged.
std::vector<std::string> with(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// The listing as the client reads it: per response, the XPath selections.
struct Entry {
  // All values stay text, and a property that is missing looks the same as one that is empty.
  // realFile holds the id of the current content, or the word "Deleted" for a file in the bin.
  std::string href, fileId, counter, realFile, length, maxSize, useNumber;
  bool collection = false;
};

// Text that cannot be parsed gives an empty list, not an error, so callers must assert the size
// before they index into the result. Entries keep the order of the answer.
std::vector<Entry> listing(const std::string& xml) {
  std::vector<Entry> out;
  xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), "l.xml", nullptr, XML_PARSE_NONET);
  if (!doc) return out;
  xmlXPathContextPtr ctx = xmlXPathNewContext(doc);
  // XPath matches on the namespace, not on the prefix the answer happens to use. Without this
  // registration, expressions with "D:" could not be evaluated and every listing would come out
  // empty.
  xmlXPathRegisterNs(ctx, BAD_CAST "D", BAD_CAST "DAV:");
  // Evaluates a path relative to one response by making that node the context node first. The flag
  // tells whether the element exists, which the text cannot: an empty D:collection element and a
  // missing one both give "".
  auto text = [&](xmlNodePtr node, const char* path) {
    ctx->node = node;
    xmlXPathObjectPtr o = xmlXPathEvalExpression(BAD_CAST path, ctx);
    std::string v;
    bool found = o && o->nodesetval && o->nodesetval->nodeNr > 0;
    if (found) {
      // libxml2 hands back an allocated copy here, so the text is copied into v and the buffer
      // freed.
      xmlChar* c = xmlNodeGetContent(o->nodesetval->nodeTab[0]);
      v = c ? reinterpret_cast<char*>(c) : "";
      xmlFree(c);
    }
    xmlXPathFreeObject(o);
    return std::make_pair(found, v);
  };
  // The path is absolute, so it needs no context node. The result stays alive through the loop
  // because each pass takes its response node from it.
  xmlXPathObjectPtr rs = xmlXPathEvalExpression(BAD_CAST "/D:multistatus/D:response", ctx);
  for (int i = 0; rs && rs->nodesetval && i < rs->nodesetval->nodeNr; ++i) {
    xmlNodePtr r = rs->nodesetval->nodeTab[i];
    Entry e;
    e.href = text(r, "./D:href").second;
    // XPath positions start at 1, so this reads the first propstat of a response. Properties
    // reported in a later propstat, for example as not found, come out empty.
    const char* p = "./D:propstat[1]/D:prop/";
    e.fileId = text(r, (std::string(p) + "D:cldstgfileid").c_str()).second;
    e.counter = text(r, (std::string(p) + "D:cldstgupdatecounter").c_str()).second;
    e.realFile = text(r, (std::string(p) + "D:cldstgrealfiledata").c_str()).second;
    e.length = text(r, (std::string(p) + "D:getcontentlength").c_str()).second;
    e.maxSize = text(r, (std::string(p) + "D:cldstgmaxsize").c_str()).second;
    e.useNumber = text(r, (std::string(p) + "D:cldstgusenumber").c_str()).second;
    // The element has no text to read, so its presence is what marks a folder.
    e.collection = text(r, (std::string(p) + "D:resourcetype/D:collection").c_str()).first;
    out.push_back(e);
  }
  // The node set points into the document, so the result is released first, then the context, and
  // the document last.
  xmlXPathFreeObject(rs);
  xmlXPathFreeContext(ctx);
  xmlFreeDoc(doc);
  return out;
}

// Names just three standard properties. The tests nevertheless read ids, counters and quota from
// the answer, so the service has to add those without being asked.
const std::string kPropfindBody =
    "<?xml version='1.0'?><D:propfind xmlns:D='DAV:'><D:prop><D:getcontentlength/><D:getlastmodified/>"
    "<D:resourcetype/></D:prop></D:propfind>";

// With Depth 1 the answer holds the folder itself as entry 0 and its direct children after it, so
// an empty folder gives a size of 1. Passing {} for the headers asks as a stock client.
Reply propfind(Service& s, const std::string& path, std::vector<std::string> headers = kClient) {
  return s.dav("PROPFIND", path, kPropfindBody, with({"Depth: 1", "Content-Type: text/xml"}, headers));
}

// Follows one folder and one file through create, list and delete, and checks that the ids and
// counters in the answers' headers agree with those in the listings.
TEST(ServiceDav, ListingCarriesIdsCountersQuotaAndTheRecycleBin) {
  Service s;
  s.admin("POST", "users/alice", R"({"quota": 1000000, "maxNumber": 50})");
  Reply mk = s.dav("MKCOL", kRoot + "/docs", "", kClient);
  ASSERT_EQ(mk.status, 201);
  std::string folderId = mk.header("zovoda-file-id");
  // The first letter of an id tells its kind: F for a folder, V for a stored content, A for an
  // account root. An empty header fails the check too, since index 0 of an empty string reads as a
  // null character.
  ASSERT_EQ(folderId[0], 'F');
  Reply put = s.dav("PUT", kRoot + "/docs/a%20b.txt", "hello", with(kClient, {"zovoda-parent-folder-id: " + folderId}));
  ASSERT_EQ(put.status, 201);
  EXPECT_EQ(put.header("zovoda-real-file-id")[0], 'V');

  auto root = listing(propfind(s, kRoot + "/").body);
  ASSERT_EQ(root.size(), 2u);
  EXPECT_EQ(root[0].fileId[0], 'A');
  EXPECT_EQ(root[0].href, s.base() + "zovoda/webdav/");
  EXPECT_EQ(root[0].maxSize, "1000000");
  // The folder and the file inside it make 2, so the count covers the whole tree and leaves out
  // the root.
  EXPECT_EQ(root[0].useNumber, "2");
  EXPECT_TRUE(root[1].collection);
  EXPECT_EQ(root[1].fileId, folderId);
  // The upload went into docs, not into the root, yet the listing of the root must show the folder
  // with the counter of that upload. A client can therefore notice a change below a folder without
  // listing it.
  EXPECT_EQ(root[1].counter, put.header("zovoda-update-counter")) << "a change below raises the folder's counter";

  auto docs = listing(propfind(s, kRoot + "/docs/", with(kClient, {"zovoda-file-id: " + folderId})).body);
  ASSERT_EQ(docs.size(), 2u);
  EXPECT_EQ(docs[1].href, s.base() + "zovoda/webdav/docs/a%20b.txt");
  EXPECT_EQ(docs[1].length, "5");
  EXPECT_EQ(docs[1].realFile, put.header("zovoda-real-file-id"));

  Reply del = s.dav("DELETE", kRoot + "/docs/a%20b.txt", "", with(kClient, {"zovoda-file-id: " + put.header("zovoda-file-id")}));
  ASSERT_EQ(del.status, 204);
  // A delete takes a new, higher counter as a write does. The values are compared as numbers
  // because as text "10" would sort before "9".
  EXPECT_GT(std::stoll(del.header("zovoda-update-counter")), std::stoll(put.header("zovoda-update-counter")));
  EXPECT_EQ(s.dav("GET", kRoot + "/docs/a%20b.txt").status, 404);
  docs = listing(propfind(s, kRoot + "/docs/").body);
  ASSERT_EQ(docs.size(), 2u) << "the service client sees the binned file";
  // The binned file still has its entry. Only the content id is replaced by this word, which is
  // how a service client tells a deletion from a live file.
  EXPECT_EQ(docs[1].realFile, "Deleted");
  EXPECT_EQ(listing(propfind(s, kRoot + "/docs/", {}).body).size(), 1u) << "a stock client does not";
  // Deleting the account root is refused.
  EXPECT_EQ(s.dav("DELETE", kRoot + "/").status, 403);
}

// Sends one upload in chunks, has one of them cut by an injected fault, and finishes from the
// stored end. The bytes the service counts as received then prove that nothing was sent twice.
TEST(ServiceDav, ChunkedUploadResumesAfterADisconnectWithoutResendingStoredBytes) {
  Service s;
  // The size is two full chunks plus one byte (2 * 524288 + 1), so the third chunk is a single
  // byte, the smallest possible remainder.
  const std::size_t kSize = 1048577, kChunk = 524288;
  std::string data = pattern(kSize, 1);
  // An existing committed version must survive the interrupted upload.
  ASSERT_EQ(s.dav("PUT", kRoot + "/big.bin", "old").status, 201);
  Reply old = s.dav("GET", kRoot + "/big.bin");
  std::string fileId = old.header("zovoda-file-id");
  // Sends chunk i, or just its tail when from is given. A from of 0 means the start of the chunk.
  // Chunk 2 is bytes 1048576-1048576/1048577, because the end is limited to the file size and the
  // header's range includes its last byte.
  auto chunkWithId = [&](std::size_t i, const std::string& real, std::size_t from = 0) {
    std::size_t off = from ? from : i * kChunk, end = std::min(kSize, (i + 1) * kChunk);
    std::vector<std::string> h = with(kClient, {"zovoda-file-id: " + fileId,
                                                "Content-Range: bytes " + std::to_string(off) + "-" +
                                                    std::to_string(end - 1) + "/" + std::to_string(kSize)});
    if (!real.empty()) h.push_back("zovoda-real-file-id: " + real);
    return s.dav("PUT", kRoot + "/big.bin", data.substr(off, end - off), h);
  };
  // Without a version id the service opens a new version and returns its id. Every later chunk
  // must carry that id to land in the same version.
  Reply first = chunkWithId(0, "");
  ASSERT_EQ(first.status, 200);
  std::string real = first.header("zovoda-real-file-id");
  ASSERT_FALSE(real.empty());

  // The fault lets 1000 bytes of the next chunk through and then drops the connection, so the
  // client has no status to report and gives 0. What arrived is kept: 524288 + 1000 = 525288
  // bytes.
  s.admin("POST", "faults", R"({"method":"PUT","cutAfter":1000})");
  EXPECT_EQ(chunkWithId(1, real).status, 0) << "the connection is cut mid-chunk";
  EXPECT_EQ(s.dav("GET", kRoot + "/big.bin").body, "old") << "the committed version is untouched";
  EXPECT_EQ(s.versionById(real)["stored"].asInt64(), static_cast<Json::Int64>(kChunk + 1000));

  // A gap is refused; the client resumes from what it knows was accepted.
  EXPECT_EQ(chunkWithId(2, real).status, 416);
  // Chunk 2 starts at 1048576, beyond the 525288 bytes stored, and so left a gap. This call sends
  // 525288-1048575, which closes it and makes chunk 2 acceptable next.
  ASSERT_EQ(chunkWithId(1, real, kChunk + 1000).status, 200) << "continuing at the stored end";
  // The completing chunk is answered 200, not 201, because big.bin already had a committed version
  // that this one replaces.
  Reply last = chunkWithId(2, real);
  ASSERT_EQ(last.status, 200);
  EXPECT_EQ(last.header("zovoda-real-file-id"), real);
  EXPECT_EQ(last.header("zovoda-file-id"), fileId);
  EXPECT_FALSE(last.header("zovoda-update-counter").empty());
  Reply got = s.dav("GET", kRoot + "/big.bin");
  // Compared as a bool, so a mismatch does not print a megabyte of data.
  EXPECT_EQ(got.body == data, true);
  auto v = s.versionById(real);
  EXPECT_TRUE(v["committed"].asBool());
  // The sum is 524288 + 1000 + 523288 + 1 = 1048577. The chunk refused for its gap does not count.
  EXPECT_EQ(v["received"].asInt64(), static_cast<Json::Int64>(kSize)) << "no stored byte was sent twice";
  // The old version is history and can still be fetched by its id.
  EXPECT_EQ(s.dav("GET", kRoot + "/big.bin", "", {"zovoda-real-file-id: " + old.header("zovoda-real-file-id")}).body,
            "old");
}

// Runs a table of Range and If-Range headers against one file of 100000 bytes and checks status,
// slice and Content-Range of each answer.
TEST(ServiceDav, RangedGetHonoursIfRange) {
  Service s;
  std::string data = pattern(100000, 2);
  ASSERT_EQ(s.dav("PUT", kRoot + "/r.bin", data).status, 201);
  std::string etag = s.dav("HEAD", kRoot + "/r.bin").header("etag");
  ASSERT_FALSE(etag.empty());
  // from and len describe the slice expected with a 206. For a 200 just len is checked, as the
  // full size, and for the refused ranges neither is used.
  struct Case {
    std::string range, ifRange;
    long status;
    std::size_t from, len;
  } cases[] = {
      {"bytes=0-99", "", 206, 0, 100},
      {"bytes=99990-", "", 206, 99990, 10},
      {"bytes=-5", "", 206, 99995, 5},
      {"bytes=10-20", etag, 206, 10, 11},
      {"bytes=10-20", "\"V999\"", 200, 0, 100000},
      {"bytes=99999-200000", "", 206, 99999, 1},
      {"bytes=100000-", "", 416, 0, 0},
      {"bytes=20-10", "", 400, 0, 0},
      {"bytes=abc", "", 400, 0, 0},
      {"items=0-1", "", 400, 0, 0},
  };
  // An end past the file is cut to its last byte, so 99999-200000 gives one byte, and "-5" means
  // the last five, from 99995. A start at 100000 is valid syntax but lies outside the file and
  // gets 416, while a reversed or unreadable range gets 400.
  for (const auto& c : cases) {
    std::vector<std::string> h{"Range: " + c.range};
    // With the current etag the range is honoured. With any other the client's partial copy is out
    // of date, so the service sends the whole file with 200.
    if (!c.ifRange.empty()) h.push_back("If-Range: " + c.ifRange);
    Reply r = s.dav("GET", kRoot + "/r.bin", "", h);
    EXPECT_EQ(r.status, c.status) << c.range << " " << c.ifRange;
    if (c.status == 206) {
      EXPECT_EQ(r.body, data.substr(c.from, c.len)) << c.range;
      EXPECT_EQ(r.header("etag"), etag);
      // The last position is inclusive, hence the minus 1: from 10 with length 11 must read "bytes
      // 10-20/100000".
      EXPECT_EQ(r.header("content-range"), "bytes " + std::to_string(c.from) + "-" +
                                               std::to_string(c.from + c.len - 1) + "/100000");
    } else if (c.status == 200) {
      EXPECT_EQ(r.body.size(), c.len);
    }
  }
}

// Contrasts the two kinds of client on a taken name: a service client's item is stored under a
// free name that the answer reports, while a stock client replaces the item or is refused.
TEST(ServiceDav, NameClashesOfServiceClientsGetAFreeName) {
  Service s;
  ASSERT_EQ(s.dav("PUT", kRoot + "/a.txt", "one").status, 201);
  Reply put = s.dav("PUT", kRoot + "/a.txt", "two", kClient);
  ASSERT_EQ(put.status, 201);
  // The name comes back percent-encoded, parentheses included: this is "a (1).txt", with the
  // number placed before the extension.
  EXPECT_EQ(put.header("zovoda-exchange-name"), "a%20%281%29.txt");
  EXPECT_EQ(s.dav("GET", kRoot + "/a.txt").body, "one");
  EXPECT_EQ(s.dav("GET", kRoot + "/a%20%281%29.txt").body, "two");

  ASSERT_EQ(s.dav("MKCOL", kRoot + "/d").status, 201);
  EXPECT_EQ(s.dav("MKCOL", kRoot + "/d").status, 405);
  std::string rootId = s.state()["user"]["rootId"].asString();
  // The same request was refused with 405 a moment ago for a stock client. With the service's
  // headers and the parent's id it creates "d (1)" instead.
  Reply mk = s.dav("MKCOL", kRoot + "/d", "", with(kClient, {"zovoda-parent-folder-id: " + rootId}));
  EXPECT_EQ(mk.status, 201);
  EXPECT_EQ(mk.header("zovoda-exchange-name"), "d%20%281%29");
  // Files and folders share one set of names. "d" and "d (1)" are both folders by now, so the file
  // becomes "d (2)".
  Reply fileOverFolder = s.dav("PUT", kRoot + "/d", "f", kClient);
  EXPECT_EQ(fileOverFolder.status, 201);
  EXPECT_EQ(fileOverFolder.header("zovoda-exchange-name"), "d%20%282%29");
  EXPECT_EQ(s.dav("PUT", kRoot + "/d", "f").status, 405) << "a stock client cannot replace a folder by a file";

  // MOVE with the service's ids onto an existing name keeps both.
  std::string id = put.header("zovoda-file-id");
  // The service's ids outweigh "Overwrite: T", so a.txt is not replaced. The search for a free
  // name ends at "a (1).txt", the name the moved file already has, which does not count as taken
  // by itself.
  Reply mv = s.dav("MOVE", kRoot + "/a%20%281%29.txt", "",
                   with(kClient, {"Destination: " + s.base() + "zovoda/webdav/a.txt", "Overwrite: T",
                                  "zovoda-file-id: " + id, "zovoda-dst-folder-id: " + rootId}));
  EXPECT_EQ(mv.status, 201);
  EXPECT_EQ(mv.header("zovoda-exchange-name"), "a%20%281%29.txt");
  EXPECT_EQ(s.dav("GET", kRoot + "/a.txt").body, "one");
  // A stock MOVE with Overwrite T replaces; the replaced file goes to the bin.
  ASSERT_EQ(s.dav("PUT", kRoot + "/b.txt", "bee").status, 201);
  // WebDAV treats a missing Overwrite header as T. The answer is 204 because an existing target
  // was replaced, where a move to a new name gives 201.
  EXPECT_EQ(s.dav("MOVE", kRoot + "/b.txt", "", {"Destination: " + s.base() + "zovoda/webdav/a.txt"}).status, 204);
  EXPECT_EQ(s.dav("GET", kRoot + "/a.txt").body, "bee");
  // The path now has a live file and a binned one. The last argument makes the lookup return the
  // binned one.
  EXPECT_TRUE(s.itemAt("/a.txt", "alice", true)["deleted"].asBool());
  EXPECT_EQ(s.dav("MOVE", kRoot + "/a.txt", "", {"Destination: " + s.base() + "zovoda/webdav/d", "Overwrite: F"}).status,
            412);
}

// A write based on an older content than the one another computer made
// current is refused (412) and stores nothing; the same computer's own
// writes in a row, a write without the base, and a rename by another
// computer meanwhile are no conflict.
TEST(ServiceDav, AWriteOverAContentItNeverSawIsRefused) {
  // Plays two computers against one file. Both start from the counter of "v0", and the outcome
  // depends on who wrote the current content and whether the writer names its base.
  Service s;
  const std::vector<std::string> pc2 = {"zovoda-oem-id: SL001", "zovoda-ope-src: PC2"};
  Reply first = s.dav("PUT", kRoot + "/c.txt", "v0", kClient);
  ASSERT_EQ(first.status, 201);
  const std::string id = "zovoda-file-id: " + first.header("zovoda-file-id");
  const std::string base = "zovoda-base-update-counter: " + first.header("zovoda-update-counter");
  // Accepted because the base is still the current content. From here on the current content
  // belongs to PC2, which makes the same base out of date for PC1.
  Reply b = s.dav("PUT", kRoot + "/c.txt", "from B", with(pc2, {id, base}));
  ASSERT_EQ(b.status, 200);
  EXPECT_EQ(s.dav("PUT", kRoot + "/c.txt", "from A", with(kClient, {id, base})).status, 412);
  // The text is 9 bytes long, so the range 0-8/9 is a whole upload in one chunk. It shows that
  // ranged writes go through the same check as plain ones.
  EXPECT_EQ(s.dav("PUT", kRoot + "/c.txt", "A, ranged", with(kClient, {id, base, "Content-Range: bytes 0-8/9"})).status,
            412);
  EXPECT_EQ(s.dav("GET", kRoot + "/c.txt").body, "from B");
  // The base is as old as the one just refused, but the content made since then is PC2's own, so
  // there is nothing it has not seen.
  EXPECT_EQ(s.dav("PUT", kRoot + "/c.txt", "B again", with(pc2, {id, base})).status, 200);
  const std::string rootId = s.state()["user"]["rootId"].asString();
  Reply mv = s.dav("MOVE", kRoot + "/c.txt", "",
                   with(pc2, {"Destination: " + s.base() + "zovoda/webdav/d.txt", id, "zovoda-dst-folder-id: " + rootId}));
  ASSERT_EQ(mv.status, 201);
  Reply seen = s.dav("PROPFIND", kRoot + "/d.txt", "", {"Depth: 0"});
  std::string counter;
  // Depth 0 gives a single entry. If the listing could not be read the loop does not run, and the
  // assertion below stops the test before an empty counter is sent.
  for (const Entry& e : listing(seen.body)) counter = e.counter;
  ASSERT_FALSE(counter.empty());
  // The pair shows that the value of the base decides: 1 is older than PC2's content and is
  // refused, while the counter just read from the listing is accepted for the same computer and
  // file.
  EXPECT_EQ(s.dav("PUT", kRoot + "/d.txt", "A, seen", with(kClient, {id, "zovoda-base-update-counter: 1"})).status, 412);
  EXPECT_EQ(s.dav("PUT", kRoot + "/d.txt", "A, seen", with(kClient, {id, "zovoda-base-update-counter: " + counter})).status,
            200);
  // PC1 wrote last, so this would be a conflict if a base were named. Without one the check is
  // skipped and the write goes through.
  EXPECT_EQ(s.dav("PUT", kRoot + "/d.txt", "no base", with(pc2, {id})).status, 200);
  EXPECT_EQ(s.dav("GET", kRoot + "/d.txt").body, "no base");
}

// Names are told apart without letter case, as on the drives: a second
// create that differs only in case gets a free name; a write or a listing
// under another case reaches the item there.
TEST(ServiceDav, NamesDifferingOnlyInCaseAreOneName) {
  // Needs both kinds of client: a service client's create in another case counts as a clash,
  // whereas a stock client's write in another case replaces the content of the existing item.
  Service s;
  ASSERT_EQ(s.dav("PUT", kRoot + "/Notes.txt", "A's", kClient).status, 201);
  Reply b = s.dav("PUT", kRoot + "/notes.txt", "B's", {"zovoda-oem-id: SL001", "zovoda-ope-src: PC2"});
  ASSERT_EQ(b.status, 201);
  EXPECT_EQ(b.header("zovoda-exchange-name"), "notes%20%281%29.txt");
  EXPECT_EQ(s.dav("GET", kRoot + "/Notes.txt").body, "A's");
  EXPECT_EQ(s.dav("PUT", kRoot + "/NOTES.TXT", "stock").status, 200) << "a stock client writes the item";
  EXPECT_EQ(s.dav("GET", kRoot + "/notes.txt").body, "stock");
  EXPECT_EQ(s.dav("MKCOL", kRoot + "/Docs").status, 201);
  EXPECT_EQ(s.dav("MKCOL", kRoot + "/docs").status, 405);
  const std::string rootId = s.state()["user"]["rootId"].asString();
  Reply mk = s.dav("MKCOL", kRoot + "/DOCS", "", with(kClient, {"zovoda-parent-folder-id: " + rootId}));
  // The new folder keeps the letter case of the request and gets a number, because "Docs" already
  // holds the name.
  EXPECT_EQ(mk.header("zovoda-exchange-name"), "DOCS%20%281%29");
  EXPECT_EQ(s.dav("PROPFIND", kRoot + "/docs/", "", {"Depth: 1"}).status, 207);
  // A case-only rename is no clash.
  Reply mv = s.dav("MOVE", kRoot + "/Notes.txt", "",
                   with(kClient, {"Destination: " + s.base() + "zovoda/webdav/notes.TXT",
                                  "zovoda-file-id: " + s.itemAt("/Notes.txt")["id"].asString(),
                                  "zovoda-dst-folder-id: " + rootId}));
  EXPECT_TRUE(mv.status == 201 || mv.status == 204) << mv.status;
  // An empty header means no other name was chosen. If the item were compared with itself, the
  // rename would end up as a numbered name.
  EXPECT_EQ(mv.header("zovoda-exchange-name"), "");
  EXPECT_EQ(s.dav("GET", kRoot + "/notes.TXT").body, "stock");
}

// Sends a table of broken requests and then compares the account's state with the one before: same
// single item, same content, same counter.
TEST(ServiceDav, MalformedRequestsAreRefusedAndChangeNothing) {
  Service s;
  ASSERT_EQ(s.dav("PUT", kRoot + "/keep.txt", "keep").status, 201);
  Json::Value before = s.state();
  // Large enough to exceed the service's limit on headers, which is answered 431, not the 400 of
  // the other malformed requests.
  std::string longHeader = "X-Long: " + std::string(40000, 'x');
  struct Case {
    std::string method, path;
    std::vector<std::string> headers;
    std::string body;
    long status;
  } cases[] = {
      {"PUT", kRoot + "/../etc/passwd", {}, "x", 400},
      {"PUT", kRoot + "/%2e%2e/x", {}, "x", 400},
      {"PUT", kRoot + "/a%2Fb", {}, "x", 400},
      {"PUT", kRoot + "/nul%00.txt", {}, "x", 400},
      {"PUT", kRoot + "/bad%ff%fe.txt", {}, "x", 400},
      {"PUT", kRoot + "/bad%zz.txt", {}, "x", 400},
      {"GET", kRoot + "/keep.txt", {longHeader}, "", 431},
      {"PUT", kRoot + "/c.txt", {"Content-Range: bytes 0-9/5"}, "0123456789", 400},
      {"PUT", kRoot + "/c.txt", {"Content-Range: bytes 5-2/10"}, "abcd", 400},
      {"PUT", kRoot + "/c.txt", {"Content-Range: bytes 0-3/10"}, "abcdefgh", 400},
      {"PUT", kRoot + "/c.txt", {"Content-Range: bytes 4-7/10"}, "abcd", 416},
      {"PUT", kRoot + "/c.txt", {"Content-Range: bytes 0-3/10", "zovoda-real-file-id: V999"}, "abcd", 404},
      {"PUT", kRoot + "/nofolder/c.txt", {}, "x", 409},
      {"MOVE", kRoot + "/keep.txt", {"Destination: http://elsewhere.example/zovoda/webdav/k.txt"}, "", 400},
      {"MOVE", kRoot + "/keep.txt", {"Destination: /zovoda/webdav/%2e%2e/k.txt"}, "", 400},
      {"MOVE", kRoot + "/keep.txt", {"Destination: /office/k.txt"}, "", 403},
      {"MOVE", kRoot + "/keep.txt", {}, "", 400},
      {"MKCOL", kRoot + "/m", {}, "body", 415},
      {"PROPFIND", kRoot + "/", {"Depth: 1"}, "<D:propfind xmlns:D='DAV:'><D:prop>", 400},
      {"PROPFIND", kRoot + "/", {"Depth: 7"}, "", 400},
  };
  // The Content-Range rows differ in what is wrong. 0-9/5 ends beyond the total, 5-2 is reversed,
  // and 0-3 announces four bytes but carries eight, all 400. 4-7/10 is well formed, but a new
  // version holds 0 bytes, so it leaves a gap and gets 416. An unknown version id gets 404.
  for (const auto& c : cases) {
    Reply r = s.dav(c.method, c.path, c.body, c.headers);
    EXPECT_EQ(r.status, c.status) << c.method << " " << c.path;
  }
  Call bad;
  bad.url = kRoot + "/keep.txt";
  bad.user = "alice";
  bad.password = "wrong";
  EXPECT_EQ(s.call(bad).status, 401);
  // Nothing changed (open versions of refused uploads aside, nothing is stored).
  Json::Value after = s.state();
  // The root is not among the items, so keep.txt alone makes 1.
  EXPECT_EQ(after["items"].size(), 1u);
  EXPECT_EQ(s.dav("GET", kRoot + "/keep.txt").body, "keep");
  // An unchanged counter shows that none of the refused requests was recorded as a change, which
  // the item count alone would not reveal.
  EXPECT_EQ(after["user"]["counter"], before["user"]["counter"]);
}

// Eight writers race on one path, each with a body made of its own letter, so a version mixed from
// two writers is visible from its content alone.
TEST(ServiceDav, ConcurrentPutsNeverInterleaveTheirBytes) {
  Service s;
  const int kWriters = 8;
  const std::size_t kSize = 3 << 20;
  std::vector<std::thread> threads;
  // One slot per thread, sized before the threads start, so they write without a lock. The slots
  // are read after the joins.
  std::vector<long> status(kWriters);
  for (int i = 0; i < kWriters; ++i) {
    threads.emplace_back([&, i] {
      std::string body(kSize, static_cast<char>('A' + i));
      // Half plain PUTs, half chunked uploads of the service client, all to one path.
      if (i % 2 == 0) {
        status[i] = s.dav("PUT", kRoot + "/same.bin", body).status;
      } else {
        std::string fileId;
        Reply first = s.dav("PUT", kRoot + "/same.bin", body.substr(0, kSize / 2),
                            {"Content-Range: bytes 0-" + std::to_string(kSize / 2 - 1) + "/" + std::to_string(kSize)});
        // The version id from the first answer ties this half to the writer's own version, even if
        // other writers have committed to the path in between. The halves are 1572864 bytes each,
        // so this one starts at 1572864.
        Reply last = s.dav("PUT", kRoot + "/same.bin", body.substr(kSize / 2),
                           {"Content-Range: bytes " + std::to_string(kSize / 2) + "-" + std::to_string(kSize - 1) +
                                "/" + std::to_string(kSize),
                            "zovoda-real-file-id: " + first.header("zovoda-real-file-id")});
        status[i] = last.status;
      }
    });
  }
  for (auto& t : threads) t.join();
  // Which writer creates the file is a matter of timing: a commit that creates it gives 201, one
  // that replaces a version gives 200.
  for (int i = 0; i < kWriters; ++i) EXPECT_TRUE(status[i] == 200 || status[i] == 201) << i << ": " << status[i];
  s.admin("POST", "users/alice", R"({"historyLimit": 10})");
  Json::Value item = s.itemAt("/same.bin");
  ASSERT_TRUE(item.isMember("versions"));
  for (const auto& v : item["versions"]) {
    std::string body = s.dav("GET", kRoot + "/same.bin", "", {"zovoda-real-file-id: " + v.asString()}).body;
    // Checked first because the next line reads body[0], and because a truncated version of one
    // letter would otherwise pass.
    ASSERT_EQ(body.size(), kSize);
    EXPECT_EQ(body.find_first_not_of(body[0]), std::string::npos) << "version " << v.asString() << " mixes writers";
  }
}

// Stops the service with one finished file and one open upload, and checks that both are usable
// after the restart.
TEST(ServiceDav, CommittedVersionsSurviveARestart) {
  Service s;
  std::string data = pattern(2 << 20, 3);
  ASSERT_EQ(s.dav("PUT", kRoot + "/keep.bin", data).status, 201);
  // Leaves a version open with 1000 of its 5000 bytes stored. The id in the answer is all the
  // client needs to continue after the restart.
  Reply first = s.dav("PUT", kRoot + "/partial.bin", data.substr(0, 1000),
                      with(kClient, {"Content-Range: bytes 0-999/5000"}));
  ASSERT_EQ(first.status, 200);
  EXPECT_EQ(s.stop(), 0) << "a clean stop on SIGTERM";
  s.restart();
  ASSERT_TRUE(s.running());
  EXPECT_EQ(s.dav("GET", kRoot + "/keep.bin").body == data, true);
  // The partial version can still be completed.
  Reply rest = s.dav("PUT", kRoot + "/partial.bin", pattern(4000, 4),
                     with(kClient, {"Content-Range: bytes 1000-4999/5000",
                                    "zovoda-real-file-id: " + first.header("zovoda-real-file-id")}));
  // The earlier chunk got 200, but this one completes the first version the file ever had, so it
  // is answered 201 as a creation.
  EXPECT_EQ(rest.status, 201);
  EXPECT_EQ(s.dav("GET", kRoot + "/partial.bin").body.size(), 5000u);
}

// Covers trees outside the storage account: a node's shared folders, the rights of other users on
// them, and the history call below a shared folder.
TEST(ServiceDav, NodeAndSharedFolderTrees) {
  Service s({"--node", "office"});
  Reply n = s.admin("POST", "nodes", R"({"name":"office","folders":["share"]})");
  ASSERT_EQ(n.status, 201) << n.body;
  std::string shareId = n.json()["folders"]["share"].asString();
  ASSERT_EQ(s.dav("PUT", "/office/share/p.txt", "photo").status, 201);
  auto l = listing(propfind(s, "/office/share/").body);
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].fileId, shareId) << "a shared folder's root has an account root id";
  EXPECT_EQ(s.dav("GET", "/office/share/p.txt").body, "photo");
  // Another user reaches only the shared folders granted to them.
  s.admin("POST", "users", R"({"name":"bob","password":"pw"})");
  s.admin("POST", "users", R"({"name":"carol","password":"pw"})");
  // Posting an existing node name again adds a folder to it. The object form grants the folder to
  // named users, where the plain name used for "share" gives bob no access.
  Reply g = s.admin("POST", "nodes", R"({"name":"office","folders":[{"path":"granted","users":["bob"]}]})");
  ASSERT_EQ(g.status, 201) << g.body;
  // Sends a request as another user. Both bob and carol were created with the password used here.
  auto as = [&](const std::string& user, const std::string& method, const std::string& path,
                std::vector<std::string> headers = {}, const std::string& body = "") {
    Call c;
    c.method = method;
    c.url = path;
    c.user = user;
    c.password = "pw";
    c.headers = std::move(headers);
    c.body = body;
    c.hasBody = method == "PUT";
    return s.call(c);
  };
  EXPECT_EQ(as("bob", "GET", "/office/share/p.txt").status, 403);
  EXPECT_EQ(as("bob", "PUT", "/office/granted/b.txt", {}, "bee").status, 201);
  EXPECT_EQ(as("bob", "GET", "/office/granted/b.txt").body, "bee");
  auto bl = listing(as("bob", "PROPFIND", "/office/granted/", {"Depth: 1", "zovoda-oem-id: SL001"}).body);
  ASSERT_EQ(bl.size(), 2u);
  EXPECT_EQ(bl[0].fileId, g.json()["folders"]["granted"].asString());
  // The source is granted to bob but the destination is not, so a move needs rights on both ends.
  EXPECT_EQ(as("bob", "MOVE", "/office/granted/b.txt", {"Destination: /office/share/b.txt"}).status, 403)
      << "nothing leaves the shared folder";
  EXPECT_EQ(as("carol", "GET", "/office/granted/b.txt").status, 403);
  // The file-controller API below the shared folder's root.
  std::string pid;
  // The admin state lists paths from the node's root, so the file is found as "/share/p.txt"
  // without the node's name in front.
  Json::Value nodeState = s.admin("GET", "state?node=office").json();
  for (const auto& it : nodeState["items"])
    if (it["path"].asString() == "/share/p.txt") pid = it["id"].asString();
  Reply h = s.dav("POST", "/office/share//api/gethistory/?file_id=" + pid);
  // The file was written once, so the current version is itself part of the count.
  EXPECT_EQ(h.json()["historycount"].asString(), "1") << h.body;
  // Node trees and the storage account are apart.
  EXPECT_EQ(s.dav("GET", kRoot + "/share/p.txt").status, 404);
}

}  // namespace
}  // namespace tarnhold::service::test

namespace tarnhold::service::test {
namespace {

// A raw client that sends part of a body and vanishes.
void sendAndVanish(const std::string& base, const std::string& head, const std::string& body) {
  auto hostPort = base.substr(7, base.size() - 8);
  int port = std::stoi(hostPort.substr(hostPort.find(':') + 1));
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(port));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string all = head + body;
  // A failed assertion leaves just this helper and the calling test goes on, so the caller still
  // has to check what the service stored.
  ASSERT_EQ(::send(fd, all.data(), all.size(), 0), static_cast<ssize_t>(all.size()));
  ::close(fd);
}

TEST(ServiceDav, ClientVanishingMidPutLeavesTheCommittedVersionAndAResumablePart) {
  Service s;
  ASSERT_EQ(s.dav("PUT", kRoot + "/v.bin", "committed").status, 201);
  std::string data = pattern(1 << 20, 5);
  // Stores the first half, 524288 of 1048576 bytes, as an open version beside the committed one.
  // The rest of the test continues that version.
  Reply first = s.dav("PUT", kRoot + "/v.bin", data.substr(0, 524288),
                      with(kClient, {"Content-Range: bytes 0-524287/1048576",
                                     "zovoda-file-id: " + s.itemAt("/v.bin")["id"].asString()}));
  ASSERT_EQ(first.status, 200);
  std::string real = first.header("zovoda-real-file-id");
  // The request is written by hand because it has to announce 524288 body bytes and then deliver
  // fewer, which a normal client call would not do.
  std::string head = "PUT /zovoda/webdav/v.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n"
                     "zovoda-oem-id: SL001\r\nzovoda-real-file-id: " + real +
                     "\r\nContent-Range: bytes 524288-1048575/1048576\r\nContent-Length: 524288\r\n\r\n";
  sendAndVanish(s.base(), head, data.substr(524288, 100000));
  // The service notices the broken body; give it a moment.
  for (int i = 0; i < 500 && s.versionById(real)["stored"].asInt64() < 624288; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  // 524288 bytes from the first chunk plus the 100000 sent before the close. The loop above waits
  // up to about 10 seconds (500 times 20 ms) for this value.
  EXPECT_EQ(s.versionById(real)["stored"].asInt64(), 624288);
  EXPECT_FALSE(s.versionById(real)["committed"].asBool());
  EXPECT_EQ(s.dav("GET", kRoot + "/v.bin").body, "committed");
  // Resumes at the stored end. The answer is 200 because v.bin already had a committed version to
  // replace.
  Reply rest = s.dav("PUT", kRoot + "/v.bin", data.substr(624288),
                     with(kClient, {"Content-Range: bytes 624288-1048575/1048576", "zovoda-real-file-id: " + real}));
  EXPECT_EQ(rest.status, 200);
  EXPECT_TRUE(s.dav("GET", kRoot + "/v.bin").body == data);
}

// Differs from a vanished client in that the old connection stays open, so the service cannot
// learn from the socket that its writer is gone.
TEST(ServiceDav, ANewAttemptTakesOverAVersionFromAStalledConnection) {
  Service s;
  std::string data = pattern(1 << 20, 8);
  Reply first = s.dav("PUT", kRoot + "/st.bin", data.substr(0, 524288),
                      with(kClient, {"Content-Range: bytes 0-524287/1048576"}));
  ASSERT_EQ(first.status, 200);
  std::string real = first.header("zovoda-real-file-id");
  // A client sends half a chunk and then hangs without closing.
  auto hostPort = s.base().substr(7, s.base().size() - 8);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.find(':') + 1))));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  std::string head = "PUT /zovoda/webdav/st.bin HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n"
                     "zovoda-oem-id: SL001\r\nzovoda-real-file-id: " + real +
                     "\r\nContent-Range: bytes 524288-1048575/1048576\r\nContent-Length: 524288\r\n\r\n" +
                     data.substr(524288, 1000);
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  // Waits until the 1000 bytes have arrived (524288 + 1000 = 525288). Without this the new attempt
  // could come before the stalled request holds the version, and nothing would be taken over.
  for (int i = 0; i < 500 && s.versionById(real)["stored"].asInt64() < 525288; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  auto t0 = std::chrono::steady_clock::now();
  // Starts at 524288, below the 525288 bytes already stored. Overlapping the stored part is
  // accepted, unlike a start beyond it.
  Reply rest = s.dav("PUT", kRoot + "/st.bin", data.substr(524288),
                     with(kClient, {"Content-Range: bytes 524288-1048575/1048576", "zovoda-real-file-id: " + real}));
  EXPECT_EQ(rest.status, 201) << "not 409: the stalled writer is cut";
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(3));
  EXPECT_TRUE(s.dav("GET", kRoot + "/st.bin").body == data);
  char c;
  // 0 is an orderly close and -1 a reset, and either is accepted. A value of 1 would mean the
  // stalled request had been sent an answer.
  EXPECT_LE(::recv(fd, &c, 1, 0), 0) << "the stalled connection was closed";
  ::close(fd);
}

// Each chunk from a connection of its own, sent the moment the previous
// answer arrived: the version is already free then, so no chunk is refused
// or cut because the previous writer still held it.
TEST(ServiceDav, ChunksSentAtOnceFromNewConnectionsAreAllAccepted) {
  Service s;
  // 64 chunks of 4096 bytes, 262144 in all: small chunks make many handovers between connections
  // in a short time.
  const std::size_t kChunk = 4096, kCount = 64, kSize = kChunk * kCount;
  std::string data = pattern(kSize, 9);
  std::string real;
  for (std::size_t i = 0; i < kCount; ++i) {
    std::vector<std::string> h = with(kClient, {"Content-Range: bytes " + std::to_string(i * kChunk) + "-" +
                                                    std::to_string((i + 1) * kChunk - 1) + "/" + std::to_string(kSize)});
    if (!real.empty()) h.push_back("zovoda-real-file-id: " + real);
    Reply r = s.dav("PUT", kRoot + "/quick.bin", data.substr(i * kChunk, kChunk), h);
    // Chunks 0 to 62 leave the version open and get 200. Chunk 63 completes a new file and gets
    // 201.
    ASSERT_EQ(r.status, i + 1 == kCount ? 201 : 200) << "chunk " << i;
    if (real.empty()) real = r.header("zovoda-real-file-id");
  }
  EXPECT_TRUE(s.dav("GET", kRoot + "/quick.bin").body == data);
  // Equal to the file size only if each chunk was taken in exactly once, so a chunk that was cut
  // and repeated would show here.
  EXPECT_EQ(s.versionById(real)["received"].asInt64(), static_cast<Json::Int64>(kSize));
}

// Works on a raw socket to see the order of events: the headers go out alone, the interim answer
// must arrive, and just then is the body sent.
TEST(ServiceDav, AnswersExpectContinueBeforeTheBody) {
  Service s;
  auto hostPort = s.base().substr(7, s.base().size() - 8);
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(static_cast<uint16_t>(std::stoi(hostPort.substr(hostPort.find(':') + 1))));
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  // Limits each receive to 5 seconds, so a service that waits for the body without answering fails
  // the test instead of blocking it.
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::string head = "PUT /zovoda/webdav/e.txt HTTP/1.1\r\nHost: x\r\nAuthorization: Basic YWxpY2U6c2VjcmV0\r\n"
                     "Expect: 100-continue\r\nContent-Length: 5\r\n\r\n";
  ASSERT_EQ(::send(fd, head.data(), head.size(), 0), static_cast<ssize_t>(head.size()));
  char buf[512];
  ssize_t n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  // The 25 characters are the whole interim answer with its blank line. The final answer cannot be
  // mixed into it, since the body has not been sent yet.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).compare(0, 25, "HTTP/1.1 100 Continue\r\n\r\n"), 0);
  ASSERT_EQ(::send(fd, "hello", 5, 0), 5);
  n = ::recv(fd, buf, sizeof buf, 0);
  ASSERT_GT(n, 0);
  // The first 12 characters reach to the end of the status code, so the reason phrase does not
  // matter.
  EXPECT_EQ(std::string(buf, static_cast<std::size_t>(n)).compare(0, 12, "HTTP/1.1 201"), 0);
  ::close(fd);
  EXPECT_EQ(s.dav("GET", kRoot + "/e.txt").body, "hello");
}

// Makes a throwaway certificate, serves with it, and checks both that a client that trusts it is
// served and that one that does not refuses to connect.
TEST(ServiceDav, ServesOverTls) {
  if (!toolAvailable("openssl")) GTEST_SKIP() << "the openssl command is not installed";
  std::string dir = tempDir("tls");
  std::string out;
  // The address is given as a subject alternative name because clients check an IP address against
  // that field. The certificate signs itself, so the same file can serve as the client's CA.
  int rc = runTool("openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 "
                   "-subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1",
                   dir, out, 60);
  ASSERT_EQ(rc, 0) << out;
  {
    // The inner block ends the service's lifetime before the directory with its certificate and
    // key is removed.
    Service s({"--tls-cert", dir + "/cert.pem", "--tls-key", dir + "/key.pem"});
    ASSERT_EQ(s.base().compare(0, 8, "https://"), 0) << s.base();
    Call c;
    c.method = "PUT";
    c.url = kRoot + "/t.txt";
    c.body = "over tls";
    c.user = "alice";
    c.password = "secret";
    c.caFile = dir + "/cert.pem";
    EXPECT_EQ(s.call(c).status, 201);
    c.method = "GET";
    c.body.clear();
    EXPECT_EQ(s.call(c).body, "over tls");
    // Without the CA file the same request fails before any HTTP answer, hence status 0. This also
    // shows that the two calls above really verified the certificate.
    c.caFile.clear();
    EXPECT_EQ(s.call(c).status, 0) << "an unknown certificate is refused by the client";
  }
  removeTree(dir);
}

}  // namespace
}  // namespace tarnhold::service::test

namespace tarnhold::service::test {
namespace {

// Load test of 48 threads with 5 rounds each. The threads add failures to one atomic counter,
// which is checked after they have all ended.
TEST(ServiceDav, ManyConcurrentClients) {
  Service s;
  const int kClients = 48, kRounds = 5;
  std::vector<std::thread> threads;
  std::atomic<int> bad{0};
  for (int c = 0; c < kClients; ++c) {
    threads.emplace_back([&, c] {
      for (int r = 0; r < kRounds; ++r) {
        std::string path = kRoot + "/c" + std::to_string(c) + "-" + std::to_string(r) + ".bin";
        // Size and seed differ for each file, so a body served from another path cannot match.
        // Client 3 in round 2 writes 20302 bytes with seed 32.
        std::string body = pattern(20000 + static_cast<std::size_t>(c * 100 + r), static_cast<unsigned>(c * 10 + r));
        if (s.dav("PUT", path, body).status != 201) ++bad;
        if (s.dav("GET", path).body != body) ++bad;
        // Lists the root while other threads are adding files to it, so the listing has to cope
        // with a folder that is changing.
        if (s.dav("PROPFIND", kRoot + "/", "", {"Depth: 1"}).status != 207) ++bad;
      }
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(bad.load(), 0);
  // Every path is distinct, so 48 * 5 = 240 items must remain. A lost or doubled entry from the
  // concurrent creates would change the number.
  EXPECT_EQ(s.state()["items"].size(), static_cast<Json::ArrayIndex>(kClients * kRounds));
}

}  // namespace
}  // namespace tarnhold::service::test
