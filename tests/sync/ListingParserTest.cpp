#include <gtest/gtest.h>

#include "common/HttpDate.h"
#include "sync/ListingParser.h"

namespace tarnhold {
namespace {

const char* kRootListing = R"(<?xml version="1.0" encoding="utf-8"?>
<D:multistatus xmlns:D="DAV:">
 <D:response>
  <D:href>http://127.0.0.1:8080/zovoda/webdav/u1/</D:href>
  <D:propstat><D:prop>
   <D:getlastmodified>Mon, 21 Dec 2026 08:00:00 GMT</D:getlastmodified>
   <D:resourcetype><D:collection/></D:resourcetype>
   <D:cldstgfileid>A100</D:cldstgfileid>
   <D:cldstgupdatecounter>17</D:cldstgupdatecounter>
   <D:cldstgmaxsize>1073741824</D:cldstgmaxsize><D:cldstgusesize>4096</D:cldstgusesize>
   <D:cldstgmaxnumber>10000</D:cldstgmaxnumber><D:cldstgusenumber>3</D:cldstgusenumber>
  </D:prop><D:status>HTTP/1.1 200 OK</D:status></D:propstat>
 </D:response>
 <D:response>
  <D:href>http://127.0.0.1:8080/zovoda/webdav/u1/docs/a%20b.txt</D:href>
  <D:propstat><D:prop>
   <D:getlastmodified>Mon, 21 Dec 2026 17:00:00 JST</D:getlastmodified>
   <D:getcontentlength>4096</D:getcontentlength>
   <D:resourcetype/>
   <D:cldstgownnode>laptop</D:cldstgownnode>
   <D:cldstgfileid>F7</D:cldstgfileid>
   <D:cldstgupdatecounter>3</D:cldstgupdatecounter>
   <D:cldstgrealfiledata>R9</D:cldstgrealfiledata>
  </D:prop></D:propstat>
  <D:propstat><D:prop><D:cldstgfileid>IGNORED</D:cldstgfileid></D:prop></D:propstat>
 </D:response>
 <D:response><D:propstat><D:prop><D:cldstgfileid>F8</D:cldstgfileid></D:prop></D:propstat></D:response>
 <D:response><D:href>http://127.0.0.1:8080/zovoda/webdav/u1/noprop</D:href></D:response>
 <D:response>
  <D:href>http://127.0.0.1:8080/zovoda/webdav/u1/gone</D:href>
  <D:propstat><D:prop><D:resourcetype><D:collection/></D:resourcetype>
   <D:cldstgfileid>D5</D:cldstgfileid><D:cldstgrealfiledata>Deleted</D:cldstgrealfiledata></D:prop></D:propstat>
 </D:response>
</D:multistatus>)";

TEST(ListingParser, ReadsEveryPropertyInDocumentOrder) {
  std::vector<ListingResponse> r;
  std::string error;
  ASSERT_TRUE(parseListing(kRootListing, r, error)) << error;
  ASSERT_EQ(r.size(), 4u);  // the response without href is skipped
  EXPECT_TRUE(r[0].isDirectory);
  EXPECT_EQ(r[0].fileId, "A100");
  EXPECT_EQ(r[0].maxSize, "1073741824");
  EXPECT_EQ(r[0].useSize, "4096");
  EXPECT_EQ(r[0].maxNumber, "10000");
  EXPECT_EQ(r[0].useNumber, "3");
  EXPECT_EQ(r[0].contentLength, "");
  EXPECT_EQ(r[1].href, "http://127.0.0.1:8080/zovoda/webdav/u1/docs/a%20b.txt");
  EXPECT_FALSE(r[1].isDirectory);
  EXPECT_EQ(r[1].contentLength, "4096");
  EXPECT_EQ(r[1].ownNode, "laptop");
  EXPECT_EQ(r[1].fileId, "F7");  // the first propstat only
  EXPECT_EQ(r[1].updateCounter, "3");
  EXPECT_EQ(r[1].realFileData, "R9");
  EXPECT_EQ(r[1].lastModified, "Mon, 21 Dec 2026 17:00:00 JST");
  EXPECT_FALSE(r[2].hasProp);
  EXPECT_TRUE(r[3].isDirectory);
  EXPECT_EQ(r[3].realFileData, "Deleted");
}

TEST(ListingParser, NamespaceNotPrefixDecides) {
  // Another prefix, or the default namespace, is the same DAV: namespace;
  // elements of another namespace with the same local name are not.
  const char* other = R"(<multistatus xmlns="DAV:" xmlns:x="urn:other"><response><href>/h</href>
    <propstat><prop><x:cldstgfileid>X</x:cldstgfileid><cldstgfileid>F1</cldstgfileid></prop></propstat>
    </response></multistatus>)";
  std::vector<ListingResponse> r;
  std::string error;
  ASSERT_TRUE(parseListing(other, r, error));
  ASSERT_EQ(r.size(), 1u);
  EXPECT_EQ(r[0].fileId, "F1");
  const char* wrongNs = R"(<D:multistatus xmlns:D="urn:not-dav"><D:response><D:href>/h</D:href></D:response></D:multistatus>)";
  ASSERT_TRUE(parseListing(wrongNs, r, error));
  EXPECT_TRUE(r.empty());
}

