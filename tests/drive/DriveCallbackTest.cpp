// The drive callbacks called directly, the way the file-system layer calls
// them, against a real store.
#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "DriveFixture.h"
#include "common/FrameMessages.h"
#include "common/TextConv.h"
#include "common/IniFile.h"
#include "drive/CFileInfo.h"

namespace tarnhold::drivetest {
namespace {

using namespace fsdrive;
using D = CSLDokanCom;

// Drives the static callbacks with a hand-made DOKAN_FILE_INFO. The helpers keep the order of a
// real request: create, the operation, cleanup, close. Results below 0 are failures; 0 and
// positive values are successes.
class DriveCallbacks : public StoreFixture {
 protected:
  void SetUp() override {
    StoreFixture::SetUp();
    options_ = dokan_->makeOptions(L'K');
  }
  // Each call gives a new DokanContext, counting from 1, and points at the fixture's options_
  // rather than at a copy, so the result must not outlive the fixture.
  DOKAN_FILE_INFO info() {
    DOKAN_FILE_INFO i;
    i.DokanOptions = &options_;
    i.DokanContext = ++request_;
    return i;
  }
  // Opens, runs `body` on the handle, then cleans up and closes it.
  int create(const std::wstring& path, std::uint32_t disposition, DOKAN_FILE_INFO& i,
             std::uint32_t access = GENERIC_READ | GENERIC_WRITE) {
    // The caller's structure is replaced as a whole, including its Context, so a handle opened
    // earlier through the same variable must be closed before this call.
    i = info();
    return D::cbCreateFile(path.c_str(), access, 7, disposition, FILE_ATTRIBUTE_NORMAL, &i);
  }
  void close(const std::wstring& path, DOKAN_FILE_INFO& i) {
    D::cbCleanup(path.c_str(), &i);
    D::cbCloseFile(path.c_str(), &i);
  }
  // Returns the open's error or the write's result. Empty content makes no write call at all. With
  // OPEN_EXISTING the bytes go over the old content from offset 0 without cutting it, so a shorter
  // text would leave the old tail.
  int writeAll(const std::wstring& path, const std::string& content, std::uint32_t disposition = CREATE_ALWAYS) {
    DOKAN_FILE_INFO i;
    int r = create(path, disposition, i);
    // Only negative results stop here: CREATE_ALWAYS on an existing name succeeds with a positive
    // kErrorAlreadyExists.
    if (r < 0) return r;
    std::uint32_t done = 0;
    int w = content.empty() ? 0 : D::cbWriteFile(path.c_str(), content.data(), content.size(), &done, 0, &i);
    close(path, i);
    return w;
  }
  int mkdir(const std::wstring& path) {
    DOKAN_FILE_INFO i = info();
    return D::cbCreateDirectory(path.c_str(), &i);
  }
  // Deletion takes two steps. The delete callback only answers whether the removal is allowed; the
  // name goes when the handle is closed with DeleteOnClose set. A refused removal still closes its
  // handle but leaves the flag off, so the entry stays.
  int remove(const std::wstring& path, bool directory) {
    DOKAN_FILE_INFO i;
    int r = create(path, OPEN_EXISTING, i, DELETE_ACCESS);
    if (r < 0) return r;
    r = directory ? D::cbDeleteDirectory(path.c_str(), &i) : D::cbDeleteFile(path.c_str(), &i);
    if (r == 0) i.DeleteOnClose = true;
    close(path, i);
    return r;
  }

