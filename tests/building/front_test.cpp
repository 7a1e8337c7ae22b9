#include <arpa/inet.h>
#include <fstream>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include "camera_and_front.h"
#include "this_build.h"

namespace {

class Front : public CameraAndFront {
protected:
    static pid_t pidOfFront() {
        const TestFolder folder;
        const std::string pid =
            runProgram({"/bin/sh", "-c",
                        "for p in /proc/[0-9]*; do [ \"$(readlink $p/cwd)\" = \"" + s_camera->state().string() +
                            "\" ] && grep -q lighttpd $p/comm && basename $p; done; true"},
                       folder.path())
                .out;
        return pid.empty() ? -1 : std::stoi(pid);
    }
    /** What a login is answered with, once it is tried: after some that failed, an address may have to wait. */
    static int triedStatus(const std::string& path, const std::vector<std::string>& login) {
        int status = 0;
        EXPECT_TRUE(eventually([&] { return (status = curl(url(path), login).status) != 429; })) << path;
        return status;
    }
};

TEST_F(Front, AsksEverybodyForALogin) {
    for (const char* path : {"/", "/local/ostrel_senvo/webservices.cgi?action=get_status_code", "/local/ostrel_senvo/",
                             "/local/ostrel_senvo/ostrel_senvo_fcgi.socket", "/accounts", "/nothing"}) {
        const HttpAnswer answer = curl(url(path));
        EXPECT_EQ(answer.status, 401) << path;
        EXPECT_NE(answer.headers.find("algorithm=SHA-256"), std::string::npos) << path;
        EXPECT_EQ(triedStatus(path, login("wrong")), 401) << path;
    }
    // After so many that failed the right one may have to wait for its second.
    EXPECT_TRUE(eventually([] { return camera().ask("get_analysis_resolution").body == "1280x720"; }));
}

TEST_F(Front, ServesNothingButThePageAndTheApplication) {
    for (const char* path :
         {"/accounts", "/front.conf", "/nothing", "/local/other/webservices.cgi?action=get_status_code",
          "/local/ostrel_senvo/../../../desktop.json", "/local/ostrel_senvo/%2e%2e/localdata/SenvoLog.txt",
          "/etc/passwd"}) {
        const HttpAnswer answer = curl(url(path), loginAnd({"--path-as-is"}));
        EXPECT_TRUE(answer.status == 403 || answer.status == 404) << path << ' ' << answer.status;
    }
    EXPECT_EQ(curl(url("/local/ostrel_senvo/ostrel_senvo_fcgi.socket"), login()).status, 403);
    EXPECT_EQ(curl(url("/"), login()).status, 301);
}

TEST_F(Front, TellsBrowsersToTrustNobodyElse) {
    for (const char* path : {"/", "/local/ostrel_senvo/webservices.cgi?action=get_status_code"}) {
        for (const bool loggedIn : {false, true}) {
            const std::string headers = curl(url(path), loggedIn ? login() : std::vector<std::string>()).headers;
            for (const char* header : {"X-Content-Type-Options: nosniff", "Referrer-Policy: no-referrer",
                                       "X-Frame-Options: DENY", "Content-Security-Policy: default-src 'self'"}) {
                EXPECT_NE(headers.find(header), std::string::npos) << path << ' ' << header;
            }
        }
    }
}

TEST_F(Front, RefusesWhatForeignPagesSend) {
    const std::string action = "/local/ostrel_senvo/webservices.cgi?action=get_status_code";
    const struct {
        const char* label;
        std::string header;
        int status;
    } cases[] = {
        {"another site", "Sec-Fetch-Site: cross-site", 403},
        {"another port", "Sec-Fetch-Site: same-site", 403},
        {"another origin", "Origin: http://evil.example", 403},
        {"an origin that is none", "Origin: null", 403},
        {"its own page", "Sec-Fetch-Site: same-origin", 200},
        {"its own origin", "Origin: http://" + s_camera->address(), 200},
        {"typed into the browser", "Sec-Fetch-Site: none", 200},
        {"a leader", "Accept: */*", 200},
    };
    for (const auto& [label, header, status] : cases) {
        EXPECT_EQ(curl(url(action), loginAnd({"-H", header})).status, status) << label;
    }
    for (const char* spelling : {"/local/ostrel_senvo/webservices%2Ecgi", "/local/ostrel_senvo/%77ebservices.cgi",
                                 "/local/ostrel_senvo/x/../webservices.cgi", "/local//ostrel_senvo/webservices.cgi",
                                 "/local/ostrel_senvo/webservices.cgi/", "/local/ostrel_senvo/webservices.cgi/x"}) {
        const std::string spelled = url(std::string(spelling) + "?action=get_status_code");
        const HttpAnswer answer = curl(spelled, loginAnd({"--path-as-is", "-H", "Origin: http://evil.example"}));
        EXPECT_TRUE(answer.status == 403 || answer.status == 404) << spelling << ' ' << answer.status;
    }
    for (const char* method : {"HEAD", "POST", "PUT", "DELETE", "OPTIONS"}) {
        EXPECT_EQ(curl(url(action), loginAnd({"--head", "-X", method, "-H", "Content-Length: 0", "-H",
                                              "Sec-Fetch-Site: cross-site"}))
                      .status,
                  403)
            << method;
    }
    EXPECT_EQ(curl(url("/"), loginAnd({"-H", "Sec-Fetch-Site: cross-site"})).status, 301) << "a link to the page";
}

TEST_F(Front, HasLimits) {
    EXPECT_EQ(camera().post("set_post_parameters", std::string((1U << 20U) + 1024, 'x')).status, 413);
    EXPECT_EQ(camera().post("set_post_parameters", std::string((1U << 20U) - 1024, 'x')).status, 400) << "no tags";
    EXPECT_EQ(curl(url("/"), {"-H", "X-Long: " + std::string(9000, 'x')}).status, 431);
    EXPECT_EQ(camera().get("get_analysis_resolution"), "1280x720");
}

TEST_F(Front, AnswersOthersBesideSlowClients) {
    std::vector<int> slow;
    const std::string address = s_camera->address();
    sockaddr_in name = {};
    name.sin_family = AF_INET;
    name.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    name.sin_port = htons(static_cast<uint16_t>(std::stoi(address.substr(address.find(':') + 1))));
    const std::string head =
        "POST /local/ostrel_senvo/webservices.cgi?action=set_post_parameters HTTP/1.1\r\nHost: " + address +
        "\r\nContent-Length: 1000\r\n\r\n<";
    for (size_t i = 0; i < 50; ++i) {
        slow.push_back(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
        ASSERT_EQ(connect(slow.back(), reinterpret_cast<const sockaddr*>(&name), sizeof(name)), 0);
        const std::string some = head.substr(0, 20 + 3 * i);
        ASSERT_EQ(send(slow.back(), some.data(), some.size(), MSG_NOSIGNAL), static_cast<ssize_t>(some.size()));
    }
    EXPECT_EQ(camera().ask("get_analysis_resolution", {"--max-time", "3"}).body, "1280x720");
    for (const int client : slow) {
        close(client);
    }
}

TEST_F(Front, LeavesNothingOfAnUploadThatWasBrokenOff) {
    const TestFolder folder;
    const auto waiting = [] { return !std::filesystem::is_empty(s_camera->state() / "front.tmp"); };
    writeFile(folder.path() / "body", std::string(1000000, 'x'));
    {
        const Child upload(startProgram(
            {"/usr/bin/curl", "-s", "--noproxy", "*", "--limit-rate", "50k", "--digest", "-u",
             "operator:" + s_camera->password, "--data-binary", "@body", camera().url("set_post_parameters")},
            folder.path()));
        EXPECT_TRUE(eventually(waiting)) << "in the camera's own folder";
        // Where logins failed before, the upload's is the one of its second.
        EXPECT_TRUE(eventually([] {
            return camera().ask("get_analysis_resolution", {"--max-time", "3"}).body == "1280x720";
        })) << "others do not wait for it";
    }
    EXPECT_TRUE(eventually([&] { return !waiting(); }));
}

TEST_F(Front, KeepsNothingForOthersToRead) {
    // For a moment it leads a camera that does not answer: what is kept of that is nobody else's, either.
    const std::string document = camera().get("get_all_parameters");
    const auto lead = [&](const std::string& active) {
        return camera().post("set_post_parameters", "<root>" + document.substr(5, document.size() - 11) +
                                                        "<FO1_IP>127.0.0.1:1</FO1_IP><FO1_Active>" + active +
                                                        "</FO1_Active></root>");
    };
    ASSERT_EQ(lead("1").status, 200);
    EXPECT_EQ(camera().ask("reset_total_occupancy").status, 200);
    ASSERT_EQ(lead("0").status, 200);
    const std::filesystem::path page = s_camera->application() / "html";  // everybody's, and the socket
    for (const auto& entry : std::filesystem::recursive_directory_iterator(s_camera->state())) {
        struct stat status = {};
        if (entry.path().parent_path() != page && lstat(entry.path().c_str(), &status) == 0) {
            EXPECT_EQ(status.st_mode & 0077U, 0U) << entry.path();
        }
    }
    EXPECT_EQ(readFile(s_camera->state() / "accounts").find(s_camera->password), std::string::npos);
}

TEST_F(Front, TellsNothingOfTheLoginThatAVideosAddressCarries) {
    const TestFolder folder;
    Child run(
        startProgram({this_build::program("senvo-camera"), "run", "--video", "rtsp://viewer:s3cret@127.0.0.1:1/stream",
                      "--port", "0", "--state", (folder.path() / "state").string()},
                     folder.path()));
    const auto said = [&](const char* name) { return readFile(folder.path() / name); };
    const std::filesystem::path log =
        folder.path() / "state/root/usr/local/packages/ostrel_senvo/localdata/SenvoLog.txt";
    EXPECT_TRUE(eventually([&] { return readFile(log).find("Failed init_ai") != std::string::npos; })) << said("err");
    kill(run.pid(), SIGTERM);
    EXPECT_EQ(run.wait(30000), 0);
    EXPECT_EQ(valueOf(said("out"), "video"), "rtsp://***@127.0.0.1:1/stream");
    EXPECT_EQ((said("out") + said("err") + readFile(log)).find("s3cret"), std::string::npos);
}

TEST_F(Front, ListensOnIpv6InAFolderWithBlanks) {
    const TestFolder folder;
    RunningCamera other(folder.path() / "the camera's folder, 100 % #1", "::1");
    EXPECT_EQ(other.address().rfind("[::1]:", 0), 0U) << other.address();
    EXPECT_EQ(other.access().get("get_analysis_resolution"), "1280x720");
    EXPECT_EQ(curl("http://" + other.address() + "/").status, 401);
    const HttpAnswer page = curl("http://" + other.address() + "/local/ostrel_senvo/index.html",
                                 {"--digest", "-u", "operator:" + other.password});
    EXPECT_EQ(page.status, 200);
    EXPECT_EQ(page.contentType, "text/html; charset=utf-8");
    EXPECT_EQ(other.stop(), 0);
    EXPECT_EQ(other.errors(), "");
}

TEST_F(Front, TakesANewPasswordAtOnce) {
    const TestFolder folder;
    const ProgramResult result = runProgram(
        {this_build::program("senvo-camera"), "password", "--random", "--state", s_camera->state()}, folder.path());
    EXPECT_EQ(result.status, 0) << result.err;
    const std::string before = s_camera->password;
    s_camera->password = valueOf(result.out, "password");
    EXPECT_EQ(s_camera->password.size(), 16U);
    EXPECT_NE(s_camera->password, before);
    EXPECT_EQ(triedStatus("/", login(before)), 401);
    EXPECT_EQ(triedStatus("/", login()), 301);
}

TEST_F(Front, StandsBeforeALeaderThatAsksItsFollowersAfterEachStart) {
    const auto timesAsked = [] {
        return occurrences(camera().get("get_logfile_as_plain_text"), "The followers of the settings are asked.");
    };
    EXPECT_TRUE(eventually([&] { return timesAsked() == 1; })) << timesAsked() << " times";
    ASSERT_TRUE(killApplicationOf(s_camera->state()));
    EXPECT_TRUE(eventually([&] { return timesAsked() == 2; })) << timesAsked() << " times, not once a start";
}

TEST_F(Front, StandsBeforeACameraWhoseDamagedSettingsAreMendedAtItsStart) {
    const TestFolder folder;
    RunningCamera other(folder.path() / "other");
    const auto nameOf = [&] {
        std::smatch found;
        const std::string document = other.access().get("get_all_parameters");
        return std::regex_search(document, found, std::regex("<CamName>([^<]*)")) ? found[1].str() : "";
    };
    std::string document = other.access().get("get_all_parameters");
    document = std::regex_replace(document, std::regex("<CamName>[^<]*"), "<CamName>Kept");
    ASSERT_EQ(other.access()
                  .post("set_post_parameters", "<root>" + document.substr(5, document.rfind("</app>") - 5) + "</root>")
                  .status,
              200);
    ASSERT_EQ(other.stop(), 0);
    const std::filesystem::path store = other.state() / "parameters.db";
    std::string bytes = readFile(store);
    ASSERT_GT(bytes.size(), 4096U);
    writeFile(store, bytes.replace(0, 4096, std::string(4096, 'x')));
    other.start("0");
    EXPECT_TRUE(eventually([&] { return nameOf() == "Kept"; })) << nameOf() << other.errors();
    EXPECT_NE(other.errors().find(store.string() + " is damaged ("), std::string::npos) << other.errors();
    EXPECT_EQ(readFile(store.string() + ".damaged"), bytes);
    EXPECT_EQ(other.stop(), 0);
}

TEST_F(Front, BeginsItsLogAnewWhenItIsLong) {
    const std::filesystem::path log = s_camera->state() / "front.log";
    const std::filesystem::path older = s_camera->state() / "front.log.1";
    std::ofstream(log, std::ios::app) << std::string((1U << 20U) + 1, 'x') << '\n';
    EXPECT_TRUE(eventually([&] { return std::filesystem::exists(older) && !readFile(log).empty(); }))
        << "its words about the change are the new one's first";
    EXPECT_GT(std::filesystem::file_size(older), 1U << 20U);
    EXPECT_LT(std::filesystem::file_size(log), 1U << 20U);
    EXPECT_EQ(camera().ask("get_analysis_resolution").body, "1280x720");
}

TEST_F(Front, ThatHangsIsStartedAgain) {
    const pid_t front = pidOfFront();
    ASSERT_GT(front, 0);
    kill(front, SIGSTOP);
    EXPECT_TRUE(eventually([] {
        return s_camera->errors().find("the web server did nothing for 30 s and was killed; starting it again") !=
               std::string::npos;
    })) << s_camera->errors();
    EXPECT_EQ(camera().ask("get_analysis_resolution").body, "1280x720");
    EXPECT_NE(pidOfFront(), front);
}

TEST_F(Front, ComesBackWithoutTurningAnybodyAway) {
    const pid_t front = pidOfFront();
    ASSERT_GT(front, 0);
    kill(front, SIGKILL);
    const HttpAnswer answer = camera().ask("get_analysis_resolution");
    EXPECT_EQ(answer.status, 200) << "it waits in the socket's queue";
    EXPECT_EQ(answer.body, "1280x720");
    EXPECT_NE(s_camera->errors().find("the web server killed by signal Killed; starting it again"), std::string::npos);
}

}  // namespace