TEST(ListingParser, TheFirstElementOfANameCounts) {
  // The first propstat holding a prop, the first element of each property
  // (also when it is empty), any resourcetype holding a collection; text
  // outside the elements and comments count for nothing.
  const char* doubled = R"(<D:multistatus xmlns:D="DAV:"><!-- c --> text
    <D:response><D:href>/a</D:href><D:propstat><D:status>HTTP/1.1 404</D:status></D:propstat>
    <D:propstat><D:prop><D:getcontentlength></D:getcontentlength><D:getcontentlength>9</D:getcontentlength>
    <D:resourcetype/><D:resourcetype><D:collection/></D:resourcetype>
    <D:cldstgfileid>F<!-- x -->1</D:cldstgfileid><D:cldstgfileid>F2</D:cldstgfileid></D:prop></D:propstat>
    </D:response><D:other><D:response><D:href>/nested</D:href></D:response></D:other></D:multistatus>)";
  std::vector<ListingResponse> r;
  std::string error;
  ASSERT_TRUE(parseListing(doubled, r, error)) << error;
  ASSERT_EQ(r.size(), 1u);  // responses below another element are no responses of the listing
  EXPECT_TRUE(r[0].hasProp);
  EXPECT_EQ(r[0].contentLength, "");
  EXPECT_TRUE(r[0].isDirectory);
  EXPECT_EQ(r[0].fileId, "F1");
}

TEST(ListingParser, BadDocuments) {
  std::vector<ListingResponse> r;
  std::string error;
  EXPECT_FALSE(parseListing("<html><body>503 Service Unavailable", r, error));
  EXPECT_FALSE(error.empty());
  EXPECT_FALSE(parseListing("", r, error));
  // Cut in the middle of a response.
  std::string cut(kRootListing);
  cut.resize(cut.size() / 2);
  EXPECT_FALSE(parseListing(cut, r, error));
  EXPECT_TRUE(r.empty());
  // Well-formed but not a multistatus: no responses.
  EXPECT_TRUE(parseListing("<D:error xmlns:D='DAV:'/>", r, error));
  EXPECT_TRUE(r.empty());
}

TEST(ListingParser, ExternalEntitiesAreNotExpanded) {
  const char* xxe = R"(<?xml version="1.0"?><!DOCTYPE m [<!ENTITY e SYSTEM "file:///etc/hostname">]>
    <D:multistatus xmlns:D="DAV:"><D:response><D:href>/x&e;</D:href><D:propstat><D:prop/></D:propstat>
    </D:response></D:multistatus>)";
  std::vector<ListingResponse> r;
  std::string error;
  if (parseListing(xxe, r, error)) {
    ASSERT_EQ(r.size(), 1u);
    EXPECT_EQ(r[0].href, "/x");
  }
}

TEST(ListingStorePath, PrefixRules) {
  struct Case {
    const char* href;
    const char* url;
    const char* node;
    const char* root;
    const char* expect;
  } cases[] = {
      // Shared folder: URL, node name and root dir are removed.
      {"http://h/office/share/", "http://h", "office", "share", "/root/"},
      {"http://h/office/share/docs/a.txt", "http://h", "office", "share", "/root/docs/a.txt"},
      // Compared without regard to case.
      {"HTTP://H/Office/SHARE/x", "http://h", "office", "share", "/root/x"},
      // As stored: the WebDAV URL ends in "/", the root dir is "/share/"
      // or a deeper "/photos/2020/".
      {"http://h/office/share/", "http://h/", "office", "/share/", "/root/"},
      {"http://h/office/photos/2020/a b.txt", "http://h/", "office", "/photos/2020/", "/root/a b.txt"},
      // Storage account: the node name label is not in the href.
      {"http://h:1/zovoda/webdav/u1/", "http://h:1/zovoda/webdav", "Tarnhold@Disk", "u1", "/root/"},
      // Path-only hrefs lose the URL's path.
      {"/zovoda/webdav/u1/d/e", "http://h:1/zovoda/webdav", "", "u1", "/root/d/e"},
  };
  for (const Case& c : cases) {
    std::size_t prefix = 0;
    EXPECT_EQ(listingStorePath(c.href, c.url, c.node, c.root, prefix), c.expect) << c.href;
  }
  // Once computed, later hrefs lose that many characters without comparison.
  std::size_t prefix = 0;
  listingStorePath("http://h/office/share/", "http://h", "office", "share", prefix);
  EXPECT_EQ(prefix, 22u);
  EXPECT_EQ(listingStorePath("http://h/office/share/sub/f", "ignored", "x", "y", prefix), "/root/sub/f");
}

TEST(HttpDate, Forms) {
  struct Case {
    const char* text;
    const char* expect;  // empty: refused
  } cases[] = {
      {"Mon, 21 Dec 2026 08:00:00 GMT", "2026-12-21 08:00:00"},
      {"Mon, 21 Dec 2026 17:00:00 JST", "2026-12-21 08:00:00"},  // nine hours ahead
      {"Tue, 01 Jan 2030 03:00:00 JST", "2029-12-31 18:00:00"},  // across a year
      {"Sunday, 06-Nov-94 08:49:37 GMT", "1994-11-06 08:49:37"},
      {"Sun Nov  6 08:49:37 1994", "1994-11-06 08:49:37"},
      {"Thu, 29 Feb 2024 12:00:00 GMT", "2024-02-29 12:00:00"},
      {"Fri, 29 Feb 2025 12:00:00 GMT", ""},
      {"Mon, 21 Foo 2026 08:00:00 GMT", ""},
      {"Mon, 21 Dec 2026 25:00:00 GMT", ""},
      {"", ""},
      {"garbage", ""},
  };
  for (const Case& c : cases) {
    std::string out;
    bool ok = httpdate::convertLastModified(c.text, out);
    EXPECT_EQ(ok, *c.expect != 0) << c.text;
    EXPECT_EQ(out, c.expect) << c.text;
  }
}

}  // namespace
}  // namespace tarnhold