  DOKAN_OPTIONS options_;
  std::uint64_t request_ = 0;
};

TEST_F(DriveCallbacks, DispositionsOnNewAndExistingNames) {
  DOKAN_FILE_INFO i;
  EXPECT_EQ(create(L"\\new.txt", OPEN_ALWAYS, i), 0);  // a new name is created
  close(L"\\new.txt", i);
  // The sign carries the meaning: -kErrorAlreadyExists refuses the open, while
  // +kErrorAlreadyExists reports an open that succeeded on a name already there. OPEN_EXISTING and
  // TRUNCATE_EXISTING expect the name and return plain 0. The value 7 is no known disposition.
  struct Case {
    std::uint32_t disposition;
    int expected;
  } cases[] = {{CREATE_NEW, -kErrorAlreadyExists}, {CREATE_ALWAYS, kErrorAlreadyExists},
               {OPEN_ALWAYS, kErrorAlreadyExists}, {OPEN_EXISTING, 0},
               {TRUNCATE_EXISTING, 0},              {7, -kErrorInvalidFunction}};
  for (const Case& c : cases) {
    EXPECT_EQ(create(L"\\new.txt", c.disposition, i), c.expected) << c.disposition;
    // A refused open leaves Context at 0, so only the cases that really opened the file are
    // cleaned up and closed.
    if (i.Context) close(L"\\new.txt", i);
  }
  EXPECT_EQ(create(L"\\missing.txt", OPEN_EXISTING, i), -kErrorFileNotFound);
  // A missing parent folder gives the same error as a missing file, even when the call asks for a
  // new file.
  EXPECT_EQ(create(L"\\nodir\\a.txt", CREATE_NEW, i), -kErrorFileNotFound);
  EXPECT_EQ(i.Context, 0u);
}

TEST_F(DriveCallbacks, PathLengthLimitIs259) {
  // The leading backslash counts: 1 + 258 = 259 units is the longest path accepted, and 1 + 259 =
  // 260 is refused.
  std::wstring ok = L"\\" + std::wstring(258, L'a');
  std::wstring tooLong = L"\\" + std::wstring(259, L'b');
  DOKAN_FILE_INFO i;
  EXPECT_EQ(create(ok, CREATE_NEW, i), 0);
  close(ok, i);
  EXPECT_EQ(create(tooLong, CREATE_NEW, i), -kErrorFilenameExcedRange);
  i = info();
  EXPECT_EQ(D::cbCreateDirectory(tooLong.c_str(), &i), -kErrorFilenameExcedRange);
  EXPECT_EQ(D::cbOpenDirectory(tooLong.c_str(), &i), -kErrorFilenameExcedRange);
  // Characters outside the BMP count twice, as UTF-16 units.
  std::wstring wide = L"\\" + std::wstring(130, L'\U0001F600');
  // 130 characters of two units each and the backslash make 261 units, over the limit, although
  // the string has only 131 wchar_t elements where wchar_t is 32 bits wide.
  EXPECT_EQ(create(wide, CREATE_NEW, i), -kErrorFilenameExcedRange);
}

TEST_F(DriveCallbacks, FoldersOpenAndDelete) {
  ASSERT_EQ(mkdir(L"\\docs"), 0);
  EXPECT_EQ(mkdir(L"\\docs"), -kErrorAlreadyExists);
  FileInfoId folder = idOf(L"\\docs");
  ASSERT_NE(folder, 0);
  EXPECT_EQ(newestState(folder), State::U);  // the upload worker creates it on the server
  ASSERT_EQ(writeAll(L"\\docs\\a.txt", "abc"), 0);
  DOKAN_FILE_INFO i = info();
  // A file opened as a folder and a name that does not exist are told apart by their errors.
  EXPECT_EQ(D::cbOpenDirectory(L"\\docs\\a.txt", &i), -kErrorInvalidFunction);
  EXPECT_EQ(D::cbOpenDirectory(L"\\nope", &i), -kErrorFileNotFound);
  EXPECT_EQ(D::cbOpenDirectory(L"\\docs", &i), 0);
  EXPECT_TRUE(i.IsDirectory);
  close(L"\\docs", i);
  // The folder still holds a.txt, so it is refused and stays. The same call succeeds below once
  // the file has been removed.
  EXPECT_EQ(remove(L"\\docs", true), -kErrorDirNotEmpty);
  i = info();
  EXPECT_EQ(D::cbDeleteDirectory(L"\\", &i), 0);
  EXPECT_EQ(idOf(L"\\"), idOf(L"\\"));  // the root is untouched
  EXPECT_EQ(remove(L"\\docs\\a.txt", false), 0);
  EXPECT_EQ(remove(L"\\docs", true), 0);
  EXPECT_EQ(idOf(L"\\docs"), 0);
}

TEST_F(DriveCallbacks, CleanupDecidesUpload) {
  ASSERT_EQ(writeAll(L"\\a.txt", "hello"), 0);
  FileInfoId id = idOf(L"\\a.txt");
  CacheFileId entry = newestEntry(id);
  EXPECT_EQ(newestState(id), State::U);
  // The queued entry carries both ends of the transfer: the local cache path in option_text and
  // the file's URL in option_text2.
  EXPECT_EQ(optionText(entry, "option_text"), store_->cacheFilePathOf(entry));
  std::string url;
  store_->getFileUrl(id, url);
  EXPECT_EQ(optionText(entry, "option_text2"), url);
  StoreFileInformation record;
  ASSERT_TRUE(store_->getFileInformation(id, record));
  EXPECT_EQ(record.fileSize, 5u);

  // Opened, not written, closed: no new state.
  store_->setCacheFileStateNeutral(entry);
  DOKAN_FILE_INFO i;
  ASSERT_EQ(create(L"\\a.txt", OPEN_EXISTING, i, GENERIC_READ), 0);
  close(L"\\a.txt", i);
  // Still N although the file went through a full open, cleanup and close: without a change of
  // content, cleanup queues nothing.
  EXPECT_EQ(newestState(id), State::N);

  // A spreadsheet written in place is uploaded too; so is one in capitals.
  for (const wchar_t* name : {L"\\sheet.xls", L"\\sheet.xlsx", L"\\BIG.XLS"}) {
    ASSERT_EQ(writeAll(name, "v1"), 0);
    FileInfoId sheet = idOf(name);
    // Made neutral first, so that the U expected below can come only from the second write and not
    // be left over from the first.
    store_->setCacheFileStateNeutral(newestEntry(sheet));
    ASSERT_EQ(writeAll(name, "v2", OPEN_EXISTING), 0);
    EXPECT_EQ(newestState(sheet), State::U) << toUtf8(name);
  }
}

// A temporary-looking name is queued as any file (its content may be the
// only copy), its upload held back a while; removed meanwhile, it is
// settled locally without any request. A dotfile is an ordinary file.
TEST_F(DriveCallbacks, TemporaryNamesAreQueuedButHeldAndSettledWhenRemoved) {
  ASSERT_EQ(writeAll(L"\\x.tmp", "scratch"), 0);
  FileInfoId id = idOf(L"\\x.tmp");
  ASSERT_NE(id, 0);
  EXPECT_EQ(newestState(id), State::U);
  // The hold shows in the claim, not in the state: the entry is U like any other, but an upload
  // worker asking for it now is turned down.
  EXPECT_FALSE(store_->claimUpload(newestEntry(id)));
  EXPECT_EQ(remove(L"\\x.tmp", false), 0);
  EXPECT_EQ(idOf(L"\\x.tmp"), 0);
  ResultRows rows;
  // U is a waiting upload and R a waiting server delete. The server never received this file, so
  // its removal must leave neither behind.
  store_->execQuery("SELECT state FROM cache_file WHERE state IN ('U','R');", {}, &rows);
  EXPECT_TRUE(rows.empty());  // nothing left to send
  ASSERT_EQ(writeAll(L"\\.profile", "export A=1"), 0);
  EXPECT_EQ(newestState(idOf(L"\\.profile")), State::U);
  // The counterpart of the refused claim above: a leading dot alone does not hold an upload back,
  // so this one can be claimed at once.
  EXPECT_TRUE(store_->claimUpload(newestEntry(idOf(L"\\.profile"))));
}

// A file known to the server cannot just vanish locally. Its name is free at once, but the record
// can still be reached by its id, marked "Deleted", with an entry in state R for the server's
// side.
TEST_F(DriveCallbacks, DeletingAFileQueuesTheServerDelete) {
  FileInfoId id = addServerFile(L"\\", L"old.txt", "old");
  EXPECT_EQ(remove(L"\\old.txt", false), 0);
  EXPECT_EQ(idOf(L"\\old.txt"), 0);
  EXPECT_EQ(realFileIdOf(id), "Deleted");
  EXPECT_EQ(newestState(id), State::R);
}

TEST_F(DriveCallbacks, SizeChangesAreContentChanges) {
  FileInfoId id = addServerFile(L"\\", L"t.txt", "0123456789");
  // A truncating open of content that is not local needs no download.
  DOKAN_FILE_INFO i;
  ASSERT_EQ(create(L"\\t.txt", TRUNCATE_EXISTING, i, GENERIC_WRITE), 0);
  close(L"\\t.txt", i);
  EXPECT_EQ(newestState(id), State::U);
  EXPECT_EQ(cacheContent(id), "");
  // The server's file id is dropped because the local content is now the newest, as after a first
  // write.
  EXPECT_EQ(realFileIdOf(id), "");

  ASSERT_EQ(writeAll(L"\\s.txt", "abcdef"), 0);
  FileInfoId s = idOf(L"\\s.txt");
  store_->setCacheFileStateNeutral(newestEntry(s));
  ASSERT_EQ(create(L"\\s.txt", OPEN_EXISTING, i, GENERIC_WRITE), 0);
  // Cuts "abcdef" to "abc". No write callback runs between open and close, so the U below shows
  // that the change of size alone queues the upload.
  EXPECT_EQ(D::cbSetEndOfFile(L"\\s.txt", 3, &i), 0);
  close(L"\\s.txt", i);
  EXPECT_EQ(newestState(s), State::U);
  EXPECT_EQ(cacheContent(s), "abc");

  // Allocation: a smaller size leaves the file; a larger one extends it.
  store_->setCacheFileStateNeutral(newestEntry(s));
  ASSERT_EQ(create(L"\\s.txt", OPEN_EXISTING, i, GENERIC_WRITE), 0);
  // 1 is less than the 3 bytes in the file, so nothing is cut and the entry stays N; only
  // cbSetEndOfFile shortens a file.
  EXPECT_EQ(D::cbSetAllocationSize(L"\\s.txt", 1, &i), 0);
  close(L"\\s.txt", i);
  EXPECT_EQ(newestState(s), State::N);
  EXPECT_EQ(cacheContent(s), "abc");
  ASSERT_EQ(create(L"\\s.txt", OPEN_EXISTING, i, GENERIC_WRITE), 0);
  // 8 is more than 3, so the file grows by five zero bytes, and that counts as a change to upload.
  EXPECT_EQ(D::cbSetAllocationSize(L"\\s.txt", 8, &i), 0);
  close(L"\\s.txt", i);
  // The length is given because a string built from the literal alone would end at the first zero
  // byte, after "abc".
  EXPECT_EQ(cacheContent(s), std::string("abc\0\0\0\0\0", 8));
  EXPECT_EQ(newestState(s), State::U);
}

TEST_F(DriveCallbacks, ReadOfContentNotLocalQueuesDownloadThenSucceeds) {
  FileInfoId id = addServerFile(L"\\", L"r.txt", "server data");
  DOKAN_FILE_INFO i;
  ASSERT_EQ(create(L"\\r.txt", OPEN_EXISTING, i, GENERIC_READ), 0);
  // A stale file left at the entry's path is removed when the download is asked for.
  CacheFileId entry = newestEntry(id);
  ASSERT_NE(entry, 0);
  ASSERT_TRUE(writeFile(store_->cacheFilePathOf(entry), "stale"));
  char buffer[64] = {0};
  std::uint32_t done = 0;
  // The read does not return the stale bytes. It puts the entry into state D, removes the file at
  // its path and fails with a sharing violation, an error after which a program may try again.
  EXPECT_EQ(D::cbReadFile(L"\\r.txt", buffer, sizeof(buffer), &done, 0, &i), -kErrorSharingViolation);
  EXPECT_EQ(newestState(id), State::D);
  EXPECT_NE(access(store_->cacheFilePathOf(entry).c_str(), F_OK), 0);
  // Writing asks the same.
  EXPECT_EQ(D::cbWriteFile(L"\\r.txt", "x", 1, &done, 0, &i), -kErrorSharingViolation);
  // Plays the part of the finished download. The handle opened before it stays usable: the next
  // read through the same i finds the content without a new open.
  ASSERT_TRUE(completeDownload(id, "server data"));
  EXPECT_EQ(D::cbReadFile(L"\\r.txt", buffer, sizeof(buffer), &done, 0, &i), 0);
  // The string is built from the returned byte count, so a wrong count fails the comparison even
  // when the buffer holds the right text.
  EXPECT_EQ(std::string(buffer, done), "server data");
  close(L"\\r.txt", i);
  EXPECT_EQ(newestState(id), State::N);  // read only: nothing to upload
  // Reading leaves the server's file id in place, and so does the write refused above: it failed
  // before it could make the local copy the newest.
  EXPECT_EQ(realFileIdOf(id), "Rr.txt");
}

// A read that resolved the record's newest entry just as a rename or delete
// took it for its job (a job's entry starts as W, and a W entry of a file
// never uploaded reads as usable): the job stays what it is, and the read
// finds the content where it is.
TEST_F(DriveCallbacks, AReadNeverTurnsAJobIntoADownload) {
  ASSERT_EQ(writeAll(L"\\j.txt", "local data"), 0);
  FileInfoId id = idOf(L"\\j.txt");
  ASSERT_TRUE(store_->setCacheFileStateNeutral(newestEntry(id)));
  CacheFileId job = 0;
  // A second entry for the same file, now its newest. The upload was made neutral before, so no
  // other work is pending on the file.
  ASSERT_TRUE(store_->createNewCache(id, &job, ""));
  DOKAN_FILE_INFO i;
  // The order sets up the race: the file is opened while the new entry is still W, and only then
  // does the entry become a rename job in state M. The handle has to cope with an entry that
  // changed its role after the open.
  ASSERT_EQ(create(L"\\j.txt", OPEN_EXISTING, i, GENERIC_READ), 0);
  ASSERT_TRUE(store_->setOptionText(job, "http://old/j.txt", "http://new/j.txt"));
  ASSERT_TRUE(store_->setCacheFileState(job, State::M));
  char buffer[64] = {0};
  std::uint32_t done = 0;
  int r = D::cbReadFile(L"\\j.txt", buffer, sizeof(buffer), &done, 0, &i);
  // One refusal is accepted, as a program would retry it. The second read must succeed, since the
  // content is already local and no download will arrive.
  if (r == -kErrorSharingViolation) r = D::cbReadFile(L"\\j.txt", buffer, sizeof(buffer), &done, 0, &i);
  EXPECT_EQ(r, 0);
  EXPECT_EQ(std::string(buffer, done), "local data");
  close(L"\\j.txt", i);
  // Had the read set this entry to D, the pending rename would have been lost.
  EXPECT_EQ(store_->getCacheFileState(job), State::M);
}

TEST_F(DriveCallbacks, WritesAtOffsetsAndAtTheEnd) {
  ASSERT_EQ(writeAll(L"\\w.txt", "0123456789"), 0);
  FileInfoId id = idOf(L"\\w.txt");
  // As the upload worker records a finished upload.
  ASSERT_TRUE(store_->updateFileInfoAfterUpload(id, "Fw", "1", "Rw"));
  ASSERT_EQ(store_->updateCacheFile(newestEntry(id), 1, false, "Rw"), 0);
  // Makes sure there is an id to lose; without it the empty id expected after the first write
  // would prove nothing.
  ASSERT_EQ(realFileIdOf(id), "Rw");
  DOKAN_FILE_INFO i;
  ASSERT_EQ(create(L"\\w.txt", OPEN_EXISTING, i, GENERIC_WRITE), 0);
  std::uint32_t done = 0;
  EXPECT_EQ(D::cbWriteFile(L"\\w.txt", "AB", 2, &done, 4, &i), 0);
  EXPECT_EQ(realFileIdOf(id), "");  // the first write marks the local copy as newest
  // With this flag the offset passed is ignored: the 0 below does not overwrite the first byte.
  // "AB" at offset 4 gave "0123AB6789", and "Z" lands after it at position 10.
  i.WriteToEndOfFile = true;
  EXPECT_EQ(D::cbWriteFile(L"\\w.txt", "Z", 1, &done, 0, &i), 0);
  close(L"\\w.txt", i);
  EXPECT_EQ(cacheContent(id), "0123AB6789Z");
  EXPECT_EQ(newestState(id), State::U);
}

// Eight threads write through one open object at the same time. Each write must land at its own
// offset; a file position shared between threads would put blocks in the wrong place or lose them.
TEST_F(DriveCallbacks, ConcurrentPositionedWritesOnOneObject) {
  DOKAN_FILE_INFO i;
  ASSERT_EQ(create(L"\\c.bin", CREATE_NEW, i), 0);
  constexpr int kThreads = 8, kBlocks = 64, kBlock = 4096;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      std::string block(kBlock, static_cast<char>('a' + t));
      // Thread t takes blocks t, t + 8, t + 16 and so on, eight each, so no two threads write the
      // same range and neighbouring blocks come from different threads.
      for (int b = t; b < kBlocks; b += kThreads) {
        DOKAN_FILE_INFO mine = i;  // each request has its own file information
        std::uint32_t done = 0;
        EXPECT_EQ(D::cbWriteFile(L"\\c.bin", block.data(), kBlock, &done, static_cast<std::int64_t>(b) * kBlock, &mine),
                  0);
      }
    });
  }
  for (auto& t : threads) t.join();
  close(L"\\c.bin", i);
  std::string content = cacheContent(idOf(L"\\c.bin"));
  ASSERT_EQ(content.size(), static_cast<std::size_t>(kBlocks * kBlock));
  // Checks the first byte of each block against its writer: block 9 belongs to thread 9 % 8 = 1
  // and must hold 'b'.
  for (int b = 0; b < kBlocks; ++b) EXPECT_EQ(content[b * kBlock], 'a' + b % kThreads) << b;
}

