#include "desktop/frames/source_name.h"

#include <gtest/gtest.h>

#include "desktop/frames/resolutions.h"
#include "desktop/frames/video_error.h"

namespace desktop {
namespace {

TEST(SourceNameTest, MessagesShowNoCredentials) {
    struct Row {
        const char* source;
        const char* shown;
    };
    const Row rows[] = {
        {"rtsp://host/live", "rtsp://host/live"},
        {"rtsp://root:secret@host:554/live", "rtsp://***@host:554/live"},
        {"rtsp://root:se@cret@host/live", "rtsp://***@host/live"},
        {"rtsp://root:se/c?ret@host/live", "rtsp://***@host/live"},
        {"http://host/video.cgi?user=root&pwd=secret", "http://host/video.cgi"},
        {"https://root:secret@host/v?pwd=secret", "https://***@host/v"},
        {"/clips/a@b?.mp4", "/clips/a@b?.mp4"},
        {"scene:plaza", "scene:plaza"},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(displayName(row.source), row.shown);
    }
}

TEST(SourceNameTest, KindFollowsTheName) {
    EXPECT_EQ(kindOf("scene:plaza"), SourceKind::Scene);
    EXPECT_EQ(kindOf("/dev/video3"), SourceKind::Webcam);
    EXPECT_EQ(kindOf("rtsp://host"), SourceKind::Network);
    EXPECT_EQ(kindOf("https://host"), SourceKind::Network);
    EXPECT_EQ(kindOf("clip:with:colons.mp4"), SourceKind::File);
    try {
        kindOf("gopher://root:secret@host");
        FAIL() << "an unknown scheme was taken";
    } catch (const VideoError& error) {
        EXPECT_NE(std::string(error.what()).find("got the scheme \"gopher\""), std::string::npos) << error.what();
        EXPECT_EQ(std::string(error.what()).find("secret"), std::string::npos) << error.what();
    }
}

TEST(ResolutionsTest, NearestAspectRatioDecides) {
    struct Row {
        int width;
        int height;
        const char* first;
    };
    const Row rows[] = {
        {1920, 1080, "1920x1080"}, {768, 432, "1920x1080"},   {854, 480, "1920x1080"}, {2560, 1080, "1920x1080"},
        {640, 480, "1280x960"},    {768, 576, "1280x960"},    {720, 480, "1280x960"},  {1000, 1000, "1280x960"},
        {432, 768, "1280x960"},    {1600, 1000, "1920x1080"},
    };
    for (const Row& row : rows) {
        const auto& sizes = offeredResolutions(row.width, row.height);
        ASSERT_EQ(sizes.size(), 5U);
        EXPECT_EQ(sizeText(sizes[0].width, sizes[0].height), row.first) << row.width << "x" << row.height;
    }
    EXPECT_EQ(sizesText(offeredResolutions(16, 9)), "1920x1080, 1280x720, 640x360, 480x270, 320x180");
    EXPECT_EQ(sizesText(offeredResolutions(4, 3)), "1280x960, 1024x768, 800x600, 640x480, 320x240");
}

}  // namespace
}  // namespace desktop
