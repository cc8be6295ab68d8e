#include <sys/stat.h>

#include <fstream>
#include <future>

#include <tarvo/platform/Clock.h>

#include "ClientTest.h"
#include "platform/foundation/Files.h"

namespace tarvo::test {
namespace {

/// A client on a day whose week belongs to the next year.
struct LogUpload : ClientTest {
  LogUpload() {
    platform::Clock::install(
        std::make_shared<platform::ManualClock>(platform::dateSince1970(1735516800)));  // 2024-12-30
    for (const char* name :
         {"TarvoLog_2025-12-30_user-1_IOS.txt", "TarvoLog_2025-12-30_other_IOS.txt",
          "TarvoLog_2024-12-28_user-1_IOS.txt", "TarvoLog_2024-12-30_user-1_IOS.txt",
          "TarvoLog_2031-01-01_other_IOS.txt", "TarvoLog.txt", "TarvoLog_2024-12-28.log", "notes.txt"})
      write(name, part(name));
    // Neither is a log, whatever it is called.
    std::filesystem::create_symlink("notes.txt", path("TarvoLog_link.txt"));
    EXPECT_EQ(::mkfifo(path("TarvoLog_pipe.txt").c_str(), 0600), 0);
  }
  static std::string part(const std::string& name) {
    return "--boundary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + name +
           "\"\r\nContent-Type: application/octet-stream\r\n\r\nline";
  }
  std::filesystem::path path(const std::string& name) const { return platform::documentDirectories().front() / name; }
  void write(const std::string& name, const std::string& text) const { std::ofstream(path(name)) << text; }
  std::string read(const std::string& name) const { return platform::readFile(path(name)).value(); }

  LogDiary& log = LogDiary::installed();
};

TEST_F(LogUpload, SendsEveryFileButTodaysByNameAloneAndClosesItEachTime) {
  identify();
  call(&NetworkManager::sendLogToRemoteWebServer);
  std::set<std::string> sent;
  for (const auto& request : backend.take()) {
    const auto begin = request.find("filename=\"") + 10;
    const std::string name = request.substr(begin, request.find('"', begin) - begin),
                      body = part(name) + "\r\n--boundary--\r\n";
    EXPECT_EQ(request, platform::concat("POST /api/v1/acme/uplog HTTP/1.1\r\nHost: ", backend.host(),
                                        "\r\nAuthorization: Basic dXNlci0xOnMzY3JldA==\r\nContent-Type: "
                                        "multipart/form-data;boundary=boundary\r\nConnection: Keep-Alive\r\nENCTYPE: "
                                        "multipart/form-data\r\nuploaded_file: log\r\nContent-Length: ",
                                        body.size(), "\r\n\r\n", body));
    sent.insert(name);
  }
  EXPECT_EQ(sent, (std::set<std::string>{"TarvoLog.txt", "TarvoLog_2024-12-28_user-1_IOS.txt",
                                         "TarvoLog_2024-12-30_user-1_IOS.txt", "TarvoLog_2031-01-01_other_IOS.txt"}));
  EXPECT_EQ(log.count("NetworkManager:sendLogToRemoteWebServer [net] logFile: " + path("TarvoLog.txt").string()), 1u);
  EXPECT_EQ(log.count("NetworkManager:URLSession:didCompleteWithError [net] statusCode:200"), 4u);
  EXPECT_EQ(log.count("NetworkManager:URLSession [net] error:"), 0u) << "what is no log was not tried";
  EXPECT_GE(log.count("NetworkManager:urlSessionDidFinishEvents:beforeCompletionHandler [net] session:"), 1u);
  EXPECT_EQ(log.count("NetworkManager:URLSession:didReceiveData"), 0u) << "no answer had a body";

  call(&NetworkManager::sendLogToRemoteWebServer);
  EXPECT_TRUE(read("TarvoLog.txt").ends_with("line\r\n--boundary--\r\n\r\n--boundary--\r\n"));
  EXPECT_TRUE(read("TarvoLog_2025-12-30_user-1_IOS.txt").ends_with("line"));
  EXPECT_TRUE(read("notes.txt").ends_with("line"));
}

TEST_F(LogUpload, DoesNotQueueAFileWhoseUploadIsUnderWay) {
  identify();
  std::promise<void> released;
  backend.answer("uplog", {200, "", [held = released.get_future().share()] { held.wait(); }});
  for (int push = 0; push < 3; ++push) client().sendLogToRemoteWebServer();
  released.set_value();
  finish();
  EXPECT_EQ(backend.take().size(), 4u);
  EXPECT_TRUE(read("TarvoLog.txt").ends_with("line\r\n--boundary--\r\n"));
  call(&NetworkManager::sendLogToRemoteWebServer);
  EXPECT_EQ(backend.take().size(), 4u) << "those that have ended go again";
}

}  // namespace
}  // namespace tarvo::test