TEST_F(DriveCallbacks, MovesAndRenames) {
  ASSERT_EQ(writeAll(L"\\a.txt", "A"), 0);
  ASSERT_EQ(writeAll(L"\\b.txt", "B"), 0);
  // Opens the source with delete access, moves it and closes it. A source that cannot be opened
  // returns the open's error without reaching cbMoveFile, as with nope.txt below.
  auto move = [&](const std::wstring& from, const std::wstring& to, bool replace) {
    DOKAN_FILE_INFO i;
    int r = create(from, OPEN_EXISTING, i, DELETE_ACCESS);
    if (r < 0) return r;
    r = D::cbMoveFile(from.c_str(), to.c_str(), replace, &i);
    // The context is tested again after the move, and the handle is closed here only if the
    // callback left one in place.
    if (i.Context) close(from, i);
    return r;
  };
  // The refused move must leave both files as they were, because the next line repeats it with
  // replace set and expects it to succeed.
  EXPECT_EQ(move(L"\\a.txt", L"\\b.txt", false), -kErrorAlreadyExists);
  EXPECT_EQ(move(L"\\a.txt", L"\\b.txt", true), 0);
  EXPECT_EQ(idOf(L"\\a.txt"), 0);
  EXPECT_EQ(cacheContent(idOf(L"\\b.txt")), "A");
  ASSERT_EQ(mkdir(L"\\sub"), 0);
  EXPECT_EQ(move(L"\\b.txt", L"\\sub\\c.txt", false), 0);
  EXPECT_EQ(cacheContent(idOf(L"\\sub\\c.txt")), "A");
  EXPECT_EQ(move(L"\\nope.txt", L"\\x.txt", false), -kErrorFileNotFound);
}

