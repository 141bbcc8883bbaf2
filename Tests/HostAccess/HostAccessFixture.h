/*
 * Base fixture for the host access tests. It binds to the fake host returned by FakeHost::Get(),
 * installs that host before each test, and after each test checks the host's allocation records.
 * The header also defines EXPECT_VELKARN_ERROR. That macro fails the test if the statement returns
 * normally, and compares the error code if a VelkarnException is thrown. Any other exception
 * leaves the macro and fails the test through gtest.
 */
#pragma once

#include "Tests/FakeHost/FakeHost.h"
#include "Tests/FakeHost/FakeHostInstall.h"
#include "VelkarnFramework/Sources/VelkarnException.h"

#include <gtest/gtest.h>

// Every test runs against a fresh fake host and ends with every host
// allocation released exactly once.
class HostAccessTest : public ::testing::Test
{
protected:
  // host_ refers to the object FakeHost::Get() returns, so every fixture instance works on that
  // same fake host.
  HostAccessTest() : host_(FakeHost::Get()) {}

  // Subclasses that override SetUp call this first, so the fake host is installed before their own
  // setup runs.
  void SetUp() override { InstallFakeHost(); }

  void TearDown() override
  {
    // Counts host blocks given to the plug-in and not yet freed. A wrapper that forgets to release
    // a string or buffer fails here.
    EXPECT_EQ(0u, host_.CountOutstandingAllocations()) << "host memory leaked";
    // Counts frees of blocks the host never handed out, which catches double releases.
    EXPECT_EQ(0u, host_.CountUnknownFrees()) << "host memory released twice or never given";
  }

  FakeHost& host_;
};

// Runs "statement" and checks that it throws a VelkarnException with "code".
#define EXPECT_VELKARN_ERROR(code, statement)                                \
  do                                                                         \
  {                                                                          \
    try                                                                      \
    {                                                                        \
      statement;                                                             \
      ADD_FAILURE() << "no exception from: " #statement;                     \
    }                                                                        \
    catch (const ::Velkarn::VelkarnException& e)                             \
    {                                                                        \
      EXPECT_EQ(static_cast<int>(code), static_cast<int>(e.GetErrorCode())); \
    }                                                                        \
  } while (0)
