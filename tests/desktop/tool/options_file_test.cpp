#include "desktop/tool/options_file.h"

#include <algorithm>
#include <gtest/gtest.h>

#include "program.h"
#include "test_folder.h"

namespace {

using Lines = std::vector<std::string>;

/** A program with the options --video, which has to be there, --port and --config. */
class OptionsFile : public testing::Test {
protected:
    OptionsFile() {
        m_app.add_option("--video", m_video)->required();
        m_app.add_option("--port", m_port);
        desktop::addOptionsFile(m_app);
    }

    /** Parses a command line beside a file of options; what was wrong with them, or "nothing". */
    std::string parse(const std::string& file, Lines arguments) {
        const std::string path = m_folder.path() / "camera.conf";
        writeFile(path, file);
        arguments.insert(arguments.end(), {"--config", path});
        std::reverse(arguments.begin(), arguments.end());  // as the parser takes them
        try {
            m_app.parse(arguments);
        } catch (const CLI::ParseError& error) {
            return error.what();
        }
        return "nothing";
    }

    TestFolder m_folder;
    CLI::App m_app;
    std::string m_video;
    int m_port = 0;
};

TEST_F(OptionsFile, GivesValuesAsTheyStand) {
    EXPECT_EQ(parse("# a camera\n\n  video =  rtsp://user:p\"a#s=s,[w]'d@192.0.2.7/a b \nport=81\n", {}), "nothing");
    EXPECT_EQ(m_video, "rtsp://user:p\"a#s=s,[w]'d@192.0.2.7/a b");
    EXPECT_EQ(m_port, 81);
}

TEST_F(OptionsFile, GivesWayToTheCommandLine) {
    EXPECT_EQ(parse("video = file\nport = 81\n", {"--port", "82"}), "nothing");
    EXPECT_EQ(m_video, "file");
    EXPECT_EQ(m_port, 82);
}

TEST_F(OptionsFile, ThatIsBadIsRefusedByItsLine) {
    struct Case {
        const char* file;
        const char* error;
    };
    const Case cases[] = {
        {"video = a\n\nvidoe = s3cret\n", "line 3: expected an option = its value, such as port = 8080, got \"vidoe\""},
        {"video\n", "line 1: expected an option = its value, such as port = 8080, got \"video\""},
        {"= a\n", "line 1: expected an option = its value, such as port = 8080, got \"\""},
        {"[video]\n", "line 1: expected an option = its value, such as port = 8080, got \"[video]\""},
        {"config = other\n", "line 1: expected an option = its value, such as port = 8080, got \"config\""},
        {"help = 1\n", "line 1: expected an option = its value, such as port = 8080, got \"help\""},
        {"port = 81\n", "--video is required"},
        {"video = a\nport = soon\n", "Could not convert: --port = soon"}};
    for (const Case& bad : cases) {
        EXPECT_EQ(parse(bad.file, {}), bad.error) << bad.file;
    }
}

TEST_F(OptionsFile, ThatIsMissingIsNamed) {
    Lines arguments = {"missing.conf", "--config", "a", "--video"};
    EXPECT_THROW(m_app.parse(arguments), CLI::FileError);
}

}  // namespace