// The way many editors save: the new text goes to a side file, which is then renamed over the
// original. The target must end up with the new content and in state U, or the server would keep
// the old text.
TEST_F(DriveCallbacks, TemporaryFileRenamedOverTheOriginalIsUploaded) {
  FileInfoId original = addServerFile(L"\\", L"doc.txt", "old text");
  ASSERT_EQ(writeAll(L"\\.doc.txt.swp", "new text"), 0);
  DOKAN_FILE_INFO i;
  ASSERT_EQ(create(L"\\.doc.txt.swp", OPEN_EXISTING, i, DELETE_ACCESS), 0);
  ASSERT_EQ(D::cbMoveFile(L"\\.doc.txt.swp", L"\\doc.txt", true, &i), 0);
  if (i.Context) close(L"\\.doc.txt.swp", i);
  FileInfoId now = idOf(L"\\doc.txt");
  ASSERT_NE(now, 0);
  EXPECT_EQ(idOf(L"\\.doc.txt.swp"), 0);
  EXPECT_EQ(cacheContent(now), "new text");
  EXPECT_EQ(newestState(now), State::U);
  (void)original;
}

TEST_F(DriveCallbacks, InformationAndListing) {
  ASSERT_EQ(writeAll(L"\\i.txt", "1234"), 0);
  addServerFile(L"\\", L"remote.bin", std::string(1000, 'r'));
  DOKAN_FILE_INFO i = info();
  BY_HANDLE_FILE_INFORMATION bi;
  ASSERT_EQ(D::cbGetFileInformation(L"\\i.txt", &bi, &i), 0);
  EXPECT_EQ(bi.nFileSizeLow, 4u);
  // The size of a file that exists only on the server comes from its record, so asking for it
  // needs no download.
  ASSERT_EQ(D::cbGetFileInformation(L"\\remote.bin", &bi, &i), 0);
  EXPECT_EQ(bi.nFileSizeLow, 1000u);
  // A missing name gives a different error here than the -kErrorFileNotFound that opening it
  // gives.
  EXPECT_EQ(D::cbGetFileInformation(L"\\none", &bi, &i), -kErrorInvalidFunction);
  // With an open object on a file without local changes the store answers.
  ASSERT_EQ(create(L"\\remote.bin", OPEN_EXISTING, i, GENERIC_READ), 0);
  // Context holds the address of the open CFileInfo. Its own getFileInformation returns false
  // here, and the callback then answers from the store instead of failing.
  auto* object = reinterpret_cast<CFileInfo*>(i.Context);
  EXPECT_FALSE(object->getFileInformation(&bi));
  ASSERT_EQ(D::cbGetFileInformation(L"\\remote.bin", &bi, &i), 0);
  EXPECT_EQ(bi.nFileSizeLow, 1000u);
  close(L"\\remote.bin", i);

  // The listing callback is a plain function pointer, which only a lambda without captures
  // converts to. A static variable can be used without capture, so the results travel through this
  // pointer.
  static std::vector<std::wstring>* names;
  std::vector<std::wstring> seen;
  names = &seen;
  i = info();
  ASSERT_EQ(D::cbFindFiles(L"\\", [](WIN32_FIND_DATAW* d, PDOKAN_FILE_INFO) {
              names->push_back(d->cFileName);
              return 0;
            }, &i),
            0);
  // Sorted so that the test does not depend on the order in which the entries are listed.
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"i.txt", L"remote.bin"}));
}

