// The display object on its own: the values construction gives and what destruction
// clears and frees, with no window and no devices.
#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include "app/murmurglow.h"

TEST(DisplayObject, ConstructionGivesTheStartValues) {
    auto d = std::make_unique<QV_Murmurglow>();
    // Construction makes the new object the one currentDisplay points to.
    EXPECT_EQ(currentDisplay, d.get());
    EXPECT_EQ(d->backgroundColour[0], 50);
    EXPECT_EQ(d->backgroundColour[1], 0);
    EXPECT_EQ(d->backgroundColour[2], 0);
    EXPECT_EQ(d->circleScale, 13.0f);
    EXPECT_EQ(d->waveRadius, 9.0f);
    // INT_MAX is also the value the mode key resets this field to, as the keys test checks.
    EXPECT_EQ(d->analyzer.previousValue, INT_MAX);
    EXPECT_EQ(d->analyzer.level, 0);
    EXPECT_EQ(d->analyzer.onsetLatch, 0.0f);
    EXPECT_FALSE(d->analyzer.musicMode);
    EXPECT_EQ(d->mic.waveDevice, nullptr);
    EXPECT_EQ(d->mic.lastPosition, 0u);
    EXPECT_FALSE(d->mic.capturing);
    for (const Ripple& r : d->ripples) {
        EXPECT_FALSE(r.active);
        EXPECT_EQ(r.age, 0);
    }
    for (int b = 0; b < 10; ++b) {
        EXPECT_EQ(d->barPeak[b], 0);
        EXPECT_EQ(d->barHold[b], 0);
        EXPECT_EQ(d->barLevel[b], 0);
    }
    EXPECT_EQ(d->currentCamera.load(), 0);
    EXPECT_EQ(d->selectedCamera.load(), 0);
    EXPECT_TRUE(d->cameras.empty());
    EXPECT_EQ(d->picture, nullptr);
    EXPECT_EQ(d->greyImage, nullptr);
    EXPECT_STREQ(d->overlayClassName, "_QV_Murmurglow_Mini_");
    EXPECT_FALSE(d->musicMode.load());
    EXPECT_FALSE(d->cameraActive.load());
    EXPECT_FALSE(d->cameraTextureStale.load());
    EXPECT_FALSE(d->mirrored);
    EXPECT_FALSE(d->overlayShown);
    EXPECT_FALSE(d->cameraPanelShown);
    EXPECT_EQ(d->frameCounter, 0);
    EXPECT_EQ(d->overlayWindow, nullptr);
    EXPECT_EQ(d->overlayBits, nullptr);
    EXPECT_FALSE(d->cameraCapture.isOpened());
    EXPECT_TRUE(d->cameraFrame.empty());

    // Everything else starts zero: spot-check the big arrays at both ends.
    EXPECT_EQ(d->textureLoadBuffer[0], 0);
    EXPECT_EQ(d->textureLoadBuffer[1048575], 0);
    EXPECT_EQ(d->bandRingPositions[49][3199][2], 0.0f);
    EXPECT_EQ(d->bandRingColours[0][0][0], 0.0f);
    EXPECT_EQ(d->mic.sampleBuffer[159999], 0);
    EXPECT_EQ(d->mic.sampleWindow[3199], 0);
    EXPECT_EQ(d->analyzer.sineTable[3199], 0.0f);
    EXPECT_EQ(d->ringSineTable[40], 0.0f);
    EXPECT_EQ(d->textures[2], 0u);
    EXPECT_EQ(d->greyHistogram[255], 0);
}

// A destroyed object clears currentDisplay only when it points to that object.
TEST(DisplayObject, DestructionClearsOnlyItsOwnGlobalAndFreesThePicture) {
    auto first = std::make_unique<QV_Murmurglow>();
    auto second = std::make_unique<QV_Murmurglow>();
    ASSERT_EQ(currentDisplay, second.get());

    // Both are heap-allocated here so that the destructor has a picture and a grey image of its
    // own to release.
    first->picture = new uint8_t[640 * 480 * 4];
    first->greyImage = new cv::Mat(480, 640, CV_8UC1);
    first.reset();
    EXPECT_EQ(currentDisplay, second.get()) << "another object's destruction must not clear it";

    second.reset();
    // Destroying the object that currentDisplay points to clears it.
    EXPECT_EQ(currentDisplay, nullptr);
}
