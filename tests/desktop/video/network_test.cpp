#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <semaphore>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

#include "clip_maker.h"
#include "desktop/frames/source_name.h"
#include "desktop/frames/video_error.h"
#include "desktop/video/real_time_source.h"
#include "desktop/video/shared_source.h"

namespace desktop {
namespace {

using namespace std::chrono_literals;

class Socket {
public:
    explicit Socket(int descriptor) : m_descriptor(descriptor) {}
    ~Socket() { ::close(m_descriptor); }
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    int get() const { return m_descriptor; }

private:
    int m_descriptor;
};

/** A camera on the loopback: sends a transport stream to one caller at a time, as often as the test allows. */
class Camera {
public:
    enum class After {
        HangUp,    /**< ends the connection when all is sent */
        FallSilent /**< keeps the connection and sends nothing more */
    };

    Camera(std::string stream, After after, std::string header = "Content-Type: video/mp2t\r\n")
        : m_stream(std::move(stream)),
          m_after(after),
          m_header(std::move(header)),
          m_listener(::socket(AF_INET, SOCK_STREAM, 0)) {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof(address);
        if (::bind(m_listener.get(), reinterpret_cast<const sockaddr*>(&address), length) != 0 ||
            ::listen(m_listener.get(), 4) != 0 ||
            ::getsockname(m_listener.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
            throw std::runtime_error("cannot listen on the loopback");
        }
        m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }

    ~Camera() {
        m_ends = true;
        ::shutdown(m_listener.get(), SHUT_RDWR);
        m_allowed.release();
        m_done.release();
        m_thread.join();
    }
    Camera(const Camera&) = delete;
    Camera& operator=(const Camera&) = delete;

    std::string url() const { return "http://root:secret@127.0.0.1:" + std::to_string(m_port) + "/live.ts"; }

    /** Lets one more caller have the stream; others are turned away. */
    void allowOne() { m_allowed.release(); }

    /** Ends the connection that has fallen silent. */
    void hangUp() { m_done.release(); }

private:
    void serve() {
        while (!m_ends) {
            const Socket caller(::accept(m_listener.get(), nullptr, nullptr));
            if (caller.get() < 0) {
                return;
            }
            std::array<char, 4096> request = {};
            static_cast<void>(::recv(caller.get(), request.data(), request.size(), 0));
            if (!m_allowed.try_acquire()) {
                send(caller.get(), "HTTP/1.0 503 Service Unavailable\r\n\r\n");
                continue;
            }
            send(caller.get(), "HTTP/1.0 200 OK\r\n" + m_header + "\r\n" + m_stream);
            if (m_after == After::FallSilent) {
                m_done.acquire();
            }
        }
    }

    static void send(int descriptor, const std::string& bytes) {
        std::size_t sent = 0;
        while (sent < bytes.size()) {
            const ssize_t step = ::send(descriptor, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
            if (step <= 0) {
                return;
            }
            sent += static_cast<std::size_t>(step);
        }
    }

    const std::string m_stream;
    const After m_after;
    const std::string m_header;
    const Socket m_listener;
    int m_port = 0;
    std::atomic<bool> m_ends = false;
    std::counting_semaphore<> m_allowed{0};
    std::counting_semaphore<> m_done{0};
    std::thread m_thread;
};

class NetworkTest : public testing::Test {
protected:
    std::string transportStream() {
        video_test::makeClip(
            m_folder.file("clip.ts"),
            {.frames = 30, .coder = "-c:v libx264 -preset ultrafast -g 5 -bf 0", .picture = "testsrc2"});
        return video_test::readFile(m_folder.file("clip.ts"));
    }

    std::unique_ptr<RealTimeSource> open(const std::string& url) {
        return std::make_unique<RealTimeSource>(
            [url](const std::atomic<bool>& stop) { return openReader(url, stop); }, displayName(url),
            RealTimeSettings{.patience = 1ms, .firstRetry = 1ms, .longestRetry = 1ms});
    }

    /** Takes frames until the source is lost; returns the number of the last one and leaves the reason. */
    uint64_t takeUntilLost(RealTimeSource& source, uint64_t after) {
        for (;;) {
            try {
                after = source.newest(after, m_stopped).number;
                m_loss.clear();
            } catch (const VideoError& error) {
                m_loss = error.what();
                if (m_loss.find("trying again") != std::string::npos) {
                    return after;
                }
            }
        }
    }

    /** Takes the next frame, however long it takes. */
    uint64_t takeOne(RealTimeSource& source, uint64_t after = 0) {
        for (;;) {
            try {
                return source.newest(after, m_stopped).number;
            } catch (const VideoError& error) {
                EXPECT_EQ(error.code(), VDO_ERROR_NO_VIDEO);
            }
        }
    }

    const video_test::ClipFolder m_folder{};
    const std::atomic<bool> m_stopped = false;
    std::string m_loss;
};

TEST_F(NetworkTest, ALostCameraIsAnErrorAndComesBack) {
    Camera camera(transportStream(), Camera::After::HangUp);
    camera.allowOne();
    const auto source = open(camera.url());
    EXPECT_TRUE(source->info().live);
    EXPECT_EQ(source->info().width, 640);
    const uint64_t seen = takeUntilLost(*source, 0);
    EXPECT_GT(seen, 0U);
    EXPECT_NE(m_loss.find("http://***@127.0.0.1:"), std::string::npos) << m_loss;
    EXPECT_EQ(m_loss.find("secret"), std::string::npos) << m_loss;

    camera.allowOne();
    EXPECT_GT(takeOne(*source, seen), seen) << "frames after the camera is back";
}

TEST_F(NetworkTest, ACameraThatFallsSilentIsAnErrorAndComesBack) {
    Camera camera(transportStream(), Camera::After::FallSilent);
    camera.allowOne();
    const auto source = open(camera.url());
    const uint64_t seen = takeUntilLost(*source, 0);
    EXPECT_GT(seen, 0U);
    EXPECT_NE(m_loss.find(": connection lost (no data for 5 s), trying again"), std::string::npos) << m_loss;

    camera.hangUp();
    camera.allowOne();
    EXPECT_GT(takeOne(*source, seen), seen) << "frames after the camera is back";
    camera.hangUp();
}

TEST_F(NetworkTest, ACameraThatTurnsUsAwayIsAnErrorOfTheCall) {
    const Camera camera("", Camera::After::HangUp);
    try {
        open(camera.url());
        FAIL() << "a refused connection gave a source";
    } catch (const VideoError& error) {
        const std::string message = error.what();
        EXPECT_NE(message.find("/live.ts: cannot open ("), std::string::npos) << message;
        EXPECT_EQ(message.find("secret"), std::string::npos) << message;
    }
}

TEST_F(NetworkTest, AClipThatStallsIsAnErrorAndIsOpenedAgain) {
    video_test::makeClip(
        m_folder.file("clip.mp4"),
        {.frames = 30, .coder = "-c:v libx264 -g 5 -bf 0 -movflags +faststart", .picture = "testsrc2"});
    const std::string clip = video_test::readFile(m_folder.file("clip.mp4"));
    Camera camera(clip.substr(0, clip.size() / 2), Camera::After::FallSilent,
                  "Content-Type: video/mp4\r\nContent-Length: " + std::to_string(clip.size()) + "\r\n");
    camera.allowOne();
    const auto source = open(camera.url());
    EXPECT_FALSE(source->info().live);
    EXPECT_EQ(source->info().duration, 3000000);
    const uint64_t seen = takeUntilLost(*source, 0);
    EXPECT_GT(seen, 0U);
    EXPECT_NE(m_loss.find("): no data for 5 s, trying again"), std::string::npos) << m_loss;

    camera.hangUp();
    camera.allowOne();
    EXPECT_GT(takeOne(*source, seen), seen);
    camera.hangUp();
}

TEST_F(NetworkTest, ASourceThatWaitsForASilentCameraCanBeDestroyed) {
    Camera camera(transportStream(), Camera::After::FallSilent);
    camera.allowOne();
    {
        // The camera keeps the line open: only the source's own stop flag can end the read.
        const auto source = open(camera.url());
        EXPECT_GT(takeOne(*source), 0U);
    }
    camera.hangUp();
}

}  // namespace
}  // namespace desktop