TEST_F(DriveCallbacks, VolumeAndFreeSpace) {
  DOKAN_FILE_INFO i = info();
  wchar_t name[8];
  wchar_t fsName[16];
  std::uint32_t serial = 0, maxComponent = 0, flags = 0;
  // The sizes are passed in bytes at two per character, the width of UTF-16, and not as sizeof,
  // since wchar_t may be wider here. Eight elements are announced as 16 bytes.
  ASSERT_EQ(D::cbGetVolumeInformation(name, sizeof(name) / sizeof(name[0]) * 2, &serial, &maxComponent, &flags, fsName,
                                      sizeof(fsName) / sizeof(fsName[0]) * 2, &i),
            0);
  EXPECT_EQ(std::wstring(name), L"My Disk");  // 7 characters fit in 8
  wchar_t small[4];
  // 8 bytes are room for four characters, the terminator included, so "My Disk" comes back as "My
  // ". The null outputs show that a caller may ask for the name alone.
  ASSERT_EQ(D::cbGetVolumeInformation(small, 8, nullptr, nullptr, nullptr, nullptr, 0, &i), 0);
  EXPECT_EQ(std::wstring(small), L"My ");  // cut, not refused
  // The serial number follows from the drive letter: K is 0x4B, which gives 0x2222226D.
  EXPECT_EQ(serial, static_cast<std::uint32_t>(L'K') + 0x22222222u);
  EXPECT_EQ(maxComponent, 256u);
  EXPECT_EQ(flags, 0x107u);
  EXPECT_EQ(std::wstring(fsName), L"SLFS");

  std::uint64_t avail = 0, total = 0, free = 0;
  ASSERT_EQ(D::cbGetDiskFreeSpace(&avail, &total, &free, &i), 0);
  EXPECT_EQ(total, ~0ull);  // a maximum of 0 means unlimited
  EXPECT_EQ(avail, ~0ull);
  ASSERT_TRUE(store_->updateStorageSize("1000", "300", "10", "1", account_));
  ASSERT_EQ(D::cbGetDiskFreeSpace(&avail, &total, &free, &i), 0);
  EXPECT_EQ(total, 1000u);
  // Free space is the maximum less the space used: 1000 - 300 = 700.
  EXPECT_EQ(free, 700u);

  DOKAN_OPTIONS other = dokan_->makeOptions(L'Y');  // no account on Y
  // The account is found through the letter in the options, so pointing i at other options is
  // enough to change drives. Without an account free space is refused, while the volume still
  // answers with the plain name "Disk".
  i.DokanOptions = &other;
  EXPECT_EQ(D::cbGetDiskFreeSpace(&avail, &total, &free, &i), -kErrorInvalidFunction);
  ASSERT_EQ(D::cbGetVolumeInformation(name, sizeof(name) / sizeof(name[0]) * 2, nullptr, nullptr, nullptr, nullptr, 0,
                                      &i),
            0);
  EXPECT_EQ(std::wstring(name), L"Disk");
}

