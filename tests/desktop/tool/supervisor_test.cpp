#include "desktop/supervisor/supervisor.h"

#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <sched.h>
#include <set>
#include <sys/stat.h>

#include "desktop/tool/camera_folder.h"
#include "desktop/webserver/front.h"
#include "program.h"
#include "test_folder.h"
#include "this_build.h"

namespace {

using Lines = std::vector<std::string>;

const std::string kRestart = "the application ended with status 1; starting it again";

class Supervisor : public testing::Test {
protected:
    Supervisor() { m_process.heartbeatLimit = std::chrono::seconds(3); }

    /** Supervises the program; when it says the line given, SIGTERM comes. */
    int run(const std::string& behaviour, const std::string& stopAt = "",
            std::optional<std::chrono::seconds> duration = std::nullopt) {
        m_process.executable = m_executable;
        m_process.workingFolder = m_folder.path();
        m_process.environment = {{"BEHAVIOUR", behaviour}};
        m_process.started = [this] { ++m_started; };
        return desktop::supervise({m_process}, duration, [&](const std::string& line) {
            m_said.push_back(line);
            if (line == stopAt) {
                kill(getpid(), SIGTERM);
            }
        });
    }

    int starts() const {
        const std::string text = readFile(m_folder.path() / "starts");
        return static_cast<int>(std::count(text.begin(), text.end(), '\n'));
    }

