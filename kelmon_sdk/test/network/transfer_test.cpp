// File transfer through KService against the fake controller's transfer port.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>

#include "json_test_util.h"
#include "kelmon_sdk/error_code.h"
#include "link_fixture.h"
#include "network/file_bytes.h"
#include "network/md5.h"
#include "support/temp_dir.h"

namespace {

using namespace kelmon_test;
using tarvo::internal::ApiErrorCode;

// Sends files through KService and compares the error code with what the fake controller saw. A
// transfer goes through stages: the file is checked and read, an ix.sdk.transferInit request
// announces it, the bytes follow on the transfer channel, and the controller's verdict gives the
// result. The tests stop it at different stages and check that nothing from a later one went out.
// The parameters are a fixture member that sendFile may extend, so they carry over between sends
// of one test. The last tests check the read and digest helpers by themselves.
class SdkTransferTest : public ServiceTest {
 protected:
  std::string writeFile(const std::string& name, const std::string& content) {
    const std::string path = (files_ / name).string();
    std::ofstream(path, std::ios::binary) << content;
    return path;
  }

  std::error_code send(const std::string& path, unsigned long maxLen = 1024) {
    // Starting from an error shows that a successful transfer clears the code instead of leaving
    // it untouched.
    std::error_code ec = ApiErrorCode::uninitialized;
    service_->sendFile(path, maxLen, params_, ec);
    return ec;
  }

  bool announced() const {
    for (const auto& request : fake_.requests()) {
      if (request.kind == "c" && request.params.isMember("ix.sdk.transferInit")) return true;
    }
    return false;
  }

