// A fixture for end-to-end tests that run the program on an X server of their own: the
// server, and the test's connection to it, opened before each test and closed after.
// Needs gtest and Xlib.
#pragma once

#include <gtest/gtest.h>

#include "tests/support/x_server.h"

class DisplayTest : public ::testing::Test {
  protected:
    void SetUp() override {
        display = XOpenDisplay(server.name().c_str());
        ASSERT_NE(display, nullptr);
    }
    void TearDown() override {
        if (display != nullptr)
            XCloseDisplay(display);
    }

    XServer server;
    Display* display = nullptr;
};