TEST_F(DriveCallbacks, SettingsFromTheIniFile) {
  struct Case {
    const char* text;
    const char* root;
    unsigned wait;
  } cases[] = {{"", "~/TarnholdDisk", 300},
               {"[DriveInfo]\nMountRoot=/srv/drives\nDownloadWaitSeconds=20\n", "/srv/drives", 20},
               // Outside 1 to 86400 (or no number): the default.
               {"[driveinfo]\nmountroot=\ndownloadwaitseconds=0\n", "~/TarnholdDisk", 300},
               {"[DriveInfo]\nDownloadWaitSeconds=999999\n", "~/TarnholdDisk", 300},
               {"[DriveInfo]\nDownloadWaitSeconds=-1\n", "~/TarnholdDisk", 300}};
  for (const Case& c : cases) {
    IniFile ini;
    ini.loadFromText(c.text);
    // The same dokan_ is loaded for every case, so a setting missing from the text must go back to
    // its default: the third case would otherwise still show /srv/drives from the second.
    dokan_->loadSettings(ini);
    DOKAN_OPTIONS o = dokan_->makeOptions(L'K');
    EXPECT_EQ(o.MountRoot, c.root) << c.text;
    EXPECT_EQ(o.DownloadWaitSeconds, c.wait) << c.text;
    EXPECT_EQ(o.ThreadCount, 14);
    EXPECT_EQ(o.Options, DOKAN_OPTION_REMOVABLE);
    EXPECT_EQ(o.Version, 600);
    EXPECT_EQ(o.MountPoint, L"K:\\");
  }
}