  test_support::TempDir files_;
  Json::Value params_ =
      parseJson(R"({"file_name": "cell", "function": "import_project", "overwrite": true})");
};

TEST_F(SdkTransferTest, AFileArrivesWithItsAnnouncement) {
  // The content holds a carriage return, a zero byte and a byte above 0x7F, so it arrives intact
  // only if nothing treats it as text or as frames. The zero is appended separately because a C
  // string literal would end there.
  std::string content = "project\r\ndata";
  content += '\0';
  content += "\xff tail";
  EXPECT_FALSE(send(writeFile("cell.zip", content)));
  ASSERT_TRUE(fake_.waitForFiles(1, 5s));
  const ReceivedFile file = fake_.receivedFiles().at(0);
  EXPECT_EQ(file.bytes, content);
  EXPECT_TRUE(file.md5Matched);
  EXPECT_TRUE(file.lengthMatched);
  // The announcement is the caller's object with file_name renamed to name, and with the digest
  // and length added. The cast to a signed type matters: jsoncpp compares value types too, and its
  // parser reads small positive numbers as signed.
  Json::Value expected = params_;
  expected.removeMember("file_name");
  expected["name"] = "cell";
  expected["md5"] = tarvo::internal::md5Hex(content);
  expected["len"] = static_cast<Json::Int64>(content.size());
  EXPECT_EQ(file.announcement, expected);
}

TEST_F(SdkTransferTest, SizeLimitsAndPaths) {
  const std::string ten = writeFile("ten", "0123456789");
  struct Case {
    const char* name;
    std::string path;
    unsigned long maxLen;
    std::error_code expected;
  };
  const Case cases[] = {
      {"empty", writeFile("empty", ""), 10, ApiErrorCode::fileOversized},
      {"one byte over", ten, 9, ApiErrorCode::fileOversized},
      {"missing", (files_ / "missing").string(), 10, ApiErrorCode::fileOpenFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(send(c.path, c.maxLen), c.expected);
  }
  // This has to come before the next send, which succeeds and therefore does announce its file.
  EXPECT_FALSE(announced());
  EXPECT_FALSE(send(ten, 10)) << "exactly the limit";
  EXPECT_TRUE(fake_.waitForFiles(1, 5s));
}

// A file that yields fewer bytes than its size claims, as the kernel's attribute files do (4096
// bytes by their size, a line of text when read), is refused before anything is announced.
TEST_F(SdkTransferTest, AFileThatReadsShortOfItsSizeIsRefused) {
  const std::string path = "/sys/devices/system/cpu/online";
  std::error_code error;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  std::ifstream in(path);
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The path may not exist, or may behave differently, on the machine running the test. Without a
  // size larger than the text there is nothing to check, so the test is skipped.
  if (error || text.empty() || text.size() >= size) {
    GTEST_SKIP() << path << " does not read short of its size here";
  }
  // The limit equals the claimed size, so the refusal cannot come from the size check.
  EXPECT_EQ(send(path, size), ApiErrorCode::fileSendFailed);
  EXPECT_FALSE(announced());
}

TEST_F(SdkTransferTest, ARefusedAnnouncementSendsNoBytes) {
  fake_.script("c", "ix.sdk.transferInit", Script::value(-1));
  EXPECT_EQ(send(writeFile("f", "abc")), code(-1));
  // The answer is the text "0", not the number 0, so it counts neither as acceptance nor as an
  // error value from the controller.
  fake_.script("c", "ix.sdk.transferInit", Script::value("0"));
  EXPECT_EQ(send(writeFile("f", "abc")), ApiErrorCode::responseUnresolved);
  // Bytes sent by mistake get time to arrive before the count is read.
  settle();
  EXPECT_EQ(fake_.transferredBytes(), 0u);
}

TEST_F(SdkTransferTest, TheControllersVerdictDecides) {
  struct Case {
    Verdict verdict;
    std::string raw;
    std::error_code expected;
  };
  const Case cases[] = {
      {Verdict::error, "", ApiErrorCode::fileSendFailed},
      {Verdict::drop, "", ApiErrorCode::fileSendFailed},
      {Verdict::raw, "[\"f\"]\r5\r{\"f\":1}\r{\"f\":\"error\"}\r", ApiErrorCode::fileSendFailed},
      {Verdict::raw, "{\"f\":\"success\"}\r", {}},
  };
  // All rows use one service, so the final success also shows that the link dropped in the second
  // row does not spoil later transfers.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.raw);
    fake_.setTransferVerdict(c.verdict, c.raw);
    const std::error_code ec = send(writeFile("f", "abc"));
    // An empty error_code converts to false and marks the row that should succeed. It is not
    // compared directly, because equality includes the category and a success may carry another
    // one.
    if (c.expected) {
      EXPECT_EQ(ec, c.expected);
    } else {
      EXPECT_FALSE(ec) << ec.message();
    }
  }
}

TEST_F(SdkTransferTest, WithoutAVerdictTheTransferTimesOutAndTheNextOneIsUnaffected) {
  ScopedLinkTimeouts scope(testTimeouts(&LinkTimeouts::transferAnswer, 300ms));
  // The line is well formed, but "done" is neither of the verdicts used above, so the transfer
  // keeps waiting until the shortened 300 ms run out.
  fake_.setTransferVerdict(Verdict::raw, "{\"f\":\"done\"}\r");
  EXPECT_EQ(send(writeFile("f", "abc")), ApiErrorCode::fileSendTimeout);
  EXPECT_TRUE(fake_.waitForLinks(Channel::transfer, 2, 5s)) << "the channel is reconnected";
  fake_.setTransferVerdict(Verdict::automatic);
  EXPECT_FALSE(send(writeFile("f", "abc")));
}

TEST_F(SdkTransferTest, MissingParametersAreSentAsNullAndAddedToTheCallersObject) {
  params_ = parseJson(R"({"file_name": "cell", "function": "import_project_file"})");
  EXPECT_FALSE(send(writeFile("f", "abc")));
  // The membership check must come before the access below, since operator[] on a non-const
  // Json::Value adds a missing member as null and would make the test pass by itself.
  EXPECT_TRUE(params_.isMember("overwrite"));
  EXPECT_TRUE(params_["overwrite"].isNull());
  ASSERT_TRUE(fake_.waitForFiles(1, 5s));
  const Json::Value announcement = fake_.receivedFiles()[0].announcement;
  // On a const value a missing member also reads as null, so only this check tells a null that was
  // sent from one left out.
  ASSERT_TRUE(announcement.isMember("overwrite"));
  EXPECT_TRUE(announcement["overwrite"].isNull());

  params_ = Json::Value("not an object");
  EXPECT_EQ(send(writeFile("f", "abc")), ApiErrorCode::argumentInvalid);
}

TEST(SdkTransferChannelTest, ADownChannelFailsBeforeTheFileIsOpened) {
  ScopedLinkTimeouts scope(testTimeouts());
  FakeController::Options options;
  // The fake offers no transfer port, yet start still has to succeed.
  options.transferPort = false;
  FakeController controller(options);
  tarvo::KService service(controller.address(), FakeController::kMainPort);
  std::error_code ec;
  service.start(ec);
  ASSERT_FALSE(ec);
  Json::Value params;
  // The path does not exist, so a connection error rather than fileOpenFailed shows that the
  // channel is checked first.
  service.sendFile("/no/such/file", 10, params, ec);
  EXPECT_EQ(ec, ApiErrorCode::networkConnection);
}

TEST(SdkFileBytesTest, ReadsExactlyTheLengthOrFails) {
  struct Case {
    std::string content;
    std::size_t length;
    bool read;
  };
  const Case cases[] = {
      {"abcdef", 6, true}, {"abcdef", 4, true}, {"abc", 6, false}, {"", 1, false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.content + "/" + std::to_string(c.length));
    std::istringstream in(c.content);
    std::string out;
    EXPECT_EQ(tarvo::internal::readExactly(in, c.length, out), c.read);
    // After a failed read the test expects nothing of the output string, so callers should not
    // rely on its content then.
    if (c.read) {
      EXPECT_EQ(out, c.content.substr(0, c.length));
    }
  }
}

// The inputs cover the padding cases: the empty text is padding alone, the 62 characters leave no
// room for the length in their 64-byte block, and the 80 digits span two blocks.
TEST(SdkMd5Test, DigestsOfTheReferenceStrings) {
  const std::pair<std::string, const char*> cases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
       "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(tarvo::internal::md5Hex(text), digest) << text;
}

}  // namespace