    TestFolder m_folder;
    std::filesystem::path m_executable = this_build::program("supervised_program");
    desktop::SupervisedProcess m_process;
    int m_started = 0;
    Lines m_said;
};

TEST_F(Supervisor, EndsWithAProcessThatEndsWithoutAnError) {
    EXPECT_EQ(run("ok"), 0);
    EXPECT_EQ(starts(), 1);
    EXPECT_EQ(m_said, Lines{});
}

TEST_F(Supervisor, StartsAgainAfterAnError) {
    EXPECT_EQ(run("error killed ok"), 0);
    EXPECT_EQ(starts(), 3);
    EXPECT_EQ(m_said, (Lines{kRestart, "the application killed by signal Killed; starting it again"}));
}

TEST_F(Supervisor, RepeatsWhatAProcessHadToSayAboutItsEnd) {
    m_process.lastWords = [n = 0]() mutable { return "\n  reason " + std::to_string(++n); };
    EXPECT_EQ(run("error error ok"), 0);
    EXPECT_EQ(m_said, (Lines{kRestart + "\n  reason 1", kRestart + "\n  reason 2"}));
}

TEST_F(Supervisor, PreparesEachStartAndTellsWhatThatTold) {
    m_process.prepare = [this, n = 0]() mutable {
        EXPECT_EQ(starts(), n) << "before the start";
        return ++n == 2 ? "mended" : "";
    };
    EXPECT_EQ(run("error error ok"), 0);
    EXPECT_EQ(m_said, (Lines{kRestart, "mended", kRestart}));
}

TEST_F(Supervisor, WaitsAfterFiveEndsInARow) {
    EXPECT_EQ(run("error", kRestart + " in 10 s"), 0) << "asked to stop while it waits";
    EXPECT_EQ(starts(), 6);
    EXPECT_EQ(m_said, (Lines{kRestart, kRestart, kRestart, kRestart, kRestart, kRestart + " in 10 s"}));
}

TEST_F(Supervisor, HandsSigtermOn) {
    EXPECT_EQ(run("wait"), 0);
    EXPECT_EQ(readFile(m_folder.path() / "asked"), "Terminated\n");
    EXPECT_EQ(starts(), 1) << "asked to end, it is not started again";
    EXPECT_EQ(m_said, Lines{});
}

TEST_F(Supervisor, KillsAProcessThatDoesNotEnd) {
    EXPECT_EQ(run("stubborn"), 0);
    EXPECT_EQ(m_said, (Lines{"the application does not end; killing it"}));
    const pid_t pid = std::stoi(readFile(m_folder.path() / "starts"));
    EXPECT_EQ(kill(pid, 0), -1) << "it is gone";
}

TEST_F(Supervisor, EndsWhenTheTimeIsOver) {
    EXPECT_EQ(run("wait", "", std::chrono::seconds(0)), 0);
    EXPECT_EQ(m_said, Lines{});
    EXPECT_EQ(readFile(m_folder.path() / "asked"), "Terminated\n");
}

TEST_F(Supervisor, EndsWhenTheTimeIsOverWhileItWaits) {
    EXPECT_EQ(run("error", "", std::chrono::seconds(2)), 0);
    EXPECT_EQ(starts(), 6) << "the seventh start would come ten seconds later";
}

TEST_F(Supervisor, TellsWhatItCannotExecute) {
    m_executable = m_folder.path() / "missing";
    EXPECT_EQ(run(""), 1);
    EXPECT_EQ(m_said, (Lines{"cannot execute " + m_executable.string() + " in " + m_folder.path().string()}));
}

TEST_F(Supervisor, TellsWhatItCannotEnter) {
    desktop::SupervisedProcess process;
    process.executable = m_executable;
    process.workingFolder = m_folder.path() / "missing";
    EXPECT_EQ(desktop::supervise({process}, std::nullopt, [&](const std::string& line) { m_said.push_back(line); }), 1);
    EXPECT_EQ(m_said, (Lines{"cannot execute " + m_executable.string() + " in " + process.workingFolder.string()}));
}

TEST_F(Supervisor, RestartsAProcessWhoseHeartStandsStill) {
    m_process.heartbeat = m_folder.path() / "heartbeat";
    const std::string kHung = "the application did nothing for 3 s and was killed; starting it again";
    EXPECT_EQ(run("hang ok", ""), 0);
    EXPECT_EQ(m_said, Lines{kHung});
    EXPECT_EQ(m_started, 2);
}

TEST_F(Supervisor, LeavesAProcessAloneWhoseHeartBeats) {
    m_process.heartbeat = m_folder.path() / "heartbeat";
    m_process.heartbeatLimit = std::chrono::seconds(10);
    EXPECT_EQ(run("beat"), 0) << "it beats for twelve seconds and ends by itself";
    EXPECT_EQ(m_said, Lines{});
}

TEST_F(Supervisor, BeginsALargeLogAnewAndTellsTheProcess) {
    const std::filesystem::path log = m_folder.path() / "log";
    m_process.heartbeat = m_folder.path() / "heartbeat";
    m_process.heartbeatLimit = std::chrono::minutes(10);
    m_process.log = log;
    writeFile(log, std::string((1U << 20U) + 1, 'x'));
    writeFile(log.string() + ".1", "older");
    EXPECT_EQ(run("hangup ok"), 0);
    EXPECT_FALSE(std::filesystem::exists(log));
    EXPECT_EQ(std::filesystem::file_size(log.string() + ".1"), (1U << 20U) + 1);
    EXPECT_EQ(readFile(log.string() + ".2"), "older");
}

TEST_F(Supervisor, KeepsSeveralProcessesRunning) {
    TestFolder other;
    desktop::SupervisedProcess first;
    first.executable = m_executable;
    first.workingFolder = m_folder.path();
    first.environment = {{"BEHAVIOUR", "error killed stay"}};
    desktop::SupervisedProcess second = first;
    second.name = "the other";
    second.workingFolder = other.path();
    second.environment = {{"BEHAVIOUR", "ok stay"}};
    second.mayEnd = false;
    const auto say = [&](const std::string& line) {
        m_said.push_back(line);
        if (m_said.size() == 3) {
            kill(getpid(), SIGTERM);
        }
    };
    EXPECT_EQ(desktop::supervise({first, second}, std::nullopt, say), 0);
    EXPECT_EQ(std::multiset<std::string>(m_said.begin(), m_said.end()),
              (std::multiset<std::string>{kRestart, "the application killed by signal Killed; starting it again",
                                          "the other ended with status 0; starting it again"}));
    EXPECT_EQ(readFile(m_folder.path() / "asked"), "Terminated\n");
    EXPECT_EQ(readFile(other.path() / "asked"), "Terminated\n");
}

TEST_F(Supervisor, HandsAListeningSocketOn) {
    const desktop::ListeningSocket socket("127.0.0.1", 0);
    desktop::SupervisedProcess process;
    process.executable = m_executable;
    process.workingFolder = m_folder.path();
    process.environment = {{"BEHAVIOUR", "listen error listen ok"}};
    process.listeningSockets = {socket.descriptor()};
    EXPECT_EQ(desktop::supervise({process}, std::nullopt, [&](const std::string& line) { m_said.push_back(line); }), 0);
    EXPECT_EQ(readFile(m_folder.path() / "listening"), std::to_string(socket.port()) + "\n");
}

TEST_F(Supervisor, RestartsAProcessThatAnswersNobody) {
    const desktop::ListeningSocket socket("127.0.0.1", 0);
    m_process.name = "the web server";
    m_process.listeningSockets = {socket.descriptor()};
    m_process.question = "GET / HTTP/1.0\r\n\r\n";
    EXPECT_EQ(run("hang ok"), 0);
    EXPECT_EQ(m_said, Lines{"the web server did nothing for 3 s and was killed; starting it again"});
}

TEST_F(Supervisor, LeavesAProcessAloneThatAnswers) {
    const desktop::ListeningSocket socket("127.0.0.1", 0);
    m_process.listeningSockets = {socket.descriptor()};
    m_process.question = "GET / HTTP/1.0\r\n\r\n";
    m_process.heartbeatLimit = std::chrono::seconds(10);
    EXPECT_EQ(run("answer"), 0) << "it answers seven times, every two seconds or so, and ends by itself";
    EXPECT_EQ(m_said, Lines{});
    EXPECT_EQ(readFile(m_folder.path() / "asked"), m_process.question);
}

/** Between fork and exec, in the child: its parent dies before the child can ask to be told of that. */
void killParent() {
    const pid_t parent = getppid();
    kill(parent, SIGKILL);
    while (getppid() == parent) {
        sched_yield();
    }
}

TEST_F(Supervisor, StartsNothingOnceItIsGone) {
    int alive[2] = {-1, -1};
    ASSERT_EQ(pipe(alive), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        pthread_atfork(nullptr, nullptr, killParent);
        run("ok");
        _exit(0);
    }
    Child supervisor(pid);
    EXPECT_EQ(supervisor.wait(300000), 128 + SIGKILL);
    close(alive[1]);
    char byte = 0;
    EXPECT_EQ(read(alive[0], &byte, 1), 0) << "the end of all who hold the other end";
    close(alive[0]);
    EXPECT_EQ(starts(), 0);
}

/** Killed, it can ask nobody to end. */
TEST_F(Supervisor, LeavesNobodyBehindWhenItIsKilled) {
    int alive[2] = {-1, -1};
    ASSERT_EQ(pipe(alive), 0);
    const pid_t pid = fork();
    if (pid == 0) {
        run("hang");
        _exit(0);
    }
    Child supervisor(pid);
    close(alive[1]);
    while (starts() == 0) {
        sched_yield();
    }
    const pid_t child = std::stoi(readFile(m_folder.path() / "starts"));
    kill(pid, SIGKILL);
    supervisor.wait(300000);
    pollfd ended = {alive[0], POLLIN, 0};
    EXPECT_EQ(poll(&ended, 1, 60000), 1) << "the end of all who hold the other end";
    close(alive[0]);
    kill(child, SIGKILL);
}

// --- The command line ------------------------------------------------------------------------------------------------

struct UsageCase {
    const char* label;
    Lines arguments;
    const char* said;
};

class CameraUsage : public testing::TestWithParam<UsageCase> {};

TEST_P(CameraUsage, ThatIsBadEndsWithTwo) {
    const TestFolder folder;
    writeFile(folder.path() / "notes.txt", "Nothing to see here.\n");
    ASSERT_EQ(mkfifo((folder.path() / "pipe").c_str(), 0600), 0);
    const bool demo = !GetParam().arguments.empty() && GetParam().arguments[0] == "demo";
    Lines command = {this_build::program(demo ? "senvo-demo" : "senvo-camera")};
    command.insert(command.end(), GetParam().arguments.begin() + (demo ? 1 : 0), GetParam().arguments.end());
    const ProgramResult result = runProgram(command, folder.path(), {"XDG_STATE_HOME=" + folder.path().string()});
    EXPECT_EQ(result.status, 2) << GetParam().label;
    EXPECT_NE(result.err.find(GetParam().said), std::string::npos) << GetParam().label << ": " << result.err;
    EXPECT_EQ(result.out, "") << GetParam().label;
}

INSTANTIATE_TEST_SUITE_P(
    Table, CameraUsage,
    testing::Values(
        UsageCase{"nothing", {}, "subcommand"}, UsageCase{"no video", {"run"}, "--video is required"},
        UsageCase{
            "missing video", {"run", "--video", "missing.mp4"}, "no video missing.mp4: expected a file, a device"},
        UsageCase{"an empty video", {"run", "--video", ""}, "no video "},
        UsageCase{"a text as video", {"run", "--video", "notes.txt"}, "notes.txt: expected a video"},
        UsageCase{"a folder as video", {"run", "--video", "."}, "expected a video file, got a folder"},
        UsageCase{"an unknown scene", {"run", "--video", "scene:mars"}, "scene:mars: no such scene"},
        UsageCase{"a scheme that is not served",
                  {"run", "--video", "ftp://user:secret@camera/clip.mp4"},
                  "ftp://***@camera/clip.mp4: expected a file, rtsp://"},
        UsageCase{"an address without a host",
                  {"run", "--video", "rtsp://user:secret@/stream"},
                  "rtsp://***@/stream: expected a host behind the //, as in rtsp://192.0.2.7/stream"},
        UsageCase{"a pipe as video", {"run", "--video", "pipe"}, "pipe: expected a video file, got something"},
        UsageCase{"a port that is too large",
                  {"run", "--video", "rtsp://user:secret@camera:65536/x"},
                  "rtsp://***@camera:65536/x: expected a port from 1 to 65535"},
        UsageCase{"a port of none", {"run", "--video", "rtsp://camera:0/x"}, "expected a port from 1"},
        UsageCase{"a port without digits", {"run", "--video", "http://[::1]:no/x"}, "expected a port from 1"},
        UsageCase{"a host with a space", {"run", "--video", "http://a b/"}, "expected a host"},
        UsageCase{"an address without its bracket", {"run", "--video", "rtsp://[::1/x"}, "expected a host"},
        UsageCase{"unknown model", {"demo", "--model", "eyes"}, "no model card \"eyes\": expected a file"},
        UsageCase{"networks that are no folder",
                  {"demo", "--networks", "missing"},
                  "--networks: expected a folder, got missing"},
        UsageCase{"no time", {"demo", "--seconds", "0"}, "--seconds"},
        UsageCase{"no number", {"demo", "--seconds", "soon"}, "--seconds"},
        UsageCase{"unknown option", {"demo", "--colour"}, "--colour"},
        UsageCase{"too many followers", {"demo", "--followers", "11"}, "--followers"},
        UsageCase{"no port", {"demo", "--port", "70000"}, "--port"},
        UsageCase{"ports that end before the followers do",
                  {"demo", "--port", "65535", "--followers", "1"},
                  "expected a port from 0 to 65535, got 65536"},
        UsageCase{"no address",
                  {"demo", "--listen", "localhost"},
                  "--listen: expected an IP address such as 127.0.0.1 or 0.0.0.0, got localhost"},
        UsageCase{"an address of another machine",
                  {"demo", "--listen", "192.0.2.1", "--port", "8123"},
                  "cannot listen on port 8123 of 192.0.2.1: Cannot assign requested address"},
        UsageCase{"no camera for a password", {"password"}, "no camera in "}),
    [](const auto& instance) { return "Case" + std::to_string(instance.index); });

TEST(CameraStart, ThatMaySucceedLaterEndsWithThree) {
    const TestFolder folder;
    const desktop::ListeningSocket taken("127.0.0.1", 0);
    const desktop::CameraFolder locked(folder.path() / "locked");
    const struct {
        const char* state;
        int port;
        const char* said;
    } cases[] = {{"free", taken.port(), "cannot listen on port"}, {"locked", 0, "a camera runs in"}};
    for (const auto& [state, port, said] : cases) {
        const ProgramResult result =
            runProgram({this_build::program("senvo-camera"), "run", "--video", "rtsp://[2001:db8::1]:554/x", "--port",
                        std::to_string(port), "--state", folder.path() / state},
                       folder.path());
        EXPECT_EQ(result.status, 3) << said;
        EXPECT_NE(result.err.find(said), std::string::npos) << result.err;
    }
}

}  // namespace