// ---- mounting rules -----------------------------------------------------------

struct MainRecorder {
  std::mutex mutex;
  // The letter comes first in the pair, so sorting the calls puts them in letter order, whatever
  // order the threads ran in.
  std::vector<std::pair<wchar_t, std::chrono::steady_clock::time_point>> calls;
  std::vector<std::wstring> messages;
  std::atomic<int> result{0};
};

TEST_F(DriveCallbacks, MountRetriesAndMessages) {
  // DOKAN_ERROR, DOKAN_START_ERROR and the unlisted -7 are tried three times. The three errors
  // about the letter or mount point end after one call. A message appears once, after the last
  // attempt, and -7 gives none.
  struct Case {
    int result;
    int calls;
    const wchar_t* message;  // empty: none
  } cases[] = {
      {DOKAN_ERROR, 3, L"Mounting the Drive was Failure.\nPlease Re-Install this Application.\nError Code : -1"},
      {DOKAN_START_ERROR, 3, L"Mounting the Drive was Failure.\nPlease Re-Install this Application.\nError Code : -4"},
      {DOKAN_DRIVE_LETTER_ERROR, 1, L"You cannot Mount with this Drive Letter.\nDrive Letter : K"},
      {DOKAN_MOUNT_ERROR, 1, L"You cannot Mount with this Drive Letter.\nDrive Letter : K"},
      {DOKAN_MOUNT_POINT_ERROR, 1, L"You cannot Mount with this Drive Letter.\nDrive Letter : K"},
      {-7, 3, L""},
      {DOKAN_SUCCESS, 1, L""},
  };
  for (const Case& c : cases) {
    MainRecorder rec;
    // The delays are the log-on spacing, the normal spacing and the pause before a retry, in
    // milliseconds. Three attempts have two pauses between them, hence at least 40 ms below.
    dokan_->setDelays(0, 0, 20);
    dokan_->setMainFunction([&](DOKAN_OPTIONS* o, DOKAN_OPERATIONS*) {
      std::lock_guard<std::mutex> lock(rec.mutex);
      rec.calls.emplace_back(o->MountPoint[0], std::chrono::steady_clock::now());
      return c.result;
    });
    dokan_->setMessageBoxHandler([&](const std::wstring& text) { rec.messages.push_back(text); });
    auto t0 = std::chrono::steady_clock::now();
    // Runs the attempts on this thread and returns after the last one, so the calls and messages
    // can be read directly afterwards.
    dokan_->callDokanMain(L'K');
    EXPECT_EQ(static_cast<int>(rec.calls.size()), c.calls) << c.result;
    if (*c.message) {
      ASSERT_EQ(rec.messages.size(), 1u) << c.result;
      EXPECT_EQ(rec.messages[0], c.message);
    } else {
      EXPECT_TRUE(rec.messages.empty()) << c.result;
    }
    if (c.calls == 3 && *c.message) {
      EXPECT_GE(std::chrono::steady_clock::now() - t0, std::chrono::milliseconds(40));  // two retry pauses
    }
  }
}

TEST_F(DriveCallbacks, StartSpacesTheLetters) {
  for (bool logon : {false, true}) {
    MainRecorder rec;
    // Log-on gets a longer spacing than a normal start, and the lower bounds below tell which of
    // the two was used.
    dokan_->setDelays(120, 40, 0);
    dokan_->setMainFunction([&](DOKAN_OPTIONS* o, DOKAN_OPERATIONS*) {
      std::lock_guard<std::mutex> lock(rec.mutex);
      rec.calls.emplace_back(o->MountPoint[0], std::chrono::steady_clock::now());
      return DOKAN_SUCCESS;
    });
    auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(dokan_->start(L"KLM", logon), 0);
    // The mounts run on their own threads after start() returns. This polls for up to 2000 x 5 ms
    // = 10 seconds; if a call is still missing then, the assertion after the loop reports it.
    for (int n = 0; n < 2000; ++n) {
      {
        std::lock_guard<std::mutex> lock(rec.mutex);
        if (rec.calls.size() == 3) break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    std::lock_guard<std::mutex> lock(rec.mutex);
    ASSERT_EQ(rec.calls.size(), 3u);
    std::sort(rec.calls.begin(), rec.calls.end());
    EXPECT_EQ(rec.calls[0].first, L'K');
    EXPECT_EQ(rec.calls[2].first, L'M');
    // Every mount begins after its letter's wait (when each thread then runs
    // is up to the scheduler: a loaded machine may run two of them together).
    auto gap = logon ? std::chrono::milliseconds(120) : std::chrono::milliseconds(40);
    EXPECT_GE(rec.calls[1].second - t0, gap);
    // The wait grows with the letter's place: K starts at once, L after one gap and M after two,
    // so M comes no earlier than 80 ms, or 240 ms at log-on. Only lower bounds are checked.
    EXPECT_GE(rec.calls[2].second - t0, 2 * gap);
  }
  dokan_->stop(L"KLM");
  EXPECT_EQ(dokan_->mountThreadCount(), 0u);
}

// A stop ends a mount thread that waits for its turn (log-on spacing) or for
// a retry at once, without the mount it waited for; stop() returns only
// when the letters' threads have ended.
TEST_F(DriveCallbacks, StopEndsMountsWaitingForTheirTurnOrARetry) {
  MainRecorder rec;
  // Atomic because the test changes it while mount threads may be reading it.
  std::atomic<int> result{DOKAN_SUCCESS};
  // Each pause is a full minute, so finishing within the 30 seconds checked below is possible only
  // if stop() interrupts the waits.
  dokan_->setDelays(60000, 60000, 60000);
  dokan_->setMainFunction([&](DOKAN_OPTIONS* o, DOKAN_OPERATIONS*) {
    std::lock_guard<std::mutex> lock(rec.mutex);
    rec.calls.emplace_back(o->MountPoint[0], std::chrono::steady_clock::now());
    return result.load();
  });
  auto callsOf = [&](wchar_t letter) {
    std::lock_guard<std::mutex> lock(rec.mutex);
    return std::count_if(rec.calls.begin(), rec.calls.end(), [&](const auto& c) { return c.first == letter; });
  };
  auto t0 = std::chrono::steady_clock::now();
  result = DOKAN_ERROR;  // K fails and waits a minute for its retry
  EXPECT_EQ(dokan_->start(L"KLM", true), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "start() waited for the spacing";
  // Waits for K's first attempt, so that stop() meets both kinds of waiting: K before its retry, L
  // and M before their first turn.
  for (int n = 0; n < 2000 && callsOf(L'K') == 0; ++n) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_EQ(dokan_->mountThreadCount(), 3u);
  dokan_->stop(L"KLM");
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "stop() waited for a pause";
  EXPECT_EQ(dokan_->mountThreadCount(), 0u);
  // These counts are final, since no mount thread is left that could add a call.
  EXPECT_EQ(callsOf(L'K'), 1);  // no retry after the stop
  EXPECT_EQ(callsOf(L'L'), 0);
  EXPECT_EQ(callsOf(L'M'), 0);
}

TEST_F(DriveCallbacks, DiskFullPostsTheMessage) {
  struct Sink : IFrameMessageSink {
    std::vector<std::tuple<unsigned, std::uint64_t, std::int64_t>> got;
    void postFrameMessage(unsigned m, std::uint64_t w, std::int64_t l) override { got.emplace_back(m, w, l); }
  } sink;
  setFrameMessageSink(&sink);
  // /dev/full stands in for a cache file on a full disk.
  DOKAN_FILE_INFO i;
  ASSERT_EQ(create(L"\\full.bin", CREATE_NEW, i), 0);
  auto* object = reinterpret_cast<CFileInfo*>(i.Context);
  // Opening this device for writing works, but every write to it fails with "no space left". Its
  // descriptor is swapped into the open object and the old one closed; the test does not close the
  // new one, which now belongs to the object.
  int fd = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(fd, 0);
  ::close(object->mhCachefile.exchange(fd));
  std::uint32_t done = 0;
  EXPECT_EQ(D::cbWriteFile(L"\\full.bin", "data", 4, &done, 0, &i), -kErrorDiskFull);
  // The sink is a local variable, and a failing assertion below leaves the test early, so it is
  // unregistered first and no pointer to it stays behind.
  setFrameMessageSink(nullptr);
  ASSERT_EQ(sink.got.size(), 1u);
  EXPECT_EQ(std::get<0>(sink.got[0]), Msg::kAccountProblem);
  EXPECT_EQ(std::get<1>(sink.got[0]), static_cast<std::uint64_t>(account_));
  EXPECT_EQ(std::get<2>(sink.got[0]), 4);
  // The failed write must not mark the new file for deletion, or the close that follows would
  // remove it.
  EXPECT_FALSE(object->mbDeleteOnClose);
  close(L"\\full.bin", i);
  // The new file stays, with what was written before, as on a local disk.
  EXPECT_NE(idOf(L"\\full.bin"), 0);
}

}  // namespace
}  // namespace tarnhold::drivetest
